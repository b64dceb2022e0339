// The inspecting commands: dump, info and verify.  They read the file head
// themselves (file_head.h) and take the cards from the library's lor export
// of the whole file, so a card looks here exactly as every export sees it.
// dump of a card file, and its column ruler, are in dump_cards.h.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

#include "commands/commands.h"
#include "commands/dump_cards.h"
#include "run/card_source.h"
#include "run/key_check.h"
#include "run/explain.h"
#include "run/file_head.h"
#include "run/targets.h"
#include "cores/json_text.h"

namespace kal_tool {

namespace {

// The items joined with `separator` between them.
std::string join(const std::vector<std::string> &items, const char *separator) {
    std::string out;
    for (const std::string &item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// A card's kind: its first character upper-cased (ASCII only); "" for an
// empty card.
std::string card_kind(const std::string &card) {
    if (card.empty()) return "";
    char c = card[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string(1, c);
}

// How a kind is shown in the text form of info.
std::string kind_label(const std::string &kind) {
    if (kind.empty()) return "(empty)";
    if (kind == " ") return "(blank)";
    return kind;
}


// Parse "A-B", "A-", "-B" or "N" (record numbers from 1) into [first, last].
bool parse_range(const std::string &text, std::size_t &first, std::size_t &last) {
    const auto number = [](const std::string &s, std::size_t &value) {
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        value = std::stoull(s);
        return value >= 1;
    };
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return number(text, first) && ((last = first), true);
    const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    if (a.empty() && b.empty()) return false;
    first = 1;
    last = SIZE_MAX;
    if (!a.empty() && !number(a, first)) return false;
    if (!b.empty() && !number(b, last)) return false;
    return first <= last;
}

// The library's messages while the cards of `path` are decoded are about
// `path` (the private card file beside it stays unnamed).
std::optional<std::vector<std::string>> decode_cards_of(const std::string &path, DecodeFailure &failure) {
    CallContext &call = call_context();
    call.source = path;
    call.target.clear();
    return decode_cards(path, failure);
}


// What info and verify learn of one file.
struct FileInfo {
    std::string file;
    std::string error;  // the file could not be read at all
    FileHead head;
    bool decoded = false;      // the library delivered the cards
    bool asked_library = false;  // the cards were asked of the library (the head allowed it)
    bool trouble = false;      // not decoded: the tool's temporary folder failed
    std::string decode_error;  // why the cards were not decoded ("" when they were)
    std::size_t project_cards = 0, area_cards = 0;
    std::map<std::string, std::size_t> kinds;  // card kind -> count
    std::vector<std::string> card_findings;    // what the decoded cards show (decoded_findings)
};

FileInfo inspect(const std::string &path) {
    FileInfo info;
    info.file = path;
    auto head = read_file_head(path, info.error);
    if (!head) return info;
    info.head = *head;
    // The library refuses a file without a whole key block or permutation;
    // there is nothing to decode then.
    if (!info.head.complete_head) {
        info.decode_error = "not a scrambled project file (" + with_commas(info.head.size) +
                            " bytes; one has at least " + with_commas(KAL_FIRST_RECORD_AT) + ")";
        return info;
    }
    if (!info.head.permutation_valid) {
        info.decode_error = "the key block holds no valid permutation";
        return info;
    }
    info.asked_library = true;
    DecodeFailure failure;
    const auto cards = decode_cards_of(path, failure);
    if (!cards) {
        info.trouble = failure.trouble;
        info.decode_error = failure.why;
        return info;
    }
    info.decoded = true;
    bool area = false;
    for (const std::string &card : *cards) {
        const std::string kind = card_kind(card);
        area = area || kind == "U";
        ++(area ? info.area_cards : info.project_cards);
        ++info.kinds[kind];
    }
    info.card_findings = decoded_findings(info.head, *cards);
    return info;
}

// The findings of verify: the head's faults, then what the cards show or
// why the library would not decode them.  A file the tool could not check
// for its own trouble has no finding for it.
std::vector<std::string> verify_findings(const FileInfo &info) {
    std::vector<std::string> findings;
    if (!info.error.empty()) {
        findings.push_back(info.error);
        return findings;
    }
    for (const Fault &fault : info.head.faults) findings.push_back(fault.what);
    if (info.asked_library && !info.decoded && !info.trouble) findings.push_back(info.decode_error);
    for (const std::string &finding : info.card_findings) findings.push_back(finding);
    return findings;
}

void print_text(const FileInfo &info) {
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
    std::printf("  created:       %s\n", h.created ? format_utc(*h.created, false).c_str() : "unreadable");
    std::printf("  key block:     %s\n", h.complete_head && h.key_block_printable ? "valid" : "invalid");
    std::vector<std::string> slots;
    for (const int v : h.permutation) slots.push_back(std::to_string(v));
    const std::string perm = join(slots, " ");
    std::printf("  permutation:   %s%s%s%s\n", h.permutation_valid ? "valid" : "invalid", perm.empty() ? "" : " (",
                perm.c_str(), perm.empty() ? "" : ")");
}

// A JSON array of strings.
std::string json_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + json_string(items[i]);
    return out + "]";
}

// The members of the JSON object of one file, without the braces; verify
// adds its own after them.
std::string json_fields(const FileInfo &info) {
    const FileHead &h = info.head;
    std::string out = "\"file\": " + json_string(info.file);
    if (!info.error.empty()) return out + ", \"error\": " + json_string(info.error);
    const auto num = [](std::uint64_t v) { return std::to_string(v); };
    out += ", \"size\": " + num(h.size) + ", \"records\": " + num(h.records);
    out += ", \"tail_ignored\": " + std::string(h.tail != 0 ? "true" : "false");
    out += ", \"tail_bytes\": " + num(h.tail);
    out += ", \"decoded\": " + std::string(info.decoded ? "true" : "false");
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

}  // namespace

int cmd_dump(const DumpOptions &options) {
    std::size_t first = 1, last = SIZE_MAX;
    if (!options.records.empty() && !parse_range(options.records, first, last)) {
        return usage_error("Option --records takes A-B, A-, -B or N with record numbers from 1, not '" +
                           options.records + "'");
    }
    // An empty file holds no card of either kind: saying nothing and
    // succeeding would pass it off as a file without cards.
    if (options.file != "-") {
        const OsFileInfo info = os_file_info(options.file);
        if (info.exists && info.regular && info.size == 0) {
            report("Cannot decode the cards of '" + options.file + "': not a scrambled project file (0 bytes; one has at least " +
                   with_commas(KAL_FIRST_RECORD_AT) + ")");
            return kExitFailed;
        }
        // Nor does a file of bytes that are no text: no key block, and a NUL
        // in its first bytes (random bytes, a program), which no card file
        // holds.
        if (info.exists && info.regular) {
            const std::string head = read_head(options.file, KAL_FIRST_RECORD_AT);
            const std::size_t nul = head.find('\0');
            if (!has_key_block(head) && nul != std::string::npos) {
                report("Cannot read '" + options.file + "': it is neither a scrambled project file (no valid key block) "
                       "nor a card file (a NUL byte at offset " + with_commas(nul) + ")");
                return kExitFailed;
            }
        }
    }
    if (dump_through_loader(options)) return dump_loaded(options, first, last);
    // The head is read first: the warnings name what `kal verify` would.
    std::string error;
    const auto head = read_file_head(options.file, error);
    DecodeFailure failure;
    const auto cards = decode_cards_of(options.file, failure);
    if (!cards) return kExitFailed;
    if (options.ruler) {
        std::size_t longest = 0;
        for (std::size_t n = first; n <= cards->size() && n <= last; ++n) {
            longest = (*cards)[n - 1].size() > longest ? (*cards)[n - 1].size() : longest;
        }
        print_ruler(ruler_width(longest), options.number);
    }
    for (std::size_t n = first; n <= cards->size() && n <= last; ++n) {
        const std::string &card = (*cards)[n - 1];
        if (options.number) std::printf("%6zu  ", n);
        std::fwrite(card.data(), 1, card.size(), stdout);
        std::fputc('\n', stdout);
    }
    if (!flush_stdout()) return kExitFailed;
    if (head) {
        std::vector<std::string> findings;
        for (const Fault &fault : head->faults) findings.push_back(fault.what);
        for (std::string &finding : decoded_findings(*head, *cards)) findings.push_back(std::move(finding));
        warn_damage(options.file, findings);
    }
    return kExitOk;
}

int cmd_info(const std::vector<std::string> &files, bool json) {
    int status = kExitOk;
    if (json) std::printf("[\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileInfo info = inspect(files[i]);
        if (info.decoded) warn_wrong_key(files[i]);
        if (!info.error.empty()) {
            report(info.error);
            status = kExitFailed;
        } else if (!info.decoded) {
            status = kExitFailed;
            // A refused decoding has had its library message, a failed
            // temporary file its own; a file not handed to the library gets
            // the reason here.
            if (!info.asked_library) report("Cannot decode the cards of '" + info.file + "': " + info.decode_error);
        }
        if (json) {
            std::printf("  {%s}%s\n", json_fields(info).c_str(), i + 1 == files.size() ? "" : ",");
        } else if (info.error.empty()) {
            print_text(info);
        }
    }
    if (json) std::printf("]\n");
    if (!flush_stdout()) return kExitFailed;
    return status;
}

int cmd_verify(const std::vector<std::string> &files, bool json, const CommonOptions &common) {
    std::size_t failed = 0, unchecked = 0;
    if (json) std::printf("[\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileInfo info = inspect(files[i]);
        const std::vector<std::string> findings = verify_findings(info);
        // Found faults fail a file whatever else happened; without any, a
        // file whose cards the tool could not get is not checked.
        const bool bad = !findings.empty(), not_checked = !bad && info.trouble;
        if (bad) ++failed;
        if (not_checked) ++unchecked;
        if (json) {
            std::printf("  {%s, \"ok\": %s, \"problems\": %s}%s\n", json_fields(info).c_str(),
                        bad ? "false" : not_checked ? "null" : "true", json_list(findings).c_str(),
                        i + 1 == files.size() ? "" : ",");
        } else if (bad) {
            std::printf("%s: FAILED: %s\n", info.file.c_str(), join(findings, "; ").c_str());
        } else if (not_checked) {
            std::printf("%s: not checked (the temporary folder is unusable)\n", info.file.c_str());
        } else {
            std::printf("%s: ok, %llu records\n", info.file.c_str(), static_cast<unsigned long long>(info.head.records));
        }
    }
    if (json) std::printf("]\n");
    if (!flush_stdout()) return kExitFailed;
    if (!common.quiet && files.size() > 1) {
        std::string summary = std::to_string(files.size() - failed - unchecked) + " of " +
                              std::to_string(files.size()) + " files passed";
        if (unchecked != 0) summary += ", " + std::to_string(unchecked) + " not checked";
        report(summary);
    }
    return failed == 0 && unchecked == 0 ? kExitOk : kExitFailed;
}

}  // namespace kal_tool
