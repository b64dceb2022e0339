// The deck rules of card_rules.h.
#include "cores/card_rules.h"

namespace kal_tool {

namespace {

// "T 1" to "T 5": the title card of place 2 to 6.
bool title_card(std::string_view card, unsigned number) {
    return card.size() >= 3 && card[0] == 'T' && card[1] == ' ' && card[2] == static_cast<char>('0' + number) &&
           (card.size() == 3 || card[3] < '0' || card[3] > '9');
}

bool any_title_card(std::string_view card) {
    for (unsigned n = 1; n <= 9; ++n)
        if (title_card(card, n)) return true;
    return false;
}

}  // namespace

unsigned opening_in_place(const std::vector<std::string_view> &cards) {
    unsigned in_place = 0;
    for (unsigned i = 0; i < kOpeningPlaces && i < cards.size(); ++i) {
        const bool ok = i == 0 ? !cards[0].empty() && !any_title_card(cards[0]) : title_card(cards[i], i);
        if (ok) in_place |= 1u << i;
    }
    return in_place;
}

std::string opening_problem(const std::vector<std::string_view> &cards, unsigned place) {
    const std::string at = "card " + std::to_string(place);
    if (place == 1) {
        return at + " is no project header card" +
               (cards.empty() ? std::string(" (there is no card)") : ": the exports skip card 1 as the header card");
    }
    const std::string title = "\"T " + std::to_string(place - 1) + "\"";
    return at + (place > cards.size() ? " is missing" : " is no " + title + " title card") + ": the exports read " +
           at + " as the " + title + " title card";
}

std::string misplaced_title(const std::vector<std::string_view> &cards) {
    // The opening and the card after it: a title card pushed one place down.
    for (std::size_t i = 0; i <= kOpeningPlaces && i < cards.size(); ++i) {
        for (unsigned n = 1; n <= 5; ++n) {
            if (!title_card(cards[i], n) || i == n) continue;
            const std::string title = "\"T " + std::to_string(n) + "\"";
            return "card " + std::to_string(i + 1) + " is the " + title + " title card, which the exports read as card " +
                   std::to_string(n + 1);
        }
    }
    return "";
}

bool conflict_marker(std::string_view line) {
    if (line.size() < 7) return false;
    const char c = line[0];
    if (c != '<' && c != '|' && c != '=' && c != '>') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (line[i] != c) return false;
    return line.size() == 7 || line[7] == ' ';
}

}  // namespace kal_tool
