// Text helpers that every face of the cards shares, written once: ASCII
// letter case, counted nouns, numbers with thousands separators, lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kal_tool {

// `text` with the ASCII letters A-Z lowered and every other byte as it is:
// option values, layout names and extensions are taken in any letter case,
// as the library takes its flags.
std::string ascii_lower(std::string text);

// "1 record", "38 records"; "1 match", "2 matches" with a plural given.
std::string count_of(std::uint64_t n, const char *what, const char *plural = nullptr);

// 40320 -> "40,320".
std::string with_commas(unsigned long long value);

// The lines of `text` without their line ends: a CR directly before an LF
// is part of the line end; a last line without a line end counts, and no
// line follows a final line end.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace kal_tool
