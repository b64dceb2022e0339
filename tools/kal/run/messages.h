// The tool's own messages on standard error, in one style: "kal: TEXT"
// with a capital letter, usage errors, the tool's own trouble (exit status
// 3), the lines a batch's worker collects, progress lines, and standard
// output flushed and checked.  Implemented with the session (session.cpp),
// whose message handler routes the library's messages the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cores/card_lines.h"
#include "kal/deck.h"
#include "run/exit_status.h"

namespace kal_tool {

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

// Report an error of the library that came back in a kal_error rather than
// through its error handler, as the handler reports one (with its reason);
// safe on several threads at once.
void report_library_message(const kal_error &error);

// Flush standard output; false, after "Cannot write standard output: WHY"
// (said once a run), when anything written to it was lost.
bool flush_stdout();

// A progress line on standard error, rewritten in place; end_progress()
// finishes it with a newline.
void show_progress(const std::string &text);
void end_progress();

}  // namespace kal_tool
