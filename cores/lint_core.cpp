// The model of the import converters behind `kal lint` (see lint_core.h):
// its entry points, its kinds and the end of a run here; the model itself in
// lint_plumbing.h and one file per layout (lint_dav.cpp, lint_lor.cpp,
// lint_zun.cpp), as the import is held.
//
// The converters work in fixed buffers: a line is read over a prefill of
// blanks and ends at its first NUL, rewrites copy constants and fields into
// the buffer, and a card is whatever the buffer holds up to its NUL when it
// is written.  The model therefore reproduces those buffers byte for byte,
// and beside each byte keeps where it came from (its offset in the deck, or
// -1 for a byte the import made), so that every character of a predicted
// card can be traced to its line and column.
//
// Findings are collected while the model runs, and the prediction is aligned
// with the deck as written as it goes (the Aligner): a card that is one whole
// line of the deck with that line's text is an anchor, and between two
// anchors lie the lines and cards the import changed.  Where such a stretch
// comes out as written after all (a contractor block the deck already holds
// where the import puts its own, say), its findings are dropped; a stretch
// that changed but holds no finding gets an "unexplained" one.
#include "cores/lint_core.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "cores/lint_plumbing.h"

namespace kal_lint {

using namespace model;

std::optional<LayoutGuess> guess_layout(std::string_view deck) {
    // The starts of the first six lines, as the deck's lines run.
    std::string_view lines[6];
    std::size_t count = 0, at = 0;
    while (count < 6 && at <= deck.size()) {
        const std::size_t end = deck.find('\n', at);
        lines[count++] = deck.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (end == std::string_view::npos) break;
        at = end + 1;
        if (at == deck.size()) break;
    }
    const auto begins = [&](std::size_t l, std::string_view prefix) {
        if (l > count || lines[l - 1].size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = lines[l - 1][i];
            if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != prefix[i]) return false;
        }
        return true;
    };
    if (begins(1, "ZP1")) return LayoutGuess{Layout::zun, "line 1 begins \"ZP1\""};
    if (begins(2, "T 1") && begins(6, "T 5")) return LayoutGuess{Layout::lor, "lines 2 to 6 hold the title cards T 1 to T 5"};
    if (begins(2, "T 1") && begins(5, "T 4"))
        return LayoutGuess{Layout::dav, "lines 2 to 5 hold the title cards T 1 to T 4 and no T 5 follows"};
    return std::nullopt;
}

const char *severity_name(Severity severity) {
    switch (severity) {
        case Severity::error: return "error";
        case Severity::warning: return "warning";
        case Severity::note: return "note";
    }
    return "";
}

namespace {

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<Severity> severity_from(std::string_view name) {
    for (const Severity s : {Severity::error, Severity::warning, Severity::note})
        if (same_letters(name, severity_name(s))) return s;
    return std::nullopt;
}

// The codes are part of the output that CI jobs and editors match: a code
// stays with its kind for good, and a new kind takes the next free code.
namespace {
constexpr KindInfo kKinds[] = {
    {"L001", kind::control, Severity::error, "a byte below 32 is stored as another character"},
    {"L002", kind::dropped_at_end, Severity::error, "bytes 127..255 at the end of a card vanish from every view of it"},
    {"L003", kind::nul, Severity::error, "a NUL byte ends the card early: the rest of the line is lost"},
    {"L004", kind::split, Severity::error, "a line longer than a card is read as more than one card"},
    {"L005", kind::dropped, Severity::note, "a card the import always leaves out (CD, CS, Q with SD, zun lines 3-6)"},
    {"L006", kind::rewritten, Severity::note, "a card the import always rewrites (header, 121, 01, U01, zun titles)"},
    {"L007", kind::inserted, Severity::note, "a card the import always adds (header, titles, contractor block, areas)"},
    {"L008", kind::reference, Severity::note, "a reference card of M_X.IND the import adds"},
    {"L009", kind::reference_again, Severity::warning, "a reference card of M_X.IND the import adds although the deck holds it"},
    {"L010", kind::part, Severity::note, "cards outside the part imported are left out"},
    {"L011", kind::layout, Severity::error, "the deck is read in a layout its name or its content contradicts"},
    {"L012", kind::unexplained, Severity::error, "the import differs from lint's prediction (a fault of lint)"},
};
}  // namespace

std::span<const KindInfo> kinds() { return kKinds; }

const KindInfo *kind_info(std::string_view name) {
    for (const KindInfo &k : kinds())
        if (same_letters(name, k.code) || same_letters(name, k.kind)) return &k;
    return nullptr;
}

const char *layout_name(Layout layout) {
    switch (layout) {
        case Layout::dav: return "dav";
        case Layout::lor: return "lor";
        case Layout::zun: return "zun";
    }
    return "";
}

const char *part_name(Part part) {
    switch (part) {
        case Part::project: return "project";
        case Part::all: return "all";
        case Part::area: return "area";
    }
    return "";
}

std::string_view trimmed(std::string_view card) {
    std::size_t end = card.size();
    while (end > 0 && !graphic(static_cast<unsigned char>(card[end - 1]))) --end;
    return card.substr(0, end);
}

// ---- the store of findings ---------------------------------------------

namespace {

void put_number(std::string &out, std::uint64_t n) {
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

std::uint64_t get_number(const std::string &in, std::size_t &at) {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(in[at++]);
        n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return n;
    }
}

constexpr std::uint64_t kClampBit = std::uint64_t(1) << 63;

}  // namespace

std::uint32_t FindingStore::record(const Finding &f, int phase, std::size_t seq, bool clamp) {
    const auto id = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back({f.line | (clamp ? kClampBit : 0), static_cast<std::uint32_t>(f.column),
                     (static_cast<std::uint32_t>(phase) << 30) | static_cast<std::uint32_t>(seq & 0x3fffffff)});
    at_.push_back(bytes_.size());
    std::size_t k = 0;
    while (k + 1 < kinds().size() && f.kind != kinds()[k].kind) ++k;
    put_number(bytes_, k);
    put_number(bytes_, f.card);
    const auto [it, added] = message_ids_.try_emplace(f.message, static_cast<std::uint32_t>(messages_.size()));
    if (added) messages_.push_back(&it->first);
    put_number(bytes_, it->second);
    put_number(bytes_, f.becomes ? f.becomes->size() + 1 : 0);
    if (f.becomes) bytes_ += *f.becomes;
    return id;
}

void FindingStore::finish(std::size_t lines) {
    const std::uint64_t last = std::max<std::size_t>(lines, 1);
    for (Key &k : keys_)
        if ((k.line & kClampBit) != 0) k.line = std::min(k.line & ~kClampBit, last);
    std::sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
        const Key &x = keys_[a], &y = keys_[b];
        if (x.line != y.line) return x.line < y.line;
        if (x.column != y.column) return x.column < y.column;
        return x.place < y.place;
    });
}

std::size_t FindingStore::kind_index(std::size_t i) const {
    std::size_t at = at_[order_[i]];
    return static_cast<std::size_t>(get_number(bytes_, at));
}

std::uint32_t FindingStore::message_id(std::size_t i) const {
    std::size_t at = at_[order_[i]];
    get_number(bytes_, at);
    get_number(bytes_, at);
    return static_cast<std::uint32_t>(get_number(bytes_, at));
}

Finding FindingStore::at(std::size_t i) const {
    const std::uint32_t id = order_[i];
    Finding f;
    f.line = static_cast<std::size_t>(keys_[id].line);
    f.column = keys_[id].column;
    std::size_t at = at_[id];
    f.kind = kinds()[static_cast<std::size_t>(get_number(bytes_, at))].kind;
    f.card = static_cast<std::size_t>(get_number(bytes_, at));
    f.message = *messages_[static_cast<std::size_t>(get_number(bytes_, at))];
    const std::uint64_t becomes = get_number(bytes_, at);
    if (becomes != 0) f.becomes = bytes_.substr(at, static_cast<std::size_t>(becomes - 1));
    return f;
}

void FindingStore::keep_if(const std::function<bool(const KindInfo &)> &keep) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < order_.size(); ++i)
        if (keep(kinds()[kind_index(i)])) order_[out++] = order_[i];
    order_.resize(out);
}

Result lint_stream(DeckSource &source, const Input &input, const ImportedCards *imported) {
    Result res;
    res.cards = Cards(false);
    Model model(input, source, res, imported);
    model.run();
    return res;
}

Result lint_deck(const Input &input) {
    Result res;
    MemorySource source(input.deck);
    Model model(input, source, res, nullptr);
    model.run();
    res.findings.reserve(res.stored.size());
    for (std::size_t i = 0; i < res.stored.size(); ++i) res.findings.push_back(res.stored.at(i));
    res.stored = FindingStore();
    return res;
}

std::size_t lint_compare(Result &res, std::size_t count, const std::function<std::string_view(std::size_t)> &card) {
    const std::size_t predicted = res.cards.size();
    Comparer compare;
    for (std::size_t i = 0; i < std::min(predicted, count); ++i)
        compare.card(i, res.cards.text(i), res.cards.line(i), card(i));
    const std::size_t differ = compare.finish(res.lines, predicted, count);
    // The findings so far are in order: the comparison's come after those
    // of the same place.
    std::vector<Entry> entries;
    entries.reserve(res.findings.size() + compare.found.size());
    for (Finding &f : res.findings) {
        Entry e;
        e.seq = entries.size();
        e.f = std::move(f);
        entries.push_back(std::move(e));
    }
    for (Entry &e : compare.found) entries.push_back(std::move(e));
    order_findings(res, entries);
    return differ;
}

}  // namespace kal_lint
