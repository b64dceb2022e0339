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
#include <memory>

#include "common/cards.h"
#include "platform/platform.h"
#include "export/export.h"

namespace kal {

namespace {

constexpr std::size_t kChunkBits = 20;
constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;  // 1 MiB, far above one card
constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kChunkBits);  // positions fit 32 bits
// Room the list leaves beyond the records the counting pass saw.
constexpr std::size_t kSpareCards = 10;
// The loaded card the ZP head takes its fields from, by position: "T 1",
// "T 2", "T 5"; the selection starts after the six opening records.
constexpr std::size_t kT1At = 1, kT2At = 2, kT5At = 5, kFirstSelected = 6;

// The lists of one "-ee" call; released at every exit, also when an
// exception leaves the call.
struct rescramble_lists {
    char *chunks[kMaxChunks] = {};  // arena chunks, from plat_alloc
    std::size_t chunk_count = 0;
    std::size_t chunk_used = kChunk;      // bytes used in the last chunk
    std::uint32_t *cards = nullptr;       // src_lines, then dst_lines after the ZP cards
    std::size_t count = 0;                // entries of `cards` in use
    std::size_t capacity = 0;
    char zp[kZpCards][kCardBuf] = {};     // the generated head of dst_lines

    rescramble_lists() = default;
    rescramble_lists(const rescramble_lists &) = delete;
    rescramble_lists &operator=(const rescramble_lists &) = delete;
    ~rescramble_lists() {
        for (std::size_t i = 0; i < chunk_count; ++i) plat_free(chunks[i]);
        plat_free(cards);
    }
};

const char *card_at(const rescramble_lists &lists, std::uint32_t pos) {
    return lists.chunks[pos >> kChunkBits] + (pos & (kChunk - 1));
}

// Copy `card` into the arena and add its position to the list; -1 after
// "Out of Memory!!!", the list then unchanged.
int src_lines_add(kal_context &ctx, rescramble_lists &lists, const char *card) {
    if (lists.count == lists.capacity) {
        // More records than the counting pass saw: the file grew in between.
        const std::size_t capacity = lists.capacity * 2 + kSpareCards;
        auto *grown = static_cast<std::uint32_t *>(plat_alloc(capacity * sizeof(std::uint32_t)));
        if (grown == nullptr) {
            m_report(ctx, msg::out_of_memory);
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
            m_report(ctx, msg::out_of_memory);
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
const char *loaded(const rescramble_lists &lists, std::size_t pos) {
    return pos < lists.count ? card_at(lists, lists.cards[pos]) : "";
}

// The counting pass: size the list from the source's records.  -1 after
// its message.
int alloc_line_lists(kal_context &ctx, rescramble_lists &lists, const char *source_path) {
    enc_file source;
    if (enc_open_read(source, ctx.settings, source_path) != 0) {
        m_report(ctx, msg::cannot_open, source_path);
        return -1;
    }
    std::int64_t count = enc_record_count(source);
    if (count < 0) {
        char raw[kRecord + 1];
        for (count = 0; enc_read_record(source, raw) == 0;) ++count;
        if (in_failed(source.in)) {
            m_report(ctx, msg::cannot_open, source_path);
            return -1;
        }
    }
    enc_close(source);
    const std::size_t capacity = static_cast<std::size_t>(count) + kSpareCards;
    if (capacity <= SIZE_MAX / sizeof(std::uint32_t))
        lists.cards = static_cast<std::uint32_t *>(plat_alloc(capacity * sizeof(std::uint32_t)));
    if (lists.cards == nullptr) {
        m_report(ctx, msg::out_of_memory);
        return -1;
    }
    lists.capacity = capacity;
    return 0;
}

// The load pass: the project part, without X1 and X4 cards.  -1 after its
// message.
int load_source(kal_context &ctx, rescramble_lists &lists, const char *source_path, exp_scope scope) {
    enc_file source;
    if (enc_open_read(source, ctx.settings, source_path) != 0) {
        m_report(ctx, msg::cannot_open, source_path);
        return -1;
    }
    char text[kCardBuf];
    while (enc_read_decoded(source, text) == 0) {
        if (begins_ci(text, "X4") || begins_ci(text, "X1")) continue;
        if (scope == exp_scope::project && card_kind(text) == 'U') break;
        if (src_lines_add(ctx, lists, text) != 0) return -1;
    }
    // A read that failed part way leaves the project part incomplete.
    if (in_failed(source.in)) {
        m_report(ctx, msg::cannot_open, source_path);
        return -1;
    }
    // Closed before the target is created: the target may be the source.
    enc_close(source);
    return 0;
}

// Select from the seventh loaded card on; the kept ones move down in the
// array, which then holds the output cards after the ZP head.  The selection
// may blank columns of a card in place; its loaded copy is not needed again.
void build_dst_lines(rescramble_lists &lists, zun_vek layout) {
    build_zp_head(lists.zp, loaded(lists, kT1At), loaded(lists, kT2At), loaded(lists, kT5At));
    bool in_area = false;
    std::size_t kept = 0;
    for (std::size_t pos = kFirstSelected; pos < lists.count; ++pos) {
        char *card = const_cast<char *>(card_at(lists, lists.cards[pos]));
        if (zun_vek_select(card, layout, in_area)) lists.cards[kept++] = lists.cards[pos];
    }
    lists.count = kept;
}

// Encode and append one output card.
void write_card(enc_file &target, const char *card) { enc_write_card(target, card, std::strlen(card)); }

}  // namespace

int exp_rescramble(kal_context &ctx, const char *source_path, const char *target_path, exp_scope scope,
                   zun_vek layout) {
    // Some 32 KiB of chunk table: on the heap, not the caller's stack.
    auto lists = std::make_unique<rescramble_lists>();
    if (alloc_line_lists(ctx, *lists, source_path) != 0) return -1;
    if (load_source(ctx, *lists, source_path, scope) != 0) return -1;

    build_dst_lines(*lists, layout);
    enc_file target;
    if (enc_create(target, ctx.settings, target_path) != 0) {
        m_report(ctx, msg::cannot_create, target_path);
        return -1;
    }
    for (const char *zp : lists->zp) write_card(target, zp);
    for (std::size_t i = 0; i < lists->count; ++i) write_card(target, card_at(*lists, lists->cards[i]));
    lists.reset();
    // A failed record write is not success: the target is then left as it
    // was and the failure is reported once.
    if (enc_commit(target) != 0) {
        m_report(ctx, msg::cannot_write, target_path);
        return -1;
    }
    return 0;
}

}  // namespace kal
