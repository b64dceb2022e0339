// Close matches for mistyped names (see suggest.h).
#include "cli/suggest.h"

#include <algorithm>
#include <cstddef>

namespace kal_tool {

namespace {

// The word without its leading dashes, in lower case.
std::string bare(const std::string &word) {
    std::string out = word.substr(std::min(word.find_first_not_of('-'), word.size()));
    for (char &c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Edit distance in which swapping two neighbouring letters counts as one
// edit, as a typing slip does ("exprot" is one edit from "export").
std::size_t edit_distance(const std::string &a, const std::string &b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

std::vector<std::string> close_matches(const std::string &word, const std::vector<std::string> &names) {
    const std::string typed = bare(word);
    if (typed.empty()) return {};
    const std::size_t limit = std::min<std::size_t>(2, typed.size() / 2);
    constexpr std::size_t kFar = static_cast<std::size_t>(-1);
    std::vector<std::size_t> scores;
    std::size_t best = kFar;
    for (const std::string &name : names) {
        const std::string known = bare(name);
        std::size_t score = edit_distance(typed, known);
        if (score > limit) score = kFar;
        // A beginning of the name is as good as one slip.
        if (typed.size() >= 2 && known.compare(0, typed.size(), typed) == 0) score = std::min<std::size_t>(score, 1);
        scores.push_back(score);
        best = std::min(best, score);
    }
    std::vector<std::string> matches;
    if (best == kFar) return matches;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (scores[i] == best && std::find(matches.begin(), matches.end(), names[i]) == matches.end()) {
            matches.push_back(names[i]);
        }
    }
    return matches;
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &names) {
    const std::vector<std::string> matches = close_matches(word, names);
    if (matches.empty()) return "";
    std::string text = " (did you mean ";
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (i != 0) text += i + 1 == matches.size() ? " or " : ", ";
        text += "'" + matches[i] + "'";
    }
    return text + "?)";
}

}  // namespace kal_tool
