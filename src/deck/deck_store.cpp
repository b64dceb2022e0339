// The deck in memory (see deck_store.h): a scrambled file read into
// records, a deck written back as an image keeping its key material, and
// the checks of the cards a caller gives.
#include "deck/deck_store.h"

#include <cstring>
#include <string>

namespace kal {

namespace {

// The codec of the deck's key block and key text, at record 0.  The head
// of every deck holds a valid permutation: deck_load refuses any other.
void start_codec(const kal_deck &d, enc_codec &codec) {
    const char *key_block = d.head + KAL_KEY_BLOCK_AT;
    int perm[kGroup];
    kal_read_permutation(reinterpret_cast<const unsigned char *>(key_block), perm);
    enc_codec_init(codec, key_block, perm, d.key_text);
}

}  // namespace

int deck_load(kal_deck &d, in_stream &in) {
    if (in_read(in, d.head, KAL_HEAD_SIZE) != KAL_HEAD_SIZE) return -1;
    int perm[kGroup];
    if (!kal_read_permutation(reinterpret_cast<const unsigned char *>(d.head + KAL_KEY_BLOCK_AT), perm)) return -1;
    enc_codec codec;
    start_codec(d, codec);
    const std::int64_t size = in_size(in);
    if (size > KAL_HEAD_SIZE) d.records.reserve(static_cast<std::size_t>((size - KAL_HEAD_SIZE) / kRecord));
    std::int64_t total = KAL_HEAD_SIZE;
    char raw[kRecord];
    for (;;) {
        const std::size_t n = in_read(in, raw, kRecord);
        total += static_cast<std::int64_t>(n);
        if (n < kRecord) {
            d.tail.assign(raw, n);
            break;
        }
        deck_record &r = d.records.emplace_back();
        std::memcpy(r.raw, raw, kRecord);
        // Every record is decoded, in order: the key row moves on with each.
        r.length = static_cast<std::uint16_t>(enc_decode_full(codec, raw, r.card));
        r.origin = d.records.size() - 1;
    }
    // A read that failed ends the records early; so does a file that
    // shrank while it was read, which the size tells.
    return in_failed(in) || (size >= 0 && total != size) ? -1 : 0;
}

int deck_put_image(const kal_deck &d, out_stream &out) {
    out_put(out, d.head, KAL_HEAD_SIZE);
    return deck_put_records(d, out);
}

int deck_put_records(const kal_deck &d, out_stream &out) {
    enc_codec codec;
    start_codec(d, codec);
    char record[kRecord + 1];
    for (std::size_t i = 0; i < d.records.size(); ++i) {
        const deck_record &r = d.records[i];
        if (r.origin == i) {
            out_put(out, r.raw, kRecord);
            continue;
        }
        // Only the moved and changed cards are encoded, each with the key
        // row of its position.
        enc_codec_seek(codec, i);
        enc_encode_card(codec, r.card, kRecord, record);
        out_put(out, record, kRecord);
    }
    if (!d.tail.empty()) out_put(out, d.tail.data(), d.tail.size());
    return out.failed || !out.open ? -1 : 0;
}

int deck_put_cards(const kal_deck &d, enc_file &f) {
    int rc = 0;
    for (const deck_record &r : d.records) rc = enc_write_card(f, r.card, kRecord);
    return rc;
}

int deck_check_card(kal_context &ctx, const char *card, std::size_t length, std::size_t place, std::size_t of) {
    // Among several cards given at once, the refused one is named.
    const auto detail_of = [&](const std::string &detail) {
        if (of == 0) return detail;
        return "card " + std::to_string(place) + " of the " + std::to_string(of) + " given, " + detail;
    };
    if (card == nullptr && length > 0) {
        m_report(ctx, msg::invalid_argument, "no card text");
        return -1;
    }
    if (length > kRecord) {
        const std::string detail = detail_of(std::to_string(length) + " characters, at most 320");
        m_report(ctx, msg::card_too_long, detail.c_str());
        return -1;
    }
    // One pass without a branch per byte first: nearly every card is fine.
    const auto *bytes = reinterpret_cast<const unsigned char *>(card);
    unsigned char low = 255;
    for (std::size_t i = 0; i < length; ++i) low = bytes[i] < low ? bytes[i] : low;
    if (low >= KAL_PRINTABLE_FIRST) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(card[i]);
        if (c < KAL_PRINTABLE_FIRST) {
            const std::string detail = detail_of("byte " + std::to_string(c) + " at column " + std::to_string(i) +
                                                 "; the format keeps no byte below 32");
            m_report(ctx, msg::card_unstorable, detail.c_str());
            return -1;
        }
    }
    return 0;
}

void deck_make_record(deck_record &r, const char *card, std::size_t length) {
    std::memset(r.card, ' ', kRecord);
    if (length > 0) std::memcpy(r.card, card, length);
    r.card[kRecord] = '\0';
    // The trimmed view, as the decoder cuts it: no trailing character
    // outside 33..126.
    std::size_t end = kRecord;
    while (end > 0) {
        const unsigned char c = static_cast<unsigned char>(r.card[end - 1]);
        if (c >= 33 && c <= 126) break;
        --end;
    }
    r.length = static_cast<std::uint16_t>(end);
    r.origin = kNoOrigin;
}

}  // namespace kal
