// The settings of a call as every face reads them, once, at the top of the
// call: the key text (given, or from a key file, the environment's or the
// one beside the library), and the reference card file.  Nothing else in
// the library reads the environment or knows the install layout.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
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

// Why a key file's text was refused, in the words of kal_load_key_text.
struct key_fault {
    enum { none, bad_byte, too_long, unreadable } kind = none;
    std::uint64_t offset = 0;  // bad_byte: where, from 0
    unsigned code = 0;         // bad_byte: the byte
    int error = 0;             // unreadable: the read's errno
};

// Read a key file into `text`: characters of 32..127, then at most one line
// end (LF or CR LF) that ends the file and is not part of the text.  Reading
// stops at the first byte that cannot belong there and as soon as the text
// is longer than kMaxKeyText, so that a file that never ends (a device, a
// pipe fed forever) is neither read forever nor held in memory; -1 then,
// with `fault` saying why.  `line_end` tells whether a line end ended it.
int read_key_text(in_stream &in, std::vector<char> &text, key_fault &fault, bool &line_end) {
    enum { in_text, after_cr, after_lf } where = in_text;
    const std::int64_t size = in_size(in);
    // A file longer than the longest text and its line end is refused by
    // its size, unread: a huge file costs neither the time nor the memory
    // of its first 16 MiB.
    if (size > static_cast<std::int64_t>(kMaxKeyText + 2)) {
        fault.kind = key_fault::too_long;
        return -1;
    }
    if (size > 0) text.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, kMaxKeyText)));
    char chunk[4096];
    std::uint64_t at = 0;  // the offset of chunk[0]
    std::uint64_t line_end_at = 0;
    // Only what has come is looked at: a pipe that stops sending more after
    // a bad byte is not waited on.
    for (std::size_t n; (n = in_read_some(in, chunk, sizeof chunk)) > 0; at += n) {
        std::size_t i = 0;
        if (where == in_text) {
            i = key_chars_at(chunk, n);
            if (text.size() + i > kMaxKeyText) {
                fault.kind = key_fault::too_long;
                return -1;
            }
            // Grown by hand, so that the buffer never passes the limit.
            if (text.size() + i > text.capacity())
                text.reserve(std::min(std::max(2 * text.capacity(), text.size() + i), kMaxKeyText));
            text.insert(text.end(), chunk, chunk + i);
        }
        for (; i < n; ++i) {
            if (where == in_text && chunk[i] == '\n') {
                where = after_lf;
                line_end_at = at + i;
            } else if (where == in_text && chunk[i] == '\r') {
                where = after_cr;
                line_end_at = at + i;
            } else if (where == after_cr && chunk[i] == '\n') {
                where = after_lf;
            } else {
                // The first byte that is no key character: this one, or
                // the line end that something follows.
                fault.kind = key_fault::bad_byte;
                fault.offset = where == in_text ? at + i : line_end_at;
                fault.code = where == in_text ? static_cast<unsigned char>(chunk[i]) : where == after_cr ? 13u : 10u;
                return -1;
            }
        }
    }
    // A read that failed part way leaves the text cut short.
    if (in_failed(in)) {
        fault.kind = key_fault::unreadable;
        fault.error = in.error;
        return -1;
    }
    if (where == after_cr) {  // a CR that no LF follows ends the file
        fault.kind = key_fault::bad_byte;
        fault.offset = line_end_at;
        fault.code = 13;
        return -1;
    }
    line_end = where == after_lf;
    return 0;
}

// "1234567" -> "1,234,567".
std::string commas(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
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

int kal_load_key_text(const std::string *file, std::string &path, std::string &text, int *why_errno,
                      std::string *why) {
    int fd;
    bool named = true;  // a key file the caller or KAL_KEY_FILE names, not the installed one
    if (file != nullptr) {
        path = *file;
        fd = plat_open_read(path.c_str());
    } else {
        named = !plat_getenv("KAL_KEY_FILE").empty();
        fd = open_default_key_file(path);
    }
    const int open_errno = fd < 0 ? (errno != 0 ? errno : ENOENT) : 0;
    const char *name = named ? "Key file" : "Default key file";
    const auto refuse = [&](int err, const std::string &words) {
        if (why_errno != nullptr) *why_errno = err;
        if (why != nullptr) *why = words;
        return -1;
    };
    in_stream in;
    if (fd < 0) return refuse(open_errno, std::string(name) + ": " + std::strerror(open_errno));
    if (in_attach(in, fd, false) != 0) return refuse(ENOMEM, "");
    std::vector<char> read;
    key_fault fault;
    bool line_end = false;
    if (read_key_text(in, read, fault, line_end) != 0) {
        const std::int64_t size = in_size(in);
        switch (fault.kind) {
        case key_fault::bad_byte:
            return refuse(0, std::string(name) + " has a byte outside 32..127 at offset " + commas(fault.offset) +
                                 " (code " + std::to_string(fault.code) + ")");
        case key_fault::too_long:
            return refuse(0, std::string(name) + " is over 16 MiB" +
                                 (size > 0 ? " (" + commas(static_cast<std::uint64_t>(size)) + " bytes)" : ""));
        default:
            return refuse(fault.error, std::string(name) + ": " + std::strerror(fault.error != 0 ? fault.error : EIO));
        }
    }
    in_close(in);  // before the copy: no descriptor outlives what it is for
    text.assign(read.data(), read.size());
    if (!kal_check_key_text(text)) {
        return refuse(0, std::string(name) + " has " + commas(text.size()) + " bytes" +
                             (line_end ? " before its line end" : "") + ", needs at least " + commas(kMinKeyText));
    }
    return 0;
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
    std::string path, why;
    int why_errno = 0;
    const std::string file = choices.key_file != nullptr ? choices.key_file : "";
    if (kal_load_key_text(choices.key_file != nullptr ? &file : nullptr, path, ctx.settings.key_text, &why_errno,
                          &why) == 0)
        return 0;
    m_reason(ctx, why_errno, why.c_str());
    m_report(ctx, msg::cannot_open, path.c_str());
    return -1;
}

void core_load_reference(kal_context &ctx, const core_choices &choices) {
    ctx.settings.reference_path =
        kal_reference_path(choices.reference_dir != nullptr ? std::string(choices.reference_dir)
                                                           : plat_getenv("KAL_INSTALL_DIR"));
}

}  // namespace kal
