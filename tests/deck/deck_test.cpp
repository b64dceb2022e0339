// The deck API (include/kal/deck.h): round trips of read, change and write,
// the limits of a card, imports and exports byte-identical to the
// conversion calls and to the golden files, and the errors it returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/calls.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

using kal_test::read_file;
using kal_test::TempDir;
using kal_test::write_file;

// A deck that frees itself.
struct deck_free {
    // unique_ptr skips its deleter when it holds null, so a read, new or import that returned no
    // deck frees nothing here.
    void operator()(kal_deck *d) const { kal_deck_free(d); }
};
using deck_ptr = std::unique_ptr<kal_deck, deck_free>;

// A generator of its own for the random source of both kinds of call.
struct lcg {
    // Two generators started from the same number yield the same sequence. The byte comparisons
    // between a conversion call and a deck call rest on that.
    unsigned state;
};
// The callback fills n values and leaves the advanced state behind, so the next call continues the
// sequence. The state pointer must therefore point at an lcg that is still alive whenever a draw
// happens, which can be long after the options were filled in.
void lcg_draw(void *state, int *values, std::size_t n) {
    unsigned &s = static_cast<lcg *>(state)->state;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps instead of overflowing, so the sequence is well defined for
        // any seed.
        s = s * 1103515245u + 12345u;
        // The mask keeps the value in 0..32767, so the int is never negative. From state 3 the
        // first step gives 3310558080, whose upper half is 50515, and the value drawn is 17747.
        values[i] = static_cast<int>((s >> 16) & 0x7fff);
    }
}
// A fixed time makes the creation-time block of a head reproducible. Without it two files made
// from the same draws could still differ.
constexpr long long kClock = 1767225600;
long long fixed_clock(void *) { return kClock; }
// The C options want a long long and the C++ settings a std::int64_t. Where the latter is long,
// these are different function types and one function could not serve as both callbacks.
std::int64_t fixed_clock64(void *) { return kClock; }

// The empty name yields the samples' directory itself, used both as the install directory of decks
// and as the reference directory of imports.
std::string examples() { return kal_test::example(""); }

// kal_imp with the random source seeded by `seed` and the fixed clock.
int imp_with(unsigned seed, const char *scope, const char *layout, const std::string &source,
             const std::string &target) {
    // The generator lives on this stack frame, which is enough because the options that point at
    // it are used only by the one call below.
    lcg random{seed};
    kal::kal_call_options o;
    o.random = {lcg_draw, &random};
    o.clock = {fixed_clock64, nullptr};
    o.reference_dir = examples();
    return kal::kal_imp_with(o, scope, layout, "-de", source.c_str(), target.c_str());
}

// Deck options with the same random source and clock.
kal_options seeded(lcg &random) {
    // Value initialisation zeroes the fields not set below, such as the key text and the key file,
    // so these keep their defaults.
    kal_options o{};
    o.random = lcg_draw;
    // Only the address is stored, hence the reference parameter: the caller's generator must
    // outlive the deck, since a write with fresh key material draws again long after the deck was
    // read.
    o.random_context = &random;
    o.clock = fixed_clock;
    // With no directory here the library falls back to KAL_INSTALL_DIR, which SetUp points at the
    // samples. An empty string would mean something else: no reference cards at all.
    o.install_dir = nullptr;
    return o;
}

// The cards of a deck, trimmed.
std::vector<std::string> cards_of(const kal_deck *d) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kal_deck_count(d); ++i) {
        std::size_t n = 0;
        const char *c = kal_deck_card(d, i, &n);
        // The card pointer shows the full 320 characters and n is the length without the trailing
        // blanks, so copying n characters gives the same trimmed form as kal_test::decode_file.
        out.emplace_back(c, n);
    }
    return out;
}

// Each test starts from the same scrambled sample: enc is its path, bytes its content. Tests write
// their results to other files in dir, or to copies, and compare them with bytes.
class Deck : public ::testing::Test {
protected:
    void SetUp() override {
        // Decks made with null options find their reference cards through this variable. imp_with
        // does not depend on it, as it names the directory itself.
        setenv("KAL_INSTALL_DIR", examples().c_str(), 1);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a sample
        // that was not made.
        ASSERT_EQ(imp_with(7, "-w", "-dav", kal_test::example("ge2.dav"), enc), 0);
        bytes = read_file(enc);
        // Deck calls are expected to report through kal_error alone, so a message reaching the
        // handler fails the running test, even where the call itself returned the right code. The
        // plus sign turns the lambda into a plain function pointer.
        kal_set_message_handler(+[](const char *m) { ADD_FAILURE() << "handler called: " << m; });
    }
    void TearDown() override {
        // The handler and the environment variable belong to the process, not to the fixture, and
        // would otherwise carry over into tests that run later.
        kal_set_message_handler(nullptr);
        unsetenv("KAL_INSTALL_DIR");
    }
    // ASSERT macros need a void function, so this only records a failure and may return an empty
    // pointer. Callers check the result before using it.
    deck_ptr read(const std::string &path) {
        kal_error e{};
        deck_ptr d(kal_deck_read(path.c_str(), nullptr, &e));
        EXPECT_TRUE(d) << e.message;
        return d;
    }
    // Must stay declared above enc: members are initialised in declaration order and enc asks dir
    // for its path.
    TempDir dir;
    const std::string enc = dir.file("ge2.enc");
    std::string bytes;
};

// ---- round trips -----------------------------------------------------------------

// The record n of a file's bytes.
std::string record(const std::string &file, std::size_t n) {
    // Record n starts n whole records behind the first. substr throws if that start lies beyond
    // the end of the file, and returns a shorter string if the record is cut off.
    return file.substr(KAL_FIRST_RECORD_AT + KAL_RECORD_SIZE * n, KAL_RECORD_SIZE);
}

// The rule checked here is that a write with flags 0 gives back the bytes read, including those
// that no card shows, because untouched records are not decoded and encoded anew.
TEST_F(Deck, UnchangedDeckWritesTheFileItWasReadFrom) {
    // The sample import, the same with a cut-off record behind it, with
    // record bytes no encode produces (control bytes, high bytes), and a
    // file of its head alone.
    std::string odd = bytes;
    // This touches the third record: byte 0 becomes 0xfe, and bytes 7 and 319 become 1.
    for (std::size_t i : {0, 7, 319}) odd[KAL_FIRST_RECORD_AT + 2 * KAL_RECORD_SIZE + i] = static_cast<char>(i % 2 ? 1 : 0xfe);
    const std::vector<std::pair<const char *, std::string>> files = {
        {"import", bytes},
        {"cut-off record", bytes + std::string(100, 'q')},
        {"raw bytes", odd},
        {"head only", bytes.substr(0, KAL_FIRST_RECORD_AT)},
    };
    for (const auto &[what, content] : files) {
        SCOPED_TRACE(what);
        write_file(dir.file("in.enc"), content);
        deck_ptr d = read(dir.file("in.enc"));
        ASSERT_TRUE(d);
        // The division rounds down, as the deck does: the 100 bytes of the cut-off record add no
        // card, and the file of its head alone has 0 cards.
        EXPECT_EQ(kal_deck_count(d.get()), (content.size() - KAL_FIRST_RECORD_AT) / KAL_RECORD_SIZE);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(kal_deck_head(d.get())), KAL_HEAD_SIZE),
                  content.substr(0, KAL_HEAD_SIZE));
        kal_error e{};
        ASSERT_EQ(kal_deck_write(d.get(), dir.file("out.enc").c_str(), 0, &e), KAL_OK) << e.message;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files into
        // the log.
        EXPECT_TRUE(read_file(dir.file("out.enc")) == content);
        // Written over the file it came from, the same again.
        ASSERT_EQ(kal_deck_write(d.get(), dir.file("in.enc").c_str(), 0, &e), KAL_OK) << e.message;
        EXPECT_TRUE(read_file(dir.file("in.enc")) == content);
    }
}

TEST_F(Deck, CardsAreWhatTheDecoderGives) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    EXPECT_EQ(cards_of(d.get()), kal_test::decode_file(enc));
    std::size_t n = 0;
    const char *first = kal_deck_card(d.get(), 0, &n);
    ASSERT_NE(first, nullptr);
    // The view is NUL-terminated and padded to the full width, so strlen gives 320 for a short
    // card too.
    EXPECT_EQ(std::strlen(first), 320u);
    EXPECT_EQ(std::string(first + n), std::string(320 - n, ' '));
    // Valid indices end at count - 1. The first one past them gives null rather than an error
    // code, as this call has no error parameter.
    EXPECT_EQ(kal_deck_card(d.get(), kal_deck_count(d.get()), &n), nullptr);
}

TEST_F(Deck, OneChangedCardChangesOnlyItsRecord) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    const std::string card = "T 3   CHANGED BY THE DECK TEST";
    kal_error e{};
    ASSERT_EQ(kal_deck_set(d.get(), 3, card.data(), card.size(), &e), KAL_OK) << e.message;
    ASSERT_EQ(kal_deck_write(d.get(), dir.file("out.enc").c_str(), 0, &e), KAL_OK) << e.message;
    const std::string out = read_file(dir.file("out.enc"));
    // This has to be fatal, since the loop below indexes out up to the size of bytes.
    ASSERT_EQ(out.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The half-open range covers record 3 alone, from its first byte up to but not including
        // the first byte of record 4.
        const bool in_record = i >= KAL_FIRST_RECORD_AT + 3 * KAL_RECORD_SIZE && i < KAL_FIRST_RECORD_AT + 4 * KAL_RECORD_SIZE;
        if (!in_record && out[i] != bytes[i]) {
            ADD_FAILURE() << "byte " << i << " changed";
            // One report is enough; a wrongly rewritten file would otherwise fail once for each
            // byte.
            break;
        }
    }
    EXPECT_NE(record(out, 3), record(bytes, 3));
    std::vector<std::string> want = kal_test::decode_file(enc);
    want[3] = card;
    EXPECT_EQ(kal_test::decode_file(dir.file("out.enc")), want);
    // Setting a card to the characters it holds keeps its record's bytes.
    deck_ptr again = read(enc);
    std::size_t n = 0;
    // This copies the full padded view, while the set below passes only its first n characters.
    // The deck pads the text again, so the card is the same and its record must be too.
    const std::string same(kal_deck_card(again.get(), 4, &n), 320);
    ASSERT_EQ(kal_deck_set(again.get(), 4, same.data(), n, &e), KAL_OK);
    ASSERT_EQ(kal_deck_write(again.get(), dir.file("same.enc").c_str(), 0, &e), KAL_OK);
    EXPECT_TRUE(read_file(dir.file("same.enc")) == bytes);
}

// A record's bytes depend on its position as well as on its card, so a card that moves has to be
// encoded again while one that stays, or comes back, keeps its bytes.
TEST_F(Deck, MovedCardsAreEncodedAtTheirNewPosition) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    const std::vector<std::string> before = cards_of(d.get());
    kal_error e{};
    ASSERT_EQ(kal_deck_insert(d.get(), 2, "C INSERTED", 10, &e), KAL_OK) << e.message;
    // After the insert at 2, index 5 holds the card read at 4. Erasing it leaves the old cards 0,
    // 1, the new one, then 2, 3, 5 and so on: old cards 2 and 3 have moved up by one, and from 5
    // on nothing has moved.
    ASSERT_EQ(kal_deck_erase(d.get(), 5, &e), KAL_OK) << e.message;
    ASSERT_EQ(kal_deck_write(d.get(), dir.file("out.enc").c_str(), 0, &e), KAL_OK) << e.message;
    std::vector<std::string> want = before;
    want.insert(want.begin() + 2, "C INSERTED");
    want.erase(want.begin() + 5);
    EXPECT_EQ(kal_test::decode_file(dir.file("out.enc")), want);
    const std::string out = read_file(dir.file("out.enc"));
    EXPECT_EQ(out.substr(0, KAL_FIRST_RECORD_AT + 2 * KAL_RECORD_SIZE),
              bytes.substr(0, KAL_FIRST_RECORD_AT + 2 * KAL_RECORD_SIZE));
    // Records 5 on are back at the positions they were read at.
    EXPECT_EQ(out.substr(KAL_FIRST_RECORD_AT + 5 * KAL_RECORD_SIZE), bytes.substr(KAL_FIRST_RECORD_AT + 5 * KAL_RECORD_SIZE));
    // Record 3 now holds the card read at 2, encoded for its new position.
    EXPECT_NE(record(out, 3), record(bytes, 3));
    // Inserting and erasing the same card again gives the file read.
    deck_ptr back = read(enc);
    // An insert at 0 shifts the whole deck by one, and the erase shifts it back. This shows that
    // the original bytes survive a move and are used again once the positions match.
    ASSERT_EQ(kal_deck_insert(back.get(), 0, "", 0, &e), KAL_OK);
    ASSERT_EQ(kal_deck_erase(back.get(), 0, &e), KAL_OK);
    ASSERT_EQ(kal_deck_write(back.get(), dir.file("back.enc").c_str(), 0, &e), KAL_OK);
    EXPECT_TRUE(read_file(dir.file("back.enc")) == bytes);
}

// Fresh key material means new filler, a new key block and a new time in the head. The records
// have to be encoded again to match, while the cards they decode to stay the same.
TEST_F(Deck, FreshKeyMaterialKeepsTheCardsAndChangesTheHead) {
    // Both decks draw from this one generator, so the second continues where the first stopped.
    lcg random{99};
    const kal_options o = seeded(random);
    kal_error e{};
    deck_ptr d(kal_deck_read(enc.c_str(), &o, &e));
    ASSERT_TRUE(d) << e.message;
    // Four bytes behind the last record make a cut-off record. A write that keeps the head would
    // carry it along; a fresh write drops it.
    write_file(dir.file("in.enc"), bytes + "tail");
    deck_ptr with_tail(kal_deck_read(dir.file("in.enc").c_str(), &o, &e));
    for (kal_deck *deck : {d.get(), with_tail.get()}) {
        ASSERT_EQ(kal_deck_write(deck, dir.file("fresh.enc").c_str(), KAL_WRITE_FRESH_KEY_MATERIAL, &e), KAL_OK)
            << e.message;
        const std::string fresh = read_file(dir.file("fresh.enc"));
        ASSERT_EQ(fresh.size(), bytes.size());  // no cut-off record
        EXPECT_NE(fresh.substr(0, KAL_FILLER_SIZE), bytes.substr(0, KAL_FILLER_SIZE));
        // With other key material the same card must give other record bytes, which the comparison
        // of record 0 below confirms.
        EXPECT_NE(fresh.substr(KAL_KEY_BLOCK_AT, KAL_KEY_BLOCK_SIZE), bytes.substr(KAL_KEY_BLOCK_AT, KAL_KEY_BLOCK_SIZE));
        EXPECT_NE(record(fresh, 0), record(bytes, 0));
        EXPECT_EQ(kal_test::decode_file(dir.file("fresh.enc")), kal_test::decode_file(enc));
        // The creation-time block holds the deck's clock.
        std::string digits;
        // Each digit takes three bytes of the block and sits in the middle one, raised by the
        // digit offset: digit 0 is at byte 1, digit 1 at byte 4, digit 2 at byte 7. Subtracting
        // the offset gives the character back.
        for (int i = 0; i < KAL_TIME_DIGITS; ++i) digits += static_cast<char>(fresh[KAL_TIME_BLOCK_AT + 3 * i + 1] - KAL_TIME_DIGIT_OFFSET);
        EXPECT_EQ(digits, std::to_string(kClock));
    }
    // The deck keeps its own head: a write keeping it is the file read.
    ASSERT_EQ(kal_deck_write(d.get(), dir.file("kept.enc").c_str(), 0, &e), KAL_OK);
    EXPECT_TRUE(read_file(dir.file("kept.enc")) == bytes);
}

TEST_F(Deck, TheSystemsEntropyIsTheDefaultRandomSource) {
    kal_error e{};
    // Null options select the default random source, so nothing here fixes what the two decks
    // draw.
    deck_ptr one(kal_deck_new(nullptr, &e));
    deck_ptr two(kal_deck_new(nullptr, &e));
    ASSERT_TRUE(one && two) << e.message;
    const std::string a(reinterpret_cast<const char *>(kal_deck_head(one.get())), KAL_HEAD_SIZE);
    const std::string b(reinterpret_cast<const char *>(kal_deck_head(two.get())), KAL_HEAD_SIZE);
    EXPECT_NE(a.substr(0, KAL_FILLER_SIZE), b.substr(0, KAL_FILLER_SIZE));
    int perm[KAL_GROUP_SIZE];
    // The return value is the check: it tells whether the key block holds a usable permutation.
    // The values put into perm are not looked at.
    EXPECT_TRUE(kal_read_permutation(reinterpret_cast<const unsigned char *>(a.data()) + KAL_KEY_BLOCK_AT, perm));
    // The head stays within 32..127. The casts matter where char is signed, as a byte above 127
    // would otherwise compare as a negative number.
    for (char c : a) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 127);
    // The five functions still draw from rand(): seeded alike, alike. The
    // clock's second decides how many values are discarded first, so the two
    // files are compared only when both were made within one second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Taken before the first import and compared with the time after the second, so equality
        // means that both ran within one second.
        const std::time_t before = std::time(nullptr);
        std::srand(5);
        ASSERT_EQ(kal_imp("-w", "-lor", "-de", kal_test::example("deck.lor").c_str(), dir.file("a.enc").c_str()), 0);
        // Seeding again puts rand() back to the same start; without it the second import would
        // continue the sequence of the first.
        std::srand(5);
        ASSERT_EQ(kal_imp("-w", "-lor", "-de", kal_test::example("deck.lor").c_str(), dir.file("b.enc").c_str()), 0);
        if (std::time(nullptr) != before) {
            std::remove(dir.file("a.enc").c_str());
            std::remove(dir.file("b.enc").c_str());
            continue;
        }
        // Only the filler is compared, the part that shows whether equal seeds gave equal draws.
        EXPECT_EQ(read_file(dir.file("a.enc")).substr(0, KAL_FILLER_SIZE),
                  read_file(dir.file("b.enc")).substr(0, KAL_FILLER_SIZE));
        return;
    }
    // Reached only when all five attempts crossed a second. That says nothing about the library,
    // so the test is skipped rather than failed.
    GTEST_SKIP() << "the clock's second changed during every attempt";
}

TEST_F(Deck, NewDeckIsANewFileWithTheCardsInserted) {
    lcg random{3};
    const kal_options o = seeded(random);
    kal_error e{};
    deck_ptr d(kal_deck_new(&o, &e));
    ASSERT_TRUE(d) << e.message;
    EXPECT_EQ(kal_deck_count(d.get()), 0u);
    // The empty string is a card too: it is stored as blanks and must come back in its place, not
    // be dropped.
    const std::vector<std::string> cards = {"KELTA PROJ", "T 1   NEW", "", "X2 REFERENCE"};
    // An insert at the current count appends, so the cards end up in the order of the list.
    for (const std::string &c : cards) ASSERT_EQ(kal_deck_insert(d.get(), kal_deck_count(d.get()), c.data(), c.size(), &e), KAL_OK);
    ASSERT_EQ(kal_deck_write(d.get(), dir.file("new.enc").c_str(), 0, &e), KAL_OK) << e.message;
    EXPECT_EQ(kal_test::decode_file(dir.file("new.enc")), cards);
    // Its head is the one a new file made with the same draws gets.
    lcg same{3};
    kal::kal_settings s = kal_test::settings();
    s.random = {lcg_draw, &same};
    s.clock = {fixed_clock64, nullptr};
    kal_test::write_scrambled(dir.file("made.enc"), cards, s);
    // Equal bytes need more than the same seed: a new deck must take its draws in the same order
    // and number as a new file does.
    EXPECT_TRUE(read_file(dir.file("made.enc")) == read_file(dir.file("new.enc")));
}

// ---- the limits of a card --------------------------------------------------------

TEST_F(Deck, CardsTheFormatCannotStoreAreRefusedWithTheirReason) {
    struct refusal {
        const char *what;
        std::string card;
        int code;
        const char *message;
    };
    // Columns in the messages count from 0, so the tab in the second entry is at column 2. The
    // card with a NUL is built with its length, as a plain literal would end at the A.
    const std::vector<refusal> refused = {
        {"321 characters", std::string(321, 'A'), KAL_ERR_CARD, "Card too long: 321 characters, at most 320"},
        {"a tab", "AB\tC", KAL_ERR_CARD, "Card cannot be stored: byte 9 at column 2; the format keeps no byte below 32"},
        {"a trailing newline", "T 1\n", KAL_ERR_CARD,
         "Card cannot be stored: byte 10 at column 3; the format keeps no byte below 32"},
        {"a NUL", std::string("A\0B", 3), KAL_ERR_CARD,
         "Card cannot be stored: byte 0 at column 1; the format keeps no byte below 32"},
    };
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    const std::vector<std::string> before = cards_of(d.get());
    for (const refusal &r : refused) {
        SCOPED_TRACE(r.what);
        kal_error e{};
        EXPECT_EQ(kal_deck_set(d.get(), 1, r.card.data(), r.card.size(), &e), r.code);
        EXPECT_EQ(e.code, r.code);
        EXPECT_STREQ(e.message, r.message);
        // Clearing the error makes the insert prove that it sets the message itself, rather than
        // passing on the one the set left.
        e = kal_error{};
        EXPECT_EQ(kal_deck_insert(d.get(), 1, r.card.data(), r.card.size(), &e), r.code);
        EXPECT_STREQ(e.message, r.message);
    }
    // A refused set or insert must leave the deck alone, both its cards and their number.
    EXPECT_EQ(cards_of(d.get()), before);

    // 320 characters, bytes 127 and 128..255 are stored; trailing ones are
    // no part of the trimmed view, inner ones are.
    const std::vector<std::pair<std::string, std::size_t>> stored = {
        {std::string(320, 'Z'), 320},
        {"AB\x7f\xc8", 2},
        {"A\xff" "B", 3},
        {"", 0},
    };
    for (std::size_t i = 0; i < stored.size(); ++i) {
        kal_error e{};
        ASSERT_EQ(kal_deck_set(d.get(), i, stored[i].first.data(), stored[i].first.size(), &e), KAL_OK) << e.message;
    }
    // Null text is accepted when the length is 0 and means a blank card. With a length above 0 it
    // is refused as a missing text.
    ASSERT_EQ(kal_deck_set(d.get(), 3, nullptr, 0, nullptr), KAL_OK);
    kal_error e{};
    ASSERT_EQ(kal_deck_write(d.get(), dir.file("out.enc").c_str(), 0, &e), KAL_OK);
    deck_ptr back = read(dir.file("out.enc"));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        // Starting from 99 shows that the call really sets the length, which matters for the blank
        // card, where 0 is expected.
        std::size_t n = 99;
        const std::string full = kal_deck_card(back.get(), i, &n);
        std::string want = stored[i].first;
        // The full view is the stored text padded with blanks to 320, including the bytes that the
        // trimmed length leaves out.
        want.resize(320, ' ');
        EXPECT_EQ(full, want);
        EXPECT_EQ(n, stored[i].second);
    }
}

TEST_F(Deck, IndicesAndArgumentsOutsideTheDeckAreRefused) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    const std::size_t count = kal_deck_count(d.get());
    const std::string n = std::to_string(count);
    kal_error e{};
    // The index equal to the count is the first one refused by set and erase, but the last one
    // accepted by insert, where it appends.
    EXPECT_EQ(kal_deck_set(d.get(), count, "A", 1, &e), KAL_ERR_RANGE);
    EXPECT_EQ(std::string(e.message), "No such card: index " + n + " in a deck of " + n + " cards");
    EXPECT_EQ(kal_deck_erase(d.get(), count, &e), KAL_ERR_RANGE);
    EXPECT_EQ(kal_deck_insert(d.get(), count + 1, "A", 1, &e), KAL_ERR_RANGE);
    EXPECT_EQ(std::string(e.message), "No such card: index " + std::to_string(count + 1) + " in a deck of " + n +
                                          " cards; an insert takes 0 to " + n);
    EXPECT_EQ(kal_deck_insert(d.get(), count, "A", 1, &e), KAL_OK);
    EXPECT_EQ(kal_deck_count(d.get()), count + 1);

    // Each refusal with its message; nothing is opened or written.
    const std::string out = dir.file("x");
    kal_deck *deck = d.get();
    const char *path = enc.c_str(), *target = out.c_str();
    // Turns a call that returns a deck into one that returns a code: null gives the code in the
    // error, a deck gives KAL_OK, which the loop reports as a failure. The error comes by
    // reference, so it is read after the call has filled it.
    auto made = [](kal_deck *made_deck, const kal_error &err) {
        kal_deck_free(made_deck);
        return made_deck == nullptr ? err.code : KAL_OK;
    };
    // The lambdas refer to deck, path and target and run in the loop below. Each entry has one bad
    // argument, with the others valid, so the message shows which check refused it.
    const std::vector<std::pair<std::function<int(kal_error &)>, const char *>> calls = {
        {[&](kal_error &x) { return kal_deck_set(nullptr, 0, "A", 1, &x); }, "Invalid argument: no deck"},
        {[&](kal_error &x) { return kal_deck_set(deck, 0, nullptr, 3, &x); }, "Invalid argument: no card text"},
        {[&](kal_error &x) { return kal_deck_erase(nullptr, 0, &x); }, "Invalid argument: no deck"},
        {[&](kal_error &x) { return made(kal_deck_read(nullptr, nullptr, &x), x); }, "Invalid argument: no path"},
        {[&](kal_error &x) { return kal_deck_write(deck, nullptr, 0, &x); }, "Invalid argument: no path"},
        {[&](kal_error &x) { return kal_deck_write(nullptr, target, 0, &x); }, "Invalid argument: no deck"},
        {[&](kal_error &x) { return kal_deck_write(deck, target, 6, &x); }, "Invalid argument: write flags 6"},
        {[&](kal_error &x) { return made(kal_deck_import(nullptr, KAL_LAYOUT_LOR, KAL_SCOPE_ALL, nullptr, &x), x); },
         "Invalid argument: no card file"},
        {[&](kal_error &x) { return made(kal_deck_import(path, KAL_LAYOUT_VEK, KAL_SCOPE_ALL, nullptr, &x), x); },
         "Invalid argument: layout 4, which does not import"},
        {[&](kal_error &x) {
             // A value one past KAL_SCOPE_AREA, which is 2. The cast gets it past the compiler, as
             // a C caller could pass it without one.
             return made(kal_deck_import(path, KAL_LAYOUT_LOR, static_cast<kal_scope>(3), nullptr, &x), x);
         },
         "Invalid argument: scope 3"},
        {[&](kal_error &x) { return kal_deck_export(deck, target, KAL_LAYOUT_LOR, KAL_SCOPE_AREA, &x); },
         "Invalid argument: scope 2, which does not export"},
        {[&](kal_error &x) { return kal_deck_export(deck, target, static_cast<kal_layout>(0), KAL_SCOPE_ALL, &x); },
         "Invalid argument: layout 0"},
        {[&](kal_error &x) { return kal_deck_export(deck, nullptr, KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &x); },
         "Invalid argument: no card file"},
        {[&](kal_error &x) { return kal_deck_export(nullptr, target, KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &x); },
         "Invalid argument: no deck"},
    };
    for (const auto &[run, message] : calls) {
        SCOPED_TRACE(message);
        kal_error x{};
        EXPECT_EQ(run(x), KAL_ERR_ARGUMENT);
        EXPECT_EQ(x.code, KAL_ERR_ARGUMENT);
        EXPECT_STREQ(x.message, message);
    }
    // The refused writes and exports were given this path; checking arguments must come before
    // creating the target.
    EXPECT_FALSE(kal_test::file_exists(out));
    // The calls without an error parameter treat a null deck as an empty one, and freeing null
    // does nothing.
    EXPECT_EQ(kal_deck_count(nullptr), 0u);
    EXPECT_EQ(kal_deck_card(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(kal_deck_head(nullptr), nullptr);
    kal_deck_free(nullptr);
}

// ---- imports and exports as the conversion calls make them ------------------------

struct import_case {
    const char *deck;  // in examples/
    const char *layout;
    kal_layout deck_layout;
};
// Each row names one layout twice, as the flag of the conversion call and as the deck's constant.
// The two must agree, or the byte comparison compares different imports.
constexpr import_case kImports[] = {
    {"ge2.dav", "-dav", KAL_LAYOUT_DAV},
    {"deck.lor", "-lor", KAL_LAYOUT_LOR},
    {"deck.zun", "-zun", KAL_LAYOUT_ZUN},
};
struct scope_case {
    const char *flag;
    kal_scope scope;
};
// The order matters: the export loops take entries 0 and 1. KAL_SCOPE_AREA stays last because it
// imports but an export refuses it.
constexpr scope_case kScopes[] = {{"-std", KAL_SCOPE_PROJECT}, {"-w", KAL_SCOPE_ALL}, {"-p", KAL_SCOPE_AREA}};
struct export_case {
    const char *flag;
    kal_layout layout;
};
// More layouts than can be imported: KAL_LAYOUT_VEK, for one, is refused by kal_deck_import.
constexpr export_case kExports[] = {{"-lor", KAL_LAYOUT_LOR},
                                    {"-dav", KAL_LAYOUT_DAV},
                                    {"-tavrel", KAL_LAYOUT_TAVREL},
                                    {"-zun", KAL_LAYOUT_ZUN},
                                    {"-vek", KAL_LAYOUT_VEK}};

// Three samples in three scopes make 9 imports, each exported in two scopes and five layouts: 90
// exports compared in all.
TEST_F(Deck, ImportsAndExportsAreThoseOfTheConversionCalls) {
    unsigned seed = 11;
    for (const import_case &imp : kImports) {
        for (const scope_case &scope : kScopes) {
            SCOPED_TRACE(std::string(imp.deck) + " " + scope.flag);
            // Each import gets a seed of its own, from 12 to 20, so the agreement does not hang on
            // one lucky sequence.
            ++seed;
            const std::string source = kal_test::example(imp.deck);
            const std::string by_imp = dir.file("imp.enc"), by_deck = dir.file("deck.enc");
            ASSERT_EQ(imp_with(seed, scope.flag, imp.layout, source, by_imp), 0);
            lcg random{seed};
            kal_options o = seeded(random);
            const std::string install = examples();
            // The options keep only the pointer, so the string needs a name; c_str() on the
            // temporary from examples() would dangle.
            o.install_dir = install.c_str();
            kal_error e{};
            deck_ptr d(kal_deck_import(source.c_str(), imp.deck_layout, scope.scope, &o, &e));
            ASSERT_TRUE(d) << e.message;
            ASSERT_EQ(kal_deck_write(d.get(), by_deck.c_str(), 0, &e), KAL_OK) << e.message;
            // Fatal, because the exports below compare the deck with this file and mean nothing if
            // the two already differ.
            ASSERT_TRUE(read_file(by_deck) == read_file(by_imp));

            // Every export of the deck is kal_exp's of the file.
            for (const scope_case &out_scope : {kScopes[0], kScopes[1]}) {
                for (const export_case &exp : kExports) {
                    SCOPED_TRACE(std::string(out_scope.flag) + " " + exp.flag);
                    const std::string by_exp = dir.file("exp.txt"), from_deck = dir.file("deck.txt");
                    // kal_exp works from the file on disk and kal_deck_export from the deck in
                    // memory, so equal output shows that both see the same cards.
                    ASSERT_EQ(kal_exp(out_scope.flag, exp.flag, "-ed", by_imp.c_str(), by_exp.c_str()), 0);
                    ASSERT_EQ(kal_deck_export(d.get(), from_deck.c_str(), exp.layout, out_scope.scope, &e), KAL_OK)
                        << e.message;
                    EXPECT_EQ(read_file(from_deck), read_file(by_exp));
                }
            }
        }
    }
}

TEST_F(Deck, ImportsAndExportsGiveTheGoldenFiles) {
    // The golden set of tests/golden: every sample import, every export of it.
    struct golden {
        const char *name;
        const char *deck;
        kal_layout layout;
        kal_scope scope;
    };
    const golden runs[] = {
        {"ge2.dav.std", "ge2.dav", KAL_LAYOUT_DAV, KAL_SCOPE_PROJECT},
        {"ge2.dav.w", "ge2.dav", KAL_LAYOUT_DAV, KAL_SCOPE_ALL},
        {"deck.lor.w", "deck.lor", KAL_LAYOUT_LOR, KAL_SCOPE_ALL},
        {"deck.zun.w", "deck.zun", KAL_LAYOUT_ZUN, KAL_SCOPE_ALL},
    };
    const std::string golden_dir = std::string(KAL_TEST_SOURCE_DIR) + "/tests/golden/expected/";
    for (const golden &g : runs) {
        SCOPED_TRACE(g.name);
        kal_error e{};
        // The settings' install_dir unset: KAL_INSTALL_DIR names examples/.
        deck_ptr d(kal_deck_import(kal_test::example(g.deck).c_str(), g.layout, g.scope, nullptr, &e));
        ASSERT_TRUE(d) << e.message;
        EXPECT_EQ(kal_test::lines(cards_of(d.get())), read_file(golden_dir + g.name + ".cards"));
        for (const scope_case &out_scope : {kScopes[0], kScopes[1]}) {
            for (const export_case &exp : kExports) {
                // Adding 1 to a flag skips its dash. The run ge2.dav.w with flags -std and -lor
                // gives ge2.dav.w.std.lor, the name of both the export and its golden file.
                const std::string name = std::string(g.name) + "." + (out_scope.flag + 1) + "." + (exp.flag + 1);
                ASSERT_EQ(kal_deck_export(d.get(), dir.file(name).c_str(), exp.layout, out_scope.scope, &e), KAL_OK)
                    << e.message;
                EXPECT_EQ(kal_test::read_card_file(dir.file(name)), read_file(golden_dir + name)) << name;
            }
        }
    }
}

TEST_F(Deck, SettingsComeFromTheOptionsBeforeTheEnvironment) {
    const std::string key = read_file(KAL_TEST_KEY_FILE);
    kal_error e{};
    // The key text as bytes, and as a file of another name, read alike.
    kal_options bytes_key{};
    bytes_key.key_text = key.data();
    bytes_key.key_text_size = key.size();
    write_file(dir.file("copy.key"), key);
    const std::string copy = dir.file("copy.key");
    kal_options file_key{};
    file_key.key_file = copy.c_str();
    // The variable now names a file that does not exist, so the first two reads can succeed only
    // if the key in their options is taken first. The third has no options and must fail.
    setenv("KAL_KEY_FILE", dir.file("missing.key").c_str(), 1);
    deck_ptr a(kal_deck_read(enc.c_str(), &bytes_key, &e));
    deck_ptr b(kal_deck_read(enc.c_str(), &file_key, &e));
    deck_ptr c(kal_deck_read(enc.c_str(), nullptr, &e));
    // Put back before the ASSERT, which leaves the test on failure and would keep the missing path
    // in place for later tests. decode_file below also comes after it.
    setenv("KAL_KEY_FILE", KAL_TEST_KEY_FILE, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(cards_of(a.get()), kal_test::decode_file(enc));
    EXPECT_EQ(cards_of(b.get()), kal_test::decode_file(enc));
    EXPECT_FALSE(c);
    // The error still describes the third read, the last call that was given it.
    EXPECT_EQ(e.code, KAL_ERR_OPEN);
    EXPECT_EQ(std::string(e.message), "Cannot open file '" + dir.file("missing.key") + "'");
    // Another key text decodes other cards, without an error.
    std::string other = key;
    // Picks a character that differs from the one there, whatever it is. Both a and b lie within
    // 32..127, so the text stays usable and is merely wrong.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    bytes_key.key_text = other.data();
    deck_ptr garbled(kal_deck_read(enc.c_str(), &bytes_key, &e));
    ASSERT_TRUE(garbled);
    // A wrong key cannot be told from the right one by the format: the read succeeds and only the
    // cards differ.
    EXPECT_NE(cards_of(garbled.get())[0], kal_test::decode_file(enc)[0]);
    // A key text the format cannot use.
    for (const std::string &bad : {key.substr(0, 319), key.substr(0, 400) + "\n"}) {
        bytes_key.key_text = bad.data();
        bytes_key.key_text_size = bad.size();
        EXPECT_EQ(kal_deck_read(enc.c_str(), &bytes_key, &e), nullptr);
        EXPECT_EQ(e.code, KAL_ERR_ARGUMENT);
        EXPECT_STREQ(e.message, "Invalid argument: the key text: at least 320 characters, each of 32..127");
    }
    // install_dir "" merges no reference cards, whatever KAL_INSTALL_DIR says.
    kal_options none{};
    none.install_dir = "";
    deck_ptr with(kal_deck_import(kal_test::example("ge2.dav").c_str(), KAL_LAYOUT_DAV, KAL_SCOPE_ALL, nullptr, &e));
    deck_ptr without(kal_deck_import(kal_test::example("ge2.dav").c_str(), KAL_LAYOUT_DAV, KAL_SCOPE_ALL, &none, &e));
    ASSERT_TRUE(with && without);
    // Both decks come from the same sample, so the difference in count is the reference cards
    // merged into the first.
    EXPECT_LT(kal_deck_count(without.get()), kal_deck_count(with.get()));
}

// ---- errors ------------------------------------------------------------------------

TEST_F(Deck, FailuresReturnTheMessagesOfTheConversionCalls) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    std::string bad_perm = bytes;
    // Two slots with the same value can no longer form a permutation, so the read must refuse the
    // file even though its size is right.
    bad_perm[KAL_KEY_BLOCK_AT + KAL_PERM_SLOT(0)] = bad_perm[KAL_KEY_BLOCK_AT + KAL_PERM_SLOT(1)];
    write_file(dir.file("bad-perm.enc"), bad_perm);
    // One byte less than a file needs before its first record. A file of exactly that length is
    // accepted, as a deck without cards.
    write_file(dir.file("short.enc"), bytes.substr(0, KAL_FIRST_RECORD_AT - 1));
    mkdir(dir.file("folder").c_str(), 0700);
    const std::string missing = dir.file("missing.enc"), folder = dir.file("folder");
    struct failure {
        const char *what;
        std::function<int(kal_error &)> run;
        int code;
        std::string message;
    };
    auto read_rc = [](const std::string &path, kal_error &x) {
        kal_deck *r = kal_deck_read(path.c_str(), nullptr, &x);
        kal_deck_free(r);
        return r == nullptr ? x.code : KAL_OK;
    };
    auto import_rc = [](const std::string &path, kal_error &x) {
        kal_deck *r = kal_deck_import(path.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, nullptr, &x);
        kal_deck_free(r);
        return r == nullptr ? x.code : KAL_OK;
    };
    // The code depends on the operation, not on the cause: for the same folder a write reports
    // KAL_ERR_CREATE, while a read and an export report KAL_ERR_OPEN.
    const std::vector<failure> failures = {
        {"missing file", [&](kal_error &x) { return read_rc(missing, x); }, KAL_ERR_OPEN,
         "Cannot open file '" + missing + "'"},
        {"short file", [&](kal_error &x) { return read_rc(dir.file("short.enc"), x); }, KAL_ERR_OPEN,
         "Cannot open file '" + dir.file("short.enc") + "'"},
        {"no permutation", [&](kal_error &x) { return read_rc(dir.file("bad-perm.enc"), x); }, KAL_ERR_OPEN,
         "Cannot open file '" + dir.file("bad-perm.enc") + "'"},
        {"folder read", [&](kal_error &x) { return read_rc(folder, x); }, KAL_ERR_OPEN,
         "Cannot open file '" + folder + "'"},
        {"missing card file", [&](kal_error &x) { return import_rc(missing, x); }, KAL_ERR_OPEN,
         "Cannot open file '" + missing + "'"},
        {"write to a folder", [&](kal_error &x) { return kal_deck_write(d.get(), folder.c_str(), 0, &x); },
         KAL_ERR_CREATE, "Cannot create file '" + folder + "'"},
        {"fresh write to a folder",
         [&](kal_error &x) { return kal_deck_write(d.get(), folder.c_str(), KAL_WRITE_FRESH_KEY_MATERIAL, &x); },
         KAL_ERR_CREATE, "Cannot create file '" + folder + "'"},
        {"export to a folder",
         [&](kal_error &x) { return kal_deck_export(d.get(), folder.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &x); },
         KAL_ERR_OPEN, "Cannot open file '" + folder + "'"},
        {"export to a folder that is not there",
         [&](kal_error &x) {
             return kal_deck_export(d.get(), (missing + "/a.lor").c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &x);
         },
         KAL_ERR_OPEN, "Cannot open file '" + missing + "/a.lor'"},
    };
    // Listed after the broken files and the folder were made, so any new name found later is
    // something a failed call left behind, such as a partial or temporary file.
    const std::vector<std::string> names = dir.entries();
    for (const failure &f : failures) {
        SCOPED_TRACE(f.what);
        kal_error x{};
        EXPECT_EQ(f.run(x), f.code);
        EXPECT_EQ(x.code, f.code);
        EXPECT_EQ(std::string(x.message), f.message);
        EXPECT_EQ(dir.entries(), names);
    }
    // This device accepts being opened and fails writes for lack of space, which reaches the
    // errors behind a successful open. Systems without it skip the block.
    if (access("/dev/full", W_OK) == 0) {
        kal_error x{};
        // The export could open its target, so it reports the failed write as such; the deck write
        // reports KAL_ERR_CREATE here too.
        EXPECT_EQ(kal_deck_export(d.get(), "/dev/full", KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &x), KAL_ERR_WRITE);
        EXPECT_STREQ(x.message, "Cannot write file '/dev/full'");
        EXPECT_EQ(kal_deck_write(d.get(), "/dev/full", 0, &x), KAL_ERR_CREATE);
        EXPECT_STREQ(x.message, "Cannot create file '/dev/full'");
    }
}

TEST_F(Deck, SuccessLeavesTheErrorAsItWasAndALongPathIsCutInTheMessage) {
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    kal_error e{};
    // A marker that no successful call may overwrite. Callers therefore have to look at the
    // returned code, not at the error, to learn whether a call failed.
    e.code = 42;
    std::strcpy(e.message, "before");
    ASSERT_EQ(kal_deck_write(d.get(), dir.file("out.enc").c_str(), 0, &e), KAL_OK);
    ASSERT_EQ(kal_deck_set(d.get(), 0, "A", 1, &e), KAL_OK);
    EXPECT_EQ(e.code, 42);
    EXPECT_STREQ(e.message, "before");
    // A null error is allowed.
    EXPECT_EQ(kal_deck_set(d.get(), 999999, "A", 1, nullptr), KAL_ERR_RANGE);
    // A single name of 6000 characters is longer than common file systems allow, so the create
    // fails, and the path is also too long for the message buffer.
    const std::string long_path = dir.file(std::string(6000, 'x'));
    EXPECT_EQ(kal_deck_write(d.get(), long_path.c_str(), 0, &e), KAL_ERR_CREATE);
    // The message fills the buffer but for its closing NUL; the cut falls in the path, and the
    // opening words stay readable.
    EXPECT_EQ(std::strlen(e.message), KAL_ERROR_MESSAGE_SIZE - 1u);
    EXPECT_EQ(std::string(e.message, 20), "Cannot create file '");
}

#ifndef _WIN32
TEST_F(Deck, DescriptorPathsAreWrittenInPlace) {
    // As the conversions' targets: from the descriptor's offset, nothing cut.
    deck_ptr d = read(enc);
    ASSERT_TRUE(d);
    const std::string file = dir.file("fd.out");
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Moves the descriptor's offset to 7. What follows must start there and leave these bytes
    // alone.
    ASSERT_EQ(write(fd, "prefix\n", 7), 7);
    // On Linux a plain open of such a path starts again at offset 0, so the prefix survives only
    // if the library writes through the descriptor itself.
    const std::string path = "/dev/fd/" + std::to_string(fd);
    kal_error e{};
    EXPECT_EQ(kal_deck_write(d.get(), path.c_str(), 0, &e), KAL_OK) << e.message;
    // The second output follows the first without a gap, which shows that the write neither closed
    // the descriptor nor moved it back.
    EXPECT_EQ(kal_deck_export(d.get(), path.c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &e), KAL_OK) << e.message;
    close(fd);
    ASSERT_EQ(kal_exp("-w", "-lor", "-ed", enc.c_str(), dir.file("a.lor").c_str()), 0);
    // The expected file is the prefix, the unchanged deck, then the same export as kal_exp makes
    // of the file.
    EXPECT_TRUE(read_file(file) == "prefix\n" + bytes + read_file(dir.file("a.lor")));
}
#else
KAL_POSIX_ONLY_TEST_F(Deck, DescriptorPathsAreWrittenInPlace, "/dev/fd/N")
#endif

// ---- the example program --------------------------------------------------------

#ifndef _WIN32
TEST_F(Deck, ExampleProgramChangesOneCardInPlace) {
    const std::string file = dir.file("edit.enc");
    write_file(file, bytes);
    // The single quotes keep the paths and the card text, with its run of blanks, as one argument
    // each. Both output streams go to the same file, which is printed if the program fails.
    const std::string command = std::string("'") + KAL_DECK_EDIT + "' '" + file + "' 2 'T 2   EDITED' > '" +
                                dir.file("out.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file("out.txt"));
    const std::string edited = read_file(file);
    ASSERT_EQ(edited.size(), bytes.size());
    EXPECT_EQ(edited.substr(0, KAL_FIRST_RECORD_AT + 2 * KAL_RECORD_SIZE),
              bytes.substr(0, KAL_FIRST_RECORD_AT + 2 * KAL_RECORD_SIZE));
    // Together with the comparison above this leaves record 2 as the only part of the file that
    // may have changed.
    EXPECT_EQ(edited.substr(KAL_FIRST_RECORD_AT + 3 * KAL_RECORD_SIZE), bytes.substr(KAL_FIRST_RECORD_AT + 3 * KAL_RECORD_SIZE));
    EXPECT_EQ(kal_test::decode_file(file)[2], "T 2   EDITED");
    const std::vector<std::string> out = kal_test::split_lines(read_file(dir.file("out.txt")));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "card 2 was: " + kal_test::decode_file(enc)[2]);
    EXPECT_EQ(out[1], "card 2 is:  T 2   EDITED");
    // A card the format cannot store: the library's message, the file as it was.
    const std::string refused = std::string("'") + KAL_DECK_EDIT + "' '" + file + "' 2 \"$(printf 'A\\tB')\" 2> '" +
                                dir.file("err.txt") + "' > /dev/null";
    EXPECT_NE(std::system(refused.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("err.txt")),
              "deck_edit: Card cannot be stored: byte 9 at column 1; the format keeps no byte below 32\n");
    // The comparison is with the file after the first edit, not with the sample: the refused card
    // must undo nothing and write nothing.
    EXPECT_TRUE(read_file(file) == edited);
}
#else
KAL_POSIX_ONLY_TEST_F(Deck, ExampleProgramChangesOneCardInPlace, "the example is driven through a POSIX shell")
#endif

}  // namespace
