// The re-scrambling export ("-ee"): the zun or vek selection of a scrambled
// file's project part, written into a new scrambled file with fresh key
// material.  The source is read twice (a counting pass that sizes the lists,
// a load pass that keeps the project part), closed, the output cards are
// assembled in memory, and only then is the target created and written; so
// the target may be the source itself.
//
// Loaded cards live in an arena of large chunks rather than one heap block
// each: the same cards, without a per-card allocation's overhead.  The lists
// are sized from the counting pass and still grow if the source has more
// records by the time it is loaded.
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "common/cards.h"
#include "common/platform.h"
#include "export/export.h"
#include "interface/messages.h"
#include "scrambled/enc.h"

namespace kal {

namespace {

constexpr std::size_t kChunk = 1 << 20;  // arena chunk, far above one card

// The lists of one "-ee" call; created by alloc_line_lists, released by
// free_line_lists at every exit.
struct line_lists {
    std::vector<char *> chunks;      // arena chunks from plat_alloc
    std::size_t chunk_used = kChunk; // bytes used in the last chunk
    std::vector<const char *> src_lines;  // loaded cards, in file order
    std::vector<const char *> dst_lines;  // the output cards, in order
};
line_lists lists;

// Copy `card` into the arena; null when memory runs out.
char *arena_copy(const char *card) {
    const std::size_t n = std::strlen(card) + 1;
    if (lists.chunk_used + n > kChunk) {
        char *chunk = static_cast<char *>(plat_alloc(kChunk));
        if (chunk == nullptr) return nullptr;
        try {
            lists.chunks.push_back(chunk);
        } catch (const std::bad_alloc &) {
            plat_free(chunk);
            return nullptr;
        }
        lists.chunk_used = 0;
    }
    char *copy = lists.chunks.back() + lists.chunk_used;
    std::memcpy(copy, card, n);
    lists.chunk_used += n;
    return copy;
}

// Add a copy of `card` to `list`; -1 after "Out of Memory!!!".
int lines_add(std::vector<const char *> &list, const char *card) {
    const char *copy = arena_copy(card);
    if (copy != nullptr) {
        try {
            list.push_back(copy);
            return 0;
        } catch (const std::bad_alloc &) {
        }
    }
    m_report(msg::out_of_memory);
    return -1;
}

int src_lines_add(const char *card) { return lines_add(lists.src_lines, card); }
int dst_lines_add(const char *card) { return lines_add(lists.dst_lines, card); }

// Loaded card at `pos`, or the empty card where the source had too few.
const char *loaded(std::size_t pos) {
    return pos < lists.src_lines.size() ? lists.src_lines[pos] : "";
}

int alloc_line_lists(const char *source_path) {
    if (enc_open_read(source_path) != 0) {
        m_report(msg::cannot_open, source_path);
        return -1;
    }
    std::int64_t count = enc_record_count();
    if (count < 0) {
        char raw[330];
        for (count = 0; enc_read_record(raw) == 0;) ++count;
    }
    enc_close();
    try {
        lists.src_lines.reserve(static_cast<std::size_t>(count) + 10);
        lists.dst_lines.reserve(static_cast<std::size_t>(count) + 10);
    } catch (const std::exception &) {
        free_line_lists();
        m_report(msg::out_of_memory);
        return -1;
    }
    return 0;
}

int add_zp_head() {
    char card[kCardBuf];
    build_zp1(card, loaded(1), loaded(2));
    if (dst_lines_add(card) != 0) return -1;
    build_zp2(card, loaded(2), loaded(5));
    if (dst_lines_add(card) != 0) return -1;
    for (const char *zp : {"ZP3\n", "ZP4\n", "ZP5\n", "ZP6\n"})
        if (dst_lines_add(zp) != 0) return -1;
    return 0;
}

int build_dst_lines(int layout) {
    if (add_zp_head() != 0) return -1;
    bool in_area = false;
    for (std::size_t pos = 6; pos < lists.src_lines.size(); ++pos) {
        // The selection may blank columns of the card; the loaded copy is not
        // needed again, so it is selected in place and shared by both lists.
        char *card = const_cast<char *>(lists.src_lines[pos]);
        if (!zun_vek_select(card, layout, in_area)) continue;
        try {
            lists.dst_lines.push_back(card);
        } catch (const std::bad_alloc &) {
            m_report(msg::out_of_memory);
            return -1;
        }
    }
    return 0;
}

}  // namespace

void free_line_lists() {
    for (char *chunk : lists.chunks) plat_free(chunk);
    lists = line_lists{};
}

int rescramble_export(const char *source_path, const char *target_path, int scope, int layout) {
    if (alloc_line_lists(source_path) != 0) return -1;
    if (enc_open_read(source_path) != 0) {
        free_line_lists();
        m_report(msg::cannot_open, source_path);
        return -1;
    }
    char record[330];
    char text[330];
    while (enc_read_record(record) == 0) {
        enc_decode_record(record, text);
        if (begins_ci(text, "X4") || begins_ci(text, "X1")) continue;
        if (scope == 0 && card_kind(text) == 'U') break;
        if (src_lines_add(text) != 0) {
            enc_close();
            free_line_lists();
            return -1;
        }
    }
    enc_close();

    if (build_dst_lines(layout) != 0) {
        free_line_lists();
        return -1;
    }
    if (enc_create(target_path) != 0) {
        free_line_lists();
        m_report(msg::cannot_create, target_path);
        return -1;
    }
    for (const char *card : lists.dst_lines) {
        enc_encode_line(card, record, sizeof record);
        enc_write_string(record);
    }
    free_line_lists();
    if (enc_commit() != 0) {
        m_report(msg::cannot_write, target_path);
        return -1;
    }
    return 0;
}

}  // namespace kal
