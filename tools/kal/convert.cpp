// The converting commands: import, export, rescramble and call.  Each builds
// the flag strings of one library call (missing ones taken from the
// library's own default arguments) and makes the call; a batch makes one
// call per source and goes on after a failure.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "commands.h"
#include "explain.h"
#include "kal/kal.h"

namespace kal_tool {

namespace {

namespace fs = std::filesystem;

// Batches larger than this show a progress line on a terminal.
constexpr std::size_t kProgressThreshold = 20;

// The default arguments of kal_imp (five strings) or kal_export (six).
struct Defaults {
    char flag1[16] = {}, flag2[16] = {}, flag3[16] = {}, source[16] = {}, target[16] = {}, extra[16] = {};
};

Defaults import_defaults() {
    Defaults d;
    kal_imp_get_default_args(d.flag1, d.flag2, d.flag3, d.source, d.target);
    return d;
}

Defaults export_defaults() {
    Defaults d;
    kal_export_get_default_args(d.flag1, d.flag2, d.flag3, d.source, d.target, d.extra);
    return d;
}

// ASCII lower case: option values are accepted in any letter case, as the
// library accepts its flags.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string part_flag(const std::string &part) {
    static const std::map<std::string, std::string> flags = {
        {"project", "-std"}, {"all", "-w"}, {"area", "-p"}};
    return flags.at(lower(part));
}

// The layout flag of a layout name ("ZUN" -> "-zun").
std::string layout_flag(const std::string &name) {
    std::string flag = "-";
    flag += lower(name);
    return flag;
}

// The layout name of a layout flag ("-zun" -> "zun").
std::string layout_name(const std::string &flag) { return lower(flag.substr(flag.rfind('-') + 1)); }

// The extension of a card file of a layout, with its dot.
std::string card_extension(const std::string &layout) {
    return layout == "tavrel" ? ".tav" : "." + layout;
}

// One library call on (source, target): 0 or -1 as the library returns it.
using Conversion = std::function<int(const std::string &source, const std::string &target)>;

// Make one conversion and turn its result into an exit status.  A failure
// the library kept silent about still gets a line, so that no failure is
// reported as nothing at all.  The library's messages get the tool's
// explanation, and a damaged source that still converts a warning.
int convert_one(const Conversion &convert, const std::string &source, const std::string &target) {
    const ExplainedCall call(source, target);
    const std::size_t before = library_messages();
    if (convert(source, target) == 0) return call.succeeded();
    if (library_messages() == before) report("Converting '" + source + "' failed");
    return kExitFailed;
}

// convert_one, where a target of "-" means standard output.  The library
// replaces a regular target by renaming a temporary file over it, which
// would swap out the file that standard output is redirected to; so the
// conversion writes a private file, which is then copied.
int convert_to(const Conversion &convert, const std::string &source, const std::string &target,
               const std::string &extension) {
    if (target != "-") return convert_one(convert, source, target);
    PrivateDir dir;
    if (!dir.ok()) return kExitFailed;
    const std::string file = dir.file("target" + extension);
    const int status = convert_one(convert, source, file);
    if (status != kExitOk) return status;
    return copy_to_stdout(file) ? kExitOk : kExitFailed;
}

// Convert each source into DIR/<stem><extension>; the rest go on after a
// failure.  The exit status is kExitFailed if any conversion failed.
int convert_batch(const Conversion &convert, const ConvertOptions &options, const std::string &extension,
                  const CommonOptions &common) {
    if (options.files.empty()) return usage_error("--output-dir needs at least one SOURCE");
    std::error_code ec;
    fs::create_directories(options.output_dir, ec);
    if (!fs::is_directory(options.output_dir)) {
        report("cannot use '" + options.output_dir + "' as the output directory");
        return kExitFailed;
    }
    const std::size_t total = options.files.size();
    const bool progress = !common.quiet && total > kProgressThreshold && isatty(STDERR_FILENO) != 0;
    std::map<std::string, std::string> written;  // target -> the source that made it
    std::size_t failed = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const std::string &source = options.files[i];
        const std::string target =
            (fs::path(options.output_dir) / fs::path(source).stem()).string() + extension;
        if (progress) show_progress(std::to_string(i + 1) + "/" + std::to_string(total) + " " + source);
        // Two sources with one stem would make the second replace the
        // first one's result; keep the first and count the second as failed.
        const auto [it, fresh] = written.emplace(target, source);
        if (!fresh) {
            report("'" + source + "': target '" + target + "' was already written from '" + it->second + "'");
            ++failed;
            continue;
        }
        if (convert_one(convert, source, target) != kExitOk) ++failed;
    }
    end_progress();
    if (!common.quiet) {
        report(std::to_string(total - failed) + " of " + std::to_string(total) + " files converted" +
               (failed != 0 ? ", " + std::to_string(failed) + " failed" : ""));
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int usage_error(const std::string &text) {
    report(text);
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
}

int cmd_import(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = import_defaults();
    const std::string flag1 = options.part.empty() ? d.flag1 : part_flag(options.part);
    const std::string flag2 = options.layout.empty() ? d.flag2 : layout_flag(options.layout);
    const std::string flag3 = d.flag3;
    const Conversion convert = [&](const std::string &source, const std::string &target) {
        return kal_imp(flag1.c_str(), flag2.c_str(), flag3.c_str(), source.c_str(), target.c_str());
    };
    if (!options.output_dir.empty()) return convert_batch(convert, options, ".enc", common);
    if (options.files.size() > 2) return usage_error("import: several sources need --output-dir DIR");
    const std::string source = options.files.size() > 0 ? options.files[0] : d.source;
    const std::string target = options.files.size() > 1 ? options.files[1] : d.target;
    return convert_to(convert, source, target, ".enc");
}

int cmd_export(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = export_defaults();
    const std::string flag1 = options.part.empty() ? d.flag1 : part_flag(options.part);
    const std::string flag2 = options.layout.empty() ? d.flag2 : layout_flag(options.layout);
    const std::string flag3 = d.flag3;
    const std::string extra = d.extra;
    const Conversion convert = [&](const std::string &source, const std::string &target) {
        return kal_export(flag1.c_str(), flag2.c_str(), flag3.c_str(), source.c_str(), target.c_str(),
                          extra.c_str());
    };
    const std::string extension = card_extension(layout_name(flag2));
    if (!options.output_dir.empty()) return convert_batch(convert, options, extension, common);
    if (options.files.size() > 2) return usage_error("export: several sources need --output-dir DIR");
    const std::string source = options.files.size() > 0 ? options.files[0] : d.source;
    const std::string target = options.files.size() > 1 ? options.files[1] : d.target;
    return convert_to(convert, source, target, extension);
}

int cmd_rescramble(const ConvertOptions &options, const CommonOptions &common) {
    const Defaults d = export_defaults();
    const std::string layout = options.layout.empty() ? layout_name(d.flag2) : lower(options.layout);
    // The library refuses any other layout without a word; say so here.
    if (layout != "zun" && layout != "vek") {
        return usage_error("rescramble: --layout must be zun or vek (the selection the new file keeps), not '" +
                           layout + "'");
    }
    const std::string flag1 = d.flag1;  // the project part: the only scope "-ee" takes
    const std::string flag2 = "-" + layout;
    const Conversion convert = [&](const std::string &source, const std::string &target) {
        return kal_exp(flag1.c_str(), flag2.c_str(), "-ee", source.c_str(), target.c_str());
    };
    if (!options.output_dir.empty()) return convert_batch(convert, options, ".enc", common);
    if (options.files.empty()) return usage_error("rescramble: SOURCE is required");
    if (options.files.size() > 2) return usage_error("rescramble: several sources need --output-dir DIR");
    const std::string &source = options.files[0];
    return convert_to(convert, source, options.files.size() > 1 ? options.files[1] : source, ".enc");
}

int cmd_call(const std::vector<std::string> &args) {
    static const std::map<std::string, std::size_t> arity = {{"kal_imp", 5}, {"kal_exp", 5}, {"kal_export", 6}};
    if (args.empty()) return usage_error("call: name kal_imp, kal_exp or kal_export and its arguments");
    const auto it = arity.find(args[0]);
    if (it == arity.end()) return usage_error("call: no such function '" + args[0] + "'");
    if (args.size() - 1 != it->second) {
        return usage_error("call: " + it->first + " takes " + std::to_string(it->second) + " arguments, not " +
                           std::to_string(args.size() - 1));
    }
    std::vector<const char *> a;
    for (std::size_t i = 1; i < args.size(); ++i) a.push_back(args[i].c_str());
    int result;
    if (it->first == "kal_imp") {
        result = kal_imp(a[0], a[1], a[2], a[3], a[4]);
    } else if (it->first == "kal_exp") {
        result = kal_exp(a[0], a[1], a[2], a[3], a[4]);
    } else {
        result = kal_export(a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    // The raw call reproduces what the host sees: the library's messages and
    // the result.  A refusal the library keeps silent gets one line here so
    // that the failure is visible.
    if (result != 0 && library_messages() == 0) report(it->first + " returned -1 without a message");
    return result == 0 ? kExitOk : kExitFailed;
}

}  // namespace kal_tool
