// What info and verify report of a scrambled project file: its head read
// byte by byte (file_head.h), then its cards as the library's lor export of
// the whole file gives them, so a card looks here exactly as every export
// sees it; in text for a user and as the members of a JSON object.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cores/file_head.h"
#include "run/session.h"

namespace kal_tool {

// The cards of `path` one at a time (for_each_card), with the library's
// messages meanwhile about `path`.
bool for_each_card_of(const std::string &path, DecodeFailure &failure,
                      const std::function<void(std::string_view)> &each);

// A file that info, verify and dump read more than once (its head, then
// its cards): the file itself, or for a pipe, which gives its bytes only
// once (a named pipe, or the /dev/fd/N a shell gives for a command's
// output), a copy of it in a spool that stands in for it.
struct ReadAgain {
    std::string path;              // what to read: the file, or the spool
    std::unique_ptr<Spool> spool;  // the copy of a pipe
};

// Fill `out` for the file `name`; false when the copy of a pipe failed,
// with `error` saying why.
bool read_again(const std::string &name, ReadAgain &out, std::string &error);

// Why the library refuses to decode a file with this head (it has no
// whole key block or permutation), or "" when it does not.
std::string undecodable(const FileHead &head);

// What info and verify learn of one file.
struct FileInfo {
    std::string file;
    ReadAgain source;  // where its bytes were read
    std::string error;  // the file could not be read at all
    FileHead head;
    bool decoded = false;      // the library delivered the cards
    bool asked_library = false;  // the cards were asked of the library (the head allowed it)
    bool trouble = false;      // not decoded: the tool's temporary folder failed
    std::string decode_error;  // why the cards were not decoded ("" when they were)
    std::size_t project_cards = 0, area_cards = 0;
    std::map<std::string, std::size_t> kinds;  // card kind -> count
    std::vector<std::string> card_findings;    // what the decoded cards show (DecodedTally)
};

FileInfo inspect(const std::string &path);

// The findings of verify: the head's faults, then what the cards show or
// why the library would not decode them.  A file the tool could not check
// for its own trouble has no finding for it.
std::vector<std::string> verify_findings(const FileInfo &info);

// The text form of info on standard output.
void print_info(const FileInfo &info);

// A JSON array of strings.
std::string json_list(const std::vector<std::string> &items);

// The members of the JSON object of one file, without the braces; verify
// adds its own after them.
std::string json_fields(const FileInfo &info);

// The items joined with `separator` between them.
std::string join(const std::vector<std::string> &items, const char *separator);

}  // namespace kal_tool
