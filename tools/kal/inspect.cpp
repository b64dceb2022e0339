// The inspecting commands: dump, info and verify.  They read the file head
// themselves (file_head.h) and take the cards from the library's lor export
// of the whole file, so a card looks here exactly as every export sees it.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

#include "commands.h"
#include "explain.h"
#include "file_head.h"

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

// A JSON string literal.  Bytes of 128 and up stand for themselves in the
// file names a user typed; in card kinds they are shown as code points.
std::string json_string(const std::string &text, bool bytes_as_code_points) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 32 || c == 127 || (c >= 128 && bytes_as_code_points)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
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
std::optional<std::vector<std::string>> decode_cards_of(const std::string &path) {
    CallContext &call = call_context();
    call.source = path;
    call.target.clear();
    return decode_cards(path);
}

// What the decoded cards of a file show beyond its head: records the
// library did not deliver, and records that decode to control characters
// (a wrong key text or a damaged record).
std::vector<std::string> decoded_findings(const FileHead &head, const std::vector<std::string> &cards) {
    std::vector<std::string> findings;
    if (cards.size() != head.records) {
        findings.push_back("the library decoded " + std::to_string(cards.size()) + " of " +
                           std::to_string(head.records) + " records");
    }
    std::size_t bad = 0, first = 0;
    for (std::size_t n = 0; n < cards.size(); ++n) {
        bool control = false;
        for (const char ch : cards[n]) {
            const auto c = static_cast<unsigned char>(ch);
            control = control || c < 32 || c == 127;
        }
        if (control && bad++ == 0) first = n + 1;
    }
    if (bad != 0) {
        findings.push_back(std::to_string(bad) + " record" + (bad == 1 ? "" : "s") +
                           " decode to control characters (first: record " + std::to_string(first) + ")");
    }
    return findings;
}

// What info reports of one file.
struct FileInfo {
    std::string file;
    std::string error;  // the file could not be read at all
    FileHead head;
    bool decoded = false;                      // the library delivered the cards
    std::size_t project_cards = 0, area_cards = 0;
    std::map<std::string, std::size_t> kinds;  // card kind -> count
};

FileInfo inspect(const std::string &path) {
    FileInfo info;
    info.file = path;
    auto head = read_file_head(path, info.error);
    if (!head) return info;
    info.head = *head;
    // The library refuses a file without a whole key block or permutation;
    // there is nothing to decode then.
    if (!info.head.complete_head || !info.head.permutation_valid) return info;
    const auto cards = decode_cards_of(path);
    if (!cards) return info;
    info.decoded = true;
    bool area = false;
    for (const std::string &card : *cards) {
        const std::string kind = card_kind(card);
        area = area || kind == "U";
        ++(area ? info.area_cards : info.project_cards);
        ++info.kinds[kind];
    }
    return info;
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

void print_json(const FileInfo &info, bool last) {
    const FileHead &h = info.head;
    std::string out = "  {\"file\": " + json_string(info.file, false);
    if (!info.error.empty()) {
        out += ", \"error\": " + json_string(info.error, false) + "}";
    } else {
        const auto num = [](std::uint64_t v) { return std::to_string(v); };
        out += ", \"size\": " + num(h.size) + ", \"records\": " + num(h.records);
        out += ", \"tail_ignored\": " + std::string(h.tail != 0 ? "true" : "false");
        out += ", \"tail_bytes\": " + num(h.tail);
        out += ", \"decoded\": " + std::string(info.decoded ? "true" : "false");
        if (info.decoded) {
            out += ", \"project_cards\": " + num(info.project_cards);
            out += ", \"area_cards\": " + num(info.area_cards);
            out += ", \"kinds\": {";
            bool first = true;
            for (const auto &[kind, count] : info.kinds) {
                if (!first) out += ", ";
                out += json_string(kind, true) + ": " + num(count);
                first = false;
            }
            out += "}";
        } else {
            out += ", \"project_cards\": null, \"area_cards\": null, \"kinds\": null";
        }
        if (h.created) {
            out += ", \"created\": " + json_string(format_utc(*h.created, true), false);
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
        out += "]}";
    }
    std::printf("%s%s\n", out.c_str(), last ? "" : ",");
}

}  // namespace

int cmd_dump(const DumpOptions &options) {
    std::size_t first = 1, last = SIZE_MAX;
    if (!options.records.empty() && !parse_range(options.records, first, last)) {
        return usage_error("Option --records takes A-B, A-, -B or N with record numbers from 1, not '" +
                           options.records + "'");
    }
    // The head is read first: the warnings name what `kal verify` would.
    std::string error;
    const auto head = read_file_head(options.file, error);
    const auto cards = decode_cards_of(options.file);
    if (!cards) return kExitFailed;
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
        if (!info.error.empty()) {
            report(info.error);
            status = kExitFailed;
        } else if (!info.decoded) {
            status = kExitFailed;
            // A refused decoding has had its library message; a file not
            // handed to the library gets the reason here.
            if (!info.head.complete_head || !info.head.permutation_valid) {
                report("Cannot decode the cards of '" + info.file + "': " +
                       (info.head.complete_head ? "the key block holds no valid permutation"
                                                : "not a scrambled project file (" + with_commas(info.head.size) +
                                                      " bytes; one has at least " + with_commas(kFirstRecordAt) +
                                                      ")"));
            }
        }
        if (json) {
            print_json(info, i + 1 == files.size());
        } else if (info.error.empty()) {
            print_text(info);
        }
    }
    if (json) std::printf("]\n");
    if (!flush_stdout()) return kExitFailed;
    return status;
}

int cmd_verify(const std::vector<std::string> &files, const CommonOptions &common) {
    std::size_t failed = 0;
    for (const std::string &path : files) {
        std::string error;
        const auto head = read_file_head(path, error);
        std::vector<Fault> faults;
        if (!head) {
            faults.push_back({error});
        } else {
            faults = head->faults;
        }
        if (head && head->complete_head && head->permutation_valid) {
            const auto cards = decode_cards_of(path);
            if (!cards) {
                faults.push_back({"the library cannot decode it"});
            } else {
                for (std::string &finding : decoded_findings(*head, *cards)) faults.push_back({std::move(finding)});
            }
        }
        if (faults.empty()) {
            std::printf("%s: ok, %llu records\n", path.c_str(), static_cast<unsigned long long>(head->records));
        } else {
            ++failed;
            std::vector<std::string> findings;
            for (const Fault &f : faults) findings.push_back(f.what);
            const std::string text = join(findings, "; ");
            std::printf("%s: FAILED: %s\n", path.c_str(), text.c_str());
        }
    }
    if (!flush_stdout()) return kExitFailed;
    if (!common.quiet && files.size() > 1) {
        report(std::to_string(files.size() - failed) + " of " + std::to_string(files.size()) + " files passed");
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace kal_tool
