// One call of the card-level API (include/kal/deck.h): the context whose
// sink fills the caller's kal_error, the random source and clock the call
// draws from, and the run of its body through the library's one guard.
// Shared by the deck functions (deck_calls.cpp) and the streaming reader
// and writer (deck_stream.cpp), so that both report in the same words and
// with the same statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/context.h"
#include "core/guard.h"
#include "core/settings.h"
#include "kal/deck.h"

namespace kal {

// The sink of a call's context: the first message to the caller's error.
void keep_error(void *user, const char *text);

struct deck_call {
    kal_context ctx;
    kal_error *error;
    core_random random;
    core_clock clock;

    explicit deck_call(kal_error *e) : error(e) {
        ctx.sink = {keep_error, this};
        random.report_to = &ctx;
        ctx.settings.random = core_random_source(random);
        ctx.settings.clock = core_clock_source(clock);
        ctx.settings.warn_box = false;
    }
    deck_call(const deck_call &) = delete;
    deck_call &operator=(const deck_call &) = delete;

    // The deck's random source and clock for this call, and its key text
    // for the layers that take it from the call's settings.
    void use_deck(const kal_deck &d, bool key_text);

    // Whether the targets of this call are synced, from the environment:
    // read by the calls that open a target, in their guarded body (reading
    // the environment may allocate), and by no call that only looks at or
    // changes a deck in memory.
    void load_sync() { ctx.settings.sync = kal_sync_wanted(); }

    // The random source and clock of `options` (null: the system's).
    void use_options(const kal_options *options) {
        random.user = options != nullptr ? options->random : nullptr;
        random.context = options != nullptr ? options->random_context : nullptr;
        clock.user = options != nullptr ? options->clock : nullptr;
        clock.context = options != nullptr ? options->clock_context : nullptr;
    }

    // Run the body (0, or -1 after its report) through the guard; the
    // call's status.  A failure always leaves a message in the caller's
    // error: one that reported none (there is none) is "Out of Memory!!!".
    template <typename Body>
    int run(Body &&body) {
        const int rc = core_guard(ctx, body);
        if (rc == 0) return KAL_OK;
        if (ctx.reports == 0) m_report(ctx, msg::out_of_memory);
        return m_status(ctx.first);
    }

    // -1 (after "Cannot draw new key material", reported as it failed)
    // when the system's entropy failed while this call drew.
    int check_random() const { return random.failed ? -1 : 0; }
};

// "Invalid argument: WHAT"; -1.
int refuse(deck_call &call, const char *what);

// The key text `options` names (its text, its key file, or the default key
// file) into the call's settings; -1 after "Invalid argument" or "Cannot
// open file".
int load_key_text(deck_call &call, const kal_options *options);

// A layout or scope as the int a C caller passed: its bytes are read as the
// int they are, never loaded as the enum, which may not hold the value.
template <typename Enum>
int enum_value(const Enum &e) {
    static_assert(sizeof(Enum) == sizeof(int), "the enums of deck.h are ints");
    int value;
    std::memcpy(&value, &e, sizeof value);
    return value;
}

}  // namespace kal
