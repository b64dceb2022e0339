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

// The library's last message and the tool's reason for it ("MESSAGE: WHY",
// or the message alone), "" before the first one.
std::string last_library_message();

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

// The lor export of the whole scrambled file `path` into `spool`, with what
// the library says held back until it is known why a failure happened: a
// failure to write the spool is the temporary folder's (full, say), and
// `folder_failure` then says so, naming the folder, for the caller to report
// as the tool's trouble (the library's message, which names the spool's
// descriptor, is not shown); any other failure's messages are passed on as
// they came.  The result of kal_exp.
int export_into_spool(const std::string &path, const Spool &spool, std::string &folder_failure);

// The cards of the scrambled file `path`, all records in file order, decoded
// by the library's lor export of the whole file into an unnamed spool.
// Nothing when that failed (reported; `failure` says why).
std::optional<std::vector<std::string>> decode_cards(const std::string &path, DecodeFailure &failure);

// The number of lines of the regular file `path` (a last line without its
// newline counts); nothing for anything else (a pipe, a device) or when it
// cannot be read.
std::optional<std::uint64_t> count_lines(const std::string &path);

// Copy the spool to standard output; false (after a message) when reading
// it or writing standard output fails.
bool copy_to_stdout(const Spool &spool);

// A whole file's bytes split into lines without their newline.
std::optional<std::vector<std::string>> read_lines(const std::string &path);

}  // namespace kal_tool
