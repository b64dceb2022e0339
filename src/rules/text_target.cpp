// The text writer of include/kal/plan.h: a face's text files (unpacked
// cards, a conflict file, an edit's text) through the same out_stream and
// plat_target as every conversion's target, so that the rules for replacing
// a file exist once: the unnamed temporary, the commit, descriptor paths in
// place, the kept owner, group and mode, the protected links, nothing left
// behind on failure.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/streams.h"
#include "deck/deck_call.h"
#include "kal/plan.h"
#include "rules/reasons.h"

struct kal_text_writer {
    kal::out_stream out;
    std::string path;         // as given, for the messages
    bool line_ends = false;   // KAL_TEXT_SYSTEM_LINE_ENDS
};

namespace kal {

namespace {

// Append `n` bytes, each LF as the system's line end when asked.
int put_text(kal_text_writer &w, const char *bytes, std::size_t n) {
    if (!w.line_ends || plat_text_newline[1] == '\0') return out_put(w.out, bytes, n);
    const char *end = bytes + n;
    while (bytes < end) {
        const char *lf = static_cast<const char *>(std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
        const char *stop = lf != nullptr ? lf : end;
        if (out_put(w.out, bytes, static_cast<std::size_t>(stop - bytes)) != 0) return -1;
        if (lf == nullptr) break;
        if (out_put(w.out, plat_text_newline, sizeof plat_text_newline - 1) != 0) return -1;
        bytes = lf + 1;
    }
    return 0;
}

}  // namespace

}  // namespace kal

extern "C" {

KAL_API kal_text_writer *kal_text_create(const char *path, int flags, kal_error *error) {
    kal::deck_call call(error);
    kal_text_writer *made = nullptr;
    call.run([&] {
        if (path == nullptr) return kal::refuse(call, "no path");
        if ((flags & ~(KAL_TEXT_NEW | KAL_TEXT_SYSTEM_LINE_ENDS)) != 0) {
            return kal::refuse(call, ("text flags " + std::to_string(flags)).c_str());
        }
        auto w = std::make_unique<kal_text_writer>();
        w->path = path;
        w->line_ends = (flags & KAL_TEXT_SYSTEM_LINE_ENDS) != 0;
        if (kal::out_open(w->out, path, call.ctx.settings.sync, (flags & KAL_TEXT_NEW) != 0) != 0) {
            if (w->out.error == EEXIST) {
                kal::m_reason(call.ctx, EEXIST, ("'" + w->path + "' exists already: nothing replaces it").c_str());
            } else {
                kal::r_target(call.ctx, path, w->out);
            }
            kal::m_report(call.ctx, kal::msg::cannot_create, path);
            return -1;
        }
        made = w.release();
        return 0;
    });
    return made;
}

KAL_API int kal_text_write(kal_text_writer *writer, const char *bytes, size_t size, kal_error *error) {
    kal::deck_call call(error);
    return call.run([&] {
        if (writer == nullptr) return kal::refuse(call, "no writer");
        if (bytes == nullptr && size != 0) return kal::refuse(call, "no bytes");
        if (size == 0) return 0;
        if (kal::put_text(*writer, bytes, size) != 0) {
            kal::r_write(call.ctx, writer->out);
            kal::m_report(call.ctx, kal::msg::cannot_write, writer->path.c_str());
            return -1;
        }
        return 0;
    });
}

KAL_API int kal_text_commit(kal_text_writer *writer, kal_error *error) {
    kal::deck_call call(error);
    const std::unique_ptr<kal_text_writer> owned(writer);
    return call.run([&] {
        if (writer == nullptr) return kal::refuse(call, "no writer");
        if (kal::out_commit(writer->out) != 0) {
            kal::r_write(call.ctx, writer->out);
            kal::m_report(call.ctx, kal::msg::cannot_write, writer->path.c_str());
            return -1;
        }
        return 0;
    });
}

KAL_API void kal_text_abort(kal_text_writer *writer) {
    if (writer == nullptr) return;
    kal::out_abort(writer->out);
    delete writer;
}

}  // extern "C"
