// Message output: the table of every message's text and status, their
// formatting (only "%s" is substituted), and the process-wide handler the
// host installs.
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
#include <iterator>
#include <string>

namespace kal {

namespace {

// Each message's text and the status the deck API returns with it.
struct message_row {
    msg id;
    const char *format;
    kal_status status;
};
constexpr message_row kMessages[] = {
    {msg::invalid_flag1, "Invalid flag1: >%s<", KAL_ERR_ARGUMENT},
    {msg::invalid_flag2, "Invalid flag2: >%s<", KAL_ERR_ARGUMENT},
    {msg::invalid_flag3, "Invalid flag3: >%s<", KAL_ERR_ARGUMENT},
    {msg::cannot_open, "Cannot open file '%s'", KAL_ERR_OPEN},
    {msg::cannot_create, "Cannot create file '%s'", KAL_ERR_CREATE},
    {msg::cannot_write, "Cannot write file '%s'", KAL_ERR_WRITE},
    {msg::out_of_memory, "Out of Memory!!!", KAL_ERR_MEMORY},
    {msg::card_too_long, "Card too long: %s", KAL_ERR_CARD},
    {msg::card_unstorable, "Card cannot be stored: %s", KAL_ERR_CARD},
    {msg::no_such_card, "No such card: %s", KAL_ERR_RANGE},
    {msg::invalid_argument, "Invalid argument: %s", KAL_ERR_ARGUMENT},
    {msg::no_key_material, "Cannot draw new key material: %s", KAL_ERR_CREATE},
};

// One row for every message, each at the index of its id.
static_assert(std::size(kMessages) == static_cast<std::size_t>(msg::count), "one row for every message");
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(kMessages); ++i)
        if (static_cast<std::size_t>(kMessages[i].id) != i) return false;
    return true;
}
static_assert(rows_in_order(), "the rows in the order of their ids");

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
    const char *format = kMessages[static_cast<std::size_t>(id)].format;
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

kal_status m_status(msg id) { return kMessages[static_cast<std::size_t>(id)].status; }

void m_emit_text(const kal_sink &sink, const char *text) {
    kal_context ctx;  // allocates nothing: only its sink is used
    ctx.sink = sink;
    emit(ctx, text);
}

void m_set_handler(void (*h)(const char *message)) { handler.store(h, std::memory_order_release); }

}  // namespace kal
