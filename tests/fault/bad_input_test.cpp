// Malformed inputs, each with the result and message it must give: damaged
// scrambled files (short or odd sizes, bad permutation slots, key material
// outside the printable range, control and high bytes in records, a file
// that grows while "-ee" reads it) and odd card files (NUL bytes, long lines,
// no final newline, CR LF, high bytes, nothing at all, directories).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "fault_support.h"
#include "interface/calls.h"
#include "kal/format.h"
#include "kal/kal.h"

namespace {

using kal_test::decode_file;
using kal_test::read_file;
using kal_test::split_lines;
using kal_test::write_file;

// Builds decks and scrambled files in a temporary directory, spoils them, runs them through the
// library and compares result code, messages and target with fixed expectations. The export tests
// write a good file with make_scrambled and go through export_file; the import tests go through
// import_lor and decode what was written. The growing-source test shares global counters and a
// seed with its hooks, so these must be reset before each call. A scrambled file is taken as a
// head of kHead bytes followed by records of kRecord bytes, and both sizes place the damage.
constexpr std::size_t kHead = KAL_FIRST_RECORD_AT;
constexpr std::size_t kRecord = KAL_RECORD_SIZE;

// A scrambled file holding exactly `cards`, encoded as the library does.
void make_scrambled(const std::string &path, const std::vector<std::string> &cards,
                    const kal::kal_settings &s = kal_test::settings()) {
    kal_test::write_scrambled(path, cards, s);
}

struct result {
    int rc;
    std::vector<std::string> messages;
    std::string output;  // the card file, empty when none was written
    bool target_exists;
};

// Runs one export and gathers what it left behind. The capture lives only as long as this call, so
// messages of one export never mix with those of the next.
result export_file(const kal_test::TempDir &dir, const std::string &source, const char *layout = "-lor",
                   const char *scope = "-w", const char *direction = "-ed") {
    kal_test::MessageCapture capture;
    const std::string target = dir.file(direction == std::string("-ee") ? "out.enc" : "out.txt");
    // Several exports in one test share this path. Without the removal, a target left by an
    // earlier call would make target_exists true for a call that was refused.
    std::remove(target.c_str());
    // The members of a braced list are evaluated from left to right, so the export has run before
    // its messages are collected. Swapping rc and messages in the struct would collect them too
    // early.
    result r{kal_exp(scope, layout, direction, source.c_str(), target.c_str()), capture.messages(), "", false};
    r.target_exists = kal_test::file_exists(target);
    if (r.target_exists) {
        // The output of "-ee" is itself scrambled and is kept as raw bytes, while the other
        // direction gives a card file.
        r.output = direction == std::string("-ee") ? read_file(target) : kal_test::read_card_file(target);
    }
    return r;
}

const std::vector<std::string> kCards = {"HEAD CARD", "T 1 TITLE", "G1 ONE", "B2 TWO"};

// Damage applied to the bytes of a good file holding kCards.
struct damage {
    const char *name;
    // A plain function pointer, so the lambdas of the table must not capture anything.
    void (*apply)(std::string &bytes);
    int rc;            // of the lor export with "-w"
    bool refused;      // "Cannot open file" with the source path
    std::size_t lines; // lines written when it succeeds
    bool cards_intact; // and they are kCards
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const damage &d, std::ostream *os) { *os << d.name; }

// Slot i is the byte at offset 3 + 3 * i of the key block: slot 1 is at 6 and slot 9 at 30. The
// table's values count from 32, so the row for slot value 10 stores 42.
void set_slot(std::string &b, std::size_t i, char v) { b[KAL_KEY_BLOCK_AT + 3 + 3 * i] = v; }

// The cut at kHead + 2 * kRecord + 319 keeps two whole records and a partial third, which must be
// dropped without a message: hence 2 lines and result 0. The refused rows expect no lines because
// no target may appear.
const damage kDamage[] = {
    {"one byte short of a head", [](std::string &b) { b.resize(kHead - 1); }, -1, true, 0, false},
    {"head alone", [](std::string &b) { b.resize(kHead); }, 0, false, 0, false},
    {"tail of 319 bytes", [](std::string &b) { b.resize(kHead + 2 * kRecord + 319); }, 0, false, 2, false},
    {"empty file", [](std::string &b) { b.clear(); }, -1, true, 0, false},
    {"slot value repeated", [](std::string &b) { set_slot(b, 1, b[KAL_KEY_BLOCK_AT + 3]); }, -1, true, 0, false},
    {"slot value 10", [](std::string &b) { set_slot(b, 4, 42); }, -1, true, 0, false},
    {"slot below 32", [](std::string &b) { set_slot(b, 0, 31); }, -1, true, 0, false},
    {"slot byte 200", [](std::string &b) { set_slot(b, 9, static_cast<char>(200)); }, -1, true, 0, false},
    // Key rows 5 and up serve records 120 on: these cards never use them.
    {"key bytes 1 and 250 in an unused row",
     [](std::string &b) {
         // Rows are kRecord bytes apart, so these are bytes 7 and 8 of row 5. The four cards must
         // come back unchanged.
         b[KAL_KEY_BLOCK_AT + 5 * kRecord + 7] = 1;
         b[KAL_KEY_BLOCK_AT + 5 * kRecord + 8] = static_cast<char>(250);
     },
     0, false, 4, true},
    {"key bytes 0 and 255 in the used row",
     [](std::string &b) {
         // Offsets 100 and 101 lie beyond the last slot, at 30, and in a row the cards do use. The
         // export still has to succeed with four lines, but their text may differ from kCards.
         b[KAL_KEY_BLOCK_AT + 100] = 0;
         b[KAL_KEY_BLOCK_AT + 101] = static_cast<char>(255);
     },
     0, false, 4, false},
    {"NUL and control bytes in a record",
     [](std::string &b) {
         // Overwrites the start of the second record with 0 to 31 and then 0 to 7. The line count
         // must stay 4, and the test below checks that no control byte reaches the card file.
         for (std::size_t j = 0; j < 40; ++j) b[kHead + kRecord + j] = static_cast<char>(j % 32);
     },
     0, false, 4, false},
};

class DamagedScrambledFile : public ::testing::TestWithParam<damage> {};

TEST_P(DamagedScrambledFile, ExportsOrIsRefusedCleanly) {
    const damage &d = GetParam();
    kal_test::TempDir dir;
    const std::string source = dir.file("in.enc");
    make_scrambled(source, kCards);
    std::string bytes = read_file(source);
    d.apply(bytes);
    write_file(source, bytes);

    // Result and message must not depend on the layout, so each damaged file goes through five of
    // them; only the lor output is examined line by line afterwards.
    for (const char *layout : {"-lor", "-dav", "-tavrel", "-zun", "-vek"}) {
        const result r = export_file(dir, source, layout);
        EXPECT_EQ(r.rc, d.rc) << layout;
        if (d.refused) {
            EXPECT_EQ(r.messages, std::vector<std::string>{"Cannot open file '" + source + "'"}) << layout;
            EXPECT_FALSE(r.target_exists) << layout;
        } else {
            EXPECT_TRUE(r.messages.empty()) << layout;
        }
    }
    const result lor = export_file(dir, source);
    if (!d.refused) {
        const std::vector<std::string> lines = split_lines(lor.output);
        EXPECT_EQ(lines.size(), d.lines);
        // The cast makes bytes from 128 up count as 128 to 255, so high bytes pass and only those
        // below 32 fail.
        for (const std::string &line : lines)
            for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 32u) << "control byte in " << line;
        if (d.cards_intact) {
            EXPECT_EQ(lines, kCards);
        }
    }

    // "-ee" fails as the export does, or writes the six ZP cards and the
    // selected G card.
    const result ee = export_file(dir, source, "-zun", "-std", "-ee");
    EXPECT_EQ(ee.rc, d.refused ? -1 : 0);
    EXPECT_EQ(ee.target_exists, !d.refused);
    if (ee.target_exists) {
        // A lower bound, since damage can leave no G card to select, as with the head alone.
        EXPECT_GE(decode_file(dir.file("out.enc")).size(), 6u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedScrambledFile, ::testing::ValuesIn(kDamage), [](const auto &info) {
    std::string n = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in a parameter name, so "slot value
    // 10" becomes "slot_value_10". Names in the table must still differ after this replacement.
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST(ScrambledEdges, HeadAloneExportsTheEmptyDavHead) {
    kal_test::TempDir dir;
    const std::string source = dir.file("in.enc");
    make_scrambled(source, {});
    EXPECT_EQ(export_file(dir, source).output, "");
    // Five lines: an empty one, one with "02" in columns 70 and 71, and three empty ones.
    EXPECT_EQ(export_file(dir, source, "-dav").output, "\n" + std::string(69, ' ') + "02\n\n\n\n");
}

TEST(ScrambledEdges, HighBytesSurviveInsideACardAndGoAtItsEnd) {
    kal_test::TempDir dir;
    const std::string source = dir.file("in.enc");
    // The literal is split before B because B is a hexadecimal digit and would otherwise join the
    // escape. The third card is made of high bytes alone and so exports as an empty line, keeping
    // its place.
    make_scrambled(source, {"A\xE9" "B", "AB\xE9\xFF", "\x80\x81"});
    EXPECT_EQ(export_file(dir, source).output, "A\xE9" "B\nAB\n\n");
}

// ---- a source that grows between the two passes of "-ee" ------------------

std::string grown_bytes;
std::string grown_path;
unsigned allocs = 0, grow_at = 0;
// Never fails an operation: it returns false and uses the allocation only as a moment at which to
// replace the file. Other operations are not counted, as the && stops before the increment.
bool grow_hook(kal::plat_op op) {
    if (op == kal::plat_op::alloc && ++allocs == grow_at) write_file(grown_path, grown_bytes);
    return false;
}
unsigned lcg_state;
// Repeatable numbers from 0 to 32767, drawn from a state that wraps modulo 2 to the 32nd. Seed 7
// gives 19564 first. Every caller has to set lcg_state before a run that must be reproducible.
void lcg(void *, int *values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        lcg_state = lcg_state * 1103515245u + 12345u;
        values[i] = static_cast<int>((lcg_state >> 16) & 0x7fff);
    }
}
std::int64_t fixed_clock(void *) { return 1234567890; }

TEST(GrowingSource, RescrambleLoadsWhatIsThereWhenItReads) {
    kal_test::TempDir dir;
    std::vector<std::string> small = {"HDR", "T 1 A", "T 2 B", "T 3", "T 4", "T 5 C", "G1 KEPT"};
    std::vector<std::string> big = small;
    for (int i = 0; i < 40; ++i) {
        std::string card = "M";
        card.append(std::to_string(i)).append(" ADDED");
        big.push_back(card);
    }
    // Both files share their head: the same random source and clock.
    kal::kal_settings settings = kal_test::settings();
    settings.clock = {fixed_clock, nullptr};
    settings.random = {lcg, nullptr};
    kal::kal_call_options options;
    options.clock = settings.clock;
    options.random = settings.random;
    // The same seed before both files gives them the same head and the same leading records. The
    // check below that small is a prefix of big depends on it, and so does growing the file in
    // mid-call: a head read from one must still fit records read from the other.
    lcg_state = 7;
    make_scrambled(dir.file("small.enc"), small, settings);
    lcg_state = 7;
    make_scrambled(dir.file("big.enc"), big, settings);
    grown_bytes = read_file(dir.file("big.enc"));
    ASSERT_EQ(grown_bytes.compare(0, read_file(dir.file("small.enc")).size(), read_file(dir.file("small.enc"))), 0);

    // The output of "-ee" over each file as it is.
    auto rescramble = [&](const std::string &source, const std::string &target) {
        kal_test::MessageCapture capture;
        // Reseeding makes the output depend on the source alone, so whole files can be compared
        // byte for byte.
        lcg_state = 99;
        const int rc = kal::kal_exp_with(options, "-std", "-zun", "-ee", source.c_str(), target.c_str());
        EXPECT_TRUE(capture.messages().empty());
        return rc;
    };
    ASSERT_EQ(rescramble(dir.file("big.enc"), dir.file("want-big.enc")), 0);
    ASSERT_EQ(rescramble(dir.file("small.enc"), dir.file("want-small.enc")), 0);
    const std::string want_big = read_file(dir.file("want-big.enc"));
    const std::string want_small = read_file(dir.file("want-small.enc"));

    // Grow the file at every allocation in turn: whatever the moment, the
    // call succeeds with the file as one of its passes saw it, and growing
    // after the counting pass loads every added card.
    grown_path = dir.file("growing.enc");
    bool saw_growth_between_passes = false;
    for (grow_at = 1;; ++grow_at) {
        // The previous round left the big file here, so the small one is put back before the hook
        // is armed.
        write_file(grown_path, read_file(dir.file("small.enc")));
        allocs = 0;
        kal::plat_set_fault_hook(grow_hook);
        const int rc = rescramble(grown_path, dir.file("out.enc"));
        kal::plat_set_fault_hook(nullptr);
        ASSERT_EQ(rc, 0) << grow_at;
        const std::string out = read_file(dir.file("out.enc"));
        EXPECT_TRUE(out == want_big || out == want_small) << grow_at;
        // If a call makes 9 allocations, rounds 1 to 9 replace the file and round 10 does not,
        // which ends the loop. That last round has still been checked against the wanted outputs.
        if (allocs < grow_at) break;  // grew after the call: nothing left to try
        // Six ZP cards, the G card and the 40 added M cards make 47.
        if (out == want_big && decode_file(dir.file("out.enc")).size() == 6 + 1 + 40) saw_growth_between_passes = true;
    }
    EXPECT_TRUE(saw_growth_between_passes);
}

// ---- card files ---------------------------------------------------------------

class OddCardFile : public ::testing::Test {
protected:
    // Runs before each test, so a value inherited from the environment cannot reach the library.
    void SetUp() override { unsetenv("KAL_INSTALL_DIR"); }
    // The decoded cards of a lor import of `deck` under "-w".
    std::vector<std::string> import_lor(const std::string &deck) {
        write_file(dir.file("deck.lor"), deck);
        kal_test::MessageCapture capture;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(kal_imp("-w", "-lor", "-de", dir.file("deck.lor").c_str(), dir.file("out.enc").c_str()), 0);
        EXPECT_TRUE(capture.messages().empty());
        return decode_file(dir.file("out.enc"));
    }
    kal_test::TempDir dir;
};

// Six cards, so the first card a test adds after them decodes at index 6.
const std::string kOpening = "PROJECT\nT 1 TITLE\nT 2\nT 3\nT 4\nT 5\n";

TEST_F(OddCardFile, LineEndsAndHighBytesImportAsTheirPlainForm) {
    const std::vector<std::string> plain = import_lor(kOpening + "B1 FIRST\nB2 SECOND\n");
    ASSERT_EQ(plain.size(), 8u);
    // An empty cards list marks the row that is checked on its own below instead of against plain.
    struct row {
        const char *name;
        std::string deck;
        std::vector<std::string> cards;
    } rows[] = {
        {"CR LF", "PROJECT\r\nT 1 TITLE\r\nT 2\r\nT 3\r\nT 4\r\nT 5\r\nB1 FIRST\r\nB2 SECOND\r\n", plain},
        {"no final newline", kOpening + "B1 FIRST\nB2 SECOND", plain},
        {"NUL ends the card", kOpening + "B1 FIRST\nB2 SECOND" + std::string(1, '\0') + "junk\n", plain},
        {"lone CR stays", kOpening + "B1 FIRST\rX\nB2 SECOND\n", {}},
    };
    for (const row &r : rows) {
        const std::vector<std::string> got = import_lor(r.deck);
        if (!r.cards.empty()) {
            EXPECT_EQ(got, r.cards) << r.name;
        } else {
            ASSERT_EQ(got.size(), 8u) << r.name;
            // 13 + 96 is 109, or 0x6d, so the CR comes back as the letter m inside the card.
            EXPECT_EQ(got[6], "B1 FIRST\x6dX") << r.name;  // CR (13) decodes as 13 + 96
        }
    }
    // The high byte at the end of the first card is dropped and the one inside it stays. The card
    // made of a single high byte becomes empty but still counts, giving 8 cards.
    const std::vector<std::string> high = import_lor(kOpening + "B1 \xE9t\xE9\n\xF0\n");
    ASSERT_EQ(high.size(), 8u);
    EXPECT_EQ(high[6], "B1 \xE9t");
    EXPECT_EQ(high[7], "");
}

TEST_F(OddCardFile, LongLinesSplitAfter318Characters) {
    // 700 characters split into 318, 318 and 64. The card after them must be unaffected.
    const std::string long_line = "B" + std::string(699, 'x');
    const std::vector<std::string> got = import_lor(kOpening + long_line + "\nB2 AFTER\n");
    ASSERT_EQ(got.size(), 6u + 3u + 1u);
    EXPECT_EQ(got[6], long_line.substr(0, 318));
    EXPECT_EQ(got[7], long_line.substr(318, 318));
    EXPECT_EQ(got[8], long_line.substr(636));
    EXPECT_EQ(got[9], "B2 AFTER");
}

TEST_F(OddCardFile, EmptyFileImportsInEveryLayout) {
    write_file(dir.file("empty"), "");
    for (const char *layout : {"-dav", "-lor", "-zun"}) {
        for (const char *scope : {"-std", "-w", "-p"}) {
            kal_test::MessageCapture capture;
            EXPECT_EQ(kal_imp(scope, layout, "-de", dir.file("empty").c_str(), dir.file("out.enc").c_str()), 0)
                << layout << scope;
            EXPECT_TRUE(capture.messages().empty());
            const std::string bytes = read_file(dir.file("out.enc"));
            // The size is compared first because the subtraction is unsigned and would wrap for a
            // file shorter than the head.
            EXPECT_TRUE(bytes.size() >= kHead && (bytes.size() - kHead) % kRecord == 0);
        }
    }
    EXPECT_TRUE(import_lor("").empty());
}

TEST_F(OddCardFile, DirectoriesAreNeitherSourcesNorTargets) {
    const std::string d = dir.file("subdir");
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    write_file(dir.file("deck.lor"), kOpening);
    make_scrambled(dir.file("in.enc"), kCards);
    const std::string deck = dir.file("deck.lor"), enc = dir.file("in.enc");
    // Both calls share one signature, so a row can hold either. A directory as target is "Cannot
    // create" for an import and for "-ee", but "Cannot open" for an export to a card file.
    struct row {
        int (*call)(const char *, const char *, const char *, const char *, const char *);
        const char *f1, *f2, *f3;
        std::string source, target, message;
    } rows[] = {
        {kal_imp, "-w", "-lor", "-de", d, dir.file("x.enc"), "Cannot open file '" + d + "'"},
        {kal_imp, "-w", "-lor", "-de", deck, d, "Cannot create file '" + d + "'"},
        {kal_exp, "-w", "-lor", "-ed", d, dir.file("x.txt"), "Cannot open file '" + d + "'"},
        {kal_exp, "-w", "-lor", "-ed", enc, d, "Cannot open file '" + d + "'"},
        {kal_exp, "-std", "-zun", "-ee", d, dir.file("x.enc"), "Cannot open file '" + d + "'"},
        {kal_exp, "-std", "-zun", "-ee", enc, d, "Cannot create file '" + d + "'"},
    };
    for (const row &r : rows) {
        kal_test::MessageCapture capture;
        EXPECT_EQ(r.call(r.f1, r.f2, r.f3, r.source.c_str(), r.target.c_str()), -1) << r.message;
        EXPECT_EQ(capture.messages(), std::vector<std::string>{r.message});
    }
    // Only what the test itself made may remain: no x.enc, no x.txt and no temporary, neither here
    // nor inside the directory that was named as target.
    EXPECT_EQ(kal_fault::listing(dir.path()), (std::vector<std::string>{"deck.lor", "in.enc", "subdir"}));
    EXPECT_TRUE(kal_fault::listing(d).empty());
}

}  // namespace
