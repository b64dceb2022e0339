// "Did you mean ...?" for a mistyped command, option or value: the known
// names closest to what was typed.
#pragma once

#include <string>
#include <vector>

namespace kal_tool {

// The names of `names` that `word` is probably a typing error for: those at
// the smallest edit distance (letters swapped, added, dropped or changed,
// ignoring letter case and leading dashes) of at most 2, and at most half
// the length of the word; or those the word begins (at least two letters).
// In the order of `names`; empty when nothing is close.
std::vector<std::string> close_matches(const std::string &word, const std::vector<std::string> &names);

// " (did you mean 'x'?)", " (did you mean 'x' or 'y'?)", or "" when nothing
// is close.
std::string did_you_mean(const std::string &word, const std::vector<std::string> &names);

}  // namespace kal_tool
