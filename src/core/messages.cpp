// Message output: the table of every message text, their formatting (only
// "%s" is substituted), and the process-wide handler the host installs.
//
// The handler is the one setting the library keeps for the whole process,
// by its nature: kal_set_message_handler sets it for every later call.  It
// is an atomic pointer, read once per message, so that calls on several
// threads may report while another thread installs a handler; the handler
// runs on the thread of the call that reports.
#include "core/context.h"

#include <atomic>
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
    "Card too long: %s",       //
    "Card cannot be stored: %s",  //
    "No such card: %s",        //
    "Invalid argument: %s",    //
    "Cannot draw new key material: %s",  //
};

// One write of the message and its newline, so that messages of calls on
// several threads never interleave within a line.
void default_handler(const char *message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
}

// The installed handler; null means the default.
std::atomic<void (*)(const char *)> handler{nullptr};

void emit(const kal_context &ctx, const char *text) {
    if (ctx.sink.emit != nullptr) {
        ctx.sink.emit(ctx.sink.user, text);
        return;
    }
    void (*const installed)(const char *) = handler.load(std::memory_order_acquire);
    (installed != nullptr ? installed : default_handler)(text);
}

// The text of `format` with "%s" replaced by `arg`, built by hand so that an
// argument of any length stays intact and its own '%' is never read.
std::string format_message(const char *format, const char *arg) {
    if (arg == nullptr) arg = "";
    std::string text;
    for (const char *p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            text += arg;
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}
}  // namespace

void m_report(kal_context &ctx, msg id, const char *arg) {
    const char *format = kFormats[static_cast<int>(id)];
    if (ctx.reports++ == 0) ctx.first = id;
    const bool keep = ctx.keep_first_text && ctx.reports == 1;
    // Reporting must not fail the report: without memory for the text, the
    // format itself is better than nothing.
    if (std::strstr(format, "%s") == nullptr) {
        if (keep) {
            try {
                ctx.first_text = format;
            } catch (...) {
            }
        }
        emit(ctx, format);  // nothing to substitute, and nothing to allocate
        return;
    }
    std::string text;
    try {
        text = format_message(format, arg);
    } catch (...) {
        emit(ctx, format);
        return;
    }
    if (keep) {
        try {
            ctx.first_text = text;
        } catch (...) {
        }
    }
    emit(ctx, text.c_str());
}

void m_emit_text(const kal_sink &sink, const char *text) {
    kal_context ctx;  // allocates nothing: only its sink is used
    ctx.sink = sink;
    emit(ctx, text);
}

void m_set_handler(void (*h)(const char *message)) { handler.store(h, std::memory_order_release); }

}  // namespace kal
