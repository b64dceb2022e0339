// Export plumbing: the target card file (text_out) and the scrambled
// source, decoding the next record into a card buffer, and writing one card
// as one line.  Lines end with the platform's line end, as a text-mode
// stream writes them.
#include <cstring>
#include <string>

#include "common/cards.h"
#include "platform/platform.h"
#include "export/export.h"

namespace kal {

int exp_open(exp_state &exp, const char *source_path, const char *target_path) {
    if (out_open(exp.text_out, target_path, exp.ctx.settings.sync) != 0) {
        m_report(exp.ctx, msg::cannot_open, target_path);
        return -1;
    }
    if (enc_open_read(exp.source, exp.ctx.settings, source_path) != 0) {
        out_abort(exp.text_out);
        m_report(exp.ctx, msg::cannot_open, source_path);
        return -1;
    }
    exp.source_path = source_path;
    exp.target_path = target_path;
    return 0;
}

int exp_open_image(exp_state &exp, const char *image, std::size_t n, const char *target_path) {
    if (out_open(exp.text_out, target_path, exp.ctx.settings.sync) != 0) {
        m_report(exp.ctx, msg::cannot_open, target_path);
        return -1;
    }
    if (in_open_memory(exp.source.in, image, n, false) != 0 || enc_reserve_key_block(exp.source) != 0 ||
        enc_begin_read(exp.source, exp.ctx.settings) != 0) {
        enc_close(exp.source);
        out_abort(exp.text_out);
        m_report(exp.ctx, msg::out_of_memory);
        return -1;
    }
    exp.target_path = target_path;
    return 0;
}

int exp_close(exp_state &exp, bool keep) {
    int rc = 0;
    // A source whose read failed part way was not read to its end: the
    // card file would hold only what came before the failure.
    const bool unread = in_failed(exp.source.in);
    // The source goes first: the target may name it, and Windows does not
    // replace a file that is still open.
    enc_close(exp.source);
    if (keep && unread) {
        out_abort(exp.text_out);
        m_report(exp.ctx, msg::cannot_open, exp.source_path.c_str());
        rc = -1;
    } else if (keep) {
        if (out_commit(exp.text_out) != 0) {
            m_report(exp.ctx, msg::cannot_write, exp.target_path.c_str());
            rc = -1;
        }
    } else {
        out_abort(exp.text_out);
    }
    exp.source_path.clear();
    exp.target_path.clear();
    return rc;
}

int exp_read_record(exp_state &exp, char *buf) {
    if (enc_read_decoded(exp.source, buf) != 0) {
        // Converters stop at this result; the heads, which read the opening
        // records without testing, take a missing record as an empty card.
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int exp_put_line(exp_state &exp, char *line) {
    std::size_t n = blank_inner_newlines(line);
    if (n == 0 || line[n - 1] != '\n') {
        line[n++] = '\n';
        line[n] = '\0';
    }
    // The card's text, then the platform's line end in place of its newline;
    // in one piece where that line end is the newline itself.
    constexpr std::size_t newline_len = sizeof plat_text_newline - 1;
    if constexpr (newline_len == 1 && plat_text_newline[0] == '\n') {
        return out_put(exp.text_out, line, n);
    } else {
        out_put(exp.text_out, line, n - 1);
        return out_put(exp.text_out, plat_text_newline, newline_len);
    }
}

}  // namespace kal
