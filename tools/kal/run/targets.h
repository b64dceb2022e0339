// What the converting commands check before they let the library write:
// the layout a file name's extension names and the default target named
// after its source; the rules on the files themselves (a target that is the
// source, an existing file, a file of one kind given as the other) are the
// library's plan (kal/plan.h).  The raw `kal call` uses none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kal/deck.h"
#include "kal/plan.h"

namespace kal_tool {

// The layout an import source's extension names (.dav, .lor, .zun, in any
// ASCII letter case), or "" for any other extension, none, or "-".
std::string import_layout_of(const std::string &source);

// The layout an export target's extension names (.lor, .dav, .tavrel or
// .tav, .zun, .vek), or "".
std::string export_layout_of(const std::string &target);

// The deck API's layout of the name "dav", "lor" or "zun", or nothing for
// any other name.
std::optional<kal_layout> deck_layout(const std::string &name);

// The deck API's scope of an import's first flag ("-std", "-w" or "-p", in
// any ASCII letter case), or nothing for any other flag.
std::optional<kal_scope> deck_scope(const std::string &flag);

// The extension of a card file of a layout, with its dot (tavrel: ".tav").
std::string card_extension(const std::string &layout);

// `source` with its extension replaced by `extension`, in the same directory
// ("deck.zun" -> "deck.enc", "dir/p.enc" -> "dir/p.lor").
std::string target_beside(const std::string &source, const std::string &extension);

// The library's plan of a conversion from `source` to `target` (either ""
// for none; kal/plan.h) into `plan`; false after reporting the library's
// error (out of memory).
bool plan_of(const std::string &source, const std::string &target, kal_direction direction, int flags,
             kal_plan &plan);

// True when `path` is a regular file that holds a scrambled project file,
// as the library's plan of an import finds it.
bool is_scrambled_file(const std::string &path);

// "kal: MESSAGE" and, on the next line, the reason of a library error.
void report_library_error(const kal_error &error);

// A text file the tool writes (unpacked cards, a conflict file): the
// library's text writer (kal/plan.h), with each LF as the system's line end.
// Put in place only by commit(); without it the target stays as it was.
class TextTarget {
public:
    // `flags`: KAL_TEXT_NEW for a file that must not exist yet.
    explicit TextTarget(const std::string &path, int flags = 0);
    ~TextTarget();
    TextTarget(const TextTarget &) = delete;
    TextTarget &operator=(const TextTarget &) = delete;
    bool ok() const { return writer_ != nullptr; }
    // Why the last step failed.
    const kal_error &error() const { return error_; }
    bool write(const char *data, std::size_t n);
    // Put the file in place; false with error() set when that failed.
    bool commit();

private:
    kal_error error_{};  // before writer_: its creation fills it
    kal_text_writer *writer_ = nullptr;
};

// The first `n` bytes of the file `path` (fewer when it is shorter; empty
// when it cannot be read).
std::string read_head(const std::string &path, std::size_t n);

// Whole records in a scrambled file of `size` bytes.
std::uint64_t record_count(std::uint64_t size);

}  // namespace kal_tool
