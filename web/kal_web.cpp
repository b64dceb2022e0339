// The page's bridge to the library: a few C functions the Web Worker calls
// on files it has put in the module's in-memory file system.  They read a
// scrambled file into a deck and say what `kal verify` says of it, hand out
// its cards, export it, and import a card file into a new scrambled file
// together with what `kal lint` says that import changes in the card file.
//
// Every result that is more than a number is a JSON text in ASCII (bytes of
// 128..255 as \u0080..\u00ff, so each byte of a card is one character in
// JavaScript) allocated here and released with kal_web_free.  A null result
// means that even the result could not be allocated: out of memory.  No
// exception leaves a function of this file.  The worker calls kal_exp itself
// for the re-scrambled files ("-ee"), which the deck API does not make.
#include <emscripten/emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cores/card_lines.h"
#include "cores/card_rules.h"
#include "cores/file_head.h"
#include "kal/deck.h"
#include "kal/format.h"
// The library's rules for every face: the plan of a conversion, the reason
// of a failure.
#include "kal/plan.h"
#include "cores/lint_core.h"

namespace {

// What the page, as the host of the library, sets up when the module
// starts.  The module's umask is 0777, so every file the library writes
// (with 0666 less the umask) could not be read back: the 022 a shell gives a
// program instead.  And rand(), from which kal_exp draws the key material of
// a re-scrambled file, is seeded from the engine's entropy; unseeded, every
// session of the page would make the same key material.
__attribute__((constructor)) void start_module() {
    umask(022);
    unsigned seed = 1;
    if (getentropy(&seed, sizeof seed) == 0) std::srand(seed);
}

// ---- JSON -----------------------------------------------------------------------

void json_string(std::string &out, const char *text, std::size_t n) {
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c >= 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void json_string(std::string &out, const std::string &text) { json_string(out, text.data(), text.size()); }

// `"name":` before a value.
void json_key(std::string &out, const char *name) {
    if (out.back() != '{' && out.back() != '[') out += ',';
    json_string(out, name, std::strlen(name));
    out += ':';
}

void json_field(std::string &out, const char *name, const std::string &value) {
    json_key(out, name);
    json_string(out, value);
}

void json_field(std::string &out, const char *name, unsigned long long value) {
    json_key(out, name);
    out += std::to_string(value);
}

void json_bool(std::string &out, const char *name, bool value) {
    json_key(out, name);
    out += value ? "true" : "false";
}

// A copy of `text` the caller releases with kal_web_free; null when even
// that cannot be had.
char *hand_out(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The result of a call that failed in the library: its status and message.
std::string error_result(const kal_error &error) {
    std::string out = "{";
    json_bool(out, "ok", false);
    json_field(out, "code", static_cast<unsigned long long>(error.code));
    json_field(out, "error", std::string(error.message));
    if (error.reason[0] != '\0') json_field(out, "reason", std::string(error.reason));
    return out + "}";
}

// Run `body`, which fills a JSON text; out of memory anywhere in it gives
// the library's own message for it.
template <class Body>
char *guarded(Body body) {
    try {
        return hand_out(body());
    } catch (const std::bad_alloc &) {
        kal_error error{};
        error.code = KAL_ERR_MEMORY;
        std::snprintf(error.message, sizeof error.message, "Out of Memory!!!");
        try {
            return hand_out(error_result(error));
        } catch (...) {
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

// ---- what an import changes ------------------------------------------------------

// The whole of a file; false when it cannot be read.
bool file_bytes(const char *path, std::string &bytes) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

// The layout a deck's file name names by its extension (of either case), as
// `kal import` and `kal lint` take it.
std::optional<kal_lint::Layout> named_layout(const char *name) {
    const char *dot = std::strrchr(name, '.');
    const char *slash = std::strrchr(name, '/');
    if (dot == nullptr || dot == name || (slash != nullptr && dot < slash) || (slash != nullptr && dot == slash + 1))
        return std::nullopt;
    std::string ext;
    for (const char *c = dot + 1; *c != '\0'; ++c) ext += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    if (ext == "dav") return kal_lint::Layout::dav;
    if (ext == "lor") return kal_lint::Layout::lor;
    if (ext == "zun") return kal_lint::Layout::zun;
    return std::nullopt;
}

// What `kal lint` says of the deck `source` imported in `layout` and
// `part` with the reference file `reference` (null for none): the analysis
// of lint_core.h, held against `imported`, the cards the library made of
// it.  The same object as one deck of `kal lint --json`, but for its file
// name, with strings in this file's encoding; "reference" is the path of
// the reference file read, or null.
std::string lint_json(const char *source, const std::string &deck, kal_lint::Layout layout, kal_lint::Part part,
                      const std::optional<std::string> &reference, const char *reference_path,
                      const kal_deck *imported) {
    kal_lint::Input input;
    input.deck = deck;
    input.layout = layout;
    input.part = part;
    if (reference) input.reference = std::string_view(*reference);
    input.named_layout = named_layout(source);
    kal_lint::Result result = kal_lint::lint_deck(input);
    kal_lint::lint_compare(result, kal_deck_count(imported), [imported](std::size_t i) {
        return std::string_view(kal_deck_card(imported, i, nullptr), KAL_CARD_SIZE);
    });

    std::string out = "{";
    json_field(out, "layout", std::string(kal_lint::layout_name(layout)));
    json_field(out, "part", std::string(kal_lint::part_name(part)));
    json_key(out, "reference");
    if (reference) {
        json_string(out, reference_path, std::strlen(reference_path));
    } else {
        out += "null";
    }
    json_bool(out, "changed", !result.unchanged());
    json_key(out, "findings");
    out += '[';
    for (const kal_lint::Finding &f : result.findings) {
        out += out.back() == '[' ? "{" : ",{";
        json_field(out, "line", f.line);
        json_field(out, "column", f.column);
        const kal_lint::KindInfo *info = kal_lint::kind_info(f.kind);
        if (info != nullptr) {
            json_field(out, "code", std::string(info->code));
            json_field(out, "severity", std::string(kal_lint::severity_name(info->severity)));
        }
        json_field(out, "kind", f.kind);
        json_field(out, "message", f.message);
        json_key(out, "becomes");
        if (f.becomes) {
            json_string(out, *f.becomes);
        } else {
            out += "null";
        }
        json_key(out, "card");
        out += f.card != 0 ? std::to_string(f.card) : std::string("null");
        out += '}';
    }
    out += ']';
    json_key(out, "summary");
    out += '{';
    json_field(out, "lines", result.lines);
    json_field(out, "cards", result.cards.size());
    json_field(out, "findings", result.findings.size());
    json_key(out, "kinds");
    out += '{';
    for (const auto &[kind, n] : result.counts) json_field(out, kind.c_str(), n);
    out += '}';
    // The kinds found in code order, with their codes and severities, as
    // the summary line of `kal lint` counts them.
    json_key(out, "byCode");
    out += '[';
    for (const kal_lint::KindInfo &k : kal_lint::kinds()) {
        const auto it = result.counts.find(k.kind);
        if (it == result.counts.end()) continue;
        out += out.back() == '[' ? "{" : ",{";
        json_field(out, "code", std::string(k.code));
        json_field(out, "kind", std::string(k.kind));
        json_field(out, "severity", std::string(kal_lint::severity_name(k.severity)));
        json_field(out, "count", it->second);
        out += '}';
    }
    return out + "]}}";
}

// The options of a deck: the key file the page was given, else the built-in
// key text; the folder of the reference file, else none.
kal_options options_for(const char *key_file, const char *install_dir) {
    kal_options options{};
    options.key_file = key_file != nullptr && key_file[0] != '\0' ? key_file : nullptr;
    options.install_dir = install_dir != nullptr ? install_dir : "";
    return options;
}

bool known_layout(int layout) { return layout >= KAL_LAYOUT_DAV && layout <= KAL_LAYOUT_TAVREL; }

// ---- a scrambled file read as it comes ----------------------------------------
//
// The page lists the cards of the file it shows and tells what `kal verify`
// finds, without holding the file: a scan reads its records one at a time
// through the library's card reader, hands out the cards in slices and
// keeps only what the findings need.

// One reading of a scrambled file.
struct web_scan {
    kal_card_reader *reader = nullptr;
    kal_tool::FileHead head;
    std::uint64_t cards = 0, project = 0, area = 0;
    bool in_area = false, ended = false;
    kal_tool::DecodedTally tally;  // what the cards show, as `kal verify` words it
    std::string read_error;  // the library's message when the file could not be read to its end
};

// Close a scan's reader and release it.
void scan_free(web_scan *scan) {
    if (scan == nullptr) return;
    kal_reader_close(scan->reader);
    delete scan;
}

// An edit of a scrambled file written as it comes: the file's records read
// in order, the new deck's cards written in order under the same head.
struct web_edit {
    kal_card_reader *reader = nullptr;
    kal_card_writer *writer = nullptr;
    std::uint64_t read = 0;     // records read so far
    std::uint64_t written = 0;  // records written so far
    bool failed = false;
    kal_error error{};
};

void edit_free(web_edit *edit) {
    if (edit == nullptr) return;
    kal_reader_close(edit->reader);
    kal_writer_abort(edit->writer);
    delete edit;
}

}  // namespace

extern "C" {

// Release a text returned by a function below.
EMSCRIPTEN_KEEPALIVE void kal_web_free(char *text) { std::free(text); }

// Read the scrambled file at `path`: what `kal info` and `kal verify` tell
// of it, and the deck of its cards (a number; 0 when the library would not
// read it), which the caller releases with kal_web_close.  key_file: the
// user's key file, or null or "" for the built-in key text.
EMSCRIPTEN_KEEPALIVE char *kal_web_open(const char *path, const char *key_file) {
    return guarded([&] {
        std::string out = "{";
        std::string head_error;
        const auto head = kal_tool::read_file_head(path, head_error);
        std::vector<std::string> problems;
        kal_deck *deck = nullptr;
        std::string read_error;
        if (!head) {
            problems.push_back(head_error);
        } else {
            for (const kal_tool::Fault &fault : head->faults) problems.push_back(fault.what);
            json_field(out, "size", head->size);
            json_field(out, "records", head->records);
            json_field(out, "tail", head->tail);
            if (head->created) {
                json_field(out, "created", static_cast<unsigned long long>(*head->created));
                json_field(out, "createdText", kal_tool::format_utc(*head->created, false));
            }
            // As `kal info` has them: the key block whole and printable, and
            // its permutation slots apart.
            json_bool(out, "keyBlockValid", head->complete_head && head->key_block_printable);
            json_bool(out, "permutationValid", head->permutation_valid);
            // The library reads a file only with a whole head and a valid
            // permutation; the faults above already say why not.
            if (head->complete_head && head->permutation_valid) {
                const kal_options options = options_for(key_file, "");
                kal_error error{};
                deck = kal_deck_read(path, &options, &error);
                if (deck == nullptr) {
                    problems.push_back(error.message);
                    read_error = error.message;
                    if (error.code == KAL_ERR_MEMORY) json_field(out, "code", static_cast<unsigned long long>(error.code));
                } else {
                    kal_tool::DecodedTally tally;
                    std::size_t project = 0, area = 0;
                    bool in_area = false;
                    const std::size_t count = kal_deck_count(deck);
                    for (std::size_t i = 0; i < count; ++i) {
                        std::size_t length = 0;
                        const char *text = kal_deck_card(deck, i, &length);
                        const std::string_view card(text, length);
                        tally.add(card);
                        in_area = in_area || (!card.empty() && (card[0] == 'U' || card[0] == 'u'));
                        ++(in_area ? area : project);
                    }
                    for (std::string &finding : tally.findings(*head)) problems.push_back(std::move(finding));
                    json_field(out, "cards", count);
                    json_field(out, "projectCards", project);
                    json_field(out, "areaCards", area);
                }
            }
        }
        json_field(out, "deck", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(deck)));
        if (!read_error.empty()) json_field(out, "error", read_error);
        json_bool(out, "ok", problems.empty());
        json_key(out, "problems");
        out += '[';
        for (const std::string &p : problems) {
            if (out.back() != '[') out += ',';
            json_string(out, p);
        }
        return out + "]}";
    });
}

// Check the user's key file as every call will read it: the result's "ok",
// else the library's message.
EMSCRIPTEN_KEEPALIVE char *kal_web_check_key(const char *key_file) {
    return guarded([&] {
        const kal_options options = options_for(key_file, "");
        kal_error error{};
        kal_deck *deck = kal_deck_new(&options, &error);
        if (deck == nullptr) return error_result(error);
        kal_deck_free(deck);
        return std::string("{\"ok\":true}");
    });
}

// The key file of the calls of kal.h (KAL_KEY_FILE): the user's, or for null
// or "" the built-in key text.  The module's environment is read when it
// starts; this changes it afterwards, as a host's setenv would.
EMSCRIPTEN_KEEPALIVE void kal_web_set_key_file(const char *key_file) {
    if (key_file != nullptr && key_file[0] != '\0') {
        setenv("KAL_KEY_FILE", key_file, 1);
    } else {
        unsetenv("KAL_KEY_FILE");
    }
}

// Release a deck of kal_web_open.
EMSCRIPTEN_KEEPALIVE void kal_web_close(kal_deck *deck) { kal_deck_free(deck); }

// Cards first .. first + count - 1 of the deck, each trimmed as every export
// sees it and followed by a newline (a card holds no byte below 32), as one
// NUL-terminated text released with kal_web_free; null when out of memory.
EMSCRIPTEN_KEEPALIVE char *kal_web_cards(const kal_deck *deck, std::size_t first, std::size_t count) {
    try {
        std::string out;
        const std::size_t total = kal_deck_count(deck);
        for (std::size_t i = first; i < total && i - first < count; ++i) {
            std::size_t length = 0;
            const char *card = kal_deck_card(deck, i, &length);
            out.append(card, length);
            out += '\n';
        }
        return hand_out(out);
    } catch (...) {
        return nullptr;
    }
}

// Export the deck to the card file `target`: the bytes kal_exp writes from
// the file read.  layout: a kal_layout; scope: KAL_SCOPE_PROJECT or
// KAL_SCOPE_ALL.
EMSCRIPTEN_KEEPALIVE char *kal_web_export(const kal_deck *deck, int layout, int scope, const char *target) {
    return guarded([&] {
        kal_error error{};
        if (kal_deck_export(deck, target, static_cast<kal_layout>(layout), static_cast<kal_scope>(scope), &error) !=
            KAL_OK)
            return error_result(error);
        return std::string("{\"ok\":true}");
    });
}

// Import the card file `source` in `layout` (dav, lor or zun) and `scope`
// into a new scrambled file `target`, with fresh key material from the
// system's entropy; install_dir: the folder of the reference file M_X.IND,
// or "" for none.  The result also tells what the import changes in the
// card file, as `kal lint` tells it ("lint", see lint_json).
EMSCRIPTEN_KEEPALIVE char *kal_web_import(const char *source, int layout, int scope, const char *install_dir,
                                          const char *key_file, const char *target) {
    return guarded([&] {
        kal_error error{};
        if (!known_layout(layout)) {
            error.code = KAL_ERR_ARGUMENT;
            std::snprintf(error.message, sizeof error.message, "Invalid argument: layout %d", layout);
            return error_result(error);
        }
        const kal_options options = options_for(key_file, install_dir);
        kal_deck *deck = kal_deck_import(source, static_cast<kal_layout>(layout), static_cast<kal_scope>(scope),
                                         &options, &error);
        if (deck == nullptr) return error_result(error);
        struct freer {
            kal_deck *deck;
            ~freer() { kal_deck_free(deck); }
        } owned{deck};
        if (target != nullptr && target[0] != '\0' && kal_deck_write(deck, target, 0, &error) != KAL_OK)
            return error_result(error);
        std::string out = "{";
        json_bool(out, "ok", true);
        json_field(out, "records", kal_deck_count(deck));
        // The import read the deck; should it not read again, there is only
        // nothing to say of it.
        std::string bytes;
        if (layout <= KAL_LAYOUT_ZUN && scope >= KAL_SCOPE_PROJECT && scope <= KAL_SCOPE_AREA &&
            file_bytes(source, bytes)) {
            const auto part = scope == KAL_SCOPE_ALL    ? kal_lint::Part::all
                              : scope == KAL_SCOPE_AREA ? kal_lint::Part::area
                                                        : kal_lint::Part::project;
            const kal_lint::Layout lint_layout = layout == KAL_LAYOUT_LOR   ? kal_lint::Layout::lor
                                                 : layout == KAL_LAYOUT_ZUN ? kal_lint::Layout::zun
                                                                            : kal_lint::Layout::dav;
            // The reference file as `kal lint` finds it: M_X.IND in the
            // folder, when it can be read; the area part takes none.
            std::optional<std::string> reference;
            std::string reference_path;
            if (install_dir != nullptr && install_dir[0] != '\0' && part != kal_lint::Part::area) {
                reference_path = std::string(install_dir) + "/M_X.IND";
                struct stat info {};
                std::string ref_bytes;
                if (stat(reference_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    file_bytes(reference_path.c_str(), ref_bytes))
                    reference = std::move(ref_bytes);
            }
            json_key(out, "lint");
            out += lint_json(source, bytes, lint_layout, part, reference, reference_path.c_str(), deck);
        }
        return out + "}";
    });
}

// Start reading the scrambled file at `path` as it comes: what `kal info`
// and `kal verify` tell of its bytes ("problems" so far) and a scan (a
// number; 0 when the library would not read the file, and the problems say
// why), whose cards kal_web_scan_cards hands out and kal_web_scan_end
// finishes.  key_file: the user's key file, or null or "" for the built-in
// key text.
EMSCRIPTEN_KEEPALIVE char *kal_web_scan_open(const char *path, const char *key_file) {
    return guarded([&] {
        std::string out = "{";
        std::string head_error;
        auto head = kal_tool::read_file_head(path, head_error);
        std::vector<std::string> problems;
        web_scan *scan = nullptr;
        if (!head) {
            problems.push_back(head_error);
            json_bool(out, "unreadable", true);
        } else {
            for (const kal_tool::Fault &fault : head->faults) problems.push_back(fault.what);
            json_field(out, "size", head->size);
            json_field(out, "records", head->records);
            json_field(out, "tail", head->tail);
            if (head->created) {
                json_field(out, "created", static_cast<unsigned long long>(*head->created));
                json_field(out, "createdText", kal_tool::format_utc(*head->created, false));
            }
            json_bool(out, "keyBlockValid", head->complete_head && head->key_block_printable);
            json_bool(out, "permutationValid", head->permutation_valid);
            if (head->complete_head && head->permutation_valid) {
                const kal_options options = options_for(key_file, "");
                kal_error error{};
                kal_card_reader *reader = kal_reader_open(path, &options, &error);
                if (reader == nullptr) {
                    problems.push_back(error.message);
                    json_field(out, "error", std::string(error.message));
                    if (error.code == KAL_ERR_MEMORY) json_field(out, "code", static_cast<unsigned long long>(error.code));
                } else {
                    scan = new (std::nothrow) web_scan;
                    if (scan == nullptr) {
                        kal_reader_close(reader);
                        throw std::bad_alloc();
                    }
                    scan->reader = reader;
                    scan->head = std::move(*head);
                }
            }
        }
        json_field(out, "scan", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(scan)));
        json_key(out, "problems");
        out += '[';
        for (const std::string &p : problems) {
            if (out.back() != '[') out += ',';
            json_string(out, p);
        }
        return out + "]}";
    });
}

// The next cards of the scan, at most `count`: a text that starts with "+"
// when more may follow, "." after the last card, "!" when the file could not
// be read to its end; then each card's trimmed view followed by a newline
// (a card holds no byte below 32), or nothing of them when `keep` is 0 (the
// cards are only counted).  Null when out of memory.
EMSCRIPTEN_KEEPALIVE char *kal_web_scan_cards(web_scan *scan, std::size_t count, int keep) {
    try {
        std::string out = "+";
        for (std::size_t i = 0; i < count && !scan->ended; ++i) {
            const char *card = nullptr;
            std::size_t length = 0;
            kal_error error{};
            const int got = kal_reader_next(scan->reader, &card, &length, &error);
            if (got != 1) {
                scan->ended = true;
                if (got < 0) scan->read_error = error.message;
                break;
            }
            ++scan->cards;
            scan->tally.add(std::string_view(card, length));
            scan->in_area = scan->in_area || card[0] == 'U' || card[0] == 'u';
            ++(scan->in_area ? scan->area : scan->project);
            if (keep != 0) {
                out.append(card, length);
                out += '\n';
            }
        }
        if (scan->ended) out[0] = scan->read_error.empty() ? '.' : '!';
        return hand_out(out);
    } catch (...) {
        return nullptr;
    }
}

// Finish a scan and release it: the cards counted in each part and what
// they show, in the words of `kal verify` ("problems", to follow those of
// kal_web_scan_open).
EMSCRIPTEN_KEEPALIVE char *kal_web_scan_end(web_scan *scan) {
    char *result = guarded([&] {
        std::string out = "{";
        json_field(out, "cards", scan->cards);
        json_field(out, "projectCards", scan->project);
        json_field(out, "areaCards", scan->area);
        json_key(out, "problems");
        out += '[';
        std::vector<std::string> problems;
        if (!scan->read_error.empty()) problems.push_back(scan->read_error);
        for (std::string &finding : scan->tally.findings(scan->head)) problems.push_back(std::move(finding));
        for (const std::string &p : problems) {
            if (out.back() != '[') out += ',';
            json_string(out, p);
        }
        return out + "]}";
    });
    scan_free(scan);
    return result;
}

// Release a scan before its end.
EMSCRIPTEN_KEEPALIVE void kal_web_scan_close(web_scan *scan) { scan_free(scan); }

// Why the `length` bytes at `card` cannot be a card, as `kal edit` and
// `kal pack` word it for a line ("" when a card can hold them): the column
// (from 1) and the reason, as {"column":N,"why":"..."} or {}.
EMSCRIPTEN_KEEPALIVE char *kal_web_card_problem(const char *card, std::size_t length) {
    return guarded([&] {
        kal_tool::LineProblem problem;
        if (!kal_tool::line_problem(std::string(card, length), problem)) return std::string("{}");
        std::string out = "{";
        json_field(out, "column", problem.column);
        json_field(out, "why", problem.why);
        return out + "}";
    });
}

// What the changes do to the deck as a whole, as `kal edit` holds an edited
// deck to it before writing: a card of the opening that the exports read by
// position (the header card, then the title cards "T 1" to "T 5") that was
// in its place and is not any more, or a title card out of place.
// `before` and `after`: the first cards of the deck as read and as changed,
// each followed by a newline.  {"problems":[...]}, empty when there is none.
EMSCRIPTEN_KEEPALIVE char *kal_web_structure(const char *before, const char *after) {
    return guarded([&] {
        const auto views = [](const char *text) {
            std::vector<std::string_view> cards;
            for (const char *at = text; *at != '\0';) {
                const char *end = std::strchr(at, '\n');
                if (end == nullptr) end = at + std::strlen(at);
                cards.emplace_back(at, static_cast<std::size_t>(end - at));
                at = *end == '\n' ? end + 1 : end;
            }
            return cards;
        };
        const std::vector<std::string_view> was = views(before), is = views(after);
        std::vector<std::string> problems;
        const unsigned in_before = kal_tool::opening_in_place(was), in_after = kal_tool::opening_in_place(is);
        for (unsigned place = 1; place <= kal_tool::kOpeningPlaces; ++place) {
            const unsigned bit = 1u << (place - 1);
            if ((in_before & bit) != 0 && (in_after & bit) == 0) {
                problems.push_back(kal_tool::opening_problem(is, place));
                break;
            }
        }
        const std::string misplaced = kal_tool::misplaced_title(is);
        if (!misplaced.empty() && kal_tool::misplaced_title(was) != misplaced) problems.push_back(misplaced);
        std::string out = "{";
        json_key(out, "problems");
        out += '[';
        for (const std::string &p : problems) {
            if (out.back() != '[') out += ',';
            json_string(out, p);
        }
        return out + "]}";
    });
}

// Start writing an edit of the scrambled file `source` to `target`: the
// same head (its key material kept), then the records kal_web_edit_keep
// and kal_web_edit_card give, in order, then kal_web_edit_end.  The result
// holds "edit" (a number), or the failure of the file's open or of the
// target's.
EMSCRIPTEN_KEEPALIVE char *kal_web_edit_open(const char *source, const char *key_file, const char *target) {
    return guarded([&] {
        const kal_options options = options_for(key_file, "");
        kal_error error{};
        kal_card_reader *reader = kal_reader_open(source, &options, &error);
        if (reader == nullptr) return error_result(error);
        kal_card_writer *writer = kal_writer_create(target, kal_reader_head(reader), &options, &error);
        if (writer == nullptr) {
            kal_reader_close(reader);
            return error_result(error);
        }
        auto *edit = new (std::nothrow) web_edit;
        if (edit == nullptr) {
            kal_reader_close(reader);
            kal_writer_abort(writer);
            throw std::bad_alloc();
        }
        edit->reader = reader;
        edit->writer = writer;
        std::string out = "{";
        json_bool(out, "ok", true);
        json_field(out, "edit", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(edit)));
        return out + "}";
    });
}

// Write record `origin` of the file read (from 0; origins only grow from
// one call to the next) as the next record: its bytes as read when it lands
// at the position it was read at, else its card encoded at the new
// position, as kal_deck_write keeps a card that did not change.  0, or -1
// once the edit failed (kal_web_edit_end tells why).
EMSCRIPTEN_KEEPALIVE int kal_web_edit_keep(web_edit *edit, double origin_number) {
    const auto origin = static_cast<std::uint64_t>(origin_number);
    if (edit->failed) return -1;
    const char *card = nullptr;
    for (;;) {
        if (edit->read > origin) {
            edit->failed = true;
            std::snprintf(edit->error.message, sizeof edit->error.message, "Invalid argument: record %llu again",
                          static_cast<unsigned long long>(origin));
            edit->error.code = KAL_ERR_ARGUMENT;
            return -1;
        }
        const int got = kal_reader_next(edit->reader, &card, nullptr, &edit->error);
        if (got != 1) {
            if (got == 0) {
                edit->error.code = KAL_ERR_RANGE;
                std::snprintf(edit->error.message, sizeof edit->error.message,
                              "No such card: index %llu in a file of %llu records",
                              static_cast<unsigned long long>(origin), static_cast<unsigned long long>(edit->read));
            }
            edit->failed = true;
            return -1;
        }
        if (edit->read++ == origin) break;
    }
    const int rc = origin == edit->written
                       ? kal_writer_record(edit->writer, kal_reader_record(edit->reader), &edit->error)
                       : kal_writer_card(edit->writer, card, KAL_CARD_SIZE, &edit->error);
    if (rc != KAL_OK) {
        // A record that moves is encoded anew from its card, which the
        // format may not store (a damaged record, another key text).
        if (rc == KAL_ERR_CARD) {
            const std::string why = edit->error.message;
            std::snprintf(edit->error.message, sizeof edit->error.message,
                          "record %llu cannot move to place %llu, its card decodes to what no card holds (%s); "
                          "change or delete it, or keep the cards before it in their places",
                          static_cast<unsigned long long>(origin + 1),
                          static_cast<unsigned long long>(edit->written + 1), why.c_str());
        }
        edit->failed = true;
        return -1;
    }
    ++edit->written;
    return 0;
}

// Write the `length` bytes at `card` (a card changed or inserted) as the
// next record.  0, or -1 once the edit failed.
EMSCRIPTEN_KEEPALIVE int kal_web_edit_card(web_edit *edit, const char *card, std::size_t length) {
    if (edit->failed) return -1;
    if (kal_writer_card(edit->writer, card, length, &edit->error) != KAL_OK) {
        edit->failed = true;
        return -1;
    }
    ++edit->written;
    return 0;
}

// Finish the edit and release it: the cut-off record of the file read, if
// any, kept at the end, and the target put in place; or, with `commit` 0 or
// after a failure, nothing left behind.  {"ok":true,"records":N} or the
// failure.
EMSCRIPTEN_KEEPALIVE char *kal_web_edit_end(web_edit *edit, int commit) {
    char *result = guarded([&] {
        if (!edit->failed && commit != 0) {
            // The rest of the file read, for its cut-off record.
            for (int got; (got = kal_reader_next(edit->reader, nullptr, nullptr, &edit->error)) != 0;) {
                if (got < 0) {
                    edit->failed = true;
                    break;
                }
                ++edit->read;
            }
            std::size_t size = 0;
            const char *tail = edit->failed ? nullptr : kal_reader_tail(edit->reader, &size);
            if (tail != nullptr && size != 0 && kal_writer_tail(edit->writer, tail, size, &edit->error) != KAL_OK)
                edit->failed = true;
            if (!edit->failed) {
                kal_card_writer *writer = edit->writer;
                edit->writer = nullptr;
                if (kal_writer_commit(writer, &edit->error) != KAL_OK) edit->failed = true;
            }
        }
        if (edit->failed || commit == 0) {
            if (commit == 0 && !edit->failed) return std::string("{\"ok\":false}");
            return error_result(edit->error);
        }
        std::string out = "{";
        json_bool(out, "ok", true);
        json_field(out, "records", edit->written);
        return out + "}";
    });
    edit_free(edit);
    return result;
}

// What the file at `path` is, for a conversion in `direction` (1: an
// import, which reads a card file; 2: an export, which reads a scrambled
// file): {"status":S,"reason":"..."}, S 0 when it may be read so, 1 for a
// scrambled project file given as a card file, 2 for a card file given as a
// scrambled one, as the library's plan check finds it.  `key_file` is not
// needed for it (the check reads no record).
EMSCRIPTEN_KEEPALIVE char *kal_web_source_check(const char *path, const char *key_file, int direction) {
    return guarded([&] {
        int status = 0;
        std::string reason;
        kal_plan plan{};
        kal_error error{};
        if (kal_plan_check(path, nullptr, direction == 1 ? KAL_DIRECTION_IMPORT : KAL_DIRECTION_EXPORT, 0, &plan,
                           &error) == KAL_OK &&
            (plan.status == KAL_PLAN_SOURCE_SCRAMBLED || plan.status == KAL_PLAN_SOURCE_CARDS)) {
            status = plan.status == KAL_PLAN_SOURCE_SCRAMBLED ? 1 : 2;
            reason = plan.reason;
        }
        (void)key_file;
        std::string out = "{";
        json_field(out, "status", static_cast<unsigned long long>(status));
        json_field(out, "reason", reason);
        return out + "}";
    });
}

// Put the settings of the calls of kal.h into the module's environment, as
// a host's setenv would: `value` null or "" unsets `name`.  Only the
// library's own settings are taken.
EMSCRIPTEN_KEEPALIVE void kal_web_setting(const char *name, const char *value) {
    const std::string setting(name != nullptr ? name : "");
    if (setting != "KAL_KEY_FILE" && setting != "KAL_INSTALL_DIR") return;
    if (value != nullptr && value[0] != '\0') {
        setenv(setting.c_str(), value, 1);
    } else {
        unsetenv(setting.c_str());
    }
}

// Seed rand(), from which kal_imp and kal_exp draw new key material, from
// the browser's entropy again: each new file of the page gets key material
// of its own, not the next values of one seed.
EMSCRIPTEN_KEEPALIVE void kal_web_reseed(void) {
    unsigned seed = 1;
    if (getentropy(&seed, sizeof seed) == 0) std::srand(seed);
}

// Test hook: take the module's memory in blocks of 1 MiB until no more can
// be had, then give back `leave` MiB, so that the next conversion meets a
// real failed allocation.  Returns the blocks held (for
// kal_web_test_release_memory), null when none could be had.
EMSCRIPTEN_KEEPALIVE void *kal_web_test_hold_memory(std::size_t leave) {
    constexpr std::size_t block = std::size_t{1} << 20;
    void *held = nullptr;
    for (void *p; (p = std::malloc(block)) != nullptr;) {
        *static_cast<void **>(p) = held;
        held = p;
    }
    for (std::size_t i = 0; i < leave && held != nullptr; ++i) {
        void *next = *static_cast<void **>(held);
        std::free(held);
        held = next;
    }
    return held;
}

// Release what kal_web_test_hold_memory holds.
EMSCRIPTEN_KEEPALIVE void kal_web_test_release_memory(void *held) {
    while (held != nullptr) {
        void *next = *static_cast<void **>(held);
        std::free(held);
        held = next;
    }
}

}  // extern "C"
