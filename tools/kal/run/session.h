// The parts of a tool run that every command shares: the settings handed to
// the library through its environment, the message handler that prefixes
// the library's messages (and adds the tool's explanation, explain.h), the
// one style of the tool's own messages, the record of the tool's own trouble
// (exit status 3), and the decoded cards of a scrambled file as the
// library's lor export delivers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cores/card_lines.h"
#include "os/tool_os.h"

namespace kal_tool {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a conversion or a check failed
inline constexpr int kExitUsage = 2;   // the command line was wrong
// The tool itself could not do the work (its temporary folder unusable, out
// of memory): the files were not judged, so a script must not take it for a
// verdict on them.  It wins over kExitFailed when both happen in one run.
inline constexpr int kExitTrouble = 3;

// Options that every command takes.
struct CommonOptions {
    std::string key_file;     // --key-file: KAL_KEY_FILE for this run
    std::string install_dir;  // --install-dir: KAL_INSTALL_DIR for this run
    bool quiet = false;       // -q: no progress or summary lines
};

// Put the settings of `options` into the environment the library reads and
// route the library's messages to standard error with the "kal: " prefix,
// each followed by the tool's explanation where it has one.
void start_session(const CommonOptions &options);

// Messages the library has reported since the session started.
std::size_t library_messages();

// Print "kal: TEXT" on standard error (ending a progress line first).  A
// lower-case first letter is capitalised: every line of the tool after
// "kal: " starts with a capital letter, as the library's messages do (a
// first word holding '_' is a function's name and stays as it is).
void report(const std::string &text);
// Print "kal: TEXT" as it stands: for a line that begins with a file's name,
// whose case is the user's.
void report_verbatim(const std::string &text);

// A usage error: "kal: TEXT" on standard error and the usage exit status.
int usage_error(const std::string &text);

// Report at most `limit` problems of lines that cannot be cards
// (cores/card_lines.h), then how many more there were (beyond those in
// `problems`, `more` not kept).
void report_problems(const std::vector<LineProblem> &problems, std::size_t limit = 50, std::uint64_t more = 0);

// Report trouble of the tool itself (as report()) and remember it: the run
// then ends with kExitTrouble (main()).
void report_trouble(const std::string &text);
bool had_trouble();

// A batch job run in a worker process (tool_os.h) collects the lines it
// would print on standard error, its own and the library's, so that the
// batch prints them in source order.  capture_output(true) starts
// collecting; take_captured_output() hands over what was collected since
// and empties it.
void capture_output(bool on);
std::string take_captured_output();
// Print lines collected by a worker as they are, ending a progress line
// first (nothing for an empty text).
void print_captured(const std::string &text);
// Remember trouble a worker reported (see report_trouble).
void note_trouble();

// Report why a spool could not be made or filled: trouble when the
// temporary folder failed, else a plain failure (the stream being read).
void report_spool_error(const Spool &spool);

// Report a message of the library that came back in a kal_error rather than
// through its message handler, as the handler reports one (with the tool's
// explanation); safe on several threads at once.
void report_library_message(const std::string &message);

// Flush standard output; false, after "Cannot write standard output: WHY"
// (said once a run), when anything written to it was lost.
bool flush_stdout();

// A progress line on standard error, rewritten in place; end_progress()
// finishes it with a newline.
void show_progress(const std::string &text);
void end_progress();

// Why decode_cards() delivered nothing: the temporary folder failed (the
// tool's trouble) or the library refused the file; already reported.
struct DecodeFailure {
    bool trouble = false;
    std::string why;  // in words for a finding: "the library cannot decode it (...)"
};

// The cards of the scrambled file `path`, all records in file order, each
// as its trimmed view, from the library's card reader (no temporary file).
// Nothing when that failed (reported; `failure` says why).
std::optional<std::vector<std::string>> decode_cards(const std::string &path, DecodeFailure &failure);

// The number of lines of the regular file `path` (a last line without its
// newline counts); nothing for anything else (a pipe, a device) or when it
// cannot be read.
std::optional<std::uint64_t> count_lines(const std::string &path);

// Copy the spool to standard output; false (after a message) when reading
// it or writing standard output fails.
bool copy_to_stdout(const Spool &spool);

}  // namespace kal_tool
