// The re-scrambling export ("-ee"): the zun or vek selection of a scrambled
// file's project part, written into a new scrambled file with fresh key
// material.  The source is read twice (a counting pass that sizes the lists,
// a load pass that keeps the project part), closed, the output cards are
// assembled in memory, and only then is the target created and written; so
// the target may be the source itself.
//
// Memory is the loaded text and little more: the cards are copied, each with
// its NUL, into large chunks of an arena, and the list of loaded cards holds
// 4-byte positions in it.  The output list is the same array compacted in
// place (a kept card never moves up), after the six ZP cards, which have a
// small store of their own.  Every chunk and array comes from plat_alloc, so
// each can fail as memory running out; the array is sized from the counting
// pass and grows if the source has more records by the time it is loaded.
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

constexpr std::size_t kChunkBits = 20;
constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;  // 1 MiB, far above one card
constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kChunkBits);  // positions fit 32 bits
constexpr std::size_t kZpCards = 6;

// The lists of one "-ee" call; created by alloc_line_lists, released by
// free_line_lists at every exit.
struct line_lists {
    char *chunks[kMaxChunks] = {};  // arena chunks, from plat_alloc
    std::size_t chunk_count = 0;
    std::size_t chunk_used = kChunk;      // bytes used in the last chunk
    std::uint32_t *cards = nullptr;       // src_lines, then dst_lines after the ZP cards
    std::size_t count = 0;                // entries of `cards` in use
    std::size_t capacity = 0;
    char zp[kZpCards][kCardBuf] = {};     // the generated head of dst_lines
};
line_lists lists;

const char *card_at(std::uint32_t pos) { return lists.chunks[pos >> kChunkBits] + (pos & (kChunk - 1)); }

// Copy `card` into the arena and add its position to the list; -1 after
// "Out of Memory!!!", the list then unchanged.
int src_lines_add(const char *card) {
    if (lists.count == lists.capacity) {
        // More records than the counting pass saw: the file grew in between.
        const std::size_t capacity = lists.capacity * 2 + 10;
        auto *grown = static_cast<std::uint32_t *>(plat_alloc(capacity * sizeof(std::uint32_t)));
        if (grown == nullptr) {
            m_report(msg::out_of_memory);
            return -1;
        }
        if (lists.count > 0) std::memcpy(grown, lists.cards, lists.count * sizeof(std::uint32_t));
        plat_free(lists.cards);
        lists.cards = grown;
        lists.capacity = capacity;
    }
    const std::size_t n = std::strlen(card) + 1;
    if (lists.chunk_used + n > kChunk) {
        char *chunk = lists.chunk_count < kMaxChunks ? static_cast<char *>(plat_alloc(kChunk)) : nullptr;
        if (chunk == nullptr) {
            m_report(msg::out_of_memory);
            return -1;
        }
        lists.chunks[lists.chunk_count++] = chunk;
        lists.chunk_used = 0;
    }
    std::memcpy(lists.chunks[lists.chunk_count - 1] + lists.chunk_used, card, n);
    lists.cards[lists.count++] =
        static_cast<std::uint32_t>(((lists.chunk_count - 1) << kChunkBits) | lists.chunk_used);
    lists.chunk_used += n;
    return 0;
}

// Loaded card at `pos`, or the empty card where the source had too few.
const char *loaded(std::size_t pos) { return pos < lists.count ? card_at(lists.cards[pos]) : ""; }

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
    if (capacity <= SIZE_MAX / sizeof(std::uint32_t))
        lists.cards = static_cast<std::uint32_t *>(plat_alloc(capacity * sizeof(std::uint32_t)));
    if (lists.cards == nullptr) {
        m_report(msg::out_of_memory);
        return -1;
    }
    lists.capacity = capacity;
    return 0;
}

// The six generated cards that head the output.
void add_zp_head() {
    build_zp1(lists.zp[0], loaded(1), loaded(2));
    build_zp2(lists.zp[1], loaded(2), loaded(5));
    std::size_t i = 2;
    for (const char *zp : {"ZP3\n", "ZP4\n", "ZP5\n", "ZP6\n"}) std::strcpy(lists.zp[i++], zp);
}

// Select from the seventh loaded card on; the kept ones move down in the
// array, which then holds the output cards after the ZP head.  The selection
// may blank columns of a card in place; its loaded copy is not needed again.
void build_dst_lines(int layout) {
    add_zp_head();
    bool in_area = false;
    std::size_t kept = 0;
    for (std::size_t pos = 6; pos < lists.count; ++pos) {
        char *card = const_cast<char *>(card_at(lists.cards[pos]));
        if (zun_vek_select(card, layout, in_area)) lists.cards[kept++] = lists.cards[pos];
    }
    lists.count = kept;
}

// Encode and append one output card.
void write_card(const char *card) {
    char record[330];
    enc_encode_line(card, record, sizeof record);
    enc_write_string(record);
}

}  // namespace

void free_line_lists() {
    for (std::size_t i = 0; i < lists.chunk_count; ++i) plat_free(lists.chunks[i]);
    plat_free(lists.cards);
    lists.chunk_count = 0;
    lists.chunk_used = kChunk;
    lists.cards = nullptr;
    lists.count = lists.capacity = 0;
}

int rescramble_export(const char *source_path, const char *target_path, int scope, int layout) {
    free_line_lists();  // nothing survives from an abandoned call
    if (alloc_line_lists(source_path) != 0) return -1;
    if (enc_open_read(source_path) != 0) {
        free_line_lists();
        m_report(msg::cannot_open, source_path);
        return -1;
    }
    char text[330];
    while (enc_read_decoded(text) == 0) {
        if (begins_ci(text, "X4") || begins_ci(text, "X1")) continue;
        if (scope == 0 && card_kind(text) == 'U') break;
        if (src_lines_add(text) != 0) {
            enc_close();
            free_line_lists();
            return -1;
        }
    }
    enc_close();

    build_dst_lines(layout);
    if (enc_create(target_path) != 0) {
        free_line_lists();
        m_report(msg::cannot_create, target_path);
        return -1;
    }
    for (const char *zp : lists.zp) write_card(zp);
    for (std::size_t i = 0; i < lists.count; ++i) write_card(card_at(lists.cards[i]));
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
