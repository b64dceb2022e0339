// The re-scrambling export ("-ee"): the zun or vek selection of a scrambled
// file's project part, written into a new scrambled file with fresh key
// material.  The source is read twice (a counting pass that sizes the lists,
// a load pass that keeps the project part), closed, the output cards are
// assembled in memory, and only then is the target created and written; so
// the target may be the source itself.
//
// Every allocation goes through plat_alloc: one heap copy per card, sized to
// it, and one array per list.  The arrays are sized from the counting pass
// and grow if the source has more records by the time it is loaded, so a
// file that changes between the passes is still loaded whole.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/cards.h"
#include "common/platform.h"
#include "export/export.h"
#include "interface/messages.h"
#include "scrambled/enc.h"

namespace kal {

namespace {

// One list of owned card copies.
struct line_list {
    char **items = nullptr;  // from plat_alloc; null when the list does not exist
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// The lists of one "-ee" call; created by alloc_line_lists, released by
// free_line_lists at every exit.
line_list src_lines;  // loaded cards, in file order
line_list dst_lines;  // the output cards, in order

// Allocate an array of `capacity` entries, all null; null when memory runs out.
char **alloc_array(std::size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(char *)) return nullptr;
    auto **items = static_cast<char **>(plat_alloc(capacity * sizeof(char *)));
    if (items != nullptr)
        for (std::size_t i = 0; i < capacity; ++i) items[i] = nullptr;
    return items;
}

void free_list(line_list &list) {
    if (list.items != nullptr) {
        for (std::size_t i = 0; i < list.count; ++i) plat_free(list.items[i]);
        plat_free(list.items);
    }
    list = line_list{};
}

// Add a copy of `card` to `list`; -1 after "Out of Memory!!!", the list then
// unchanged.
int lines_add(line_list &list, const char *card) {
    if (list.count == list.capacity) {
        // More records than the counting pass saw: the file grew in between.
        char **grown = alloc_array(list.capacity * 2 + 10);
        if (grown == nullptr) {
            m_report(msg::out_of_memory);
            return -1;
        }
        for (std::size_t i = 0; i < list.count; ++i) grown[i] = list.items[i];
        plat_free(list.items);
        list.items = grown;
        list.capacity = list.capacity * 2 + 10;
    }
    const std::size_t n = std::strlen(card) + 1;
    auto *copy = static_cast<char *>(plat_alloc(n));
    if (copy == nullptr) {
        m_report(msg::out_of_memory);
        return -1;
    }
    std::memcpy(copy, card, n);
    list.items[list.count++] = copy;
    return 0;
}

int src_lines_add(const char *card) { return lines_add(src_lines, card); }
int dst_lines_add(const char *card) { return lines_add(dst_lines, card); }

// Loaded card at `pos`, or the empty card where the source had too few.
const char *loaded(std::size_t pos) { return pos < src_lines.count ? src_lines.items[pos] : ""; }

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
    const std::size_t capacity = static_cast<std::size_t>(count) + 10;
    src_lines.items = alloc_array(capacity);
    if (src_lines.items == nullptr) {
        m_report(msg::out_of_memory);
        return -1;
    }
    src_lines.capacity = capacity;
    dst_lines.items = alloc_array(capacity);
    if (dst_lines.items == nullptr) {
        free_list(src_lines);
        m_report(msg::out_of_memory);
        return -1;
    }
    dst_lines.capacity = capacity;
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
    for (std::size_t pos = 6; pos < src_lines.count; ++pos) {
        // The selection may blank columns; the loaded copy is not needed
        // again, so it is selected in place.
        char *card = src_lines.items[pos];
        if (zun_vek_select(card, layout, in_area) && dst_lines_add(card) != 0) return -1;
    }
    return 0;
}

}  // namespace

void free_line_lists() {
    free_list(src_lines);
    free_list(dst_lines);
}

int rescramble_export(const char *source_path, const char *target_path, int scope, int layout) {
    free_line_lists();  // nothing survives from an abandoned call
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
    for (std::size_t i = 0; i < dst_lines.count; ++i) {
        enc_encode_line(dst_lines.items[i], record, sizeof record);
        enc_write_string(record);
    }
    free_line_lists();
    // A failed record write is not success: the target is then left as it
    // was and the failure is reported once.
    if (enc_commit() != 0) {
        m_report(msg::cannot_write, target_path);
        return -1;
    }
    return 0;
}

}  // namespace kal
