// The context of one conversion call: its settings and where its messages
// go.  The interface makes one per call and hands it down to the plumbing
// and the converters, which keep no state of their own between calls; so
// calls on several threads share nothing but the process-wide message
// handler.
//
// Every text the library can report is a row of the table in messages.cpp,
// with the status the deck API gives it; subsystems name a row and pass at
// most one string argument, so wording never spreads through the code.
#pragma once

#include <string>

#include "core/settings.h"
#include "kal/deck.h"

namespace kal {

// The rows of the message table, in its order (checked where it is built).
enum class msg {
    invalid_flag1,   // "Invalid flag1: >%s<"    the scope flag
    invalid_flag2,   // "Invalid flag2: >%s<"    the layout flag
    invalid_flag3,   // "Invalid flag3: >%s<"    the direction flag
    cannot_open,     // "Cannot open file '%s'"  the path
    cannot_create,   // "Cannot create file '%s'" the path
    cannot_write,    // "Cannot write file '%s'" the path
    out_of_memory,   // "Out of Memory!!!"       no argument
    // The deck API's own refusals (never reported by the conversion calls);
    // the argument says what was refused.
    card_too_long,   // "Card too long: %s"
    card_unstorable, // "Card cannot be stored: %s"
    no_such_card,    // "No such card: %s"
    invalid_argument,  // "Invalid argument: %s"
    no_key_material,   // "Cannot draw new key material: %s"
    count              // not a message: the number of rows
};

// Where a call's messages go: emit(user, text) with each formatted message,
// on the calling thread; a null emit forwards them to the handler installed
// with kal_set_message_handler (by default, standard error).
struct kal_sink {
    void (*emit)(void *user, const char *message) = nullptr;
    void *user = nullptr;
};

struct kal_context {
    kal_settings settings;
    kal_sink sink;
    // What the call reported: how many messages, the first one's row, and,
    // when keep_first_text is set, the first one's text.
    bool keep_first_text = false;
    int reports = 0;
    msg first = msg::out_of_memory;
    std::string first_text;
};

// The status of a message, as the deck API's kal_error holds it.
kal_status m_status(msg id);

// Report the message `id` with its argument (ignored by rows without one; a
// null argument prints as the empty string) to the call's sink.
void m_report(kal_context &ctx, msg id, const char *arg = nullptr);

// Hand `text`, a message formatted elsewhere, to `sink` as a report would
// (a null emit: the process's handler).  For relaying the messages of a call
// that returned them instead of reporting them (the deck API's errors, which
// the tests pass on with the conversions' messages).
void m_emit_text(const kal_sink &sink, const char *text);

// Install the process's handler; null restores the default (standard error).
void m_set_handler(void (*handler)(const char *message));

}  // namespace kal
