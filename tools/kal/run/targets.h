// What the converting commands check before they let the library write:
// the layout a file name's extension names and the default target named
// after its source; the rules on the files themselves (a target that is the
// source, an existing file, a file of one kind given as the other) are the
// library's plan (kal/plan.h).  The raw `kal call` uses none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kal/plan.h"

namespace kal_tool {

// The layout an import source's extension names (.dav, .lor, .zun, in any
// ASCII letter case), or "" for any other extension, none, or "-".
std::string import_layout_of(const std::string &source);

// The layout an export target's extension names (.lor, .dav, .tavrel or
// .tav, .zun, .vek), or "".
std::string export_layout_of(const std::string &target);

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

// The first `n` bytes of the file `path` (fewer when it is shorter; empty
// when it cannot be read).
std::string read_head(const std::string &path, std::size_t n);

// Whole records in a scrambled file of `size` bytes.
std::uint64_t record_count(std::uint64_t size);

}  // namespace kal_tool
