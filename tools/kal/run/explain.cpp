// The reasons behind the library's messages (see explain.h).  The library
// says why a file failed (kal_error's reason, found where it found the
// failure); the tool adds the rules of its own words: which flags a call
// takes, and where another key file is named.
#include "cores/text.h"
#include "run/explain.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cores/file_head.h"
#include "kal/format.h"
#include "run/session.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

// ASCII lower case; the library compares its flags ignoring letter case.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The text between `prefix` and the closing `close` of a message such as
// "Cannot open file 'x'"; false when the message has another form.
bool argument_of(const std::string &message, const std::string &prefix, char close, std::string &argument) {
    if (message.size() < prefix.size() + 1 || message.compare(0, prefix.size(), prefix) != 0 ||
        message.back() != close) {
        return false;
    }
    argument = message.substr(prefix.size(), message.size() - prefix.size() - 1);
    return true;
}

// The accepted values of flag `which` (1..3) of the call, for the
// explanation of "Invalid flagN".
std::string accepted_flags(int which, const CallContext &call) {
    const bool import = call.function == "kal_imp";
    const std::string of = " of " + (call.function.empty() ? std::string("the call") : call.function);
    switch (which) {
    case 1:
        return "The scope (flag1)" + of + " is " +
               (import ? "-std (project part), -w (whole deck) or -p (area part)"
                       : "-std (project part) or -w (whole file)");
    case 2:
        if (import) return "The layout (flag2)" + of + " is -dav, -lor or -zun";
        return "The layout (flag2)" + of + " with -ed is -zun, -vek, -lor, -dav or -tavrel";
    default:
        if (import) return "The direction (flag3)" + of + " is -de";
        return "The direction (flag3)" + of + " is -ed (to a card file) or -ee (to a new scrambled project file)";
    }
}

bool accepted(int which, const CallContext &call, const std::string &flag) {
    static const std::vector<std::string> scopes_imp = {"-std", "-w", "-p"}, scopes_exp = {"-std", "-w"},
                                          layouts_imp = {"-dav", "-lor", "-zun"},
                                          layouts_exp = {"-zun", "-vek", "-lor", "-dav", "-tavrel"},
                                          dirs_imp = {"-de"}, dirs_exp = {"-ed", "-ee"};
    const bool import = call.function == "kal_imp";
    const auto &list = which == 1 ? (import ? scopes_imp : scopes_exp)
                                  : which == 2 ? (import ? layouts_imp : layouts_exp) : (import ? dirs_imp : dirs_exp);
    const std::string l = lower(flag);
    for (const std::string &a : list) {
        if (a == l) return true;
    }
    return false;
}

std::string explain_flag(int which, const std::string &flag, const CallContext &call) {
    std::string why = accepted_flags(which, call);
    const auto first = flag.find_first_not_of(" \t");
    const auto last = flag.find_last_not_of(" \t");
    if (first != std::string::npos && (first != 0 || last + 1 != flag.size()) &&
        accepted(which, call, flag.substr(first, last - first + 1))) {
        why += "; blanks around a flag are not trimmed";
    }
    return why;
}

}  // namespace

void report_scrambled_read_failure(const kal_error &error) {
    report(error.message);
    if (error.code == KAL_ERR_OPEN && error.reason[0] != '\0') report(error.reason);
}


std::string explain_library_message(const kal_error &error, const CallContext &call) {
    const std::string message = error.message;
    std::string why = error.reason;
    // The installed key file is named by nothing the user gave: say what
    // names another.
    if (why.rfind("Default key file", 0) == 0) why += " (--key-file or KAL_KEY_FILE names another)";
    if (!why.empty()) return why;
    std::string argument;
    for (int which = 1; which <= 3; ++which) {
        if (argument_of(message, "Invalid flag" + std::to_string(which) + ": >", '<', argument)) {
            return explain_flag(which, argument, call);
        }
    }
    return "";
}

std::string explain_silent_failure(const CallContext &call) {
    if (call.flags.size() < 3 || lower(call.flags[2]) != "-ee") return "";
    if (lower(call.flags[0]) == "-w") {
        return "With -ee, " + call.function + " takes only the scope -std (the project part)";
    }
    const std::string layout = lower(call.flags[1]);
    if (layout != "-zun" && layout != "-vek") {
        return "With -ee, " + call.function + " takes only the layouts -zun and -vek";
    }
    return "";
}

std::vector<std::string> damage_findings(const std::string &path) {
    std::string error;
    const auto head = read_file_head(path, error);
    std::vector<std::string> findings;
    if (!head) return findings;
    for (const Fault &fault : head->faults) findings.push_back(fault.what);
    return findings;
}

void warn_damage(const std::string &path, const std::vector<std::string> &findings) {
    for (const std::string &finding : findings) report("Warning: " + path + ": " + finding);
}

ExplainedCall::ExplainedCall(const std::string &source, const std::string &target, const std::string &shown)
    : shown_(shown) {
    CallContext &call = call_context();
    call.source = source;
    call.target = target;
    if (call.direction == Direction::to_cards || call.direction == Direction::rescramble) {
        findings_ = damage_findings(source);
    }
    errno = 0;  // a failed write is explained by the errno the library leaves
}

int ExplainedCall::succeeded() const {
    warn_damage(shown_, findings_);
    return kExitOk;
}

}  // namespace kal_tool
