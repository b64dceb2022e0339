// The settings of a call as every face reads them, once, at the top of the
// call: the key text (given, or from a key file, the environment's or the
// one beside the library), and the reference card file.  Nothing else in
// the library reads the environment or knows the install layout.
#include <algorithm>
#include <vector>

#include "common/streams.h"
#include "core/context.h"
#include "core/settings.h"
#include "kal/format.h"
#include "platform/platform.h"

// Where an installed library finds its key directory, relative to the
// directory holding the library; the build defines it from the install layout.
#ifndef KAL_KEY_DIR_FROM_LIBRARY
#define KAL_KEY_DIR_FROM_LIBRARY "../share/kal"
#endif

namespace kal {

namespace {

constexpr std::size_t kMinKeyText = KAL_RECORD_SIZE;

bool key_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= KAL_PRINTABLE_FIRST && u <= KAL_PRINTABLE_LAST;
}

// The length of the run of key characters that `text` starts with.  Runs
// of 64 are checked at once (a byte outside 32..127 has its top bit set, or
// gets it by taking 32 off), so that a key file costs little to read.
std::size_t key_chars_at(const char *text, std::size_t n) {
    std::size_t i = 0;
    for (constexpr std::size_t kRun = 64; i + kRun <= n; i += kRun) {
        unsigned char outside = 0;
        for (std::size_t k = 0; k < kRun; ++k) {
            const auto u = static_cast<unsigned char>(text[i + k]);
            outside = static_cast<unsigned char>(outside | u | static_cast<unsigned char>(u - 32));
        }
        if ((outside & 0x80) != 0) break;
    }
    while (i < n && key_char(text[i])) ++i;
    return i;
}

// Read a key file into `text`: characters of 32..127, then at most one line
// end (LF or CR LF) that ends the file and is not part of the text.  Reading
// stops at the first byte that cannot belong there and as soon as the text
// is longer than kMaxKeyText, so that a file that never ends (a device, a
// pipe fed forever) is neither read forever nor held in memory; -1 then.
int read_key_text(in_stream &in, std::vector<char> &text) {
    enum { in_text, after_cr, after_lf } where = in_text;
    const std::int64_t size = in_size(in);
    if (size > 0) text.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, kMaxKeyText)));
    char chunk[4096];
    // Only what has come is looked at: a pipe that stops sending more after
    // a bad byte is not waited on.
    for (std::size_t n; (n = in_read_some(in, chunk, sizeof chunk)) > 0;) {
        std::size_t i = 0;
        if (where == in_text) {
            i = key_chars_at(chunk, n);
            if (text.size() + i > kMaxKeyText) return -1;
            // Grown by hand, so that the buffer never passes the limit.
            if (text.size() + i > text.capacity())
                text.reserve(std::min(std::max(2 * text.capacity(), text.size() + i), kMaxKeyText));
            text.insert(text.end(), chunk, chunk + i);
        }
        for (; i < n; ++i) {
            if (where == in_text && chunk[i] == '\n') {
                where = after_lf;
            } else if (where == in_text && chunk[i] == '\r') {
                where = after_cr;
            } else if (where == after_cr && chunk[i] == '\n') {
                where = after_lf;
            } else {
                return -1;
            }
        }
    }
    // A read that failed part way leaves the text cut short.
    return where == after_cr || in_failed(in) ? -1 : 0;
}

}  // namespace

namespace {

// Open the key file of a call that names none: KAL_KEY_FILE, else kal.key
// beside the library in a build tree, else the installed one.  The
// descriptor, or -1; `path` names the file opened or, when none opens, the
// one to report.
int open_default_key_file(std::string &path) {
    path = plat_getenv("KAL_KEY_FILE");
    if (!path.empty()) return plat_open_read(path.c_str());
    // Beside the library in a build tree; once installed, in the data
    // directory, which the build names relative to the library's own
    // directory (lib/ and lib/<multiarch>/ lie at different depths).
    // The paths are made before anything is opened, so that running out of
    // memory never leaves a descriptor open.
    const std::string dir = plat_library_dir();
    path = dir + plat_path_sep + "kal.key";  // also the one reported when neither opens
    std::string shared = dir + plat_path_sep + KAL_KEY_DIR_FROM_LIBRARY + plat_path_sep + "kal.key";
    int fd = plat_open_read(path.c_str());
    if (fd < 0 && (fd = plat_open_read(shared.c_str())) >= 0) path.swap(shared);
    return fd;
}

}  // namespace

int kal_load_key_text(const std::string *file, std::string &path, std::string &text) {
    int fd;
    if (file != nullptr) {
        path = *file;
        fd = plat_open_read(path.c_str());
    } else {
        fd = open_default_key_file(path);
    }
    in_stream in;
    if (fd < 0 || in_attach(in, fd, false) != 0) return -1;
    std::vector<char> read;
    if (read_key_text(in, read) != 0) return -1;
    in_close(in);  // before the copy: no descriptor outlives what it is for
    text.assign(read.data(), read.size());
    return kal_check_key_text(text) ? 0 : -1;
}

bool kal_check_key_text(const std::string &text) {
    if (text.size() < kMinKeyText) return false;
    return key_chars_at(text.data(), text.size()) == text.size();
}

std::string kal_reference_path(const std::string &dir) {
    if (dir.empty()) return dir;
    std::string path = dir;
    if (!plat_is_sep(path.back())) path += plat_path_sep;
    return path + "M_X.IND";
}

int core_load_key(kal_context &ctx, const core_choices &choices, bad_key_text wording) {
    if (choices.key_text != nullptr) {
        ctx.settings.key_text.assign(choices.key_text, choices.key_text_size);
        if (kal_check_key_text(ctx.settings.key_text)) return 0;
        if (wording == bad_key_text::as_unopened_file)
            m_report(ctx, msg::cannot_open, "");
        else
            m_report(ctx, msg::invalid_argument, "the key text: at least 320 characters, each of 32..127");
        return -1;
    }
    std::string path;
    const std::string file = choices.key_file != nullptr ? choices.key_file : "";
    if (kal_load_key_text(choices.key_file != nullptr ? &file : nullptr, path, ctx.settings.key_text) == 0) return 0;
    m_report(ctx, msg::cannot_open, path.c_str());
    return -1;
}

void core_load_reference(kal_context &ctx, const core_choices &choices) {
    ctx.settings.reference_path =
        kal_reference_path(choices.reference_dir != nullptr ? std::string(choices.reference_dir)
                                                           : plat_getenv("KAL_INSTALL_DIR"));
}

}  // namespace kal
