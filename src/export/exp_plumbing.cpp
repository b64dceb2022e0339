// Export plumbing: the target card file (text_out) and the scrambled source,
// decoding the next record into a card buffer, and writing one card as one
// line.  Lines end with the platform's line end, as a text-mode stream
// writes them.
#include <cstring>
#include <string>

#include "common/platform.h"
#include "common/streams.h"
#include "export/export.h"
#include "interface/messages.h"
#include "scrambled/enc.h"

namespace kal {

namespace {

// State of the one running card-file export; set by exp_open, cleared by
// exp_close.
struct exp_state {
    out_stream text_out;      // the card file being written
    std::string target_path;  // as the caller passed it, for messages
};
exp_state st;

}  // namespace

int exp_open(const char *source_path, const char *target_path) {
    if (out_open(st.text_out, target_path) != 0) {
        m_report(msg::cannot_open, target_path);
        return -1;
    }
    if (enc_open_read(source_path) != 0) {
        out_abort(st.text_out);
        m_report(msg::cannot_open, source_path);
        return -1;
    }
    st.target_path = target_path;
    return 0;
}

int exp_close(bool keep) {
    int rc = 0;
    // The source goes first: the target may name it, and Windows does not
    // replace a file that is still open.
    enc_close();
    if (keep) {
        if (out_commit(st.text_out) != 0) {
            m_report(msg::cannot_write, st.target_path.c_str());
            rc = -1;
        }
    } else {
        out_abort(st.text_out);
    }
    st.target_path.clear();
    return rc;
}

int exp_read_record(char *buf, std::size_t size) {
    if (enc_read_decoded(buf) != 0) {
        // Converters stop at this result; the heads, which read the opening
        // records without testing, take a missing record as an empty card.
        (void)size;
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int exp_put_line(char *line) {
    std::size_t n = std::strlen(line);
    for (char *nl = static_cast<char *>(std::memchr(line, '\n', n)); nl != nullptr;
         nl = static_cast<char *>(std::memchr(nl + 1, '\n', static_cast<std::size_t>(line + n - nl - 1))))
        if (nl[1] != '\0') *nl = ' ';
    if (n == 0 || line[n - 1] != '\n') {
        line[n++] = '\n';
        line[n] = '\0';
    }
    // The card's text, then the platform's line end in place of its newline;
    // in one piece where that line end is the newline itself.
    static const std::size_t newline_len = std::strlen(plat_text_newline);
    if (newline_len == 1 && plat_text_newline[0] == '\n') return out_put(st.text_out, line, n);
    out_put(st.text_out, line, n - 1);
    return out_put(st.text_out, plat_text_newline, newline_len);
}

}  // namespace kal
