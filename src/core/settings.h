// The settings of one conversion: the key text, the reference card file of
// the imports, the random source and the clock.  The interface reads them
// once, at the top of each call (from the environment and the library's own
// folder for the exported functions), and hands them down; no layer below
// reads the environment or knows where the library is installed.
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

// Whether the environment leaves targets synced (KAL_NO_SYNC unset, empty
// or "0").
bool kal_sync_wanted();

}  // namespace kal
