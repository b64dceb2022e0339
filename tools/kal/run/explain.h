// Why a library call failed, in the words of the tool.  The library's
// messages stay exactly as the host sees them ("Cannot open file 'x'"); the
// tool adds the reason the library gives (kal_error, kal/plan.h) on the next
// line.  It also
// warns when a conversion succeeds on a scrambled file that `kal verify`
// would fail, so that a damaged file is not passed on unnoticed.
#pragma once

#include <string>
#include <vector>

#include "kal/deck.h"

namespace kal_tool {

// What a library call converts: which way, and so which of its files is a
// scrambled project file and which a card file.
enum class Direction {
    unknown,     // no conversion (a refused direction flag of `kal call`)
    import,      // card file -> scrambled file (kal_imp, "-de")
    to_cards,    // scrambled file -> card file ("-ed")
    rescramble,  // scrambled file -> scrambled file ("-ee")
};

// The call the library's messages belong to.  Each command's run says
// which function it calls and which way (main() starts every run as a lor
// export, which dump, info and verify decode through); ExplainedCall fills
// in the files of each conversion of a batch, for_each_card_of() the file
// being decoded.
struct CallContext {
    std::string function;            // kal_imp, kal_exp or kal_export
    Direction direction = Direction::unknown;
    std::string source, target;      // the paths as passed to the library
    std::vector<std::string> flags;  // flag1..flag3 as passed (`kal call`), else empty
};

// The context of the run's library calls, kept by the session (session.cpp)
// so that the message handler can reach it.
CallContext &call_context();

// The line that says why the library reported `error` during the call
// `call`: the library's reason (with the option that names another key file
// where the installed one failed), else the flags the call takes; "" when
// there is none.
std::string explain_library_message(const kal_error &error, const CallContext &call);

// After the deck or card-reader functions of the library failed to read a
// scrambled project file with `error`: "kal: MESSAGE", then the reason
// where the file itself is the trouble (its open, its size, its
// permutation), as the conversions report it; other failures get no reason
// line.
void report_scrambled_read_failure(const kal_error &error);

// The silent refusals of "-ee": why the call `call` failed without a
// message, or "".
std::string explain_silent_failure(const CallContext &call);

// The structural faults of the scrambled file `path` that the library
// reads past (a cut-off record, control bytes in records, filler,
// creation-time or key block), in the words of `kal verify`; nothing when
// the file cannot be read (the library then says so).
std::vector<std::string> damage_findings(const std::string &path);

// "kal: Warning: FILE: FINDING" on standard error for each finding.
void warn_damage(const std::string &path, const std::vector<std::string> &findings);

// One conversion of a batch: sets the files of the call context for the
// explanations and, for a scrambled source, reads its head before the call
// (a rescramble in place replaces it) to warn about damage afterwards.
class ExplainedCall {
public:
    // `shown` names the source in warnings (the user's name for a copy of
    // standard input or of a pipe).
    ExplainedCall(const std::string &source, const std::string &target, const std::string &shown);
    ExplainedCall(const ExplainedCall &) = delete;
    ExplainedCall &operator=(const ExplainedCall &) = delete;
    // The call succeeded: print the warnings about the source; returns the
    // exit status of success.
    int succeeded() const;

private:
    std::string shown_;
    std::vector<std::string> findings_;
};


}  // namespace kal_tool
