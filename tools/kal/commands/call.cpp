// `kal call`: the host's call with its raw arguments, exactly as given
// (none of the tool's checks apply); a get_default_args function prints the
// defaults as the host receives them.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/help.h"
#include "cli/suggest.h"
#include "cores/text.h"
#include "kal/kal.h"
#include "os/tool_os.h"
#include "run/explain.h"
#include "run/session.h"

namespace kal_tool {

namespace {

// What the explanations of the library's messages know of the call.
CallContext call_of(const std::vector<std::string> &call_args) {
    CallContext call;
    // kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag]
    if (call_args.size() < 6) return call;
    call.function = call_args[0];
    call.flags.assign(call_args.begin() + 1, call_args.begin() + 4);
    call.source = call_args[4];
    call.target = call_args[5];
    const auto is = [](std::string flag, const char *value) {
        return ascii_lower(std::move(flag)) == value;
    };
    // kal_export's extra flag "-tavrel" takes the place of flag2.
    if (call.function == "kal_export" && call_args.size() > 6 && is(call_args[6], "-tavrel")) {
        call.flags[1] = call_args[6];
    }
    if (call.function == "kal_imp") {
        call.direction = is(call.flags[2], "-de") ? Direction::import : Direction::unknown;
    } else {
        call.direction = is(call.flags[2], "-ed")   ? Direction::to_cards
                         : is(call.flags[2], "-ee") ? Direction::rescramble
                                                    : Direction::unknown;
    }
    return call;
}

// A value as a shell word in single quotes, so that an empty one shows ('')
// and `eval` can take the lines back.
std::string shell_quoted(const std::string &value) {
    std::string out = "'";
    for (const char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `kal call kal_imp_get_default_args` or `kal_export_get_default_args`: the
// defaults as the host receives them, in buffers of the documented size, one
// NAME='VALUE' line each in argument order.
int print_default_args(const std::string &function) {
    char buffers[6][KAL_DEFAULT_ARG_SIZE] = {};
    static const char *const names[6] = {"flag1", "flag2", "flag3", "source_path", "target_path", "extra_flag"};
    std::size_t count = 5;
    if (function == "kal_imp_get_default_args") {
        kal_imp_get_default_args(buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]);
    } else {
        kal_export_get_default_args(buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], buffers[5]);
        count = 6;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string value(buffers[i], strnlen(buffers[i], KAL_DEFAULT_ARG_SIZE));
        std::printf("%s=%s\n", names[i], shell_quoted(value).c_str());
    }
    return flush_stdout() ? kExitOk : kExitFailed;
}

int cmd_call(const std::vector<std::string> &args) {
    static const std::map<std::string, std::size_t> arity = {{"kal_imp", 5},
                                                             {"kal_exp", 5},
                                                             {"kal_export", 6},
                                                             {"kal_imp_get_default_args", 0},
                                                             {"kal_export_get_default_args", 0}};
    static const std::vector<std::string> names = {"kal_imp", "kal_exp", "kal_export", "kal_imp_get_default_args",
                                                   "kal_export_get_default_args"};
    if (args.empty()) {
        return usage_error("call: name kal_imp, kal_exp or kal_export and its arguments, or "
                           "kal_imp_get_default_args or kal_export_get_default_args");
    }
    const auto it = arity.find(args[0]);
    if (it == arity.end()) return usage_error("call: no such function '" + args[0] + "'" + did_you_mean(args[0], names));
    if (args.size() - 1 != it->second) {
        if (it->second == 0) {
            return usage_error("call: " + it->first + " takes no arguments, not " + std::to_string(args.size() - 1));
        }
        return usage_error("call: " + it->first + " takes " + std::to_string(it->second) + " arguments, not " +
                           std::to_string(args.size() - 1));
    }
    if (it->second == 0) return print_default_args(it->first);
    std::vector<const char *> a;
    for (std::size_t i = 1; i < args.size(); ++i) a.push_back(args[i].c_str());
    int result;
    {
        // The call itself is exactly the host's; only a fatal signal during
        // it also clears what the library had begun beside the target.
        const SignalGuard guard(args[5]);
        if (it->first == "kal_imp") {
            result = kal_imp(a[0], a[1], a[2], a[3], a[4]);
        } else if (it->first == "kal_exp") {
            result = kal_exp(a[0], a[1], a[2], a[3], a[4]);
        } else {
            result = kal_export(a[0], a[1], a[2], a[3], a[4], a[5]);
        }
    }
    // The raw call reproduces what the host sees: the library's messages and
    // the result.  A refusal the library keeps silent gets one line here so
    // that the failure is visible.
    if (result != 0 && library_messages() == 0) report(it->first + " returned -1 without a message");
    return result == 0 ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun define_call(CLI::App &command, CommonOptions &) {
    command.prefix_command();
    command.formatter(usage_formatter("kal call [OPTIONS] FUNCTION [ARGS...]"));
    command.footer("Functions:\n"
                   "  kal_imp flag1 flag2 flag3 source target\n"
                   "  kal_exp flag1 flag2 flag3 source target\n"
                   "  kal_export flag1 flag2 flag3 source target extra_flag\n"
                   "  kal_imp_get_default_args, kal_export_get_default_args (no arguments): print the defaults\n"
                   "    as the host receives them, one NAME='VALUE' line each (extra_flag='' is the empty one)\n"
                   "The arguments go to the library exactly as given; none of the tool's checks apply.");
    return [&command] {
        const std::vector<std::string> args = command.remaining();
        call_context() = call_of(args);
        const int status = cmd_call(args);
        // The refusals the library keeps silent: say which rule it applied.
        if (status == kExitFailed && library_messages() == 0) {
            const std::string why = explain_silent_failure(call_context());
            if (!why.empty()) report(why);
        }
        return status;
    };
}

}  // namespace kal_tool
