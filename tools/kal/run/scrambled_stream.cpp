// What unpack, pack and rekey share (see scrambled_stream.h).
#include "run/scrambled_stream.h"

#include "kal/format.h"
#include "run/files.h"
#include "run/session.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

// The file a name stands for ("-": the standard stream).
OsFileInfo info_of(const std::string &name, int fd) { return is_dash(name) ? os_fd_info(fd) : os_file_info(name); }

// Both must be regular files, so a terminal or pipe serving as both input and output is not taken
// for one file.
bool same(const OsFileInfo &a, const OsFileInfo &b) {
    return a.exists && b.exists && a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

}  // namespace

std::string shown(const std::string &name, const char *stream) { return is_dash(name) ? stream : "'" + name + "'"; }

// When a spool is made, `path` names its file, so the caller must keep `spool` until reading is
// over.
bool source_path(const std::string &name, std::unique_ptr<Spool> &spool, std::string &path) {
    path = is_dash(name) ? os_stdin_path() : name;
    if (!path.empty()) return true;
    spool = std::make_unique<Spool>();
    if (!spool->ok() || !spool->fill_from(kStdin, "standard input")) {
        report_spool_error(*spool);
        return false;
    }
    path = spool->path();
    return true;
}

// The same-file test comes first and ignores `force`, which only permits replacing another
// existing file.
Result check_target(const std::string &source, const std::string &target, bool force) {
    const bool either_dash = is_dash(source) || is_dash(target);
    // A dash has no name to compare, so the open descriptors are examined; this catches input and
    // output redirected to one file.
    if (either_dash ? same(info_of(source, kStdin), info_of(target, kStdout)) : same_file(source, target)) {
        report("Source " + shown(source, "standard input") + " and target " + shown(target, "standard output") +
               " are the same file; writing the target would destroy the source");
        return Result::failed;
    }
    if (!is_dash(target) && !force && is_existing_file(target)) {
        report("Target '" + target + "' already exists; --force replaces it");
        return Result::refused;
    }
    return Result::done;
}

bool open_scrambled_target(const std::string &target, bool force, ScrambledTarget &out) {
    out.path = target;
    if (!is_dash(target)) return true;
    // Tested before the spool is made, so a refusal creates no temporary file.
    if (!force && os_is_terminal(kStdout)) {
        report("Not writing a scrambled project file to a terminal; redirect standard output, or --force writes it");
        return false;
    }
    out.spool = std::make_unique<Spool>();
    if (!out.spool->ok()) {
        report_spool_error(*out.spool);
        return false;
    }
    out.path = out.spool->path();
    return true;
}

bool finish_scrambled(Writer &writer, const ScrambledTarget &target) {
    kal_error e{};
    // release() gives up ownership, so WriterAbort does not run on a writer already handed to the
    // commit.
    const int rc = kal_writer_commit(writer.release(), &e);
    if (rc != KAL_OK) {
        report(e.message);
        return false;
    }
    // The spool is complete only after the commit, so nothing reaches standard output when that
    // fails.
    return !target.spool || copy_to_stdout(*target.spool);
}

kal_options key_file_options(const std::string &key_file) {
    kal_options o{};
    // The options only borrow the characters of `key_file`, so that string must outlive them and
    // stay unchanged.
    if (!key_file.empty()) o.key_file = key_file.c_str();
    return o;
}

}  // namespace kal_tool
