// What the converting commands check before they let the library write:
// the layout a file name's extension names, the default target named after
// its source, a target that is the source itself or an existing file, and a
// source that is a scrambled project file where a card file belongs.  The
// raw `kal call` uses none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// True when `target` names an existing regular file (or a link to one): what
// only --force replaces.  Devices, pipes, absent files and the names of the
// process's own descriptors (/dev/stdout, /proc/self/fd/N) are not.
bool is_existing_file(const std::string &target);

// True when the two paths name one file: the same device and inode, or, when
// either cannot be looked at, the same path once links are resolved.
bool same_file(const std::string &a, const std::string &b);

// True when `head`, the first bytes of a file (up to 40,320 of them), looks
// like a scrambled project file: no line end at all and the ten permutation
// slots of the key block holding 0..9 once each.  A card file has line ends
// long before the key block.
bool looks_scrambled(const std::string &head);

// The first `n` bytes of the file `path` (fewer when it is shorter; empty
// when it cannot be read).
std::string read_head(const std::string &path, std::size_t n);

// Whole records in a scrambled file of `size` bytes.
std::uint64_t record_count(std::uint64_t size);

}  // namespace kal_tool
