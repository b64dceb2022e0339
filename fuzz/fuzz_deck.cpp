// Fuzz target: arbitrary bytes read as a scrambled file into a deck through
// the deck API, edited, written and read back.  Input: 1 selector byte (the
// edit, see kDeckOperations), 1 parameter byte (which card, and where the
// edit's text comes from), then the file.
//
// Every input: a file without a whole head or with a bad permutation is
// refused with KAL_ERR_OPEN and "Cannot open file" naming it; any other
// reads into one card per whole record, each all 320 characters of 32..255
// with its trimmed length, and written keeping its key material gives the
// file's own bytes again, cut-off record included.  Then one operation:
//   0  set a card: only its record changes (none when it held the same
//      characters), and the file reads back to the changed cards
//   1  insert a card and erase another: the file reads back to the model,
//      the records before the first change keep their bytes
//   2  a card too long or with a byte below 32 is refused with KAL_ERR_CARD
//      and the deck stays as it was
//   3  written with fresh key material: one record per card, the same cards
//   4..13  exported in each layout and scope: byte-identical to kal_exp on
//      the file
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kal/deck.h"
#include "kal/format.h"

namespace {

constexpr unsigned kDeckOperations = 14;
constexpr std::size_t kHead = KAL_FIRST_RECORD_AT;
constexpr std::size_t kRecord = KAL_RECORD_SIZE;

struct deck_holder {
    kal_deck *d = nullptr;
    ~deck_holder() { kal_deck_free(d); }
};

// All 320 characters of every card, checked as the decoder gives them.
std::vector<std::string> cards_of(const kal_deck *d) {
    std::vector<std::string> cards;
    for (std::size_t i = 0; i < kal_deck_count(d); ++i) {
        std::size_t n = 999;
        const char *card = kal_deck_card(d, i, &n);
        kal_fuzz::check(card != nullptr && std::strlen(card) == kRecord && n <= kRecord, "a card of 320 characters");
        for (std::size_t j = 0; j < kRecord; ++j) {
            const unsigned char c = static_cast<unsigned char>(card[j]);
            kal_fuzz::check(c >= 32, "decoded characters are 32..255");
            const bool graphic = c >= 33 && c <= 126;
            kal_fuzz::check(j < n ? (j + 1 != n || graphic) : !graphic, "the trimmed length ends at a graphic");
        }
        cards.emplace_back(card, kRecord);
    }
    return cards;
}

kal_deck *read_deck(const std::string &file, const kal_options &options) {
    kal_error e{};
    kal_deck *d = kal_deck_read(file.c_str(), &options, &e);
    kal_fuzz::check(d != nullptr, "a file the deck API wrote reads again");
    return d;
}

void write_kept(const kal_deck *d, const std::string &file) {
    kal_error e{};
    kal_fuzz::check(kal_deck_write(d, file.c_str(), 0, &e) == KAL_OK, "a deck writes keeping its key material");
}

// Cards read back from `file` equal `want`.
void check_reads_back(const std::string &file, const kal_options &options, const std::vector<std::string> &want,
                      const char *what) {
    deck_holder back;
    back.d = read_deck(file, options);
    kal_fuzz::check(cards_of(back.d) == want, what);
}

// The text of an edit: part of the input, each byte below 32 raised by 32.
std::string edit_text(const std::string &bytes, unsigned p) {
    const std::size_t length = (p * 7u) % (kRecord + 1);
    const std::size_t from = bytes.empty() ? 0 : (p * 977u) % bytes.size();
    std::string text = bytes.substr(from, length);
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 32) c = static_cast<char>(c + 32);
    return text;
}

std::string padded(std::string text) {
    text.resize(kRecord, ' ');
    return text;
}

void exercise(const std::string &source, const std::string &bytes, unsigned op, unsigned p) {
    const kal_options options = kal_fuzz::deck_options();
    const std::string out = kal_fuzz::path("out.enc");
    deck_holder deck;
    kal_error e{};
    deck.d = kal_deck_read(source.c_str(), &options, &e);
    int perm[KAL_GROUP_SIZE];
    const bool valid = bytes.size() >= kHead &&
                       kal_read_permutation(reinterpret_cast<const unsigned char *>(bytes.data()) + KAL_KEY_BLOCK_AT, perm);
    if (!valid) {
        kal_fuzz::check(deck.d == nullptr && e.code == KAL_ERR_OPEN &&
                            std::string(e.message) == "Cannot open file '" + source + "'",
                        "a file that is no scrambled file is refused");
        return;
    }
    kal_fuzz::check(deck.d != nullptr, "a scrambled file reads into a deck");
    const std::size_t count = (bytes.size() - kHead) / kRecord;
    kal_fuzz::check(kal_deck_count(deck.d) == count, "one card per whole record");
    const std::vector<std::string> cards = cards_of(deck.d);
    write_kept(deck.d, out);
    kal_fuzz::check(kal_fuzz::read_text(out) == bytes, "an unchanged deck writes the file read");

    const std::string text = edit_text(bytes, p);
    if (op == 0 && count > 0) {
        const std::size_t at = p % count;
        kal_fuzz::check(kal_deck_set(deck.d, at, text.data(), text.size(), &e) == KAL_OK, "a storable card is set");
        write_kept(deck.d, out);
        const std::string written = kal_fuzz::read_text(out);
        const std::size_t from = kHead + at * kRecord;
        kal_fuzz::check(written.size() == bytes.size() && written.compare(0, from, bytes, 0, from) == 0 &&
                            written.compare(from + kRecord, std::string::npos, bytes, from + kRecord,
                                            std::string::npos) == 0,
                        "only the set card's record changes");
        if (padded(text) == cards[at]) kal_fuzz::check(written == bytes, "the same characters keep the record");
        std::vector<std::string> want = cards;
        want[at] = padded(text);
        check_reads_back(out, options, want, "a set card reads back");
    } else if (op == 1) {
        const std::size_t at = p % (count + 1);
        kal_fuzz::check(kal_deck_insert(deck.d, at, text.data(), text.size(), &e) == KAL_OK, "a card is inserted");
        const std::size_t gone = (p / 3) % (count + 1);
        kal_fuzz::check(kal_deck_erase(deck.d, gone, &e) == KAL_OK, "a card is erased");
        std::vector<std::string> want = cards;
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), padded(text));
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(gone));
        kal_fuzz::check(cards_of(deck.d) == want, "the deck holds the model's cards");
        write_kept(deck.d, out);
        const std::string written = kal_fuzz::read_text(out);
        const std::size_t same = kHead + (at < gone ? at : gone) * kRecord;
        kal_fuzz::check(written.compare(0, same, bytes, 0, same) == 0, "records before the change keep their bytes");
        check_reads_back(out, options, want, "inserted and erased cards read back");
    } else if (op == 2) {
        const std::string too_long(kRecord + 1 + p, 'A');
        std::string control = text;
        control.insert(control.begin() + static_cast<std::ptrdiff_t>(p % (control.size() + 1)),
                       static_cast<char>(p % 32));
        for (const std::string &bad : {too_long, control}) {
            kal_fuzz::check(kal_deck_insert(deck.d, 0, bad.data(), bad.size(), &e) == KAL_ERR_CARD &&
                                e.code == KAL_ERR_CARD,
                            "an unstorable card is refused");
            if (count > 0)
                kal_fuzz::check(kal_deck_set(deck.d, p % count, bad.data(), bad.size(), &e) == KAL_ERR_CARD,
                                "an unstorable card is refused");
        }
        write_kept(deck.d, out);
        kal_fuzz::check(kal_fuzz::read_text(out) == bytes, "a refused card changes nothing");
    } else if (op == 3) {
        kal_fuzz::check(kal_deck_write(deck.d, out.c_str(), KAL_WRITE_FRESH_KEY_MATERIAL, &e) == KAL_OK,
                        "a deck writes with fresh key material");
        kal_fuzz::check(kal_fuzz::file_size(out) == kHead + count * kRecord, "one record per card, no tail");
        check_reads_back(out, options, cards, "fresh key material keeps the cards");
    } else if (op >= 4) {
        static constexpr kal_layout kLayouts[] = {KAL_LAYOUT_LOR, KAL_LAYOUT_DAV, KAL_LAYOUT_TAVREL, KAL_LAYOUT_ZUN,
                                                  KAL_LAYOUT_VEK};
        static constexpr const char *kFlags[] = {"-lor", "-dav", "-tavrel", "-zun", "-vek"};
        const unsigned layout = (op - 4) % 5;
        const bool whole = op >= 9;
        const std::string by_deck = kal_fuzz::path("deck.txt"), by_exp = kal_fuzz::path("exp.txt");
        kal_fuzz::check(kal_deck_export(deck.d, by_deck.c_str(), kLayouts[layout],
                                        whole ? KAL_SCOPE_ALL : KAL_SCOPE_PROJECT, &e) == KAL_OK,
                        "a deck exports");
        kal_fuzz::check(kal_fuzz::exp(whole ? "-w" : "-std", kFlags[layout], "-ed", source, by_exp) == 0,
                        "the file exports");
        kal_fuzz::take_messages();
        kal_fuzz::check(kal_fuzz::read_text(by_deck) == kal_fuzz::read_text(by_exp), "the deck exports as kal_exp");
        kal_fuzz::remove_file(by_deck);
        kal_fuzz::remove_file(by_exp);
    }
    kal_fuzz::remove_file(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const std::string source = kal_fuzz::path("in.enc");
    kal_fuzz::seed_random(data[0] | data[1] << 8);
    const std::string bytes(reinterpret_cast<const char *>(data + 2), size - 2);
    kal_fuzz::write_text(source, bytes);
    kal_fuzz::for_each_operation(data[0], kDeckOperations, [&](unsigned op) { exercise(source, bytes, op, data[1]); });
    kal_fuzz::check_no_temporaries();
    kal_fuzz::remove_file(source);
    return 0;
}
