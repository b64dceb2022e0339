// The session of a tool run: the settings every command takes, handed to the
// library through its environment; the message handler that prefixes the
// library's messages (and adds the tool's explanation, explain.h); the
// decoded cards of a scrambled file; and what a command does with spools
// and standard output.  The tool's own messages are messages.h, its exit
// statuses exit_status.h; a command's file gets all three from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kal/deck.h"
#include "os/tool_os.h"
#include "run/exit_status.h"
#include "run/messages.h"

namespace kal_tool {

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

// Report why a spool could not be made or filled: trouble when the
// temporary folder failed, else a plain failure (the stream being read).
void report_spool_error(const Spool &spool);

// Why decode_cards() delivered nothing, already reported: the library
// refused the file.  `trouble` would be the tool's own failure, which the
// card reader does not have (no temporary folder takes part).
struct DecodeFailure {
    bool trouble = false;
    std::string why;  // in words for a finding: "the library cannot decode it (...)"
};

// Give `each` the cards of the scrambled file `path` as the library's card
// reader decodes them (no temporary file, no card held): all records in
// file order, each as its trimmed view.  False when the reader failed
// (reported; `failure` says why), perhaps after some cards were given.
bool for_each_card(const std::string &path, DecodeFailure &failure,
                   const std::function<void(std::string_view)> &each);

// The number of lines of the regular file `path` (a last line without its
// newline counts); nothing for anything else (a pipe, a device) or when it
// cannot be read.
std::optional<std::uint64_t> count_lines(const std::string &path);

// Copy the spool to standard output; false (after a message) when reading
// it or writing standard output fails.
bool copy_to_stdout(const Spool &spool);

}  // namespace kal_tool
