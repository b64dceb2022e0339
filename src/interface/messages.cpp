// Message output: the table of every message text and the routine with
// printf semantics for %s that hands a formatted message to the handler the
// host installed (by default, standard error with a newline).
#include "interface/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kal {

namespace {
constexpr const char *kFormats[] = {
    "Invalid flag1: >%s<",     //
    "Invalid flag2: >%s<",     //
    "Invalid flag3: >%s<",     //
    "Cannot open file '%s'",   //
    "Cannot create file '%s'", //
    "Cannot write file '%s'",  //
    "Out of Memory!!!",        //
};

void default_sink(const char *message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The installed handler; reset only by m_set_handler.
void (*sink)(const char *) = default_sink;
}  // namespace

void m_printf(const char *format, const char *arg) {
    if (std::strstr(format, "%s") == nullptr) {
        sink(format);  // nothing to substitute, and nothing to allocate
        return;
    }
    if (arg == nullptr) arg = "";
    // Only "%s" is ever substituted; building the text by hand keeps an
    // argument of any length intact and never reinterprets its own '%'.
    std::string text;
    for (const char *p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            text += arg;
            ++p;
        } else {
            text += *p;
        }
    }
    sink(text.c_str());
}

void m_report(msg id, const char *arg) {
    // Reporting must not fail the report: without memory for the text, the
    // format itself is better than nothing.
    const char *format = kFormats[static_cast<int>(id)];
    try {
        m_printf(format, arg);
    } catch (...) {
        sink(format);
    }
}

void m_set_handler(void (*handler)(const char *message)) {
    sink = handler != nullptr ? handler : default_sink;
}

}  // namespace kal
