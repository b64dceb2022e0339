// The streaming reader and writer of include/kal/deck.h: the cards and
// records they give against the deck functions, files reproduced byte for
// byte through them, fresh key material as a deck writes it, and their
// errors (with nothing left behind by a writer that does not commit).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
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

// Lets a test leave early through an ASSERT and still free its deck, as ASSERT returns from the
// function at once.
struct deck_free {
    void operator()(kal_deck *d) const { kal_deck_free(d); }
};
using deck_ptr = std::unique_ptr<kal_deck, deck_free>;
// The same for readers. Writers have no such owner here: each test ends its writer by hand with a
// commit or an abort.
struct reader_close {
    void operator()(kal_card_reader *r) const { kal_reader_close(r); }
};
using reader_ptr = std::unique_ptr<kal_card_reader, reader_close>;

// The state lives with the caller, so two of these with one seed give the same numbers, each on
// its own.
struct lcg {
    unsigned state;
};
// Each value is the upper part of the state, 0 to 32767, and the state is kept for the next call.
// From 42 the state becomes 3397979675, whose upper half 51849 gives the value 19081. The
// multiplication may overflow: unsigned arithmetic wraps.
void lcg_draw(void *state, int *values, std::size_t n) {
    unsigned &s = static_cast<lcg *>(state)->state;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        values[i] = static_cast<int>((s >> 16) & 0x7fff);
    }
}
// A constant time, so that two runs cannot differ by what they take from the clock.
long long fixed_clock(void *) { return 1767225600; }

// The options keep a pointer to the generator, not a copy: it must outlive whatever uses them, and
// each draw moves it on.
kal_options seeded(lcg &random) {
    kal_options o{};
    o.random = lcg_draw;
    o.random_context = &random;
    o.clock = fixed_clock;
    return o;
}

// What a reader gives of a whole file.
struct Streamed {
    std::string head;
    std::vector<std::string> cards;    // all 320 characters
    std::vector<std::size_t> lengths;  // of the trimmed views
    std::vector<std::string> records;
    // What kal_reader_encoded gave for each record: 1 or 0.
    std::vector<int> encoded;
    // The bytes behind the last whole record, empty if there are none.
    std::string tail;
};

// Reads a file to its end and checks on the way what a reader gives before the first card and
// after the last. It uses EXPECT, as ASSERT needs a void function; a file that does not open is a
// failure and an empty result.
Streamed stream(const std::string &path) {
    Streamed s;
    kal_error e{};
    reader_ptr r(kal_reader_open(path.c_str(), nullptr, &e));
    EXPECT_TRUE(r) << e.message;
    if (!r) return s;
    s.head.assign(reinterpret_cast<const char *>(kal_reader_head(r.get())), KAL_HEAD_SIZE);
    // No record is current before the first card is read, and the tail is known only at the end,
    // so both give null here.
    EXPECT_EQ(kal_reader_record(r.get()), nullptr);
    EXPECT_EQ(kal_reader_tail(r.get(), nullptr), nullptr);
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    while ((got = kal_reader_next(r.get(), &card, &length, &e)) == 1) {
        // Copied with the full size and not the trimmed length, so the blanks at a card's end are
        // compared too.
        s.cards.emplace_back(card, KAL_CARD_SIZE);
        s.lengths.push_back(length);
        s.records.emplace_back(kal_reader_record(r.get()), KAL_RECORD_SIZE);
        s.encoded.push_back(kal_reader_encoded(r.get()));
    }
    // The loop ends on 0, the end, as well as on -1, an error; only the first will do.
    EXPECT_EQ(got, 0) << e.message;
    // Not 0 at the start, so a size the reader failed to set cannot pass for an empty tail.
    std::size_t size = 99;
    const char *tail = kal_reader_tail(r.get(), &size);
    EXPECT_NE(tail, nullptr);
    if (tail != nullptr) s.tail.assign(tail, size);
    // The end stays the end.
    EXPECT_EQ(kal_reader_next(r.get(), &card, &length, &e), 0);
    return s;
}

// Gives each test a fresh folder with the sample deck imported into it, as a file (enc) and as its
// bytes.
class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        // The library must report through kal_error alone in these tests: a message sent to the
        // handler fails the test. The plus turns the lambda into a plain function pointer.
        kal_set_message_handler(+[](const char *m) { ADD_FAILURE() << "handler called: " << m; });
        // Set before the import below, and taken back in TearDown because the environment is
        // shared by the whole process.
        setenv("KAL_INSTALL_DIR", kal_test::example("").c_str(), 1);
        // A failed ASSERT here keeps the test body from running on a file that is not there.
        ASSERT_EQ(kal_imp("-w", "-dav", "-de", kal_test::example("ge2.dav").c_str(), enc.c_str()), 0);
        bytes = read_file(enc);
    }
    void TearDown() override {
        kal_set_message_handler(nullptr);
        unsetenv("KAL_INSTALL_DIR");
    }
    // The sample import with records of random bytes (0..255, 127 and
    // 128..255 at their ends too) in place of some of its records, and a
    // cut-off record behind them.
    std::string odd_file() {
        std::string odd = bytes;
        // The fixed seed makes each call give the same file for the same import.
        std::mt19937 gen(15);
        const std::size_t count = (bytes.size() - KAL_FIRST_RECORD_AT) / KAL_RECORD_SIZE;
        // Records 1, 4, 7 and so on are replaced, those with n % 3 == 1; the test of
        // kal_reader_encoded counts on this pattern.
        for (std::size_t n = 1; n < count; n += 3) {
            for (std::size_t i = 0; i < KAL_RECORD_SIZE; ++i) {
                odd[KAL_FIRST_RECORD_AT + n * KAL_RECORD_SIZE + i] = static_cast<char>(gen() % 256);
            }
        }
        // Six bytes: 0x7f, 0xe9, a blank and "cut". The blank also ends the hex escape, which
        // would otherwise take in the c.
        return odd + std::string("\x7f\xe9 cut", 6);
    }
    // Must stay above enc: members are initialised in the order they are declared, and enc asks
    // dir for its path.
    TempDir dir;
    const std::string enc = dir.file("ge2.enc");
    std::string bytes;
};

TEST_F(Stream, ReaderGivesWhatTheDeckHolds) {
    // The head alone is a valid file of no cards: the loop over cards does not run then, and the
    // tail must be empty.
    const std::vector<std::pair<const char *, std::string>> files = {
        {"import", bytes}, {"random records and a cut-off one", odd_file()}, {"head only", bytes.substr(0, KAL_HEAD_SIZE)}};
    for (const auto &[what, content] : files) {
        SCOPED_TRACE(what);
        write_file(dir.file("in.enc"), content);
        const Streamed s = stream(dir.file("in.enc"));
        kal_error e{};
        deck_ptr d(kal_deck_read(dir.file("in.enc").c_str(), nullptr, &e));
        ASSERT_TRUE(d) << e.message;
        // Fatal on a difference, as the loop below uses one index for both.
        ASSERT_EQ(s.cards.size(), kal_deck_count(d.get()));
        // Compared inside EXPECT_TRUE, here and for records and whole files, so that a failure
        // does not print binary data.
        EXPECT_TRUE(s.head == std::string(reinterpret_cast<const char *>(kal_deck_head(d.get())), KAL_HEAD_SIZE));
        for (std::size_t i = 0; i < s.cards.size(); ++i) {
            std::size_t n = 0;
            const char *card = kal_deck_card(d.get(), i, &n);
            // Reads all of the card and not just its n trimmed characters, so the padding behind
            // them must agree as well.
            EXPECT_EQ(s.cards[i], std::string(card, KAL_CARD_SIZE)) << "card " << i;
            EXPECT_EQ(s.lengths[i], n) << "card " << i;
            // Records are held against the bytes of the file itself, not against the deck.
            EXPECT_TRUE(s.records[i] == content.substr(KAL_HEAD_SIZE + i * KAL_RECORD_SIZE, KAL_RECORD_SIZE));
        }
        EXPECT_EQ(s.tail, content.substr(KAL_HEAD_SIZE + s.cards.size() * KAL_RECORD_SIZE));
    }
}

// A seeked reader gives from the record named on what a reader from the
// start gives there: cards, records and the cut-off record, forwards and
// back, from the end and past it; a pipe cannot be seeked.
TEST_F(Stream, SeekGivesTheRecordsFromThere) {
    const std::string odd = odd_file();
    write_file(dir.file("in.enc"), odd);
    const Streamed all = stream(dir.file("in.enc"));
    // With at least 11 records, three can be read from places 5 and 7 without reaching the end.
    ASSERT_GT(all.cards.size(), 10u);
    kal_error e{};
    reader_ptr r(kal_reader_open(dir.file("in.enc").c_str(), nullptr, &e));
    ASSERT_TRUE(r) << e.message;
    const std::size_t n = all.cards.size();
    // The order matters: it goes forwards and back, and the last place, 3, comes after the end was
    // reached, so a seek must also undo the end.
    for (const std::size_t at : {std::size_t{5}, std::size_t{0}, n - 1, std::size_t{7}, n, n + 100, std::size_t{3}}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(kal_reader_seek(r.get(), at, &e), KAL_OK) << e.message;
        // A seek leaves no record current until the next card is read.
        EXPECT_EQ(kal_reader_record(r.get()), nullptr);
        const char *card = nullptr;
        std::size_t length = 0;
        // At most three records from each place: one from n - 1, and none from n or n + 100.
        for (std::size_t i = at; i < n && i < at + 3; ++i) {
            ASSERT_EQ(kal_reader_next(r.get(), &card, &length, &e), 1) << e.message;
            EXPECT_EQ(std::string(card, KAL_CARD_SIZE), all.cards[i]);
            EXPECT_EQ(length, all.lengths[i]);
            EXPECT_TRUE(std::string(kal_reader_record(r.get()), KAL_RECORD_SIZE) == all.records[i]);
            EXPECT_EQ(kal_reader_encoded(r.get()), all.encoded[i]);
        }
        // True for n - 1, n and n + 100. A place past the end acts as the end itself: no card, but
        // the tail is still given.
        if (at + 3 >= n) {  // read on to the end
            while (kal_reader_next(r.get(), &card, &length, &e) == 1) {
            }
            std::size_t size = 0;
            const char *tail = kal_reader_tail(r.get(), &size);
            ASSERT_NE(tail, nullptr);
            EXPECT_EQ(std::string(tail, size), all.tail);
        }
    }
    // Many cards a call from a place.
    std::vector<char> cards(4 * KAL_CARD_SIZE);
    std::size_t got = 0;
    ASSERT_EQ(kal_reader_seek(r.get(), 2, &e), KAL_OK);
    ASSERT_EQ(kal_reader_cards(r.get(), 4, cards.data(), nullptr, &got, &e), KAL_OK);
    ASSERT_EQ(got, 4u);
    // Four cards from place 2 are 2, 3, 4 and 5, so the last in the buffer is card 5.
    EXPECT_EQ(std::string(cards.data() + 3 * KAL_CARD_SIZE, KAL_CARD_SIZE), all.cards[5]);

    EXPECT_EQ(kal_reader_seek(nullptr, 0, &e), KAL_ERR_ARGUMENT);
#ifndef _WIN32  // a pipe named by a path
    FILE *pipe = popen(("cat '" + dir.file("in.enc") + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Opens the reading end of the pipe by its descriptor's path, so the reader gets a file name
    // like any other.
    reader_ptr piped(kal_reader_open(("/dev/fd/" + std::to_string(fileno(pipe))).c_str(), nullptr, &e));
    ASSERT_TRUE(piped) << e.message;
    EXPECT_EQ(kal_reader_seek(piped.get(), 1, &e), KAL_ERR_ARGUMENT);
    EXPECT_NE(std::string(e.message).find("cannot be seeked"), std::string::npos) << e.message;
    // Closed before pclose, which waits for cat: with a reading end still open, a cat blocked on a
    // full pipe would never finish.
    piped.reset();
    pclose(pipe);
#endif
}

TEST_F(Stream, EncodedTellsRecordsTheCodecWouldWriteFromOthers) {
    const Streamed plain = stream(enc);
    // Without records the loop below would pass without checking anything.
    ASSERT_FALSE(plain.encoded.empty());
    for (std::size_t i = 0; i < plain.encoded.size(); ++i) EXPECT_EQ(plain.encoded[i], 1) << "record " << i;
    write_file(dir.file("odd.enc"), odd_file());
    const Streamed odd = stream(dir.file("odd.enc"));
    // Records 1, 4, 7 and so on hold the random bytes of odd_file and must give 0, their
    // neighbours 1.
    for (std::size_t i = 0; i < odd.encoded.size(); ++i) EXPECT_EQ(odd.encoded[i], i % 3 == 1 ? 0 : 1) << "record " << i;
}

// Records as read, or cards as read where they are encoded, written back
// under the file's head reproduce the file.
TEST_F(Stream, WriterUnderTheSameHeadReproducesTheFile) {
    for (const std::string &content : {bytes, odd_file()}) {
        // Clears the first round's output; otherwise the check that nothing exists before the
        // commit would fail in the second.
        std::remove(dir.file("out.enc").c_str());
        write_file(dir.file("in.enc"), content);
        const Streamed s = stream(dir.file("in.enc"));
        kal_error e{};
        kal_card_writer *w = kal_writer_create(dir.file("out.enc").c_str(),
                                               reinterpret_cast<const unsigned char *>(s.head.data()), nullptr, &e);
        ASSERT_NE(w, nullptr) << e.message;
        for (std::size_t i = 0; i < s.cards.size(); ++i) {
            // A card can stand for its record only where encoding it gives the same bytes again;
            // the random records have to go back as they are. The trimmed length is enough, as the
            // writer must pad the card to the same record.
            const int rc = s.encoded[i] ? kal_writer_card(w, s.cards[i].data(), s.lengths[i], &e)
                                        : kal_writer_record(w, s.records[i].data(), &e);
            ASSERT_EQ(rc, KAL_OK) << e.message;
        }
        ASSERT_EQ(kal_writer_tail(w, s.tail.data(), s.tail.size(), &e), KAL_OK) << e.message;
        EXPECT_FALSE(kal_test::file_exists(dir.file("out.enc")));  // not before the commit
        ASSERT_EQ(kal_writer_commit(w, &e), KAL_OK) << e.message;
        EXPECT_TRUE(read_file(dir.file("out.enc")) == content);
    }
}

TEST_F(Stream, FreshKeyMaterialIsWhatADeckWrites) {
    kal_error e{};
    deck_ptr d(kal_deck_read(enc.c_str(), nullptr, &e));
    ASSERT_TRUE(d) << e.message;
    // One seed in two separate generators: deck and writer each draw from the start of the same
    // sequence.
    lcg deck_random{42}, writer_random{42};
    const kal_options deck_options = seeded(deck_random);
    deck_ptr fresh(kal_deck_new(&deck_options, &e));
    ASSERT_TRUE(fresh);
    for (std::size_t i = 0; i < kal_deck_count(d.get()); ++i) {
        std::size_t n = 0;
        const char *card = kal_deck_card(d.get(), i, &n);
        // Inserting at i, the count so far, appends the cards in order.
        ASSERT_EQ(kal_deck_insert(fresh.get(), i, card, n, &e), KAL_OK);
    }
    ASSERT_EQ(kal_deck_write(fresh.get(), dir.file("deck.enc").c_str(), KAL_WRITE_FRESH_KEY_MATERIAL, &e), KAL_OK);
    // A new deck drew its head before it wrote: the writer's source is
    // brought to the same point.
    const kal_options writer_options = seeded(writer_random);
    // Needed only for the numbers it draws; the writer then goes on from where it left
    // writer_random.
    deck_ptr burn(kal_deck_new(&writer_options, &e));
    ASSERT_TRUE(burn);
    kal_card_writer *w = kal_writer_create(dir.file("stream.enc").c_str(), nullptr, &writer_options, &e);
    ASSERT_NE(w, nullptr) << e.message;
    for (std::size_t i = 0; i < kal_deck_count(d.get()); ++i) {
        std::size_t n = 0;
        const char *card = kal_deck_card(d.get(), i, &n);
        ASSERT_EQ(kal_writer_card(w, card, n, &e), KAL_OK) << e.message;
    }
    ASSERT_EQ(kal_writer_commit(w, &e), KAL_OK) << e.message;
    const std::string streamed = read_file(dir.file("stream.enc"));
    EXPECT_TRUE(streamed == read_file(dir.file("deck.enc")));
    // The files being equal does not show that the key material is new; a head other than the
    // import's does.
    EXPECT_NE(streamed.substr(0, KAL_HEAD_SIZE), bytes.substr(0, KAL_HEAD_SIZE));
    EXPECT_EQ(kal_test::decode_file(dir.file("stream.enc")), kal_test::decode_file(enc));
}

TEST_F(Stream, AnotherKeyTextGivesTheSameCards) {
    std::string key(400, 'k');
    // Characters 32 to 126 only: i = 13 gives 123 - 32 = 91, and i = 14 wraps round to 35. As 7
    // and 95 share no factor, all 95 characters come up before one repeats.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(32 + (i * 7) % 95);
    kal_options other{};
    // The options point into key, which must stay alive and unchanged until the reader below has
    // been opened with them too.
    other.key_text = key.data();
    other.key_text_size = key.size();
    const Streamed s = stream(enc);
    kal_error e{};
    kal_card_writer *w = kal_writer_create(dir.file("other.enc").c_str(), nullptr, &other, &e);
    ASSERT_NE(w, nullptr) << e.message;
    for (std::size_t i = 0; i < s.cards.size(); ++i) ASSERT_EQ(kal_writer_card(w, s.cards[i].data(), s.lengths[i], &e), KAL_OK);
    ASSERT_EQ(kal_writer_commit(w, &e), KAL_OK) << e.message;
    reader_ptr r(kal_reader_open(dir.file("other.enc").c_str(), &other, &e));
    ASSERT_TRUE(r) << e.message;
    // Kept at their trimmed length, the form decode_file gives.
    std::vector<std::string> cards;
    const char *card;
    std::size_t n;
    while (kal_reader_next(r.get(), &card, &n, &e) == 1) cards.emplace_back(card, n);
    EXPECT_EQ(cards, kal_test::decode_file(enc));
    // Read with the default key text, the same file is other cards.
    EXPECT_NE(kal_test::decode_file(dir.file("other.enc")), cards);
}

TEST_F(Stream, RefusedCardsAppendNothing) {
    kal_error e{};
    kal_card_writer *w = kal_writer_create(dir.file("out.enc").c_str(),
                                           reinterpret_cast<const unsigned char *>(bytes.data()), nullptr, &e);
    ASSERT_NE(w, nullptr) << e.message;
    const std::string tab = "T 1\tA";
    // One character over the limit of 320.
    const std::string long_card(321, 'x');
    struct Case {
        std::string card;
        int status;
        const char *message;
    };
    // Columns count from 0: in the tab card, T, the blank and 1 are columns 0 to 2, so the tab is
    // at 3.
    const std::vector<Case> cases = {
        {long_card, KAL_ERR_CARD, "Card too long: 321 characters, at most 320"},
        {tab, KAL_ERR_CARD, "Card cannot be stored: byte 9 at column 3; the format keeps no byte below 32"},
        {std::string("A\nB"), KAL_ERR_CARD, "Card cannot be stored: byte 10 at column 1; the format keeps no byte below 32"},
    };
    for (const Case &c : cases) {
        // Cleared each time, so a message left by the case before cannot pass for this one's.
        e = {};
        EXPECT_EQ(kal_writer_card(w, c.card.data(), c.card.size(), &e), c.status);
        EXPECT_STREQ(e.message, c.message);
    }
    // The refusals leave the writer usable: it still takes a card, a tail and the commit.
    ASSERT_EQ(kal_writer_card(w, "C ONE", 5, &e), KAL_OK);
    ASSERT_EQ(kal_writer_tail(w, "abc", 3, &e), KAL_OK);
    e = {};
    EXPECT_EQ(kal_writer_card(w, "C TWO", 5, &e), KAL_ERR_ARGUMENT);
    EXPECT_STREQ(e.message, "Invalid argument: nothing follows the cut-off record");
    ASSERT_EQ(kal_writer_commit(w, &e), KAL_OK) << e.message;
    const std::string out = read_file(dir.file("out.enc"));
    // One record and three bytes of tail behind the head: neither the three bad cards nor the one
    // after the tail left a byte.
    EXPECT_EQ(out.size(), KAL_HEAD_SIZE + KAL_RECORD_SIZE + 3u);
    EXPECT_EQ(kal_test::decode_file(dir.file("out.enc")), std::vector<std::string>{"C ONE"});
}

TEST_F(Stream, ErrorsSayWhyAndLeaveNothingBehind) {
    write_file(dir.file("short.enc"), bytes.substr(0, 1000));
    std::string bad_perm = bytes;
    // Slot 0 now repeats the value of slot 1, so the slots no longer form a permutation.
    bad_perm[KAL_KEY_BLOCK_AT + KAL_PERM_SLOT(0)] = bad_perm[KAL_KEY_BLOCK_AT + KAL_PERM_SLOT(1)];
    write_file(dir.file("perm.enc"), bad_perm);
    // A missing file and a damaged one give the same code and message; a caller cannot tell them
    // apart.
    for (const char *name : {"absent.enc", "short.enc", "perm.enc"}) {
        kal_error e{};
        EXPECT_EQ(kal_reader_open(dir.file(name).c_str(), nullptr, &e), nullptr);
        EXPECT_EQ(e.code, KAL_ERR_OPEN);
        EXPECT_EQ(std::string(e.message), "Cannot open file '" + dir.file(name) + "'");
    }
    kal_error e{};
    EXPECT_EQ(kal_reader_open(nullptr, nullptr, &e), nullptr);
    EXPECT_EQ(e.code, KAL_ERR_ARGUMENT);
    // -1 is the error result, apart from 0 for the end and 1 for a card.
    EXPECT_EQ(kal_reader_next(nullptr, nullptr, nullptr, &e), -1);
    kal_options no_key{};
    no_key.key_file = "/nonexistent/kal.key";
    EXPECT_EQ(kal_reader_open(enc.c_str(), &no_key, &e), nullptr);
    EXPECT_EQ(e.code, KAL_ERR_OPEN);
    EXPECT_EQ(kal_writer_create(dir.file("x.enc").c_str(), nullptr, &no_key, &e), nullptr);

    // A head without a valid permutation, a folder that does not exist.
    e = {};
    // The same damage as in perm.enc, but the head now comes from the caller, so it counts as a
    // bad argument and not as a failure to open.
    EXPECT_EQ(kal_writer_create(dir.file("x.enc").c_str(), reinterpret_cast<const unsigned char *>(bad_perm.data()),
                                nullptr, &e),
              nullptr);
    EXPECT_EQ(e.code, KAL_ERR_ARGUMENT);
    e = {};
    EXPECT_EQ(kal_writer_create(dir.file("no/x.enc").c_str(), nullptr, nullptr, &e), nullptr);
    EXPECT_EQ(e.code, KAL_ERR_CREATE);
    EXPECT_EQ(std::string(e.message), "Cannot create file '" + dir.file("no/x.enc") + "'");
    e = {};
    EXPECT_EQ(kal_writer_tail(nullptr, "x", 1, &e), KAL_ERR_ARGUMENT);
    EXPECT_EQ(kal_writer_commit(nullptr, &e), KAL_ERR_ARGUMENT);

    // An aborted writer leaves the target as it was, and nothing beside it.
    write_file(dir.file("keep.enc"), "precious");
    kal_card_writer *w = kal_writer_create(dir.file("keep.enc").c_str(), nullptr, nullptr, &e);
    ASSERT_NE(w, nullptr) << e.message;
    ASSERT_EQ(kal_writer_card(w, "C ONE", 5, &e), KAL_OK);
    // Too long for a cut-off record, though the shorter tails of the other tests are taken. The
    // temporary string lives until the call returns.
    EXPECT_EQ(kal_writer_tail(w, std::string(320, 'x').data(), 320, &e), KAL_ERR_ARGUMENT);
    kal_writer_abort(w);
    EXPECT_EQ(read_file(dir.file("keep.enc")), "precious");
    // The exact list shows that the failed calls above made no x.enc or absent.enc and that the
    // aborted writer left no file of its own.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ge2.enc", "keep.enc", "perm.enc", "short.enc"}));
}

// On Linux /dev/full can be opened, but every write to it fails for want of space. Where buffering
// hides this for a while, the error may come at the creation, at some card or only at the commit,
// and each is accepted.
TEST_F(Stream, WriteFailureIsReportedAndCommitFails) {
    struct stat st;
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    kal_error e{};
    kal_card_writer *w = kal_writer_create("/dev/full", nullptr, nullptr, &e);
    if (w == nullptr) {
        // The head is handed to the system at once: the failure shows there.
        EXPECT_EQ(e.code, KAL_ERR_CREATE);
        return;
    }
    int rc = KAL_OK;
    // Enough records to overflow a buffer of ordinary size; the loop stops at the first card
    // refused.
    for (int i = 0; i < 100000 && rc == KAL_OK; ++i) rc = kal_writer_card(w, "C", 1, &e);
    // Called after a refused card as well, since it also ends the writer; the write error must
    // still stand in e afterwards.
    const int committed = kal_writer_commit(w, &e);
    EXPECT_TRUE(rc == KAL_ERR_WRITE || committed == KAL_ERR_WRITE);
    EXPECT_EQ(e.code, KAL_ERR_WRITE);
    EXPECT_STREQ(e.message, "Cannot write file '/dev/full'");
}

}  // namespace
