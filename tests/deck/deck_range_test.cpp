// The deck functions for bindings: a deck's copy, ranges of cards in one
// buffer and in one call, re-scrambling with settings of its own, and
// layouts and scopes outside their enums as a C caller can pass them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deck_range_c.h"
#include "interface/calls.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

using kal_test::read_file;
using kal_test::TempDir;
using kal_test::write_file;

// Lets a unique_ptr free decks through the C interface, so a test that leaves early at a failed
// ASSERT still releases them.
struct deck_free {
    void operator()(kal_deck *d) const { kal_deck_free(d); }
};
using deck_ptr = std::unique_ptr<kal_deck, deck_free>;

// The whole state of one random stream. Two streams started from the same number give the same
// draws, which is what lets two conversions be compared byte for byte.
struct lcg {
    unsigned state;
};
// Fills values with n draws from 0 to 32767, taken from bits 16 to 30 of the state. From state 7
// the next state is 3429651764 (modulo 2^32), which shifted gives 52332 and masked 19564. The
// state moves on with each draw, so conversions to be compared need a stream each.
void lcg_draw(void *state, int *values, std::size_t n) {
    unsigned &s = static_cast<lcg *>(state)->state;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        values[i] = static_cast<int>((s >> 16) & 0x7fff);
    }
}
constexpr long long kClock = 1767225600;
// Two functions for one fixed time: kal_options and kal_call_options are each given their own,
// since long long and std::int64_t can be different types and the function pointers would then not
// convert.
long long fixed_clock(void *) { return kClock; }
std::int64_t fixed_clock64(void *) { return kClock; }

// The cards of a deck, trimmed, one call per card.
std::vector<std::string> cards_of(const kal_deck *d) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kal_deck_count(d); ++i) {
        // The count cuts the string at the card's trimmed length; the pointer itself reaches over
        // all 320 characters, as the next helper relies on.
        std::size_t n = 0;
        const char *c = kal_deck_card(d, i, &n);
        out.emplace_back(c, n);
    }
    return out;
}

// The same through one buffer: every card in 320 bytes, and the lengths.
std::vector<std::string> cards_in_one_buffer(const kal_deck *d) {
    // A deck may be empty here, as after the case that erases every card. The call then asks for 0
    // cards from index 0, which must succeed even with no room behind the pointers.
    const std::size_t n = kal_deck_count(d);
    std::string buffer(n * KAL_CARD_SIZE, '\0');
    // No card is 999 characters long, so a length the call fails to fill in does not pass for a
    // real one.
    std::vector<std::size_t> lengths(n, 999);
    kal_error e{};
    // An ASSERT cannot stand in a function that returns a value, so a failure is noted and the
    // helper goes on.
    EXPECT_EQ(kal_deck_cards(d, 0, n, buffer.data(), lengths.data(), &e), KAL_OK) << e.message;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        // All 320 characters are the card's, as kal_deck_card gives them.
        EXPECT_EQ(buffer.compare(i * KAL_CARD_SIZE, KAL_CARD_SIZE, kal_deck_card(d, i, nullptr)), 0) << i;
        out.push_back(buffer.substr(i * KAL_CARD_SIZE, lengths[i]));
    }
    return out;
}

// The bytes of record n, counted from 0, in a file as written. The records lie one behind the
// other at a fixed size, so the offset follows from n alone.
std::string record(const std::string &file, std::size_t n) {
    return file.substr(KAL_FIRST_RECORD_AT + KAL_RECORD_SIZE * n, KAL_RECORD_SIZE);
}

// Each test starts from the same scrambled deck: SetUp converts an example into enc and keeps its
// content in bytes. The tests read decks from enc or from changed copies of bytes, and use bytes
// again to see which records stayed as they were.
class DeckForBindings : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed and clock take chance and the time of day out of the file, so each test
        // works on the same bytes.
        lcg random{7};
        kal::kal_call_options o;
        o.random = {lcg_draw, &random};
        o.clock = {fixed_clock64, nullptr};
        o.reference_dir = kal_test::example("");
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a deck
        // that was not made.
        ASSERT_EQ(kal::kal_imp_with(o, "-w", "-dav", "-de", kal_test::example("ge2.dav").c_str(), enc.c_str()), 0);
        bytes = read_file(enc);
        // From here on a message sent to the handler fails the test: the deck functions must
        // report through their kal_error alone. The plus sign turns the lambda into the plain
        // function pointer that a C interface takes.
        kal_set_message_handler(+[](const char *m) { ADD_FAILURE() << "handler called: " << m; });
    }
    // The handler belongs to the process and not to a deck, so it is taken out again before other
    // tests run.
    void TearDown() override { kal_set_message_handler(nullptr); }
    // Gives an empty pointer when the read fails, after noting the failure; callers therefore
    // ASSERT the result before using it.
    deck_ptr read(const std::string &path) {
        kal_error e{};
        deck_ptr d(kal_deck_read(path.c_str(), nullptr, &e));
        EXPECT_TRUE(d) << e.message;
        return d;
    }
    // Must stay declared before enc, whose initializer asks it for a path; members are initialized
    // in the order of their declaration.
    TempDir dir;
    const std::string enc = dir.file("ge2.enc");
    std::string bytes;
};

// ---- copies -----------------------------------------------------------------------

TEST_F(DeckForBindings, ACopyIsIndependentOfTheDeckItCopies) {
    // With a cut-off record and bytes no encode gives, both kept by a copy.
    std::string odd = bytes + std::string(77, 'q');
    // Byte 5 of record 3, which none of the changes below touches by index: they set card 1 and
    // erase card 0.
    odd[KAL_FIRST_RECORD_AT + 3 * KAL_RECORD_SIZE + 5] = '\x01';
    write_file(dir.file("odd.enc"), odd);
    deck_ptr original = read(dir.file("odd.enc"));
    ASSERT_TRUE(original);
    const std::vector<std::string> cards = cards_of(original.get());
    kal_error e{};
    deck_ptr copy(kal_deck_copy(original.get(), &e));
    ASSERT_TRUE(copy) << e.message;

    // Changes of the original are none of the copy's, and the copy
    // outlives it.
    ASSERT_EQ(kal_deck_set(original.get(), 1, "CHANGED", 7, &e), KAL_OK);
    ASSERT_EQ(kal_deck_erase(original.get(), 0, &e), KAL_OK);
    // With the original freed, a copy that still shared its memory would read freed storage in the
    // next line.
    original.reset();
    EXPECT_EQ(cards_of(copy.get()), cards);
    // Without flags the deck is written with the key material it was read with, so the file can be
    // compared whole, the odd byte and the cut-off end included.
    ASSERT_EQ(kal_deck_write(copy.get(), dir.file("copy.enc").c_str(), 0, &e), KAL_OK) << e.message;
    // Compared inside EXPECT_TRUE, so a difference does not print two scrambled files.
    EXPECT_TRUE(read_file(dir.file("copy.enc")) == odd);

    // And changes of the copy are none of a copy of it.
    deck_ptr second(kal_deck_copy(copy.get(), &e));
    ASSERT_TRUE(second) << e.message;
    ASSERT_EQ(kal_deck_insert(copy.get(), 0, "FIRST", 5, &e), KAL_OK);
    EXPECT_EQ(cards_of(second.get()), cards);
    // The copy keeps the key text: fresh key material, the same cards.
    ASSERT_EQ(kal_deck_write(second.get(), dir.file("fresh.enc").c_str(), KAL_WRITE_FRESH_KEY_MATERIAL, &e), KAL_OK);
    deck_ptr back = read(dir.file("fresh.enc"));
    ASSERT_TRUE(back);
    EXPECT_EQ(cards_of(back.get()), cards);

    // A null deck gives a null copy, and the reason goes to the error, which still holds the state
    // of the successful calls before.
    EXPECT_EQ(kal_deck_copy(nullptr, &e), nullptr);
    EXPECT_EQ(e.code, KAL_ERR_ARGUMENT);
    EXPECT_STREQ(e.message, "Invalid argument: no deck");
}

// ---- ranges -----------------------------------------------------------------------

// `count` cards for an insert, each with bytes after its length that are no
// part of it (a byte below 32 among them, which would be refused if read).
struct given_cards {
    // One block of KAL_CARD_SIZE bytes per card, the layout the insert call takes; card i starts
    // at i * KAL_CARD_SIZE.
    std::string buffer;
    std::vector<std::size_t> lengths;
    // What the deck should hold afterwards, without the filler bytes.
    std::vector<std::string> cards;
};
// Varies the lengths so that a slip in the offsets shows. With stem "OK" and three cards it gives
// "OK 0", "OK 1x" and "OK 2xx", of lengths 4, 5 and 6. Index 3 and each fourth after it is 320
// characters of 'F', which leaves no filler.
given_cards make_cards(std::size_t count, const std::string &stem) {
    given_cards g;
    for (std::size_t i = 0; i < count; ++i) {
        std::string card = stem + " " + std::to_string(i) + std::string(i % 3, 'x');
        if (i % 4 == 3) card = std::string(KAL_CARD_SIZE, 'F');  // a card of the whole width
        std::string room = card;
        // The filler is byte 1, which the format refuses. An insert that looked past a card's
        // length would fail instead of quietly storing blanks.
        room.resize(KAL_CARD_SIZE, '\x01');
        g.buffer += room;
        g.lengths.push_back(card.size());
        g.cards.push_back(card);
    }
    return g;
}

// Makes each change twice, on a vector of strings and on the deck, and compares the two through
// both ways of reading cards. The deck is then written, read back and compared again, so the
// stored records are tested along with the cards in memory.
TEST_F(DeckForBindings, RangesOfCardsGoOutInOneBufferAndInAndOutInOneCall) {
    deck_ptr probe = read(enc);
    ASSERT_TRUE(probe);
    const std::vector<std::string> original = cards_of(probe.get());
    const std::size_t n = original.size();
    // The cases below use fixed places such as 4 to 6 and offsets from the middle and the end; a
    // shorter deck could put them outside.
    ASSERT_GE(n, 10u);
    EXPECT_EQ(cards_in_one_buffer(probe.get()), original);

    struct range_case {
        const char *what;
        std::size_t erase_at, erase_count;    // first erased, then inserted
        // An index into the deck as it is after the erase. Replacing every card thus inserts at 0
        // into an empty deck, and three out and seven in use index 4 for both.
        std::size_t insert_at, insert_count;
    };
    const std::vector<range_case> cases = {
        {"nothing", 0, 0, 0, 0},
        {"the first card out", 0, 1, 0, 0},
        {"three from the middle out", n / 2, 3, 0, 0},
        {"the last two out", n - 2, 2, 0, 0},
        {"every card out", 0, n, 0, 0},
        {"none out at the end", n, 0, n, 0},
        {"one in before the first", 0, 0, 0, 1},
        {"five in at the middle", 0, 0, n / 2, 5},
        {"four appended", 0, 0, n, 4},
        {"three out, seven in at the same place", 4, 3, 4, 7},
        {"every card replaced", 0, n, 0, 6},
    };
    for (const range_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh deck for each case, since the changes of one would shift the indices of the
        // next.
        deck_ptr d = read(enc);
        ASSERT_TRUE(d);
        std::vector<std::string> want = original;
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(c.erase_at),
                   want.begin() + static_cast<std::ptrdiff_t>(c.erase_at + c.erase_count));
        // Cases that insert four or more cards include one of full width. For a count of 0 the
        // buffer and lengths are empty, and their pointers must not be read.
        const given_cards given = make_cards(c.insert_count, "INSERTED");
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(c.insert_at), given.cards.begin(), given.cards.end());

        kal_error e{};
        // Runs in cases that erase nothing too: a count of 0 must succeed, also at index n, one
        // past the last card.
        ASSERT_EQ(kal_deck_erase_cards(d.get(), c.erase_at, c.erase_count, &e), KAL_OK) << e.message;
        ASSERT_EQ(kal_deck_insert_cards(d.get(), c.insert_at, given.buffer.data(), given.lengths.data(),
                                        c.insert_count, &e),
                  KAL_OK)
            << e.message;
        EXPECT_EQ(cards_of(d.get()), want);
        EXPECT_EQ(cards_in_one_buffer(d.get()), want);

        // Written and read back: the same cards, and the records before the
        // first change keep their bytes.
        const std::string out = dir.file("out.enc");
        ASSERT_EQ(kal_deck_write(d.get(), out.c_str(), 0, &e), KAL_OK) << e.message;
        deck_ptr back = read(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(cards_of(back.get()), want);
        const std::string written = read_file(out);
        // Cards in front of both changes keep their place. With three out and seven in at 4,
        // records 0 to 3 must be the same bytes as in the source; with none out at the end, all n
        // of them. Reading a deck and writing it without flags must not scramble unchanged cards
        // anew.
        const std::size_t unmoved = std::min(c.erase_at, c.insert_at);
        for (std::size_t i = 0; i < unmoved; ++i) ASSERT_EQ(record(written, i), record(bytes, i)) << i;
    }

    // Without lengths each card is all 320 bytes given, trimmed as read.
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    std::string whole(2 * KAL_CARD_SIZE, ' ');
    whole.replace(0, 5, "WHOLE");
    // The last letter stands at column 302, so the trimmed card is 303 characters long: 300
    // leading blanks, which are kept, and END. The 17 blanks behind it are cut.
    whole.replace(KAL_CARD_SIZE + 300, 3, "END");
    kal_error e{};
    ASSERT_EQ(kal_deck_insert_cards(d.get(), 1, whole.data(), nullptr, 2, &e), KAL_OK) << e.message;
    EXPECT_EQ(cards_of(d.get())[1], "WHOLE");
    EXPECT_EQ(cards_of(d.get())[2], whole.substr(KAL_CARD_SIZE, 303));
}

// Each refused call must leave the deck as it was, even when the fault lies in a later card of the
// range: the cards before it must not have gone in.
TEST_F(DeckForBindings, RangesOutsideTheDeckAndRefusedCardsChangeNothing) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    const std::vector<std::string> before = cards_of(d.get());
    const std::size_t n = before.size();
    const std::string ns = std::to_string(n);
    // A plain pointer for the calls below; d still owns the deck and frees it.
    kal_deck *deck = d.get();
    // Room for four cards, the largest count asked for below apart from the one that wraps. Were
    // that request for 4 from n - 2 not refused, it would still stay within the buffer.
    char buffer[4 * KAL_CARD_SIZE];
    std::size_t lengths[4];
    const given_cards good = make_cards(3, "OK");
    given_cards tab = make_cards(3, "TAB");
    // Column 1 of card 2 lies within the card's length, so this byte is part of the card and has
    // to be refused, unlike the filler.
    tab.buffer[2 * KAL_CARD_SIZE + 1] = '\t';
    given_cards too_long = make_cards(3, "LONG");
    // One more than the width of a card. The bytes are there to be read, so it is the length alone
    // that is at fault.
    too_long.lengths[1] = KAL_CARD_SIZE + 1;

    // One call that must fail, with the code and the exact text it must give; the text also names
    // the case in a failure.
    struct refusal {
        std::function<int(kal_error &)> call;
        int code;
        std::string message;
    };
    // Indices and columns in the messages count from 0. In the wrapping case 2 + SIZE_MAX is 1,
    // which a plain sum would take for a range inside the deck. An empty range from n + 1 is
    // refused as well, though one from n is allowed. Without lengths the first fault is in card 0:
    // "OK 0" is four characters, so the filler starts at column 4.
    const std::vector<refusal> refusals = {
        {[&](kal_error &x) { return kal_deck_cards(deck, n, 1, buffer, lengths, &x); }, KAL_ERR_RANGE,
         "No such card: 1 card from index " + ns + " in a deck of " + ns + " cards"},
        {[&](kal_error &x) { return kal_deck_cards(deck, n - 2, 4, buffer, lengths, &x); }, KAL_ERR_RANGE,
         "No such card: 4 cards from index " + std::to_string(n - 2) + " in a deck of " + ns + " cards"},
        // first + count wraps around: still past the end.
        {[&](kal_error &x) { return kal_deck_cards(deck, 2, SIZE_MAX, buffer, lengths, &x); }, KAL_ERR_RANGE,
         "No such card: " + std::to_string(SIZE_MAX) + " cards from index 2 in a deck of " + ns + " cards"},
        {[&](kal_error &x) { return kal_deck_erase_cards(deck, n - 1, 2, &x); }, KAL_ERR_RANGE,
         "No such card: 2 cards from index " + std::to_string(n - 1) + " in a deck of " + ns + " cards"},
        {[&](kal_error &x) { return kal_deck_erase_cards(deck, SIZE_MAX, 1, &x); }, KAL_ERR_RANGE,
         "No such card: 1 card from index " + std::to_string(SIZE_MAX) + " in a deck of " + ns + " cards"},
        {[&](kal_error &x) { return kal_deck_erase_cards(deck, n + 1, 0, &x); }, KAL_ERR_RANGE,
         "No such card: 0 cards from index " + std::to_string(n + 1) + " in a deck of " + ns + " cards"},
        {[&](kal_error &x) { return kal_deck_insert_cards(deck, n + 1, good.buffer.data(), nullptr, 3, &x); },
         KAL_ERR_RANGE,
         "No such card: index " + std::to_string(n + 1) + " in a deck of " + ns + " cards; an insert takes 0 to " + ns},
        {[&](kal_error &x) { return kal_deck_insert_cards(deck, 1, tab.buffer.data(), tab.lengths.data(), 3, &x); },
         KAL_ERR_CARD,
         "Card cannot be stored: card 2 of the 3 given, byte 9 at column 1; the format keeps no byte below 32"},
        {[&](kal_error &x) {
             return kal_deck_insert_cards(deck, 1, too_long.buffer.data(), too_long.lengths.data(), 3, &x);
         },
         KAL_ERR_CARD, "Card too long: card 1 of the 3 given, 321 characters, at most 320"},
        // Without lengths the bytes after each card are read, and refused.
        {[&](kal_error &x) { return kal_deck_insert_cards(deck, 0, good.buffer.data(), nullptr, 3, &x); },
         KAL_ERR_CARD,
         "Card cannot be stored: card 0 of the 3 given, byte 1 at column 4; the format keeps no byte below 32"},
        {[&](kal_error &x) { return kal_deck_cards(nullptr, 0, 0, buffer, lengths, &x); }, KAL_ERR_ARGUMENT,
         "Invalid argument: no deck"},
        {[&](kal_error &x) { return kal_deck_cards(deck, 0, 1, nullptr, lengths, &x); }, KAL_ERR_ARGUMENT,
         "Invalid argument: no buffer for the cards"},
        {[&](kal_error &x) { return kal_deck_insert_cards(nullptr, 0, good.buffer.data(), nullptr, 3, &x); },
         KAL_ERR_ARGUMENT, "Invalid argument: no deck"},
        {[&](kal_error &x) { return kal_deck_insert_cards(deck, 0, nullptr, nullptr, 1, &x); }, KAL_ERR_ARGUMENT,
         "Invalid argument: no cards"},
        {[&](kal_error &x) { return kal_deck_erase_cards(nullptr, 0, 1, &x); }, KAL_ERR_ARGUMENT,
         "Invalid argument: no deck"},
    };
    // The cases share one deck, and their texts hold its size n, so they depend on each refusal
    // having changed nothing.
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.message);
        kal_error x{};
        EXPECT_EQ(r.call(x), r.code);
        EXPECT_EQ(x.code, r.code);
        EXPECT_EQ(std::string(x.message), r.message);
        EXPECT_EQ(cards_of(deck), before);
    }

    // Empty ranges need no buffer and change nothing, at either end.
    for (const std::size_t at : {std::size_t{0}, n}) {
        kal_error x{};
        EXPECT_EQ(kal_deck_cards(deck, at, 0, nullptr, nullptr, &x), KAL_OK);
        EXPECT_EQ(kal_deck_insert_cards(deck, at, nullptr, nullptr, 0, &x), KAL_OK);
        EXPECT_EQ(kal_deck_erase_cards(deck, at, 0, &x), KAL_OK);
    }
    EXPECT_EQ(cards_of(deck), before);
}

// ---- re-scrambling ----------------------------------------------------------------

TEST_F(DeckForBindings, RescramblingIsTheConversionCallWithSettingsOfItsOwn) {
    const std::string key = read_file(KAL_TEST_KEY_FILE);
    write_file(dir.file("other-name.key"), key);
    const std::string key_copy = dir.file("other-name.key");
    // The environment names no usable key file: the options alone count.
    setenv("KAL_KEY_FILE", dir.file("missing.key").c_str(), 1);

    struct layout_case {
        const char *flag;
        kal_layout layout;
    };
    const layout_case layouts[] = {{"-zun", KAL_LAYOUT_ZUN}, {"-vek", KAL_LAYOUT_VEK}};
    // Goes up before each use, so the eight combinations run with seeds 41 to 48, and both sides
    // of a comparison get the same one.
    unsigned seed = 40;
    for (const layout_case &l : layouts) {
        for (const bool key_as_bytes : {true, false}) {
            for (const bool onto_source : {false, true}) {
                SCOPED_TRACE(std::string(l.flag) + (key_as_bytes ? " key text as bytes" : " key file") +
                             (onto_source ? ", onto its source" : ""));
                ++seed;
                // The expected result, made from enc itself, which no round overwrites.
                const std::string by_exp = dir.file("exp.enc");
                lcg exp_random{seed};
                kal::kal_call_options o;
                o.key_file = std::string(KAL_TEST_KEY_FILE);
                o.random = {lcg_draw, &exp_random};
                o.clock = {fixed_clock64, nullptr};
                ASSERT_EQ(kal::kal_exp_with(o, "-std", l.flag, "-ee", enc.c_str(), by_exp.c_str()), 0);

                const std::string source = dir.file("source.enc");
                // Written anew each round, since a round that converts onto its source leaves the
                // converted deck there.
                write_file(source, bytes);
                // When source and target are one path, the call replaces the very bytes it
                // converts, and the result must still be that of a separate target.
                const std::string target = onto_source ? source : dir.file("deck.enc");
                // A stream of its own from the same seed: exp_random has moved on by now, and its
                // next draws would give other bytes.
                lcg deck_random{seed};
                kal_options options{};
                if (key_as_bytes) {
                    // Only a pointer and a size are handed over, so key has to stay alive during
                    // the call. The key_file field stays null here, and in the other branch
                    // key_text does, because options starts zeroed.
                    options.key_text = key.data();
                    options.key_text_size = key.size();
                } else {
                    options.key_file = key_copy.c_str();
                }
                options.random = lcg_draw;
                options.random_context = &deck_random;
                options.clock = fixed_clock;
                kal_error e{};
                ASSERT_EQ(kal_deck_rescramble(source.c_str(), target.c_str(), l.layout, &options, &e), KAL_OK)
                    << e.message;
                EXPECT_TRUE(read_file(target) == read_file(by_exp));
            }
        }
    }

    // Refusals and failures, the target untouched.
    const std::string target = dir.file("never.enc");
    kal_options with_key{};
    with_key.key_file = KAL_TEST_KEY_FILE;
    // This file exists and can be read, but it is not scrambled.
    write_file(dir.file("cards.lor"), "T 1   NOT A SCRAMBLED FILE\n");
    struct failure {
        std::function<int(kal_error &)> call;
        int code;
        std::string message;
    };
    // Layouts are named by number in the texts: LOR is 2 and TAVREL 5, both valid for other calls.
    // The case that passes no options falls back to KAL_KEY_FILE, and its message names the
    // missing file set above.
    const std::vector<failure> failures = {
        {[&](kal_error &x) { return kal_deck_rescramble(enc.c_str(), target.c_str(), KAL_LAYOUT_LOR, &with_key, &x); },
         KAL_ERR_ARGUMENT, "Invalid argument: layout 2, which does not rescramble"},
        {[&](kal_error &x) {
             return kal_deck_rescramble(enc.c_str(), target.c_str(), KAL_LAYOUT_TAVREL, &with_key, &x);
         },
         KAL_ERR_ARGUMENT, "Invalid argument: layout 5, which does not rescramble"},
        {[&](kal_error &x) { return kal_deck_rescramble(nullptr, target.c_str(), KAL_LAYOUT_ZUN, &with_key, &x); },
         KAL_ERR_ARGUMENT, "Invalid argument: no source"},
        {[&](kal_error &x) { return kal_deck_rescramble(enc.c_str(), nullptr, KAL_LAYOUT_ZUN, &with_key, &x); },
         KAL_ERR_ARGUMENT, "Invalid argument: no target"},
        {[&](kal_error &x) { return kal_deck_rescramble(enc.c_str(), target.c_str(), KAL_LAYOUT_ZUN, nullptr, &x); },
         KAL_ERR_OPEN, "Cannot open file '" + dir.file("missing.key") + "'"},
        {[&](kal_error &x) {
             return kal_deck_rescramble(dir.file("absent.enc").c_str(), target.c_str(), KAL_LAYOUT_ZUN, &with_key,
                                        &x);
         },
         KAL_ERR_OPEN, "Cannot open file '" + dir.file("absent.enc") + "'"},
        {[&](kal_error &x) {
             // A source that opens but is no scrambled file gets the same code and text as one
             // that is absent; callers cannot tell the two apart by the error.
             return kal_deck_rescramble(dir.file("cards.lor").c_str(), target.c_str(), KAL_LAYOUT_VEK, &with_key,
                                        &x);
         },
         KAL_ERR_OPEN, "Cannot open file '" + dir.file("cards.lor") + "'"},
        {[&](kal_error &x) {
             // The source is good here, so the call gets as far as the target, whose folder does
             // not exist, and reports a different code.
             return kal_deck_rescramble(enc.c_str(), dir.file("no/such/dir.enc").c_str(), KAL_LAYOUT_VEK, &with_key,
                                        &x);
         },
         KAL_ERR_CREATE, "Cannot create file '" + dir.file("no/such/dir.enc") + "'"},
    };
    for (const failure &f : failures) {
        SCOPED_TRACE(f.message);
        kal_error x{};
        EXPECT_EQ(f.call(x), f.code);
        EXPECT_EQ(x.code, f.code);
        EXPECT_EQ(std::string(x.message), f.message);
        EXPECT_FALSE(kal_test::file_exists(target));
    }
    // The environment belongs to the whole process, so the usable key file is put back for tests
    // that run later.
    setenv("KAL_KEY_FILE", KAL_TEST_KEY_FILE, 1);
}

// ---- conversions of files with settings per call ----------------------------------

TEST_F(DeckForBindings, FileConversionsAreTheConversionCallsWithSettingsOfTheirOwn) {
    const std::string key = read_file(KAL_TEST_KEY_FILE);
    const std::string examples = kal_test::example("");
    // Neither the key file nor the reference folder comes from the
    // environment when the options give them.
    setenv("KAL_KEY_FILE", dir.file("missing.key").c_str(), 1);
    // A folder that is not there: an import that took its reference folder from here instead of
    // the options would not find the examples.
    setenv("KAL_INSTALL_DIR", dir.file("no-such-folder").c_str(), 1);
    struct import_case {
        const char *deck, *flag;
        kal_layout layout;
    };
    const import_case imports[] = {
        {"ge2.dav", "-dav", KAL_LAYOUT_DAV}, {"deck.lor", "-lor", KAL_LAYOUT_LOR}, {"deck.zun", "-zun", KAL_LAYOUT_ZUN}};
    struct scope_case {
        const char *flag;
        kal_scope scope;
    };
    // The exports below use the first two alone, because KAL_SCOPE_AREA is refused for an export.
    // Changing the order here changes what they test.
    const scope_case scopes[] = {{"-std", KAL_SCOPE_PROJECT}, {"-w", KAL_SCOPE_ALL}, {"-p", KAL_SCOPE_AREA}};
    unsigned seed = 70;
    for (const import_case &imp : imports) {
        for (const scope_case &sc : scopes) {
            SCOPED_TRACE(std::string(imp.deck) + " " + sc.flag);
            // Three decks in three scopes take seeds 71 to 79, the same one for both sides of a
            // comparison.
            ++seed;
            const std::string source = kal_test::example(imp.deck);
            const std::string by_imp = dir.file("imp.enc"), by_call = dir.file("call.enc");
            lcg imp_random{seed};
            kal::kal_call_options o;
            o.key_file = std::string(KAL_TEST_KEY_FILE);
            // The same setting as install_dir in kal_options below; both must name the same folder
            // for the files to agree.
            o.reference_dir = examples;
            o.random = {lcg_draw, &imp_random};
            o.clock = {fixed_clock64, nullptr};
            ASSERT_EQ(kal::kal_imp_with(o, sc.flag, imp.flag, "-de", source.c_str(), by_imp.c_str()), 0);
            lcg call_random{seed};
            kal_options options{};
            options.key_text = key.data();
            options.key_text_size = key.size();
            options.install_dir = examples.c_str();
            options.random = lcg_draw;
            options.random_context = &call_random;
            options.clock = fixed_clock;
            kal_error e{};
            ASSERT_EQ(kal_deck_import_file(source.c_str(), by_call.c_str(), imp.layout, sc.scope, &options, &e), KAL_OK)
                << e.message;
            EXPECT_TRUE(read_file(by_call) == read_file(by_imp));
        }
    }

    struct export_case {
        const char *flag;
        kal_layout layout;
    };
    const export_case exports[] = {{"-lor", KAL_LAYOUT_LOR}, {"-dav", KAL_LAYOUT_DAV}, {"-tavrel", KAL_LAYOUT_TAVREL},
                                   {"-zun", KAL_LAYOUT_ZUN}, {"-vek", KAL_LAYOUT_VEK}};
    // Carries a key but no random source and no clock. The exports write cards and are expected to
    // come out equal without either.
    kal_options with_key{};
    with_key.key_file = KAL_TEST_KEY_FILE;
    for (const export_case &x : exports) {
        // Copies two of the scopes into a list for the loop, leaving out the one that an export
        // refuses.
        for (const scope_case &sc : {scopes[0], scopes[1]}) {
            SCOPED_TRACE(std::string(x.flag) + " " + sc.flag);
            kal::kal_call_options o;
            o.key_file = std::string(KAL_TEST_KEY_FILE);
            const std::string by_exp = dir.file("exp.txt"), by_call = dir.file("call.txt");
            ASSERT_EQ(kal::kal_exp_with(o, sc.flag, x.flag, "-ed", enc.c_str(), by_exp.c_str()), 0);
            kal_error e{};
            ASSERT_EQ(kal_deck_export_file(enc.c_str(), by_call.c_str(), x.layout, sc.scope, &with_key, &e), KAL_OK)
                << e.message;
            EXPECT_EQ(read_file(by_call), read_file(by_exp));
        }
    }

    // Refusals and failures, the target untouched.
    const std::string target = dir.file("never.out"), lor = kal_test::example("deck.lor");
    struct failure {
        std::function<int(kal_error &)> call;
        int code;
        std::string message;
    };
    const std::vector<failure> failures = {
        {[&](kal_error &x) {
             // KAL_LAYOUT_VEK is a real layout, and the exports above use it; the refusal is about
             // the direction.
             return kal_deck_import_file(lor.c_str(), target.c_str(), KAL_LAYOUT_VEK, KAL_SCOPE_ALL, &with_key, &x);
         },
         KAL_ERR_ARGUMENT, "Invalid argument: layout 4, which does not import"},
        {[&](kal_error &x) {
             // The scope is refused for an export although the import cases above accept it.
             return kal_deck_export_file(enc.c_str(), target.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_AREA, &with_key, &x);
         },
         KAL_ERR_ARGUMENT, "Invalid argument: scope 2, which does not export"},
        {[&](kal_error &x) {
             return kal_deck_import_file(nullptr, target.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &with_key, &x);
         },
         KAL_ERR_ARGUMENT, "Invalid argument: no card file"},
        {[&](kal_error &x) {
             return kal_deck_import_file(lor.c_str(), nullptr, KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &with_key, &x);
         },
         KAL_ERR_ARGUMENT, "Invalid argument: no target"},
        {[&](kal_error &x) {
             return kal_deck_export_file(nullptr, target.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &with_key, &x);
         },
         KAL_ERR_ARGUMENT, "Invalid argument: no source"},
        {[&](kal_error &x) {
             return kal_deck_export_file(enc.c_str(), nullptr, KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &with_key, &x);
         },
         KAL_ERR_ARGUMENT, "Invalid argument: no card file"},
        {[&](kal_error &x) {
             // Without options the key file comes from KAL_KEY_FILE, which names a missing file
             // during this test.
             return kal_deck_import_file(lor.c_str(), target.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, nullptr, &x);
         },
         KAL_ERR_OPEN, "Cannot open file '" + dir.file("missing.key") + "'"},
        {[&](kal_error &x) {
             return kal_deck_import_file(dir.file("absent.lor").c_str(), target.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL,
                                         &with_key, &x);
         },
         KAL_ERR_OPEN, "Cannot open file '" + dir.file("absent.lor") + "'"},
        {[&](kal_error &x) {
             return kal_deck_export_file(dir.file("absent.enc").c_str(), target.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL,
                                         &with_key, &x);
         },
         KAL_ERR_OPEN, "Cannot open file '" + dir.file("absent.enc") + "'"},
        {[&](kal_error &x) {
             return kal_deck_import_file(lor.c_str(), dir.file("no/dir.enc").c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL,
                                         &with_key, &x);
         },
         KAL_ERR_CREATE, "Cannot create file '" + dir.file("no/dir.enc") + "'"},
        {[&](kal_error &x) {
             // An export into a missing folder reports KAL_ERR_OPEN, while the import before it
             // reports KAL_ERR_CREATE for the same kind of fault. Callers that tell errors apart
             // by code see this difference.
             return kal_deck_export_file(enc.c_str(), dir.file("no/dir.txt").c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL,
                                         &with_key, &x);
         },
         KAL_ERR_OPEN, "Cannot open file '" + dir.file("no/dir.txt") + "'"},
    };
    for (const failure &f : failures) {
        SCOPED_TRACE(f.message);
        kal_error x{};
        EXPECT_EQ(f.call(x), f.code);
        EXPECT_EQ(x.code, f.code);
        EXPECT_EQ(std::string(x.message), f.message);
        EXPECT_FALSE(kal_test::file_exists(target));
    }
    setenv("KAL_KEY_FILE", KAL_TEST_KEY_FILE, 1);
    // Removed and not set back to a value, so later tests run without an install folder from the
    // environment.
    unsetenv("KAL_INSTALL_DIR");
}

// ---- many cards a call from a reader -----------------------------------------------

TEST_F(DeckForBindings, AReaderGivesManyCardsInOneCallAsItGivesThemOneByOne) {
    // A cut-off record behind the records, kept as the tail either way.
    const std::string file = dir.file("tail.enc");
    write_file(file, bytes + std::string(100, 'q'));
    // A card as one reader call gave it. In the batched list record stays empty except for the
    // last card of a whole batch, since the reader offers the record of that card alone.
    struct one_card {
        std::string card, record;
        std::size_t length;
        bool operator==(const one_card &) const = default;
    };
    std::vector<one_card> one_by_one;
    kal_error e{};
    kal_card_reader *r = kal_reader_open(file.c_str(), nullptr, &e);
    ASSERT_NE(r, nullptr) << e.message;
    const char *card = nullptr;
    std::size_t length = 0;
    // The loop also ends on an error, as any result but 1 stops it; the count checked below guards
    // against a list cut short. Card and record are copied before the next call moves the reader
    // on.
    while (kal_reader_next(r, &card, &length, &e) == 1)
        one_by_one.push_back({std::string(card, KAL_CARD_SIZE), std::string(kal_reader_record(r), KAL_RECORD_SIZE), length});
    kal_reader_close(r);
    // More than ten cards also make sure that batches of 7 need more than one call.
    ASSERT_GT(one_by_one.size(), 10u);

    // Batches of several sizes, the last one cut short by the end.
    for (const std::size_t batch : {std::size_t{1}, std::size_t{7}, one_by_one.size(), std::size_t{100000}}) {
        SCOPED_TRACE(batch);
        r = kal_reader_open(file.c_str(), nullptr, &e);
        ASSERT_NE(r, nullptr) << e.message;
        std::vector<one_card> batched;
        std::string buffer(batch * KAL_CARD_SIZE, '\0');
        std::vector<std::size_t> lengths(batch);
        for (;;) {
            // Set to a value that the call must replace, also when it has no card left to give.
            std::size_t got = 999;
            ASSERT_EQ(kal_reader_cards(r, batch, buffer.data(), lengths.data(), &got, &e), KAL_OK) << e.message;
            ASSERT_LE(got, batch);
            // Reached when the cards filled the last batch exactly; the end is then a success with
            // 0 cards and no error.
            if (got == 0) break;
            for (std::size_t i = 0; i < got; ++i) batched.push_back({buffer.substr(i * KAL_CARD_SIZE, KAL_CARD_SIZE), "", lengths[i]});
            // The record of the last card of a whole batch, as after
            // kal_reader_next; none once the batch reached the end.
            if (got == batch) {
                ASSERT_NE(kal_reader_record(r), nullptr);
                batched.back().record.assign(kal_reader_record(r), KAL_RECORD_SIZE);
            } else {
                EXPECT_EQ(kal_reader_record(r), nullptr);
            }
            // Fewer cards than asked for means the end. Asking again must give 0 and succeed, so a
            // caller may use either sign to stop.
            if (got < batch) {
                std::size_t more = 999;
                ASSERT_EQ(kal_reader_cards(r, batch, buffer.data(), lengths.data(), &more, &e), KAL_OK);
                EXPECT_EQ(more, 0u);
                break;
            }
        }
        // An ASSERT, because the loop below uses the indices of one list for both.
        ASSERT_EQ(batched.size(), one_by_one.size());
        for (std::size_t i = 0; i < batched.size(); ++i) {
            EXPECT_EQ(batched[i].card, one_by_one[i].card) << i;
            EXPECT_EQ(batched[i].length, one_by_one[i].length) << i;
            // Compares the records that could be taken: each one for batches of 1, each seventh
            // for batches of 7, none for 100000.
            if (!batched[i].record.empty()) {
                EXPECT_EQ(batched[i].record, one_by_one[i].record) << i;
            }
        }
        // Asked for after the last card has been read, so the bytes behind the whole records are
        // known by then.
        std::size_t tail = 0;
        const char *tail_bytes = kal_reader_tail(r, &tail);
        ASSERT_NE(tail_bytes, nullptr);
        EXPECT_EQ(std::string(tail_bytes, tail), std::string(100, 'q'));
        kal_reader_close(r);
    }

    // Refusals; an empty batch needs no buffer.
    r = kal_reader_open(file.c_str(), nullptr, &e);
    ASSERT_NE(r, nullptr) << e.message;
    // Holds the 320 characters with no zero byte behind them, so it is turned into a string by its
    // size below.
    char one[KAL_CARD_SIZE];
    std::size_t got = 999;
    // Here 0 cards does not mean the end: the call asked for none, and the reader stays where it
    // was.
    EXPECT_EQ(kal_reader_cards(r, 0, nullptr, nullptr, &got, &e), KAL_OK);
    EXPECT_EQ(got, 0u);
    const std::vector<std::pair<std::function<int(kal_error &)>, const char *>> refusals = {
        {[&](kal_error &x) { return kal_reader_cards(nullptr, 1, one, nullptr, &got, &x); }, "Invalid argument: no reader"},
        {[&](kal_error &x) { return kal_reader_cards(r, 1, one, nullptr, nullptr, &x); },
         "Invalid argument: nowhere to say how many cards"},
        {[&](kal_error &x) { return kal_reader_cards(r, 1, nullptr, nullptr, &got, &x); },
         "Invalid argument: no buffer for the cards"},
    };
    for (const auto &[call, message] : refusals) {
        kal_error x{};
        EXPECT_EQ(call(x), KAL_ERR_ARGUMENT);
        EXPECT_STREQ(x.message, message);
    }
    // Nothing was read by the refusals: the first card is still the first.
    ASSERT_EQ(kal_reader_cards(r, 1, one, nullptr, &got, &e), KAL_OK);
    EXPECT_EQ(std::string(one, KAL_CARD_SIZE), one_by_one[0].card);
    kal_reader_close(r);
}

// ---- layouts and scopes outside the enums ------------------------------------------

TEST_F(DeckForBindings, LayoutsAndScopesOutsideTheEnumsAreInvalidArguments) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    const std::string card_file = kal_test::example("deck.lor"), out = dir.file("out.txt");
    struct bad_value {
        int value;
        const char *text;
    };
    // As a C caller passes them: -1 arrives as 4294967295 where the enum is
    // unsigned, which C++ must not load as a kal_layout.
    const bad_value layouts[] = {{-1, "-1"}, {0, "0"}, {6, "6"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const bad_value &b : layouts) {
        SCOPED_TRACE(b.text);
        kal_error e{};
        // Import and rescramble add what the layout cannot do, the same ending they give for a
        // real layout they do not take; the export functions name the number alone. All five calls
        // share one error, so each must overwrite the text of the call before.
        EXPECT_EQ(c_deck_export_as(d.get(), out.c_str(), b.value, KAL_SCOPE_ALL, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: layout ") + b.text);
        EXPECT_EQ(c_deck_import_as(card_file.c_str(), b.value, KAL_SCOPE_ALL, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: layout ") + b.text + ", which does not import");
        EXPECT_EQ(c_deck_rescramble_as(enc.c_str(), out.c_str(), b.value, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message),
                  std::string("Invalid argument: layout ") + b.text + ", which does not rescramble");
        EXPECT_EQ(c_deck_import_file_as(card_file.c_str(), out.c_str(), b.value, KAL_SCOPE_ALL, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: layout ") + b.text + ", which does not import");
        EXPECT_EQ(c_deck_export_file_as(enc.c_str(), out.c_str(), b.value, KAL_SCOPE_ALL, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: layout ") + b.text);
    }
    // Scopes start at 0 and end at 2, so 3 is the first above them. The layout passed along is
    // valid for import and export, which leaves the scope as the reason for refusing. Rescrambling
    // takes no scope and has no case here.
    const bad_value scopes[] = {{-1, "-1"}, {3, "3"}, {INT_MAX, "2147483647"}};
    for (const bad_value &b : scopes) {
        SCOPED_TRACE(b.text);
        kal_error e{};
        EXPECT_EQ(c_deck_export_as(d.get(), out.c_str(), KAL_LAYOUT_LOR, b.value, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: scope ") + b.text);
        EXPECT_EQ(c_deck_import_as(card_file.c_str(), KAL_LAYOUT_LOR, b.value, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: scope ") + b.text);
        EXPECT_EQ(c_deck_import_file_as(card_file.c_str(), out.c_str(), KAL_LAYOUT_LOR, b.value, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: scope ") + b.text);
        EXPECT_EQ(c_deck_export_file_as(enc.c_str(), out.c_str(), KAL_LAYOUT_LOR, b.value, &e), KAL_ERR_ARGUMENT);
        EXPECT_EQ(std::string(e.message), std::string("Invalid argument: scope ") + b.text);
    }
    // The file calls above all had this path as their target, so one look at the end covers them
    // together.
    EXPECT_FALSE(kal_test::file_exists(out));
}

}  // namespace
