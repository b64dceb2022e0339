// Import plumbing: the source card file (text_in) and the target scrambled
// file, reading one line into a blank-filled buffer, writing one card as a
// record, the "-p" copy, and the standard cards every import inserts: the
// project header card, the contractor block and the reference cards merged
// from M_X.IND in the installation directory.
#include <cstring>
#include <string>

#include "common/cards.h"
#include "common/platform.h"
#include "common/streams.h"
#include "import/import.h"
#include "interface/messages.h"
#include "scrambled/enc.h"

namespace kal {

namespace {

// A failure met mid-conversion, while the converter runs on without testing
// results; imp_close reports it instead of putting the target in place.
enum class imp_failure {
    none,
    out_of_memory,  // a buffer could not be had
    cannot_open,    // a file could not be read as the import needs: failed_path
};

// State of the one running import; set by imp_open, cleared by imp_close.
struct imp_state {
    in_stream text_in;        // the source card file
    const char *source_path = nullptr;  // as the caller passed it, for messages
    std::string target_path;  // as the caller passed it, for messages
    imp_failure failure = imp_failure::none;  // the first one met
    std::string failed_path;  // the file of a cannot_open failure
};
imp_state st;

// Remember the first failure of the conversion (see imp_failure).  The
// source then reads as ended, so that the converter runs out quickly.
void imp_fail(imp_failure failure, const char *path = nullptr) {
    if (st.failure != imp_failure::none) return;
    st.failed_path = path != nullptr ? path : "";
    st.failure = failure;
}

// The project header card that replaces the source's first line.
constexpr char kHeaderCard[] =
    "KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\n";

// The contractor block, in its order.
constexpr const char *kContractorBlock[] = {
    "CD1 01  PRIME CONTRACTOR\n",
    "CD2 01\n",
    "CD3 01\n",
    "CS ENG   1         1 1     1                           NO TITLE\n",
    "CS PURCH 1                          1     1     1     1     1     1     1     1\n",
    "CS INSTL 1                          1     1     1     1     1     1     1     1\n",
};

// The path of M_X.IND: the installation directory joined with the file name;
// empty when the directory is not set.
std::string reference_path() {
    std::string dir = plat_getenv("KAL_INSTALL_DIR");
    if (dir.empty()) return dir;
    if (!plat_is_sep(dir.back())) dir += plat_path_sep;
    return dir + "M_X.IND";
}

// The source's line is a leading reference card: kind R or A, or X1 / X2.
bool leading_reference(const char *line) {
    const char k = card_kind(line);
    return k == 'R' || k == 'A' || (k == 'X' && (line[1] == '1' || line[1] == '2'));
}

// Write every piece of the reference file that begins with `kind`, in file
// order, reading from its start in pieces of at most 126 characters.
void imp_put_reference_kind(const char *kind, in_stream &reference_file, const std::string &path) {
    if (in_rewind(reference_file) != 0) {
        imp_fail(imp_failure::cannot_open, path.c_str());
        return;
    }
    char piece[kRefWidth + 1];
    while (in_gets(reference_file, piece, kRefWidth) > 0)
        if (begins_ci(piece, kind)) imp_put_line(piece);
}

}  // namespace

int imp_open(const char *source_path, const char *target_path) {
    if (in_open(st.text_in, source_path, true) != 0) {
        m_report(msg::cannot_open, source_path);
        return -1;
    }
    if (enc_create(target_path) != 0) {
        m_report(msg::cannot_create, target_path);
        in_close(st.text_in);
        return -1;
    }
    st.target_path = target_path != nullptr ? target_path : "";
    st.source_path = source_path;
    return 0;
}

int imp_close(bool keep) {
    in_close(st.text_in);
    int rc = 0;
    if (keep && st.failure != imp_failure::none) {
        // Converting on without what could not be read would be a quietly
        // wrong result; the import fails instead and the target stays as it
        // was.
        enc_close();
        if (st.failure == imp_failure::out_of_memory) {
            m_report(msg::out_of_memory);
        } else {
            m_report(msg::cannot_open, st.failed_path.c_str());
        }
        rc = -1;
    } else if (keep) {
        if (enc_commit() != 0) {
            m_report(msg::cannot_write, st.target_path.c_str());
            rc = -1;
        }
    } else {
        enc_close();
    }
    st.target_path.clear();
    st.source_path = nullptr;
    st.failure = imp_failure::none;
    st.failed_path.clear();
    return rc;
}

int imp_read_line(char *buffer, int width) {
    std::memset(buffer, ' ', static_cast<std::size_t>(width));
    buffer[width] = '\0';
    if (st.failure == imp_failure::none && in_gets(st.text_in, buffer, static_cast<std::size_t>(width)) > 0) return 0;
    buffer[0] = ' ';  // in_gets ended the empty read at column 0
    return -1;
}

void imp_rewind() {
    // A source that cannot be read twice (a pipe) fails the import.
    if (in_rewind(st.text_in) != 0) imp_fail(imp_failure::cannot_open, st.source_path);
}

int imp_put_line(char *card) {
    // An inner newline (carried in by padding or by a copied span) reaches
    // the record as a blank; the last character may stay a newline.
    for (char *nl = std::strchr(card, '\n'); nl != nullptr; nl = std::strchr(nl + 1, '\n'))
        if (nl[1] != '\0') *nl = ' ';
    char record[330];
    enc_encode_line(card, record, sizeof record);
    return enc_write_string(record);
}

int imp_copy_from_kind(char kind) {
    char line[kLineBuf];
    bool copying = false;
    while (imp_read_line(line, kLineWidth) == 0) {
        if (!copying && card_kind(line) == kind) copying = true;
        if (copying) imp_put_line(line);
    }
    return 0;
}

void imp_put_constant(const char *text) {
    char card[kLineBuf];
    std::strncpy(card, text, sizeof card - 1);
    card[sizeof card - 1] = '\0';
    imp_put_line(card);
}

void imp_put_header_card() { imp_put_constant(kHeaderCard); }

void imp_put_contractor_block() {
    for (const char *card : kContractorBlock) imp_put_constant(card);
}

void imp_put_deck_body(int scope, void (*rewrite)(char *line)) {
    char line[kLineBuf];
    char look_ahead[kLineBuf];
    bool g_block = false, contractors_written = false, in_area = false;
    while (imp_read_line(line, kLineWidth) == 0) {
        const char k = card_kind(line);
        if (!g_block && k == 'G') g_block = true;
        // The contractor block goes ahead of the first card of another kind
        // after the G block has begun, before the U and CD/CS tests below.
        if (!contractors_written && g_block && k != 'G') {
            imp_put_contractor_block();
            contractors_written = true;
        }
        if (!in_area && k == 'U') {
            if (scope == 0) return;
            in_area = true;
        }
        if (!in_area) {
            if (begins_ci(line, "CD") || begins_ci(line, "CS")) continue;
            if (k == 'Q') {
                // The look-ahead card is written as it comes; only a G card
                // there counts, as the start of the G block.
                if (imp_read_line(look_ahead, kLineWidth) != 0) {
                    imp_put_line(line);
                    return;
                }
                if (begins_ci(look_ahead, "SD")) continue;
                if (card_kind(look_ahead) == 'G') g_block = true;
                imp_put_line(line);
                imp_put_line(look_ahead);
                continue;
            }
        }
        if (rewrite != nullptr) rewrite(line);
        imp_put_line(line);
    }
}

void imp_put_reference_cards() {
    const std::string path = reference_path();
    if (path.empty()) return;
    // No file there, or none that can be read, means no reference step; a
    // file the system could not open (out of descriptors, say) is not a
    // missing one, and neither is one that opens but gets no buffer.
    plat_open_error why;
    const int fd = plat_open_regular(path.c_str(), why);
    if (fd < 0) {
        if (why == plat_open_error::failed) imp_fail(imp_failure::cannot_open, path.c_str());
        return;
    }
    in_stream reference_file;
    if (in_attach(reference_file, fd, true) != 0) {
        imp_fail(imp_failure::out_of_memory);
        return;
    }

    // The results of these reads are not examined: a source that ends here
    // leaves a blank line, which ends the run and is written as a blank card.
    char line[kLineBuf];
    imp_read_line(line, kRefWidth);
    while (leading_reference(line)) {
        imp_put_line(line);
        imp_read_line(line, kRefWidth);
    }
    imp_put_reference_kind("X2", reference_file, path);
    while (card_kind(line) == 'X' && line[1] == '3') {
        imp_put_line(line);
        imp_read_line(line, kRefWidth);
    }
    imp_put_reference_kind("X3", reference_file, path);
    imp_put_line(line);
    in_close(reference_file);
}

}  // namespace kal
