// The settings of one conversion: the key text, the reference card file of
// the imports, the random source and the clock; and their loading, the one
// place where the settings of a call are read, for the functions of kal.h
// and of deck.h alike (from the caller's choices, else the environment and
// the library's own folder).  Each call loads them once, at its top, and
// hands them down; no layer below reads the environment or knows where the
// library is installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kal {

// A random source: draw(state, values, n) puts the next n values of the
// generator into values.  New key material is drawn in runs (the filler and
// key blocks 320 values at a time), so that a source that must take a lock
// takes it once a run.  Every value is used as `value % 96 + 32` or
// `value % 10`, so a source should give values of 0..32767 as rand() does.
struct kal_random {
    void (*draw)(void *state, int *values, std::size_t n);
    void *state;
    // True once a draw of the source has failed (null: it never fails); a
    // file being created from such draws is abandoned, not written.
    bool (*failed)(const void *state) = nullptr;
};

// A clock: now(state) gives the calendar time in seconds since 1970.
struct kal_clock {
    std::int64_t (*now)(void *state);
    void *state;
};

// The C runtime's rand(), as the exported functions draw: the host's own
// generator, never seeded here, drawn under the process's lock on it.
kal_random kal_rand_source();
// The system's calendar clock.
kal_clock kal_system_clock();

struct kal_settings {
    // The key text: at least 320 characters, each of 32..127 (checked by
    // whoever fills it in: kal_check_key_text in the interface).
    std::string key_text;
    // The reference card file the imports merge, as a path; empty when
    // there is none to merge.
    std::string reference_path;
    kal_random random = kal_rand_source();
    kal_clock clock = kal_system_clock();
    // Whether a call puts each target's bytes and name on disk before it
    // returns (a power cut then leaves the new file whole).  The callers
    // that convert into scratch folders may turn it off: KAL_NO_SYNC set to
    // anything but "" or "0" in the environment (kal_sync_wanted).
    bool sync = true;
    // Whether a key block's buffer that cannot be had shows the warning box
    // before the call fails, as the functions of kal.h do; the deck API
    // returns its errors instead.
    bool warn_box = true;
};

struct kal_context;

// ---- loading (settings_load.cpp) ---------------------------------------------------

// What a caller chose for its call; what it leaves null comes from the
// environment.
struct core_choices {
    // The key text itself (key_text_size characters), else the key file to
    // read, else the file named by KAL_KEY_FILE, else the installed one.
    const char *key_text = nullptr;
    std::size_t key_text_size = 0;
    const char *key_file = nullptr;
    // The folder holding M_X.IND; null: KAL_INSTALL_DIR (an empty folder,
    // or an unset variable, means no reference step).
    const char *reference_dir = nullptr;
};

// How each face words a key text given as such that is no key text: the
// functions of kal.h as a key file that cannot be opened ("Cannot open file
// ''"), the deck API as the invalid argument it is.
enum class bad_key_text { as_unopened_file, as_invalid_argument };

// Load the call's key text into ctx.settings.key_text; -1 after "Cannot
// open file" with the key file's path, or the report of a bad given text.
int core_load_key(kal_context &ctx, const core_choices &choices, bad_key_text wording);
// Set ctx.settings.reference_path from the choices.
void core_load_reference(kal_context &ctx, const core_choices &choices);

// The longest key text a key file may hold.
inline constexpr std::size_t kMaxKeyText = std::size_t{16} << 20;

// Load the key text of a call into `text`: from the key file `file`, or
// when it is null from the file named by KAL_KEY_FILE, else kal.key beside
// the library in a build tree, else the key file installed with it (found
// from the library's own folder).  The file holds characters of 32..127,
// then at most one line end (LF or CR LF) that ends the file and is not part
// of the text: at least 320 and at most kMaxKeyText characters.  It is read
// only as far as the first byte that cannot belong there, or until the text
// is too long, so that a device or a pipe that never ends fails instead of
// being read forever.  0, or -1 with `path` naming the file that could not
// be opened or breaks these rules.
int kal_load_key_text(const std::string *file, std::string &path, std::string &text);
// True when `text` may be a key text: at least 320 characters, each of
// 32..127.
bool kal_check_key_text(const std::string &text);
// The reference card file in `dir`: the folder, a separator unless it ends
// in one, and "M_X.IND"; empty for an empty folder.
std::string kal_reference_path(const std::string &dir);

// ---- the random sources and clocks of the deck API (settings.cpp) ------------------

// The caller's random source, or when it gives none the system's entropy,
// whose failure is reported to `report_to` ("Cannot draw new key
// material") the moment it fails; a file being created from it is then
// abandoned.  Values are made non-negative (they are taken mod 96 and 10).
struct core_random {
    void (*user)(void *context, int *values, std::size_t count) = nullptr;
    void *context = nullptr;
    kal_context *report_to = nullptr;
    bool failed = false;
};
kal_random core_random_source(core_random &r);

// The caller's clock, or the system's.
struct core_clock {
    long long (*user)(void *context) = nullptr;
    void *context = nullptr;
};
kal_clock core_clock_source(core_clock &c);

// Whether the environment leaves targets synced (KAL_NO_SYNC unset, empty
// or "0").
bool kal_sync_wanted();

}  // namespace kal
