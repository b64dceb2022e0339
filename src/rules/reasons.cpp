// The words of the reasons beside the library's messages (see reasons.h).
#include "rules/reasons.h"

#include <cerrno>
#include <cstring>

#include "kal/format.h"
#include "platform/platform.h"

namespace kal {

namespace {

// The folder of `path` as the platform splits it to place a temporary.
std::string folder_of(const std::string &path) {
    // Holds the index of the last separator, so a trailing name is cut off whatever its depth;
    // npos means none was found.
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (plat_is_sep(path[i])) cut = i;
#ifdef _WIN32
        // A colon counts only at index 1, as in "C:x"; a separator further on still overrides it.
        if (path[i] == ':' && i == 1) cut = i;
#endif
    }
    if (cut == std::string::npos) return ".";
    // For "/x" the cut is 0, and cutting before it would leave an empty name, so the separator
    // itself is kept.
    if (cut == 0) return path.substr(0, 1);
#ifdef _WIN32
    // The drive's colon or root separator stays: "C:x" gives "C:" and "C:\x" gives "C:\".
    if (path[cut] == ':' || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
#endif
    return path.substr(0, cut);
}

std::string too_short(std::uint64_t size) {
    return "Not a scrambled project file (" + r_commas(size) + " bytes; one has at least " +
           r_commas(KAL_FIRST_RECORD_AT) + ")";
}

}  // namespace

std::string r_commas(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: for 1234567 at i = 1 (six
        // left) and i = 4 (three left). The test of i keeps 123456 from starting with one.
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

void r_scrambled_file(kal_context &ctx, const enc_file &f) {
    // The checks run from the earliest failure to the latest, since the last line blames the
    // permutation for whatever none of them caught.
    if (f.open_errno != 0) return m_reason(ctx, f.open_errno);
    if (f.read_errno != 0) return m_reason(ctx, f.read_errno);
    if (f.unseekable) {
        return m_reason(ctx, ESPIPE, "Not a regular file (a scrambled project file is read at fixed offsets)");
    }
    // A negative size means it is unknown; it must not reach the unsigned cast, so the wording
    // without a count is used.
    if (!f.whole_head || (f.size >= 0 && f.size < static_cast<std::int64_t>(KAL_FIRST_RECORD_AT))) {
        return m_reason(ctx, 0, f.size >= 0 ? too_short(static_cast<std::uint64_t>(f.size)).c_str()
                                            : "Not a scrambled project file (shorter than its head)");
    }
    m_reason(ctx, 0, "Invalid group permutation in the key block");
}

void r_scrambled_stream(kal_context &ctx, int open_errno, const in_stream &in, std::size_t got) {
    if (open_errno != 0) return m_reason(ctx, open_errno);
    if (in_failed(in)) return m_reason(ctx, in.error);
    if (got < KAL_HEAD_SIZE) {
        const std::int64_t size = in_size(in);
        // When the stream has no size to give, the bytes that did arrive are reported instead.
        return m_reason(ctx, 0, too_short(size >= 0 ? static_cast<std::uint64_t>(size) : got).c_str());
    }
    m_reason(ctx, 0, "Invalid group permutation in the key block");
}

void r_read(kal_context &ctx, const in_stream &in, int open_errno) {
    if (open_errno != 0) return m_reason(ctx, open_errno);
    // With neither failure present, no reason is noted.
    if (in_failed(in)) m_reason(ctx, in.error);
}

void r_target(kal_context &ctx, const char *path, const out_stream &out) {
    r_target(ctx, path, out.error, out.target.folder_failed);
}

void r_created(kal_context &ctx, const char *path, const enc_file &f) {
    r_target(ctx, path, f.create_errno, f.create_folder);
}

void r_target(kal_context &ctx, const char *path, int err, bool folder) {
    // Tested first, because folder_of would turn an empty path into "." and blame that folder.
    if (path == nullptr || *path == '\0') return m_reason(ctx, ENOENT, "The file name is empty");
    if (!folder) return m_reason(ctx, err);
    const std::string dir = folder_of(path);
    if (err == ENOENT) return m_reason(ctx, err, ("Folder '" + dir + "' does not exist").c_str());
    m_reason(ctx, err, ("Folder '" + dir + "': " + std::strerror(err)).c_str());
}

void r_write(kal_context &ctx, const out_stream &out) { m_reason(ctx, out.error); }

}  // namespace kal
