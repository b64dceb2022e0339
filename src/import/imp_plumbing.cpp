// Import plumbing: the source card file (text_in) and the target scrambled
// file, reading one line into a blank-filled buffer, writing one card as a
// record, the "-p" copy, and the standard cards every import inserts: the
// project header card, the contractor block and the reference cards merged
// from the reference card file of the call's settings (M_X.IND).
#include <cstring>
#include <string>

#include "common/cards.h"
#include "platform/platform.h"
#include "import/import.h"

namespace kal {

namespace {

// Remember the first failure of the conversion (see imp_failure).  The
// source then reads as ended, so that the converter runs out quickly.
void imp_fail(imp_state &imp, imp_failure failure, const char *path = nullptr) {
    if (imp.failure != imp_failure::none) return;
    imp.failed_path = path != nullptr ? path : "";
    imp.failure = failure;
}

// The project header card that replaces the source's first line.
constexpr char kHeaderCard[] = KAL_IMPORT_HEADER_CARD;

// The contractor block, in its order.
constexpr const char *kContractorBlock[] = {KAL_IMPORT_CONTRACTOR_BLOCK};

// The source's line is a leading reference card: kind R or A, or X1 / X2.
bool leading_reference(const char *line) {
    const char k = card_kind(line);
    return k == 'R' || k == 'A' || (k == 'X' && (line[1] == '1' || line[1] == '2'));
}

// Write every piece of the reference file that begins with `kind`, in file
// order, reading from its start in pieces of at most 126 characters.
void imp_put_reference_kind(imp_state &imp, const char *kind, in_stream &reference_file, const std::string &path) {
    if (in_rewind(reference_file) != 0) {
        imp_fail(imp, imp_failure::cannot_open, path.c_str());
        return;
    }
    char piece[kRefWidth + 1];
    while (in_gets(reference_file, piece, kRefWidth) > 0)
        if (begins_ci(piece, kind)) imp_put_line(imp, piece);
}

}  // namespace

int imp_open(imp_state &imp, const char *source_path, const char *target_path) {
    if (in_open(imp.text_in, source_path, true) != 0) {
        m_report(imp.ctx, msg::cannot_open, source_path);
        return -1;
    }
    if (enc_create(imp.target, imp.ctx.settings, target_path) != 0) {
        m_report(imp.ctx, msg::cannot_create, target_path);
        in_close(imp.text_in);
        return -1;
    }
    imp.target_path = target_path != nullptr ? target_path : "";
    imp.source_path = source_path;
    return 0;
}

int imp_open_image(imp_state &imp, const char *source_path, std::string &image) {
    if (in_open(imp.text_in, source_path, true) != 0) {
        m_report(imp.ctx, msg::cannot_open, source_path);
        return -1;
    }
    // Memory takes every byte, so only the key block's buffer can fail here.
    out_open_memory(imp.target.out, image);
    if (enc_reserve_key_block(imp.target) != 0 || enc_begin_write(imp.target, imp.ctx.settings) != 0) {
        enc_close(imp.target);
        in_close(imp.text_in);
        m_report(imp.ctx, msg::out_of_memory);
        return -1;
    }
    imp.target_path.clear();
    imp.source_path = source_path;
    return 0;
}

int imp_close(imp_state &imp, bool keep) {
    // A source whose read failed part way was not read to its end.
    if (in_failed(imp.text_in)) imp_fail(imp, imp_failure::cannot_open, imp.source_path);
    in_close(imp.text_in);
    int rc = 0;
    if (keep && imp.failure != imp_failure::none) {
        // Converting on without what could not be read would be a quietly
        // wrong result; the import fails instead and the target stays as it
        // was.
        enc_close(imp.target);
        if (imp.failure == imp_failure::out_of_memory) {
            m_report(imp.ctx, msg::out_of_memory);
        } else {
            m_report(imp.ctx, msg::cannot_open, imp.failed_path.c_str());
        }
        rc = -1;
    } else if (keep) {
        if (enc_commit(imp.target) != 0) {
            m_report(imp.ctx, msg::cannot_write, imp.target_path.c_str());
            rc = -1;
        }
    } else {
        enc_close(imp.target);
    }
    imp.target_path.clear();
    imp.source_path = nullptr;
    imp.failure = imp_failure::none;
    imp.failed_path.clear();
    return rc;
}

int imp_read_line(imp_state &imp, char *buffer, int width) {
    std::memset(buffer, ' ', static_cast<std::size_t>(width));
    buffer[width] = '\0';
    if (imp.failure == imp_failure::none && in_gets(imp.text_in, buffer, static_cast<std::size_t>(width)) > 0)
        return 0;
    buffer[0] = ' ';  // in_gets ended the empty read at column 0
    return -1;
}

int imp_read_card(imp_state &imp, imp_line &line, int width) {
    const auto w = static_cast<std::size_t>(width);
    bool has_nul = false;
    const std::size_t n =
        imp.failure == imp_failure::none ? in_gets(imp.text_in, line.text, w, &has_nul) : 0;
    if (n == 0) {
        std::memset(line.text, ' ', w);
        line.text[w] = '\0';
        line.len = line.end = w;
        return -1;
    }
    line.end = n;
    line.len = n;
    if (has_nul) {
        // A NUL byte ends the card early; the bytes behind it stay as read,
        // under the prefill that imp_read_line gives them.
        line.len = strnlen(line.text, n);
        imp_pad_line(line, width);
    }
    return 0;
}

void imp_pad_line(imp_line &line, int width) {
    const auto w = static_cast<std::size_t>(width);
    if (line.end + 1 < w) std::memset(line.text + line.end + 1, ' ', w - line.end - 1);
    line.text[w] = '\0';
}

int imp_put_card(imp_state &imp, const imp_line &line) { return enc_write_card(imp.target, line.text, line.len); }

void imp_rewind(imp_state &imp) {
    // A source that cannot be read twice (a pipe) fails the import.
    if (in_rewind(imp.text_in) != 0) imp_fail(imp, imp_failure::cannot_open, imp.source_path);
}

int imp_put_line(imp_state &imp, char *card) {
    // An inner newline (carried in by padding or by a copied span) reaches
    // the record as a blank; the last character may stay a newline.
    const std::size_t n = blank_inner_newlines(card);
    return enc_write_card(imp.target, card, n);
}

int imp_copy_from_kind(imp_state &imp, char kind) {
    imp_line line;
    bool copying = false;
    while (imp_read_card(imp, line, kLineWidth) == 0) {
        if (!copying && card_kind(line.text) == kind) copying = true;
        if (copying) imp_put_card(imp, line);
    }
    return 0;
}

void imp_put_constant(imp_state &imp, const char *text) {
    char card[kLineBuf];
    std::strncpy(card, text, sizeof card - 1);
    card[sizeof card - 1] = '\0';
    imp_put_line(imp, card);
}

void imp_put_header_card(imp_state &imp) { imp_put_constant(imp, kHeaderCard); }

void imp_put_contractor_block(imp_state &imp) {
    for (const char *card : kContractorBlock) imp_put_constant(imp, card);
}

void imp_put_deck_body(imp_state &imp, imp_scope scope, bool (*rewrite)(imp_line &line, int width)) {
    imp_line line;
    imp_line look_ahead;
    bool g_block = false, contractors_written = false, in_area = false;
    while (imp_read_card(imp, line, kLineWidth) == 0) {
        const char k = card_kind(line.text);
        if (!g_block && k == 'G') g_block = true;
        // The contractor block goes ahead of the first card of another kind
        // after the G block has begun, before the U and CD/CS tests below.
        if (!contractors_written && g_block && k != 'G') {
            imp_put_contractor_block(imp);
            contractors_written = true;
        }
        if (!in_area && k == 'U') {
            if (scope == imp_scope::project) return;
            in_area = true;
        }
        if (!in_area) {
            if (begins_ci(line.text, "CD") || begins_ci(line.text, "CS")) continue;
            if (k == 'Q') {
                // The look-ahead card is written as it comes; only a G card
                // there counts, as the start of the G block.
                if (imp_read_card(imp, look_ahead, kLineWidth) != 0) {
                    imp_put_card(imp, line);
                    return;
                }
                if (begins_ci(look_ahead.text, "SD")) continue;
                if (card_kind(look_ahead.text) == 'G') g_block = true;
                imp_put_card(imp, line);
                imp_put_card(imp, look_ahead);
                continue;
            }
        }
        if (rewrite != nullptr && rewrite(line, kLineWidth)) {
            imp_put_line(imp, line.text);
        } else {
            imp_put_card(imp, line);
        }
    }
}

void imp_put_reference_cards(imp_state &imp) {
    const std::string &path = imp.ctx.settings.reference_path;
    if (path.empty()) return;
    // No file there, or none that can be read, means no reference step; a
    // file the system could not open (out of descriptors, say) is not a
    // missing one, and neither is one that opens but gets no buffer.
    plat_open_error why;
    const int fd = plat_open_regular(path.c_str(), why);
    if (fd < 0) {
        if (why == plat_open_error::failed) imp_fail(imp, imp_failure::cannot_open, path.c_str());
        return;
    }
    in_stream reference_file;
    if (in_attach(reference_file, fd, true) != 0) {
        imp_fail(imp, imp_failure::out_of_memory);
        return;
    }

    // The merge order of docs/conversions.md, "Reference cards".  The
    // results of these reads are not examined: a source that ends here
    // leaves a blank line, which ends the run and is written as a blank card.
    char line[kLineBuf];
    imp_read_line(imp, line, kRefWidth);
    while (leading_reference(line)) {
        imp_put_line(imp, line);
        imp_read_line(imp, line, kRefWidth);
    }
    imp_put_reference_kind(imp, "X2", reference_file, path);
    while (card_kind(line) == 'X' && line[1] == '3') {
        imp_put_line(imp, line);
        imp_read_line(imp, line, kRefWidth);
    }
    imp_put_reference_kind(imp, "X3", reference_file, path);
    imp_put_line(imp, line);
    if (in_failed(reference_file)) imp_fail(imp, imp_failure::cannot_open, path.c_str());
    in_close(reference_file);
}

}  // namespace kal
