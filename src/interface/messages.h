// The one way messages reach the user.  Every text the library can report is
// a row of the table in messages.cpp; subsystems name a row and pass at most
// one string argument, so wording never spreads through the code.
#pragma once

namespace kal {

enum class msg {
    invalid_flag1,   // "Invalid flag1: >%s<"    the scope flag
    invalid_flag2,   // "Invalid flag2: >%s<"    the layout flag
    invalid_flag3,   // "Invalid flag3: >%s<"    the direction flag
    cannot_open,     // "Cannot open file '%s'"  the path
    cannot_create,   // "Cannot create file '%s'" the path
    cannot_write,    // "Cannot write file '%s'" the path
    out_of_memory,   // "Out of Memory!!!"       no argument
};

// printf-style output of one message to the installed handler.  A null
// argument prints as the empty string.
void m_printf(const char *format, const char *arg);

// Report the message `id` with its argument (ignored by rows without one).
void m_report(msg id, const char *arg = nullptr);

// Install the host's handler; null restores the default (standard error).
void m_set_handler(void (*handler)(const char *message));

}  // namespace kal
