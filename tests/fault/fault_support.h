// Shared pieces of the reliability tests: the conversions of the dispatch
// table as data, a fixture directory holding one source of each kind, and
// the observations that prove a failed call lost nothing (target bytes,
// directory listing, open descriptors).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "interface/calls.h"
#include "support/kal_test.h"

namespace kal_fault {

// The conversion calls, and the deck API's calls that write files: an
// import into a deck then written, a deck read, one card changed and
// written (keeping or renewing its key material), a deck read and exported,
// a deck read, copied and the copy changed and written, a deck read, a
// range of its cards taken out and put back elsewhere and written, and the
// deck API's re-scrambling, importing and exporting with settings per call,
// and a file copied card by card through a reader that gives many cards a
// call and a writer.
enum class api {
    imp, exp, export6, deck_import, deck_write, deck_write_fresh, deck_export, deck_copy, deck_ranges,
    deck_rescramble, file_import, file_export, stream_copy
};
enum class source_kind { dav, lor, zun, scrambled };

// One conversion: the call, its flags (for the deck's calls the scope and
// layout as the same flags), what it reads, and what it writes.
struct conversion {
    const char *name;
    api call;
    const char *flag1, *flag2, *flag3;
    source_kind source;
    bool scrambled_target;  // the target is a scrambled file (import, "-ee")
    bool onto_source;       // "-ee" with the source itself as the target
    int ok_rc;              // result without a fault
    const char *ok_message; // message without a fault (null: none)
};

// gtest prints a conversion by its name.
void PrintTo(const conversion &c, std::ostream *os);

// Every conversion of the dispatch table that opens a file, and the deck
// API's writes and exports.
// True for a row of the deck API (its failures relay the error's message
// as the conversions report theirs).
bool is_deck(const conversion &c);
const std::vector<conversion> &conversions();

// A directory with the sample decks, a scrambled file made from one of them,
// and KAL_INSTALL_DIR pointing at the sample M_X.IND.
class fixture {
public:
    fixture();
    ~fixture();
    const std::string &dir() const { return tmp_.path(); }
    std::string file(const std::string &name) const { return tmp_.file(name); }
    // The source path of a conversion (a fresh copy for "-ee" onto itself).
    std::string source_for(const conversion &c);
    // The target path of a conversion.
    std::string target_for(const conversion &c) const;

private:
    kal_test::TempDir tmp_;
};

// Make the call of `c` from `source` to `target`, through the exported
// function or with the given options.  A deck call that fails passes its
// error's message to the options' sink (or the process's handler), so that
// every row reports as the conversions do; it allocates nothing of its own.
int run(const conversion &c, const std::string &source, const std::string &target);
int run(const conversion &c, const std::string &source, const std::string &target,
        const kal::kal_call_options &options);

// What a path holds: absent, or its bytes.
struct snapshot {
    bool exists = false;
    std::string bytes;
    bool operator==(const snapshot &) const = default;
};
snapshot take(const std::string &path);

// Names in a directory, sorted.
std::vector<std::string> listing(const std::string &dir);
// Open descriptors of this process.
int open_fds();

// The key file the tests use.
std::string key_file();

}  // namespace kal_fault
