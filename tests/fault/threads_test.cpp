// Conversions on many threads at once.  Each thread converts its own files
// through every entry point (every import layout and scope, every export
// layout and scope, "-ee" with zun and vek, to a new file and onto its own
// source, and the layouts each entry point refuses), again and again; every
// result, message and written byte must be what the same call gives when it
// runs alone.  Built into the ordinary, the address-sanitizer and the
// thread-sanitizer builds (scripts/check.d/35-tsan.sh).
//
// Calls with a random source of their own (kal_imp_with and friends, seeded
// per call) must write byte-identical scrambled files; calls through the
// exported functions draw from the C runtime's rand(), shared by every
// thread (the deck API's, from the system's entropy), so their scrambled
// files are compared by their decoded cards.  The deck API's rows of the
// table read, change and write a deck of each thread's own; one more test
// shares one deck, which no thread changes, among all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "interface/calls.h"
#include "kal/deck.h"
#include "kal/kal.h"

namespace {

using namespace kal_fault;

constexpr int kThreads = 16;
constexpr int kRounds = 5;

// A generator with its state in the call's own random source.
struct lcg {
    unsigned state = 1;
};
void lcg_draw(void *state, int *values, std::size_t n) {
    unsigned &s = static_cast<lcg *>(state)->state;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        values[i] = static_cast<int>((s >> 16) & 0x7fff);
    }
}
std::int64_t fixed_clock(void *) { return 1767225600; }

// Messages a call reports through its own sink.
void keep_message(void *user, const char *message) {
    static_cast<std::vector<std::string> *>(user)->emplace_back(message);
}

// What one call gave: its result, its messages with the directory's path
// replaced by "DIR", and its target (bytes, or decoded cards for a scrambled
// target of a call through the exports).
struct outcome {
    int rc = 0;
    std::vector<std::string> messages;
    bool target_exists = false;
    std::string target;
    bool operator==(const outcome &) const = default;
};

std::string without_dir(std::string text, const std::string &dir) {
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "DIR");
    return text;
}

// Run conversion `c` in fixture `fx`, with a random source seeded by `seed`
// (own_random) or through the exported function, and observe it.
outcome observe(fixture &fx, const conversion &c, unsigned seed, bool own_random) {
    const std::string source = fx.source_for(c), target = fx.target_for(c);
    if (!c.onto_source) std::remove(target.c_str());
    outcome o;
    if (own_random) {
        lcg random{seed};
        kal::kal_call_options options;
        options.random = {lcg_draw, &random};
        options.clock = {fixed_clock, nullptr};
        options.sink = {keep_message, &o.messages};
        o.rc = run(c, source, target, options);
    } else {
        o.rc = run(c, source, target);
    }
    for (std::string &m : o.messages) m = without_dir(m, fx.dir());
    o.target_exists = kal_test::file_exists(target);
    if (o.target_exists) {
        o.target = c.scrambled_target && !own_random ? kal_test::lines(kal_test::decode_file(target))
                                                     : kal_test::read_file(target);
    }
    return o;
}

// The calls' messages through the process's handler: the thread each came
// on, and its text.
std::mutex handler_lock;
std::multimap<std::thread::id, std::string> handled;
void record_handled(const char *message) {
    const std::lock_guard<std::mutex> held(handler_lock);
    handled.emplace(std::this_thread::get_id(), message);
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        // Every fixture is made here, before any thread starts: a fixture
        // sets the environment, which no call may see change.
        for (int t = 0; t < kThreads; ++t) fixtures.push_back(std::make_unique<fixture>());
        reference = std::make_unique<fixture>();
    }
    void TearDown() override { kal_set_message_handler(nullptr); }

    // Every conversion alone, in `reference`, then on every thread at once.
    void run_everywhere(bool own_random) {
        std::vector<outcome> alone;
        for (std::size_t i = 0; i < conversions().size(); ++i)
            alone.push_back(observe(*reference, conversions()[i], static_cast<unsigned>(i + 1), own_random));
        // The targets tell the calls apart, so a mixed-up result shows.
        for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(alone[i].rc, conversions()[i].ok_rc) << i;

        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        std::vector<std::vector<std::string>> failures(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    // Each thread starts the table at its own row.
                    for (std::size_t k = 0; k < conversions().size(); ++k) {
                        const std::size_t i = (k + static_cast<std::size_t>(t)) % conversions().size();
                        const outcome got =
                            observe(*fixtures[t], conversions()[i], static_cast<unsigned>(i + 1), own_random);
                        if (!(got == alone[i])) {
                            ++mismatches;
                            failures[t].push_back(std::string(conversions()[i].name) + " in round " +
                                                  std::to_string(round));
                        }
                    }
                }
            });
        }
        for (std::thread &th : threads) th.join();
        EXPECT_EQ(mismatches.load(), 0);
        for (int t = 0; t < kThreads; ++t)
            for (const std::string &f : failures[t]) ADD_FAILURE() << "thread " << t << ": " << f;
    }

    std::vector<std::unique_ptr<fixture>> fixtures;
    std::unique_ptr<fixture> reference;
};

TEST_F(Threads, EveryEntryPointWithItsOwnRandomSourceWritesTheSameBytes) { run_everywhere(true); }

TEST_F(Threads, EveryExportedFunctionGivesTheSameResults) {
    // Messages of the exports go to the process's handler, here one that
    // notes the thread: each comes on the thread whose call reported it.
    kal_set_message_handler(record_handled);
    handled.clear();
    run_everywhere(false);
    kal_set_message_handler(nullptr);
    std::map<std::thread::id, int> per_thread;
    for (const auto &[id, text] : handled) {
        ++per_thread[id];
        EXPECT_TRUE(text == "Invalid flag2: >-vek<" || text == "Invalid flag2: >-xyz<") << text;
    }
    // The two refused layouts, once a round on every thread, and twice on
    // the main thread for the calls made alone.
    EXPECT_EQ(per_thread.size(), static_cast<std::size_t>(kThreads) + 1);
    for (const auto &[id, n] : per_thread) EXPECT_EQ(n, id == std::this_thread::get_id() ? 2 : 2 * kRounds);
}

TEST(DeckThreads, OneDeckSharedAndADeckOfEachThreadChanged) {
    // One deck that no thread changes, exported and written by every
    // thread at once (fresh key material from the system's entropy), and a
    // deck of each thread's own, read, changed and written again and again.
    fixture fx;
    kal_error e{};
    kal_deck *shared = kal_deck_read(fx.file("src.enc").c_str(), nullptr, &e);
    ASSERT_NE(shared, nullptr) << e.message;
    ASSERT_EQ(kal_deck_export(shared, fx.file("alone.lor").c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &e), KAL_OK);
    const std::string lor = kal_test::read_file(fx.file("alone.lor"));
    const std::string bytes = kal_test::read_file(fx.file("src.enc"));
    const std::vector<std::string> cards = kal_test::decode_file(fx.file("src.enc"));
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto fail = [&](const std::string &what) { failures[t].push_back(what); };
            const std::string name = fx.file("t" + std::to_string(t));
            kal_error err{};
            for (int round = 0; round < kRounds; ++round) {
                if (kal_deck_export(shared, (name + ".lor").c_str(), KAL_LAYOUT_LOR, KAL_SCOPE_ALL, &err) != KAL_OK ||
                    kal_test::read_file(name + ".lor") != lor)
                    fail("export");
                if (kal_deck_write(shared, (name + ".enc").c_str(), 0, &err) != KAL_OK ||
                    kal_test::read_file(name + ".enc") != bytes)
                    fail("write keeping the key material");
                if (kal_deck_write(shared, (name + ".fresh").c_str(), KAL_WRITE_FRESH_KEY_MATERIAL, &err) != KAL_OK ||
                    kal_test::decode_file(name + ".fresh") != cards)
                    fail("write with fresh key material");
                // The thread's own deck: its card t changed, written, read back.
                kal_deck *own = kal_deck_read((name + ".enc").c_str(), nullptr, &err);
                const std::string card = "C THREAD " + std::to_string(t) + " ROUND " + std::to_string(round);
                std::vector<std::string> want = cards;
                want[static_cast<std::size_t>(t) % want.size()] = card;
                if (own == nullptr ||
                    kal_deck_set(own, static_cast<std::size_t>(t) % want.size(), card.data(), card.size(), &err) != KAL_OK ||
                    kal_deck_write(own, (name + ".own").c_str(), 0, &err) != KAL_OK ||
                    kal_test::decode_file(name + ".own") != want)
                    fail("own deck");
                kal_deck_free(own);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    kal_deck_free(shared);
    for (int t = 0; t < kThreads; ++t)
        for (const std::string &f : failures[t]) ADD_FAILURE() << "thread " << t << ": " << f;
}

TEST(TwoThreads, ImportAndExportAtOnce) {
    // The smallest case of all: two threads, each importing the sample deck
    // and exporting it again in its own folder, through the exported
    // functions, as one thread alone does it first.
    kal_test::TempDir one, two, alone;
    const std::string deck = kal_test::example("deck.lor");
    auto round_trip = [&](const kal_test::TempDir &dir) {
        const std::string enc = dir.file("a.enc"), lor = dir.file("a.lor");
        const int rc_imp = kal_imp("-w", "-lor", "-de", deck.c_str(), enc.c_str());
        const int rc_exp = kal_exp("-w", "-lor", "-ed", enc.c_str(), lor.c_str());
        return std::to_string(rc_imp) + std::to_string(rc_exp) + kal_test::read_file(lor);
    };
    const std::string want = round_trip(alone);
    ASSERT_EQ(want.substr(0, 21), "00KELTA PROJ DX+ARCH ");
    std::vector<std::string> results[2];
    auto work = [&](const kal_test::TempDir &dir, std::vector<std::string> &out) {
        for (int i = 0; i < 40; ++i) out.push_back(round_trip(dir));
    };
    std::thread a(work, std::cref(one), std::ref(results[0]));
    std::thread b(work, std::cref(two), std::ref(results[1]));
    a.join();
    b.join();
    for (const auto &r : results) {
        ASSERT_EQ(r.size(), 40u);
        for (const std::string &s : r) EXPECT_EQ(s, want);
    }
}

}  // namespace
