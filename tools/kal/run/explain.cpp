// The reasons behind the library's messages (see explain.h).  Each message
// names a path; the tool works out which file of the call it is (the key
// file, the reference cards, the source or the target) and repeats the
// library's step on it: the same open, or the same look at the file head
// or the key text, without writing anything.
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

// What the library requires of a key text, and the most it reads.
constexpr std::uint64_t kKeyTextMin = 320;
constexpr std::uint64_t kKeyFileMax = std::uint64_t{16} << 20;

std::string os_reason(int error) { return std::strerror(error); }

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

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

// Open `path` for reading as the library does (a directory is refused);
// nullptr with `error` set to the errno value when that fails, or with
// `error` 0 for anything but a regular file, which is not opened: a FIFO
// could block the tool.  `size` is the file's size.
std::FILE *open_like_library(const std::string &path, int &error, std::uint64_t &size) {
    error = 0;
    size = 0;
    if (path.empty()) {
        error = ENOENT;
        return nullptr;
    }
    const OsFileInfo info = os_file_info(path);
    if (!info.exists) {
        error = info.error != 0 ? info.error : ENOENT;
        return nullptr;
    }
    if (info.directory) {
        error = EISDIR;
        return nullptr;
    }
    if (!info.regular) return nullptr;
    size = info.size;
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) error = errno != 0 ? errno : EACCES;
    return file;
}

// Read the rest of `file` as the library does, to its end: the error of a
// read that failed part way (an I/O error, a share that went away), else 0.
int read_through(std::FILE *file) {
    char chunk[65536];
    errno = 0;
    while (std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk) {
    }
    return std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
}

// A file the library reads as a whole (a card file): the open, and a read
// that fails before its end.
std::string explain_read(const std::string &path) {
    if (path.empty()) return "The file name is empty";
    int error;
    std::uint64_t size;
    std::FILE *file = open_like_library(path, error, size);
    if (error != 0) return os_reason(error);
    if (file == nullptr) return "";
    const int read_error = read_through(file);
    std::fclose(file);
    return read_error != 0 ? os_reason(read_error) : "";
}

// A scrambled project file: the open, the size that holds a key block and
// the permutation in it.
std::string explain_scrambled(const std::string &path) {
    if (path.empty()) return "The file name is empty";
    int error;
    std::uint64_t size;
    std::FILE *file = open_like_library(path, error, size);
    if (error != 0) return os_reason(error);
    if (file == nullptr) return "Not a regular file (a scrambled project file is read at fixed offsets)";
    unsigned char slots[KAL_PERM_SLOT(KAL_GROUP_SIZE - 1) + 1];
    std::string why;
    if (size < KAL_FIRST_RECORD_AT) {
        why = "Not a scrambled project file (" + with_commas(static_cast<unsigned long long>(size)) +
              " bytes; one has at least " + with_commas(KAL_FIRST_RECORD_AT) + ")";
    } else if ((errno = 0, std::fseek(file, static_cast<long>(KAL_KEY_BLOCK_AT), SEEK_SET) != 0 ||
                               std::fread(slots, 1, sizeof slots, file) != sizeof slots)) {
        why = errno != 0 ? os_reason(errno) : "";
    } else {
        int perm[KAL_GROUP_SIZE];
        if (kal_read_permutation(slots, perm) == 0) {
            why = "Invalid group permutation in the key block";
        } else if (const int read_error = read_through(file); read_error != 0) {
            why = os_reason(read_error);  // the records could not be read to their end
        }
    }
    std::fclose(file);
    return why;
}

// The key file: the open, its size and the bytes of the key text.  `name`
// says which key file it is.
std::string explain_key(const std::string &path, const std::string &name, const std::string &hint) {
    int error;
    std::uint64_t size;
    std::FILE *file = open_like_library(path, error, size);
    if (error != 0) return name + ": " + os_reason(error) + hint;
    if (file == nullptr) return "";
    // The library reads the whole file; so does this.
    std::string bytes;
    char chunk[65536];
    errno = 0;
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    const int read_error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (read_error != 0) return name + ": " + os_reason(read_error) + hint;
    // One trailing line end is not part of the key text.
    std::size_t len = bytes.size();
    if (len > 0 && bytes[len - 1] == '\n') {
        --len;
        if (len > 0 && bytes[len - 1] == '\r') --len;
    }
    if (len < kKeyTextMin) {
        return name + " has " + with_commas(len) + " bytes" + (len != bytes.size() ? " before its line end" : "") +
               ", needs at least " + with_commas(kKeyTextMin);
    }
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 32 || c > 127) {
            return name + " has a byte outside 32..127 at offset " + with_commas(i) + " (code " +
                   std::to_string(c) + ")";
        }
    }
    if (bytes.size() > kKeyFileMax) return name + " is over 16 MiB (" + with_commas(bytes.size()) + " bytes)";
    return "";
}

// A target: created as a temporary file beside it and renamed over it, or
// written in place when it is not a regular file.  Only looks; creates
// nothing.
std::string explain_target(const std::string &target) {
    if (target.empty()) return "The file name is empty";
    // Symbolic links are followed, as the library does, to the file they name.
    int link_error = 0;
    const std::string path = os_resolve_links(target, &link_error);
    if (link_error != 0) return os_reason(link_error);
    const OsFileInfo info = os_file_info(path);
    if (info.exists) {
        if (info.directory) return os_reason(EISDIR);
        if (!info.regular) {
            // Written in place.
            const int error = os_probe_in_place(path);
            return error != 0 ? os_reason(error) : "";
        }
        if (const int error = os_write_access(path); error != 0) return os_reason(error);
    } else if (info.error != ENOENT && info.error != ENOTDIR) {
        return os_reason(info.error);
    }
    const std::string dir = os_dir_of(path);
    const OsFileInfo folder = os_file_info(dir);
    if (!folder.exists) {
        if (folder.error == ENOENT) return "Folder '" + dir + "' does not exist";
        return "Folder '" + dir + "': " + os_reason(folder.error);
    }
    if (!folder.directory) return "Folder '" + dir + "': " + os_reason(ENOTDIR);
    if (const int error = os_folder_write_access(dir); error != 0) return "Folder '" + dir + "': " + os_reason(error);
    return "";
}

// "Cannot open file 'path'": which file of the call it is decides what is
// looked at.  The key file is loaded first, then the target of a card-file
// export is prepared, then the source is opened.
std::string explain_open(const std::string &path, const CallContext &call) {
    const char *env = std::getenv("KAL_KEY_FILE");
    const bool key_from_env = env != nullptr && *env != '\0';
    if (key_from_env && path == env) return explain_key(path, "Key file", "");
    if (call.direction == Direction::to_cards && path == call.target) {
        std::string why = explain_target(path);
        if (!why.empty() || path != call.source) return why;
    }
    if (path == call.source) {
        return call.direction == Direction::import ? explain_read(path) : explain_scrambled(path);
    }
    if (ends_with(path, "M_X.IND")) {
        const std::string why = explain_read(path);
        return why.empty() ? why : "Reference cards M_X.IND: " + why;
    }
    if (!key_from_env) {
        return explain_key(path, "Default key file", " (--key-file or KAL_KEY_FILE names another)");
    }
    return "";
}

// Errors that a failed write, flush, close or rename of a target reports.
bool write_error(int error) {
    switch (error) {
    case ENOSPC: case EFBIG: case EIO: case EROFS: case EACCES: case EPERM: case EBUSY:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return true;
    default:
        return false;
    }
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

void report_scrambled_read_failure(const std::string &message, const std::string &path, bool opening) {
    report(message);
    if (!opening) return;
    const std::string why = explain_scrambled(path);
    if (!why.empty()) report(why);
}


std::string explain_library_message(const std::string &message, const CallContext &call, int error) {
    std::string argument;
    if (argument_of(message, "Cannot open file '", '\'', argument)) return explain_open(argument, call);
    if (argument_of(message, "Cannot create file '", '\'', argument)) return explain_target(argument);
    if (argument_of(message, "Cannot write file '", '\'', argument)) {
        return write_error(error) ? os_reason(error) : "";
    }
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
