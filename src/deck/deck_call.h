// One call of the card-level API (include/kal/deck.h): the context whose
// sink fills the caller's kal_error, the random source and clock the call
// draws from, and the run wrapper that keeps every C++ exception inside the
// library.  Shared by the deck functions (deck_calls.cpp) and the streaming
// reader and writer (deck_stream.cpp), so that both report in the same words
// and with the same statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"
#include "kal/deck.h"

namespace kal {

// The status of a message, as the caller's kal_error holds it.
kal_status status_of(msg id);

// The random source of one call: the caller's, or the system's entropy, whose
// failure is reported to the call's context ("Cannot draw new key material")
// the moment it fails; a file being created from it is then abandoned.
struct call_random {
    void (*user)(void *context, int *values, std::size_t count) = nullptr;
    void *context = nullptr;
    kal_context *report_to = nullptr;
    bool failed = false;
};
void draw_values(void *state, int *values, std::size_t n);
bool draws_failed(const void *state);

struct call_clock {
    long long (*user)(void *context) = nullptr;
    void *context = nullptr;
};
std::int64_t clock_now(void *state);

// The sink of a call's context: the first message to the caller's error.
void keep_error(void *user, const char *text);

struct deck_call {
    kal_context ctx;
    kal_error *error;
    call_random random;
    call_clock clock;

    explicit deck_call(kal_error *e) : error(e) {
        ctx.sink = {keep_error, this};
        random.report_to = &ctx;
        ctx.settings.random = {draw_values, &random, draws_failed};
        ctx.settings.warn_box = false;
        ctx.settings.clock = {clock_now, &clock};
        ctx.settings.sync = kal_sync_wanted();
    }
    deck_call(const deck_call &) = delete;
    deck_call &operator=(const deck_call &) = delete;

    // The deck's random source and clock for this call, and its key text
    // for the layers that take it from the call's settings.
    void use_deck(const kal_deck &d, bool key_text);

    // The random source and clock of `options` (null: the system's).
    void use_options(const kal_options *options) {
        random.user = options != nullptr ? options->random : nullptr;
        random.context = options != nullptr ? options->random_context : nullptr;
        clock.user = options != nullptr ? options->clock : nullptr;
        clock.context = options != nullptr ? options->clock_context : nullptr;
    }

    // Run the body (0, or -1 after its report); the call's status.
    template <typename Body>
    int run(Body body) {
        int rc;
        try {
            rc = body();
        } catch (...) {
            // std::bad_alloc, or a length no container can hold.
            m_report(ctx, msg::out_of_memory);
            rc = -1;
        }
        if (rc == 0) return KAL_OK;
        if (ctx.reports == 0) m_report(ctx, msg::out_of_memory);  // never: every failure reports
        return status_of(ctx.first);
    }

    // -1 (after "Cannot draw new key material", reported as it failed)
    // when the system's entropy failed while this call drew.
    int check_random() const { return random.failed ? -1 : 0; }
};

// "Invalid argument: WHAT"; -1.
int refuse(deck_call &call, const char *what);

// The key text `options` names (its text, its key file, or the default key
// file) into `key_text`; -1 after "Invalid argument" or "Cannot open file".
int load_key_text(deck_call &call, std::string &key_text, const kal_options *options);

}  // namespace kal
