// What info and verify report of a scrambled project file (see file_report.h).
#include "run/file_report.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "cores/json_text.h"
#include "cores/text.h"
#include "run/explain.h"

namespace kal_tool {

// Gathers what can be learned of one file into a FileInfo and then renders it, so reading and
// presentation stay apart. inspect() does the reading in stages, copying a pipe first, then the
// head, then the cards, and stops at the first stage that fails, with the flags and texts in
// FileInfo recording how far it got. verify_findings(), print_info() and json_fields() take that
// result without touching the file again, so they must look at those flags before they trust the
// card counts.
std::string join(const std::vector<std::string> &items, const char *separator) {
    std::string out;
    for (const std::string &item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

namespace {

// A card's kind: its first character upper-cased (ASCII only), or
// kNoKind for an empty card.
constexpr int kNoKind = 256;
// The cast to unsigned char keeps bytes from 128 up as 128 to 255 instead of negative values, so
// the result is in 0 to 256 and can index an array. For example 'u' is 117, and 117 - 97 + 65
// gives 85, which is 'U'.
int card_kind(std::string_view card) {
    if (card.empty()) return kNoKind;
    const auto c = static_cast<unsigned char>(card[0]);
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// How a kind is shown in the text form of info.
std::string kind_label(const std::string &kind) {
    if (kind.empty()) return "(empty)";
    if (kind == " ") return "(blank)";
    return kind;
}

}  // namespace

bool for_each_card_of(const std::string &path, DecodeFailure &failure,
                      const std::function<void(std::string_view)> &each) {
    CallContext &call = call_context();
    call.source = path;
    // The call context is shared by the whole run, so a target left by an earlier call would
    // otherwise turn up in the explanation of a message about this file.
    call.target.clear();
    return for_each_card(path, failure, each);
}


// The size is tested first, so a file too short for its head is described by its length and not by
// its permutation.
std::string undecodable(const FileHead &head) {
    if (!head.complete_head) {
        return "not a scrambled project file (" + with_commas(head.size) + " bytes; one has at least " +
               with_commas(KAL_FIRST_RECORD_AT) + ")";
    }
    if (!head.permutation_valid) return "the key block holds no valid permutation";
    return "";
}

bool read_again(const std::string &name, ReadAgain &out, std::string &error) {
    out.path = name;
    std::error_code ec;
    // The error code overload does not throw: a name that cannot be examined counts as no pipe,
    // and its trouble surfaces when the head is read.
    if (!std::filesystem::is_fifo(name, ec)) return true;
    out.spool = std::make_unique<Spool>();
    if (!out.spool->ok() || !out.spool->fill_from_file(name)) {
        error = out.spool->error();
        return false;
    }
    // The path now points at the copy, which `out.spool` owns, so `out` has to live as long as the
    // path is read.
    out.path = out.spool->path();
    return true;
}

// Each early return leaves the later fields at their defaults. `error` means there is no usable
// head, while `decode_error` means the head is valid to show but the cards are not.
FileInfo inspect(const std::string &path) {
    FileInfo info;
    info.file = path;
    if (!read_again(path, info.source, info.error)) return info;
    auto head = read_file_head(info.source.path, info.error);
    if (!head) return info;
    info.head = *head;
    info.decode_error = undecodable(info.head);
    if (!info.decode_error.empty()) return info;
    // Set just before the call, so verify_findings() can tell a failed decoding from one the head
    // ruled out.
    info.asked_library = true;
    DecodeFailure failure;
    // Counted as they come; a file the library stops reading part way
    // shows none of them.
    std::size_t project_cards = 0, area_cards = 0;
    // One slot for each byte value and a last one, index 256, for empty cards.
    std::array<std::size_t, kNoKind + 1> kinds{};
    DecodedTally tally;
    bool area = false;
    const bool read = for_each_card_of(info.source.path, failure, [&](std::string_view card) {
        const int kind = card_kind(card);
        // Once set, the flag stays set, so the first card of kind 'U' and every card after it
        // count as area cards. Kinds C, K, U, X, K give 2 project cards and 3 area cards.
        area = area || kind == 'U';
        ++(area ? area_cards : project_cards);
        ++kinds[static_cast<std::size_t>(kind)];
        tally.add(card);
    });
    if (!read) {
        info.trouble = failure.trouble;
        info.decode_error = failure.why;
        return info;
    }
    info.decoded = true;
    info.project_cards = project_cards;
    info.area_cards = area_cards;
    for (int kind = 0; kind <= kNoKind; ++kind) {
        const std::size_t count = kinds[static_cast<std::size_t>(kind)];
        // Only kinds that occur enter the map. Empty cards get the empty string as key, which
        // cannot clash with a kind, as those are one character long.
        if (count != 0) info.kinds[kind == kNoKind ? std::string() : std::string(1, static_cast<char>(kind))] = count;
    }
    // The tally is compared with the head only here, after every card has been added.
    info.card_findings = tally.findings(info.head);
    return info;
}

// Findings keep a fixed order: head faults, then the decoding failure, then what the cards show. A
// file that could not be read yields its error alone, as its head was never filled.
std::vector<std::string> verify_findings(const FileInfo &info) {
    std::vector<std::string> findings;
    if (!info.error.empty()) {
        findings.push_back(info.error);
        return findings;
    }
    for (const Fault &fault : info.head.faults) findings.push_back(fault.what);
    // A reason that came from undecodable() is left out here, because the library was not asked in
    // that case.
    if (info.asked_library && !info.decoded && !info.trouble) findings.push_back(info.decode_error);
    for (const std::string &finding : info.card_findings) findings.push_back(finding);
    return findings;
}

void print_info(const FileInfo &info) {
    const FileHead &h = info.head;
    std::printf("%s:\n", info.file.c_str());
    std::printf("  size:          %llu bytes\n", static_cast<unsigned long long>(h.size));
    std::printf("  records:       %llu\n", static_cast<unsigned long long>(h.records));
    if (h.tail != 0) {
        std::printf("  tail:          %llu bytes ignored\n", static_cast<unsigned long long>(h.tail));
    } else {
        std::printf("  tail:          none\n");
    }
    if (info.decoded) {
        std::printf("  project part:  %zu cards\n", info.project_cards);
        std::printf("  area part:     %zu cards\n", info.area_cards);
        std::vector<std::string> items;
        for (const auto &[kind, count] : info.kinds) items.push_back(kind_label(kind) + " " + std::to_string(count));
        const std::string kinds = join(items, ", ");
        std::printf("  card kinds:    %s\n", kinds.empty() ? "none" : kinds.c_str());
    } else if (info.trouble) {
        std::printf("  cards:         not decoded (the temporary folder is unusable)\n");
    } else {
        std::printf("  cards:         not decodable\n");
    }
    // The string from format_utc() is a temporary that lasts until the whole printf call ends, so
    // its c_str() may be passed directly.
    std::printf("  created:       %s\n", h.created ? format_utc(*h.created, false).c_str() : "unreadable");
    std::printf("  key block:     %s\n", h.complete_head && h.key_block_printable ? "valid" : "invalid");
    std::vector<std::string> slots;
    for (const int v : h.permutation) slots.push_back(std::to_string(v));
    const std::string perm = join(slots, " ");
    // The brackets are dropped along with the numbers when the head holds no permutation values;
    // an invalid permutation that has values is still printed.
    std::printf("  permutation:   %s%s%s%s\n", h.permutation_valid ? "valid" : "invalid", perm.empty() ? "" : " (",
                perm.c_str(), perm.empty() ? "" : ")");
}

std::string json_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + json_string(items[i]);
    return out + "]";
}

// An unreadable file gets only the `file` and `error` members. Otherwise the same members are
// written whatever the outcome, with null for what is unknown.
std::string json_fields(const FileInfo &info) {
    const FileHead &h = info.head;
    std::string out = "\"file\": " + json_string(info.file);
    if (!info.error.empty()) return out + ", \"error\": " + json_string(info.error);
    const auto num = [](std::uint64_t v) { return std::to_string(v); };
    out += ", \"size\": " + num(h.size) + ", \"records\": " + num(h.records);
    out += ", \"tail_ignored\": " + std::string(h.tail != 0 ? "true" : "false");
    out += ", \"tail_bytes\": " + num(h.tail);
    out += ", \"decoded\": " + std::string(info.decoded ? "true" : "false");
    // Null stands for success, so a reader can test this member without comparing texts.
    out += ", \"decode_error\": " + (info.decoded ? std::string("null") : json_string(info.decode_error));
    if (info.decoded) {
        out += ", \"project_cards\": " + num(info.project_cards);
        out += ", \"area_cards\": " + num(info.area_cards);
        out += ", \"kinds\": {";
        bool first = true;
        for (const auto &[kind, count] : info.kinds) {
            if (!first) out += ", ";
            out += json_string(kind) + ": " + num(count);
            first = false;
        }
        out += "}";
    } else {
        // Null and not 0, because a decoded file without cards has counts of 0 and an empty
        // `kinds` object.
        out += ", \"project_cards\": null, \"area_cards\": null, \"kinds\": null";
    }
    if (h.created) {
        out += ", \"created\": " + json_string(format_utc(*h.created, true));
        out += ", \"created_seconds\": " + std::to_string(*h.created);
    } else {
        out += ", \"created\": null, \"created_seconds\": null";
    }
    out += ", \"key_block_valid\": " + std::string(h.complete_head && h.key_block_printable ? "true" : "false");
    out += ", \"permutation_valid\": " + std::string(h.permutation_valid ? "true" : "false");
    out += ", \"permutation\": [";
    for (std::size_t i = 0; i < h.permutation.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(h.permutation[i]);
    }
    return out + "]";
}

}  // namespace kal_tool
