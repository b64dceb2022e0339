// Shared pieces of the reliability tests (see fault_support.h).
#include "fault_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>
#include <stdio.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "kal/deck.h"
#include "kal/kal.h"

namespace kal_fault {

void PrintTo(const conversion &c, std::ostream *os) { *os << c.name; }

// The table is built once, on the first call, and later calls return the same vector, so
// references and pointers to its rows stay valid. Row order matters: the KAL_NO_SYNC test picks
// rows by index, [0] as an import and [10] as an export, so a row inserted above exp_lor_std would
// change what it runs. Each name also becomes a gtest parameter name, so it must be unique and
// hold only letters, digits and underscores.
const std::vector<conversion> &conversions() {
    using S = source_kind;
    // Columns follow the fields of conversion. For instance, ee_vek_onto_source passes "-std",
    // "-vek", "-ee", reads a scrambled file, writes a scrambled file over that same file, and must
    // return 0 with no message. Rows with result -1 give the exact message expected, and the
    // power-loss test skips them because they write no target.
    static const std::vector<conversion> table = {
        {"imp_dav_std", api::imp, "-std", "-dav", "-de", S::dav, true, false, 0, nullptr},
        {"imp_dav_w", api::imp, "-w", "-dav", "-de", S::dav, true, false, 0, nullptr},
        {"imp_dav_p", api::imp, "-p", "-dav", "-de", S::dav, true, false, 0, nullptr},
        {"imp_lor_std", api::imp, "-std", "-lor", "-de", S::lor, true, false, 0, nullptr},
        {"imp_lor_w", api::imp, "-w", "-lor", "-de", S::lor, true, false, 0, nullptr},
        {"imp_lor_p", api::imp, "-p", "-lor", "-de", S::lor, true, false, 0, nullptr},
        {"imp_zun_std", api::imp, "-std", "-zun", "-de", S::zun, true, false, 0, nullptr},
        {"imp_zun_w", api::imp, "-w", "-zun", "-de", S::zun, true, false, 0, nullptr},
        {"imp_zun_p", api::imp, "-p", "-zun", "-de", S::zun, true, false, 0, nullptr},
        {"imp_bad_layout", api::imp, "-std", "-vek", "-de", S::dav, true, false, -1, "Invalid flag2: >-vek<"},
        {"exp_lor_std", api::exp, "-std", "-lor", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_lor_w", api::exp, "-w", "-lor", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_dav_std", api::exp, "-std", "-dav", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_dav_w", api::exp, "-w", "-dav", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_tavrel_std", api::exp, "-std", "-tavrel", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_tavrel_w", api::exp, "-w", "-tavrel", "-ed", S::scrambled, false, false, 0, nullptr},
        {"export_tavrel_w", api::export6, "-w", "-zun", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_zun_std", api::exp, "-std", "-zun", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_zun_w", api::exp, "-w", "-zun", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_vek_std", api::exp, "-std", "-vek", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_vek_w", api::exp, "-w", "-vek", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_bad_layout", api::exp, "-w", "-xyz", "-ed", S::scrambled, false, false, -1, "Invalid flag2: >-xyz<"},
        {"ee_zun", api::exp, "-std", "-zun", "-ee", S::scrambled, true, false, 0, nullptr},
        {"ee_vek", api::exp, "-std", "-vek", "-ee", S::scrambled, true, false, 0, nullptr},
        {"ee_zun_onto_source", api::exp, "-std", "-zun", "-ee", S::scrambled, true, true, 0, nullptr},
        {"ee_vek_onto_source", api::exp, "-std", "-vek", "-ee", S::scrambled, true, true, 0, nullptr},
        {"deck_import_dav_std", api::deck_import, "-std", "-dav", "", S::dav, true, false, 0, nullptr},
        {"deck_import_lor_w", api::deck_import, "-w", "-lor", "", S::lor, true, false, 0, nullptr},
        {"deck_import_zun_w", api::deck_import, "-w", "-zun", "", S::zun, true, false, 0, nullptr},
        {"deck_import_zun_p", api::deck_import, "-p", "-zun", "", S::zun, true, false, 0, nullptr},
        {"deck_write", api::deck_write, "", "", "", S::scrambled, true, false, 0, nullptr},
        {"deck_write_onto_source", api::deck_write, "", "", "", S::scrambled, true, true, 0, nullptr},
        {"deck_write_fresh", api::deck_write_fresh, "", "", "", S::scrambled, true, false, 0, nullptr},
        {"deck_write_fresh_onto_source", api::deck_write_fresh, "", "", "", S::scrambled, true, true, 0, nullptr},
        {"deck_export_lor_std", api::deck_export, "-std", "-lor", "", S::scrambled, false, false, 0, nullptr},
        {"deck_export_dav_w", api::deck_export, "-w", "-dav", "", S::scrambled, false, false, 0, nullptr},
        {"deck_export_tavrel_std", api::deck_export, "-std", "-tavrel", "", S::scrambled, false, false, 0, nullptr},
        {"deck_export_zun_w", api::deck_export, "-w", "-zun", "", S::scrambled, false, false, 0, nullptr},
        {"deck_export_vek_std", api::deck_export, "-std", "-vek", "", S::scrambled, false, false, 0, nullptr},
        {"deck_copy_write", api::deck_copy, "", "", "", S::scrambled, true, false, 0, nullptr},
        {"deck_ranges_write", api::deck_ranges, "", "", "", S::scrambled, true, false, 0, nullptr},
        {"deck_rescramble_zun", api::deck_rescramble, "-std", "-zun", "", S::scrambled, true, false, 0, nullptr},
        {"deck_rescramble_vek_onto_source", api::deck_rescramble, "-std", "-vek", "", S::scrambled, true, true, 0,
         nullptr},
        {"file_import_lor_w", api::file_import, "-w", "-lor", "", S::lor, true, false, 0, nullptr},
        {"file_import_zun_std", api::file_import, "-std", "-zun", "", S::zun, true, false, 0, nullptr},
        {"file_export_dav_std", api::file_export, "-std", "-dav", "", S::scrambled, false, false, 0, nullptr},
        {"stream_copy_in_batches", api::stream_copy, "", "", "", S::scrambled, true, false, 0, nullptr},
    };
    return table;
}

fixture::fixture() {
    // The samples are copied into the temporary directory, so the conversions read and write there
    // and the originals under the source tree stay as they are.
    for (const char *name : {"ge2.dav", "deck.lor", "deck.zun"})
        kal_test::write_file(file(name), kal_test::read_file(kal_test::example(name)));
    // The environment belongs to the whole process, and the destructor unsets the variable rather
    // than putting an earlier value back. A fixture that ends while another is alive therefore
    // takes the setting from both.
    setenv("KAL_INSTALL_DIR", (std::string(KAL_TEST_SOURCE_DIR) + "/examples").c_str(), 1);
    // The same key material in every fixture, so that a deck written
    // keeping it gives the same bytes in each.
    kal::kal_call_options options;
    // The seed starts afresh in each constructor, which is what makes the draws repeat from one
    // fixture to the next.
    unsigned state = 20260101;
    // The lambda captures nothing and reaches its state through the pointer given beside it. Each
    // step multiplies and adds in unsigned arithmetic, which wraps without undefined behaviour,
    // then keeps 15 bits, so values lie in 0..32767. With 32-bit unsigned, the first step from the
    // seed gives 2613475674, whose shifted and masked value is 7110.
    options.random = {[](void *s, int *values, std::size_t n) {
                          unsigned &x = *static_cast<unsigned *>(s);
                          for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<int>(((x = x * 1103515245u + 12345u) >> 16) & 0x7fff);
                      },
                      &state};
    // A constant time keeps the moment of the run out of the scrambled file, as the fixed draws
    // keep chance out of it.
    options.clock = {[](void *) -> std::int64_t { return 1767225600; }, nullptr};
    // Messages are dropped here; a failed setup shows through the check of rc instead.
    options.sink = {[](void *, const char *) {}, nullptr};
    const int rc = kal::kal_imp_with(options, "-w", "-dav", "-de", file("ge2.dav").c_str(), file("src.enc").c_str());
    // A constructor cannot use the ASSERT macros, since they return a value expression from the
    // function. This check marks the test as failed but lets it run on, possibly without src.enc.
    EXPECT_EQ(rc, 0);
}

fixture::~fixture() { unsetenv("KAL_INSTALL_DIR"); }

// Plain sources are the copies made by the constructor. A scrambled source is src.enc itself
// unless the row writes onto its source.
std::string fixture::source_for(const conversion &c) {
    switch (c.source) {
    case source_kind::dav: return file("ge2.dav");
    case source_kind::lor: return file("deck.lor");
    case source_kind::zun: return file("deck.zun");
    case source_kind::scrambled: break;
    }
    if (!c.onto_source) return file("src.enc");
    // self.enc is written anew from src.enc on each call, so a run that replaced it does not
    // change the input of the next one, and src.enc stays intact for the other rows.
    kal_test::write_file(file("self.enc"), kal_test::read_file(file("src.enc")));
    return file("self.enc");
}

// For a row that writes onto its source this only names self.enc; source_for is what creates it
// and must be called before the run.
std::string fixture::target_for(const conversion &c) const {
    if (c.onto_source) return file("self.enc");
    return file(c.scrambled_target ? "target.enc" : "target.txt");
}

// Defined by exclusion: a new value of api counts as a deck call unless it is added here, and run
// would likewise send it to run_deck by its default case.
bool is_deck(const conversion &c) { return c.call != api::imp && c.call != api::exp && c.call != api::export6; }

namespace {

// Any flag other than "-std" and "-w" gives the area scope, so "-p" gets there by falling through
// and a misspelt flag in a deck row would too.
kal_scope scope_of(const char *flag) {
    if (std::strcmp(flag, "-std") == 0) return KAL_SCOPE_PROJECT;
    return std::strcmp(flag, "-w") == 0 ? KAL_SCOPE_ALL : KAL_SCOPE_AREA;
}

// As with the scope, the last case is a fallback: "-tavrel" and any unknown flag both give
// KAL_LAYOUT_TAVREL, so no deck row can test a bad layout through this function.
kal_layout layout_of(const char *flag) {
    if (std::strcmp(flag, "-dav") == 0) return KAL_LAYOUT_DAV;
    if (std::strcmp(flag, "-lor") == 0) return KAL_LAYOUT_LOR;
    if (std::strcmp(flag, "-zun") == 0) return KAL_LAYOUT_ZUN;
    return std::strcmp(flag, "-vek") == 0 ? KAL_LAYOUT_VEK : KAL_LAYOUT_TAVREL;
}

// Adapts the function and state pair of kal_clock to a callback that has a single context pointer.
// The context must point to a kal_clock that lives as long as the call using it.
long long clock_of(void *context) {
    const auto *clock = static_cast<const kal::kal_clock *>(context);
    return clock->now(clock->state);
}

// Copy `source` to `target` through a reader that gives its cards a few at
// a time (on the stack: the runtime's allocations may be failing) and a
// writer under the same head; the first failure's message relayed to `sink`.
int stream_copy(const char *source, const char *target, const kal_options *options, const kal::kal_sink &sink) {
    kal_error error{};
    // The writer needs the reader's head, so it is created only if the reader opened. Both report
    // into the same error, and a null writer therefore stands for either failure.
    kal_card_reader *reader = kal_reader_open(source, options, &error);
    kal_card_writer *writer =
        reader != nullptr ? kal_writer_create(target, kal_reader_head(reader), options, &error) : nullptr;
    int rc = writer != nullptr ? KAL_OK : error.code;
    constexpr std::size_t kBatch = 8;
    char cards[kBatch * KAL_CARD_SIZE];
    std::size_t lengths[kBatch];
    // got starts at kBatch only to let the loop begin; a batch of zero cards ends it. If the
    // reader fills its batches, a file of 20 cards comes as 8, 8, 4 and then 0.
    for (std::size_t got = kBatch; rc == KAL_OK && got > 0;) {
        rc = kal_reader_cards(reader, kBatch, cards, lengths, &got, &error);
        // Card i starts at i * KAL_CARD_SIZE whatever its length, which lengths[i] gives. The
        // first card that fails stops both loops and keeps its code in rc.
        for (std::size_t i = 0; rc == KAL_OK && i < got; ++i)
            rc = kal_writer_card(writer, cards + i * KAL_CARD_SIZE, lengths[i], &error);
    }
    std::size_t tail = 0;
    // The tail is asked for only after the cards have run out, and passed on while the reader is
    // still open, because the bytes are reached through a pointer the reader returned.
    const char *bytes = rc == KAL_OK ? kal_reader_tail(reader, &tail) : nullptr;
    if (rc == KAL_OK && tail > 0) rc = kal_writer_tail(writer, bytes, tail, &error);
    kal_reader_close(reader);
    // Exactly one of commit and abort is called. The result of the commit counts as well, so a
    // copy that fails only at this last step still returns -1.
    if (rc == KAL_OK) {
        rc = kal_writer_commit(writer, &error);
    } else {
        kal_writer_abort(writer);
    }
    if (rc == KAL_OK) return 0;
    kal::m_emit_text(sink, error.message);
    return -1;
}

// The deck call of `c` with `options` (null: the defaults), its error's
// message relayed to `sink`.
int run_deck(const conversion &c, const char *source, const char *target, const kal_options *options,
             const kal::kal_sink &sink) {
    // The array's size includes the terminating null, hence the sizeof kChanged - 1 where it is
    // used: 33 bytes in the array, 32 in the card.
    static constexpr char kChanged[] = "T 1   CHANGED BY THE FAULT TESTS";
    kal_error error{};
    // These three calls go from path to path and take their settings directly, so they are
    // finished before any deck is opened.
    if (c.call == api::deck_rescramble || c.call == api::file_import || c.call == api::file_export) {
        const int rc = c.call == api::deck_rescramble
                           ? kal_deck_rescramble(source, target, layout_of(c.flag2), options, &error)
                       : c.call == api::file_import
                           ? kal_deck_import_file(source, target, layout_of(c.flag2), scope_of(c.flag1), options, &error)
                           : kal_deck_export_file(source, target, layout_of(c.flag2), scope_of(c.flag1), options, &error);
        if (rc == KAL_OK) return 0;
        kal::m_emit_text(sink, error.message);
        return -1;
    }
    if (c.call == api::stream_copy) return stream_copy(source, target, options, sink);
    // The options are given only when the deck is made; the later calls on it take none. Only
    // deck_import starts from a plain file, the other calls left at this point read a scrambled
    // one.
    kal_deck *deck = c.call == api::deck_import
                         ? kal_deck_import(source, layout_of(c.flag2), scope_of(c.flag1), options, &error)
                         : kal_deck_read(source, options, &error);
    int rc = deck != nullptr ? KAL_OK : error.code;
    // On the stack: the calls may run on several threads, and the runtime's
    // allocations may be failing.
    constexpr std::size_t kMoved = 3;
    char moved[kMoved * KAL_CARD_SIZE];
    std::size_t moved_lengths[kMoved];
    if (rc == KAL_OK) {
        switch (c.call) {
        case api::deck_import: rc = kal_deck_write(deck, target, 0, &error); break;
        // The two rows make the same change and differ only in the flag given to the write.
        case api::deck_write:
        case api::deck_write_fresh:
            rc = kal_deck_set(deck, 1, kChanged, sizeof kChanged - 1, &error);
            if (rc == KAL_OK)
                rc = kal_deck_write(deck, target, c.call == api::deck_write ? 0 : KAL_WRITE_FRESH_KEY_MATERIAL, &error);
            break;
        case api::deck_export: rc = kal_deck_export(deck, target, layout_of(c.flag2), scope_of(c.flag1), &error); break;
        case api::deck_copy: {
            kal_deck *copy = kal_deck_copy(deck, &error);
            // The original is freed before the copy is changed and written, so the copy has to
            // stand on its own. Pointing deck at the copy lets the one kal_deck_free below release
            // it, and keeps the original from being freed twice.
            kal_deck_free(deck);
            deck = copy;
            rc = copy != nullptr ? kal_deck_set(copy, 1, kChanged, sizeof kChanged - 1, &error) : error.code;
            if (rc == KAL_OK) rc = kal_deck_write(copy, target, 0, &error);
            break;
        }
        case api::deck_ranges:
            // The cards are saved before they are erased, since the insert needs them. Index 4
            // counts in the deck already shortened by three, where the card once at 7 now stands.
            // Each step runs only if the one before succeeded, so a failed move is never written.
            rc = kal_deck_cards(deck, 1, kMoved, moved, moved_lengths, &error);
            if (rc == KAL_OK) rc = kal_deck_erase_cards(deck, 1, kMoved, &error);
            if (rc == KAL_OK) rc = kal_deck_insert_cards(deck, 4, moved, moved_lengths, kMoved, &error);
            if (rc == KAL_OK) rc = kal_deck_write(deck, target, 0, &error);
            break;
        default: break;
        }
    }
    // Success and failure both pass here, so the deck is released once whichever step failed. The
    // message is read from error afterwards, which is a local and not part of the deck.
    kal_deck_free(deck);
    if (rc == KAL_OK) return 0;
    kal::m_emit_text(sink, error.message);
    return -1;
}

}  // namespace

int run(const conversion &c, const std::string &source, const std::string &target) {
    switch (c.call) {
    case api::imp: return kal_imp(c.flag1, c.flag2, c.flag3, source.c_str(), target.c_str());
    case api::exp: return kal_exp(c.flag1, c.flag2, c.flag3, source.c_str(), target.c_str());
    case api::export6: return kal_export(c.flag1, c.flag2, c.flag3, source.c_str(), target.c_str(), "-TAVREL");
    // Null options choose the defaults, and the empty sink leaves a deck call's message without a
    // receiver of the test's own.
    default: return run_deck(c, source.c_str(), target.c_str(), nullptr, kal::kal_sink{});
    }
}

int run(const conversion &c, const std::string &source, const std::string &target,
        const kal::kal_call_options &options) {
    const char *s = source.c_str(), *t = target.c_str();
    switch (c.call) {
    case api::imp: return kal::kal_imp_with(options, c.flag1, c.flag2, c.flag3, s, t);
    case api::exp: return kal::kal_exp_with(options, c.flag1, c.flag2, c.flag3, s, t);
    case api::export6: return kal::kal_export_with(options, c.flag1, c.flag2, c.flag3, s, t, "-TAVREL");
    default: break;
    }
    // Starts with every field null or zero, so a setting that options does not hold stays unset.
    // The pointers filled in below borrow from options and copy nothing, which avoids an
    // allocation that an injected fault could hit; options must outlive the call.
    kal_options o{};
    if (options.key_text) {
        o.key_text = options.key_text->data();
        o.key_text_size = options.key_text->size();
    }
    if (options.key_file) o.key_file = options.key_file->c_str();
    if (options.reference_dir) o.install_dir = options.reference_dir->c_str();
    o.random = options.random.draw;
    o.random_context = options.random.state;
    o.clock = clock_of;
    // The context field is a plain void pointer, so const is cast away here; clock_of casts it
    // back to const and does not change the clock.
    o.clock_context = const_cast<kal::kal_clock *>(&options.clock);
    // The sink travels beside the C options, since run_deck itself relays the message from the
    // error.
    return run_deck(c, s, t, &o, options.sink);
}

// An absent file and an empty one both have no bytes, and exists tells them apart when two
// snapshots are compared.
snapshot take(const std::string &path) {
    snapshot s;
    s.exists = kal_test::file_exists(path);
    if (s.exists) s.bytes = kal_test::read_file(path);
    return s;
}

// readdir gives names in no fixed order, so they are sorted to make two listings comparable.
// Hidden names are kept, which lets a leftover temporary file show up. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
int open_fds() {
    // The C runtime's open descriptors, and the process's handles, which a
    // file opened with CreateFile and never closed also holds.
    int open = 0;
    for (int fd = 0; fd < _getmaxstdio(); ++fd) {
        if (_get_osfhandle(fd) != -1) ++open;
    }
    DWORD handles = 0;
    (void)GetProcessHandleCount(GetCurrentProcess(), &handles);
    // A file opened through the C runtime counts twice, once as descriptor and once as handle. The
    // sum therefore means something only when compared with another taken in the same process.
    return open + static_cast<int>(handles);
}
#else
// The directory being read holds a descriptor of its own, which appears in the listing. With three
// files open the result is 4, and as the extra one is there each time, differences between two
// calls are exact.
int open_fds() { return static_cast<int>(listing("/proc/self/fd").size()); }
#endif

std::string key_file() { return KAL_TEST_KEY_FILE; }

}  // namespace kal_fault
