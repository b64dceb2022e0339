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
#include <utility>
#include <vector>

#include "cores/file_head.h"
#include "kal/deck.h"
#include "kal/format.h"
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

// ---- cards ----------------------------------------------------------------------

std::vector<std::string> deck_cards(const kal_deck *deck) {
    std::vector<std::string> cards;
    const std::size_t count = kal_deck_count(deck);
    cards.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        const char *card = kal_deck_card(deck, i, &length);
        cards.emplace_back(card, length);
    }
    return cards;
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
        if (const kal_lint::KindInfo *k = kal_lint::kind_info(f.kind)) {
            json_field(out, "code", std::string(k->code));
            json_field(out, "severity", std::string(kal_lint::severity_name(k->severity)));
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
    return out + "}}}";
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
                    std::vector<std::string> cards = deck_cards(deck);
                    for (std::string &finding : kal_tool::decoded_findings(*head, cards)) {
                        problems.push_back(std::move(finding));
                    }
                    std::size_t project = 0, area = 0;
                    bool in_area = false;
                    for (const std::string &card : cards) {
                        in_area = in_area || (!card.empty() && (card[0] == 'U' || card[0] == 'u'));
                        ++(in_area ? area : project);
                    }
                    json_field(out, "cards", cards.size());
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
        if (kal_deck_write(deck, target, 0, &error) != KAL_OK) return error_result(error);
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
