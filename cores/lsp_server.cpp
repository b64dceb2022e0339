// The language server's protocol: framing, the JSON-RPC rules, the open
// decks and their findings.  See lsp_server.h.
#include "cores/lsp_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include <nlohmann/json.hpp>

#include "kal/deck.h"
#include "kal/kal.h"

namespace kal_lsp {

using json = nlohmann::json;
using kal_lint::Layout;
using kal_lint::Part;

// An open deck: the editor's text, where its lines start, and the findings
// and cards of its last lint.
struct LspDocument {
    // The path is empty when the URI names no local file; the deck is then linted without a folder
    // of its own.
    std::string uri, path, language;
    // The client's number for this text, sent back with the diagnostics so that it can tell which
    // text they belong to.
    long long version = 0;
    std::string text;                 // as the client sent it (UTF-8)
    // Must be rebuilt after each change of the text, as position lookups index into it. It has at
    // least one entry, even for empty text.
    std::vector<std::size_t> starts;  // offset of each line of `text` (lines end at '\n')
    std::string deck;                 // the deck's bytes (the text, or its latin-1 bytes)
    // For well-formed UTF-8, line N here is line N of the text; only the offsets within a line
    // differ between the two.
    std::vector<std::size_t> deck_starts;  // offset of each line of `deck`
    Layout layout = Layout::dav;
    Part part = Part::project;
    std::string reference;            // the reference file merged, "" for none
    std::string import_error;         // why the import failed, "" when it did not
    kal_lint::Result result;
};

namespace {

// The protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;

// A message longer than this is refused (and its bytes skipped): a deck of
// 100,000 cards is some 8 MiB of text, sent whole on open.
constexpr std::size_t kMaxMessage = std::size_t(256) << 20;
// A header longer than this without its end is no header.
constexpr std::size_t kMaxHeader = 8192;

// The least width of the ruler in a hover; a longer card widens it to the next multiple of ten.
constexpr std::size_t kRulerWidth = 80;

// A failure of a request's parameters, answered as InvalidParams.
struct BadParams {
    std::string why;
};

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 sequences pass through
// untouched.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Matches without regard to case. An empty or unknown name gives nothing, which lets lint() go on
// to its next source for the layout.
std::optional<Layout> layout_named(const std::string &name) {
    const std::string n = lower(name);
    if (n == "dav") return Layout::dav;
    if (n == "lor") return Layout::lor;
    if (n == "zun") return Layout::zun;
    return std::nullopt;
}

std::optional<Part> part_named(const std::string &name) {
    const std::string n = lower(name);
    if (n == "project") return Part::project;
    if (n == "all") return Part::all;
    if (n == "area") return Part::area;
    return std::nullopt;
}

// The layout a file name's extension names, as the tool reads it.
std::optional<Layout> layout_of_name(const std::string &name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    // A leading dot is part of the name, not the start of an extension: ".dav" names no layout,
    // while "decks/a.ZUN" gives zun.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return layout_named(base.substr(dot + 1));
}

std::vector<std::size_t> line_starts(std::string_view text) {
    // The first line starts at 0 even in empty text, so the result is never empty and size() - 1
    // is a valid line. "ab\ncd\n" gives 0, 3, 6: a final newline opens one more, empty line.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
        starts.push_back(i + 1);
    return starts;
}

// The length in bytes of the UTF-8 sequence starting with `c` (1 for a byte
// that starts none, so that broken text still advances).
std::size_t utf8_length(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    // Bytes from 0xF8 up reach this test too and count as one byte, like stray continuation bytes
    // below 0xC0.
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

// The latin-1 bytes of UTF-8 text: a code point up to U+00FF is its byte,
// any other keeps its UTF-8 bytes.
std::string latin1_of(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Cut to the bytes left, so that a sequence broken off at the end of the text is not read
        // past it.
        const std::size_t n = std::min(utf8_length(c), text.size() - i);
        if (n == 2 && (c == 0xC2 || c == 0xC3)) {
            // Lead bytes C2 and C3 cover U+0080 to U+00FF. For C3 A9 the lead gives 3 << 6 = 0xC0
            // and the second byte 0x29, together 0xE9.
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

// ---- positions --------------------------------------------------------------------

// A line of the editor's text, without its '\n'.
std::string_view text_line(const LspDocument &d, std::size_t line) {
    if (line >= d.starts.size()) return {};
    const std::size_t begin = d.starts[line];
    // The next line's start less one leaves out the '\n'. A '\r' before it stays in the line.
    std::size_t end = line + 1 < d.starts.size() ? d.starts[line + 1] - 1 : d.text.size();
    return std::string_view(d.text).substr(begin, end - begin);
}

// The protocol's character offset of byte `bytes` of a text line.
std::size_t chars_of_bytes(const LspServer &s, std::string_view line, std::size_t bytes) {
    bytes = std::min(bytes, line.size());
    if (s.utf8_positions) return bytes;
    std::size_t units = 0;
    for (std::size_t i = 0; i < bytes;) {
        const std::size_t n = utf8_length(static_cast<unsigned char>(line[i]));
        // Without the UTF-8 encoding the protocol counts UTF-16 units, and a four-byte sequence is
        // a surrogate pair of two. A line of a two-byte, a four-byte and a one-byte character is 7
        // bytes long but 4 units.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// The byte offset in a text line of the protocol's character offset (past
// the end: the end).
std::size_t bytes_of_chars(const LspServer &s, std::string_view line, std::size_t chars) {
    if (s.utf8_positions) return std::min(chars, line.size());
    std::size_t i = 0;
    // An offset that falls between the two halves of a surrogate pair moves on to the end of the
    // sequence, so the result never splits a character: 1 unit into a four-byte character gives
    // byte 4.
    for (std::size_t units = 0; i < line.size() && units < chars;) {
        const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(line[i])), line.size() - i);
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return i;
}

// Byte offset in the text line of byte `column0` of the same deck line (the
// two differ where the deck is the text's latin-1 bytes).
std::size_t text_bytes_of_deck(const LspServer &s, std::string_view line, std::size_t column0) {
    if (s.settings.encoding != "latin1") return std::min(column0, line.size());
    std::size_t i = 0;
    // One deck byte stands for one whole sequence of the text. In "a", a two-byte letter, "b",
    // deck byte 2 is the "b", at text byte 3.
    for (std::size_t k = 0; i < line.size() && k < column0; ++k) {
        const auto c = static_cast<unsigned char>(line[i]);
        const std::size_t n = std::min(utf8_length(c), line.size() - i);
        i += n;
    }
    return i;
}

// The way back from text_bytes_of_deck: counts the sequences that start before the given byte, so
// text byte 3 of the same example is deck byte 2. With UTF-8 decks the offset is the same in both.
std::size_t deck_of_text_bytes(const LspServer &s, std::string_view line, std::size_t bytes) {
    if (s.settings.encoding != "latin1") return bytes;
    std::size_t k = 0;
    for (std::size_t i = 0; i < bytes && i < line.size(); ++k)
        i += std::min(utf8_length(static_cast<unsigned char>(line[i])), line.size() - i);
    return k;
}

json position(std::size_t line, std::size_t character) { return {{"line", line}, {"character", character}}; }

// The protocol's position of deck line `line` (from 0) and deck byte
// `column0` of it; a line past the text is its last line's end.
json deck_position(const LspServer &s, const LspDocument &d, std::size_t line, std::size_t column0) {
    if (line >= d.starts.size()) {
        line = d.starts.size() - 1;
        // The largest offset is clamped to the line's length by text_bytes_of_deck, which makes it
        // the end of the last line.
        column0 = std::string::npos;
    }
    const std::string_view text = text_line(d, line);
    return position(line, chars_of_bytes(s, text, text_bytes_of_deck(s, text, column0)));
}

// The text offset of a protocol position; BadParams for one that is no
// number.
std::size_t offset_of(const LspServer &s, const LspDocument &d, const json &pos) {
    // The members are tested before they are read, since indexing a const JSON object by an absent
    // key is undefined. The parser stores whole numbers from 0 up as unsigned, so negative numbers
    // and fractions are refused here.
    if (!pos.is_object() || !pos.contains("line") || !pos.contains("character") || !pos["line"].is_number_unsigned() ||
        !pos["character"].is_number_unsigned())
        throw BadParams{"a position needs a line and a character, numbers from 0"};
    const auto line = pos["line"].get<std::uint64_t>();
    const auto character = pos["character"].get<std::uint64_t>();
    // A line past the end means the end of the text, and bytes_of_chars clamps a character past
    // its line, so the result always lies within the text.
    if (line >= d.starts.size()) return d.text.size();
    return d.starts[line] + bytes_of_chars(s, text_line(d, line), static_cast<std::size_t>(character));
}

// ---- messages ----------------------------------------------------------------------

void send(std::string &out, const json &message) {
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw on them and the answer would be lost.
    out += lsp_frame(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void respond(std::string &out, const json &id, json result) {
    send(out, {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void respond_error(std::string &out, const json &id, int code, const std::string &message) {
    send(out, {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// Carries no id, so the client does not answer it.
void notify(std::string &out, const char *method, json params) {
    send(out, {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// Gives null for an absent member and for a parent that is no object, so lookups can be nested
// without checks between them. The result refers into the object given, which must outlive it.
const json &member(const json &object, const char *name) {
    static const json none;  // read only: the value of every absent member
    if (!object.is_object()) return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// With required false, an absent member and one of another type both read as empty.
std::string string_member(const json &object, const char *name, bool required = true) {
    const json &v = member(object, name);
    if (v.is_string()) return v.get<std::string>();
    if (required) throw BadParams{std::string("'") + name + "' must be a string"};
    return {};
}

// ---- settings ---------------------------------------------------------------------

// The settings of an object a client sends: its "kal" member, or the
// object itself.  Unknown members are left alone; a known one of the wrong
// type or value is not taken.
void take_settings(LspSettings &settings, const json &given) {
    const json &kal = member(given, "kal");
    // Clients may send the settings wrapped in a "kal" section or bare; both forms are taken.
    const json &s = kal.is_object() ? kal : given;
    if (!s.is_object()) return;
    // An empty name is accepted as well: it withdraws an earlier choice, and lint() falls back to
    // the other sources.
    if (const json &v = member(s, "layout"); v.is_string() && (v.get<std::string>().empty() || layout_named(v)))
        settings.layout = v.get<std::string>();
    if (const json &v = member(s, "part"); v.is_string() && (v.get<std::string>().empty() || part_named(v)))
        settings.part = v.get<std::string>();
    // A string, even an empty one, sets the folder, and an explicit null takes the setting away.
    // member() gives null for an absent member too, so contains() is needed to tell the two apart
    // and leave the setting alone when it was not sent.
    if (const json &v = member(s, "installDir"); v.is_string())
        settings.install_dir = v.get<std::string>();
    else if (v.is_null() && s.contains("installDir"))
        settings.install_dir.reset();
    if (const json &v = member(s, "encoding"); v.is_string()) {
        const std::string e = lower(v.get<std::string>());
        // The spellings are brought to two fixed values because the rest of the code compares the
        // setting with exactly "latin1".
        if (e == "utf-8" || e == "utf8") settings.encoding = "utf-8";
        if (e == "latin1" || e == "latin-1" || e == "iso-8859-1") settings.encoding = "latin1";
    }
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    // A file directly under the root keeps its slash: "/a.dav" gives "/", "x/a.dav" gives "x", and
    // a bare name gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// `dir` and M_X.IND joined as the library joins them.
std::string reference_path(const std::string &dir, char separator) {
    // The folder must not be empty, as back() is undefined on an empty string; both callers check
    // first. A backslash at the end counts as a separator only where the host uses it.
    std::string path = dir;
    if (path.back() != '/' && !(separator == '\\' && path.back() == '\\')) path += separator;
    return path + "M_X.IND";
}

// ---- linting ----------------------------------------------------------------------

bool shows_card(const std::string &kind) {
    // The kinds whose diagnostic message quotes the card the line becomes.
    return kind == kal_lint::kind::rewritten || kind == kal_lint::kind::inserted ||
           kind == kal_lint::kind::reference || kind == kal_lint::kind::reference_again ||
           kind == kal_lint::kind::unexplained;
}

// Recomputes everything derived from the text: line starts, deck bytes, layout, part, reference
// and findings. It runs in full on each publish, so nothing here depends on the result of an
// earlier lint.
void lint(LspServer &s, LspDocument &d) {
    d.starts = line_starts(d.text);
    d.deck = s.settings.encoding == "latin1" ? latin1_of(d.text) : d.text;
    d.deck_starts = line_starts(d.deck);

    // A document without a local path still has a name in its URI, whose extension can choose the
    // layout.
    const std::optional<Layout> named = layout_of_name(d.path.empty() ? d.uri : d.path);
    // The client's setting comes first, then the file's extension, then the language id, and last
    // the host's default.
    if (const auto l = layout_named(s.settings.layout))
        d.layout = *l;
    else if (named)
        d.layout = *named;
    else if (const auto from_language = layout_named(d.language))
        d.layout = *from_language;
    else
        d.layout = s.host.default_layout;
    d.part = part_named(s.settings.part).value_or(s.host.default_part);

    // The reference folder: the client's setting, else the deck's own
    // folder when it holds M_X.IND, else the environment's.
    std::string dir = s.host.env_install_dir;
    // The setting wins whenever it is present. An empty one therefore turns the reference off,
    // even if the deck's folder or the environment has one.
    if (s.settings.install_dir) {
        dir = *s.settings.install_dir;
    } else if (const std::string own = folder_of(d.path);
               !own.empty() && s.host.read_file && s.host.read_file(reference_path(own, s.host.separator))) {
        dir = own;
    }
    // Owns the bytes that input.reference views below, so it has to live until the lint is done.
    std::optional<std::string> reference;
    d.reference.clear();
    // The area part takes no reference, so the file is not even read for it.
    if (!dir.empty() && d.part != Part::area && s.host.read_file) {
        const std::string path = reference_path(dir, s.host.separator);
        reference = s.host.read_file(path);
        if (reference) d.reference = path;
    }

    kal_lint::Input input;
    input.deck = d.deck;
    input.layout = d.layout;
    input.part = d.part;
    if (reference) input.reference = std::string_view(*reference);
    // The layout of the file name goes along even when a setting chose another, so that the lint
    // can see both.
    input.named_layout = named;
    d.result = kal_lint::lint_deck(input);
    d.import_error.clear();
    // Where the host supplies the real import, the predicted cards are checked against the ones it
    // makes. If it fails there is nothing to compare: the findings stay and the reason is
    // published beside them.
    if (s.host.import) {
        std::string why;
        const std::optional<std::string> cards = s.host.import(d.deck, d.layout, d.part, dir, why);
        if (!cards) {
            d.import_error = why.empty() ? std::string("the import failed") : why;
        } else {
            const std::string &all = *cards;
            // The import returns its cards end to end, each KAL_CARD_SIZE bytes: card i starts at
            // i * KAL_CARD_SIZE. The views point into the string owned by cards.
            kal_lint::lint_compare(d.result, all.size() / KAL_CARD_SIZE, [&all](std::size_t i) {
                return std::string_view(all).substr(i * KAL_CARD_SIZE, KAL_CARD_SIZE);
            });
        }
    }
}

// The numbers are the protocol's own: 1 error, 2 warning, 3 information.
int severity_of(kal_lint::Severity severity) {
    switch (severity) {
        case kal_lint::Severity::error: return 1;
        case kal_lint::Severity::warning: return 2;
        case kal_lint::Severity::note: return 3;
    }
    return 3;
}

// The length in deck bytes of line `line` (from 0), without its newline.
std::size_t deck_line_length(const LspDocument &d, std::size_t line) {
    // A finding may name a line past the end of the deck; it counts as empty.
    if (line >= d.deck_starts.size()) return 0;
    const std::size_t begin = d.deck_starts[line];
    const std::size_t end = line + 1 < d.deck_starts.size() ? d.deck_starts[line + 1] - 1 : d.deck.size();
    return end - begin;
}

// A JSON string of UTF-8 text, as the library's serializer writes it (a
// byte that is no part of valid UTF-8 becomes U+FFFD).
void append_json_string(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::size_t n = utf8_length(c);
        // A length of 1 for a byte of 0x80 or more marks one that starts no sequence. The length
        // test comes before the loop, so the continuation bytes are not read past the end.
        bool valid = n > 1 && i + n <= text.size();
        for (std::size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Only the one bad byte is replaced, and reading goes on at the next: C3 followed by
            // "A" gives U+FFFD and then "A".
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    out += '"';
}

void append_position(std::string &out, std::size_t line, std::size_t character) {
    out += "{\"line\":" + std::to_string(line) + ",\"character\":" + std::to_string(character) + "}";
}

// The counterpart of deck_position() that writes text instead of a JSON tree. The two must map
// positions alike, or the edits of code actions would miss the ranges of their diagnostics.
void append_deck_position(std::string &out, const LspServer &s, const LspDocument &d, std::size_t line,
                          std::size_t column0) {
    if (line >= d.starts.size()) {
        line = d.starts.size() - 1;
        column0 = std::string::npos;
    }
    const std::string_view text = text_line(d, line);
    append_position(out, line, chars_of_bytes(s, text, text_bytes_of_deck(s, text, column0)));
}

// A finding as a diagnostic: its range (a column, from it to the end of the
// line for a cut line or characters dropped at the end, the whole line, or
// the deck's start for the deck as a whole), severity, code, message (with
// the card it becomes, as `kal lint` prints it) and, as data, its kind.
std::string diagnostic_text(const LspServer &s, const LspDocument &d, const kal_lint::Finding &f) {
    const kal_lint::KindInfo *info = kal_lint::kind_info(f.kind);
    // A kind missing from the table is shown with the severity and code of the table's last entry.
    const kal_lint::KindInfo &k = info != nullptr ? *info : kal_lint::kinds().back();
    const std::size_t line = f.line == 0 ? 0 : f.line - 1;
    std::string out = "{\"range\":{\"start\":";
    if (f.line == 0) {
        append_position(out, 0, 0);
        out += ",\"end\":";
        append_position(out, 0, 0);
    } else if (f.column == 0) {
        append_deck_position(out, s, d, line, 0);
        out += ",\"end\":";
        append_deck_position(out, s, d, line, deck_line_length(d, line));
    } else {
        // The end is exclusive. A finding at column 73 of an 80-byte line spans bytes 72 to 80
        // when the rest is cut or dropped, otherwise 72 to 73. The max keeps the end from falling
        // before the start on a shorter line.
        const std::size_t end = f.kind == kal_lint::kind::split || f.kind == kal_lint::kind::dropped_at_end
                                    ? std::max(deck_line_length(d, line), f.column)
                                    : f.column;
        append_deck_position(out, s, d, line, f.column - 1);
        out += ",\"end\":";
        append_deck_position(out, s, d, line, end);
    }
    out += "},\"severity\":" + std::to_string(severity_of(k.severity)) + ",\"code\":";
    append_json_string(out, k.code);
    out += ",\"source\":\"kal\",\"message\":";
    std::string message = f.message;
    if (f.becomes && !f.becomes->empty() && shows_card(f.kind)) message += ": \"" + *f.becomes + "\"";
    append_json_string(out, message);
    out += ",\"data\":{\"kind\":";
    append_json_string(out, f.kind);
    // The data keeps the finding's own numbers, counted from 1.
    out += ",\"line\":" + std::to_string(f.line) + ",\"column\":" + std::to_string(f.column) + "}}";
    return out;
}

// Built from the same text as the published message, so a code action quotes its diagnostic just
// as the client received it.
json diagnostic(const LspServer &s, const LspDocument &d, const kal_lint::Finding &f) {
    return json::parse(diagnostic_text(s, d, f));
}

// The publishDiagnostics notification, written directly: a deck of 10,000
// cards can have as many findings, which the general JSON tree would take
// several times as long to build and write.
std::string diagnostics_message(const LspServer &s, const LspDocument &d) {
    std::string out = "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":";
    append_json_string(out, d.uri);
    out += ",\"version\":" + std::to_string(d.version) + ",\"diagnostics\":[";
    bool first = true;
    // The import's failure comes first, at the start of the deck. The flag then makes the first
    // finding add its comma.
    if (!d.import_error.empty()) {
        out += "{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":0}},"
               "\"severity\":1,\"source\":\"kal\",\"message\":";
        append_json_string(out, "Cannot import the deck to check the prediction: " + d.import_error);
        out += '}';
        first = false;
    }
    for (const kal_lint::Finding &f : d.result.findings) {
        if (!first) out += ',';
        first = false;
        out += diagnostic_text(s, d, f);
    }
    return out + "]}}";
}

// The one way findings reach the client. Changes to the text or the settings must end here,
// because hovers and code actions answer from the result stored by this lint. The time kept covers
// the lint and the writing of the message.
void publish(LspServer &s, std::string &out, LspDocument &d) {
    const auto start = std::chrono::steady_clock::now();
    lint(s, d);
    out += lsp_frame(diagnostics_message(s, d));
    s.last_lint_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// ---- hover ------------------------------------------------------------------------

// A column ruler as `kal dump --ruler` draws it, `width` columns wide.
std::string ruler(std::size_t width) {
    std::string numbers, marks;
    for (std::size_t c = 1; c <= width; ++c) {
        marks += c % 10 == 0 ? '|' : c % 5 == 0 ? '+' : '-';
        if (c % 10 == 0) {
            const std::string n = std::to_string(c);
            // Pads so that the number's last digit stands over its '|': at column 10 the line is
            // filled to 8 blanks before "10", at column 100 to 97 characters before "100".
            numbers.resize(c - n.size(), ' ');
            numbers += n;
        }
    }
    return numbers + "\n" + marks;
}

// A card's text for the hover: each byte one character (control bytes and
// those above 126 as U+2400.. and latin-1 letters would be, but shown as
// '.' and their latin-1 character so that columns stay aligned).
std::string shown(std::string_view card) {
    std::string out;
    for (const char ch : card) {
        const auto c = static_cast<unsigned char>(ch);
        // Each byte must give exactly one visible character, or the card would slip against the
        // ruler above it.
        if (c < 32 || c == 127) {
            out += '.';
        } else if (c < 128) {
            out += ch;
        } else if (c < 160) {
            out += '.';
        } else {
            // A latin-1 byte as two bytes of UTF-8: 0xE9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

json hover(const LspServer &s, const LspDocument &d, const json &pos) {
    const std::size_t offset = offset_of(s, d, pos);
    const auto upper = std::upper_bound(d.starts.begin(), d.starts.end(), offset);
    const auto line = static_cast<std::size_t>(upper - d.starts.begin()) - 1;
    const std::string_view text = text_line(d, line);
    const std::size_t column = deck_of_text_bytes(s, text, offset - d.starts[line]) + 1;
    const std::size_t deck_line = line + 1;

    std::vector<std::size_t> cards;
    const kal_lint::Cards &all = d.result.cards;
    // One line can give several cards or none, so the whole list is searched for its number.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all.source_line(i) == deck_line) cards.push_back(i);
    std::string value = "**kal** · line " + std::to_string(deck_line) + ", column " + std::to_string(column) + " · " +
                        kal_lint::layout_name(d.layout) + " layout, " + kal_lint::part_name(d.part) + " part\n\n";
    if (cards.empty()) {
        value += "The import makes no card of this line.";
        for (const kal_lint::Finding &f : d.result.findings)
            if (f.line == deck_line) value += "\n\n" + f.message;
    }
    for (const std::size_t i : cards) {
        const std::string_view card = all.text(i);
        // Rounded up to a full ten so that the ruler ends on a '|': a card of 83 bytes gets 90
        // columns, one of 72 gets the least width of 80.
        const std::size_t width = std::max(kRulerWidth, (card.size() + 9) / 10 * 10);
        value += "Card " + std::to_string(i + 1) + " of the import";
        // Only for a card that is the whole line do the line's columns hold for the card too. For
        // other cards no column is given, as the hovered one could stand elsewhere.
        if (all.whole_line(i) == deck_line && column <= card.size())
            value += ", column " + std::to_string(column) + ": '" + shown(card.substr(column - 1, 1)) + "'";
        else if (all.whole_line(i) == deck_line)
            value += ", column " + std::to_string(column) + ": blank";
        value += "\n\n```text\n" + ruler(width) + "\n" + shown(card) + "\n```\n";
    }
    // The range is in the text's protocol units, not in deck bytes, so that the client marks the
    // full line.
    const std::size_t end = chars_of_bytes(s, text, text.size());
    return {{"contents", {{"kind", "markdown"}, {"value", value}}},
            {"range", {{"start", position(line, 0)}, {"end", position(line, end)}}}};
}

// ---- code actions -----------------------------------------------------------------

// The text edit that mends finding `f`, with its title; nothing when the
// finding has no one obvious mend.
std::optional<std::pair<std::string, json>> mend(const LspServer &s, const LspDocument &d, const kal_lint::Finding &f) {
    // A mend needs an exact place, so findings about the whole deck, a whole line or a line past
    // the deck get none. These tests and the next also keep the read of the byte below within the
    // deck.
    if (f.line == 0 || f.column == 0 || f.line > d.deck_starts.size()) return std::nullopt;
    const std::size_t line = f.line - 1;
    const std::size_t length = deck_line_length(d, line);
    if (f.column > length) return std::nullopt;
    const auto byte = static_cast<unsigned char>(d.deck[d.deck_starts[line] + f.column - 1]);
    // Takes deck bytes counted from 0, the end exclusive, and turns them into protocol positions;
    // equal bounds insert.
    const auto edit = [&](std::size_t from, std::size_t to, std::string text) {
        return json{{"range", {{"start", deck_position(s, d, line, from)}, {"end", deck_position(s, d, line, to)}}},
                    {"newText", std::move(text)}};
    };
    if (f.kind == kal_lint::kind::control) {
        if (byte == '\t') {
            // Fills up to the next tab stop, eight columns apart: a tab in column 1 becomes 8
            // blanks and one in column 8 a single blank, both leading to column 9.
            const std::size_t blanks = 8 - (f.column - 1) % 8;
            return std::make_pair("Replace the tab by " + std::to_string(blanks) + " blank" + (blanks == 1 ? "" : "s") +
                                      " (to column " + std::to_string(f.column + blanks) + ")",
                                  edit(f.column - 1, f.column, std::string(blanks, ' ')));
        }
        if (byte < 32) return std::make_pair(std::string("Replace the control character by a blank"),
                                             edit(f.column - 1, f.column, " "));
        return std::nullopt;
    }
    if (f.kind == kal_lint::kind::dropped_at_end) {
        // Only where the line is one card, whose end is the line's end.
        for (std::size_t i = 0; i < d.result.cards.size(); ++i)
            if (d.result.cards.source_line(i) == f.line && d.result.cards.whole_line(i) != f.line) return std::nullopt;
        std::size_t end = length;
        // The '\r' of a CRLF line end is left out of the edit, so the line end survives. If it was
        // the one byte dropped, nothing remains to remove.
        if (end > 0 && d.deck[d.deck_starts[line] + end - 1] == '\r') --end;
        if (end < f.column) return std::nullopt;
        return std::make_pair(std::string("Remove the characters the import drops at the end of the card"),
                              edit(f.column - 1, end, ""));
    }
    if (f.kind == kal_lint::kind::split) {
        // A line longer than the import reads at a time (column is the
        // first it does not read): broken into lines one shorter than that
        // (a line of exactly that width has its newline read as an empty
        // line of its own), each then a card.
        // One action for the line, by its first cut.
        for (const kal_lint::Finding &g : d.result.findings)
            if (g.kind == kal_lint::kind::split && g.line == f.line && g.column < f.column) return std::nullopt;
        // The width must be at least 1, or the loop below would never advance.
        if (f.column < 3) return std::nullopt;
        // With the first unread column at 81 the pieces are 79 bytes long: a line of 200 bytes
        // becomes 79, 79 and 42.
        const std::size_t width = f.column - 2;
        std::size_t end = length;
        if (end > 0 && d.deck[d.deck_starts[line] + end - 1] == '\r') --end;
        const std::string_view text = std::string_view(d.deck).substr(d.deck_starts[line], end);
        std::string lines;
        for (std::size_t at = 0; at < text.size(); at += width)
            lines += (at == 0 ? "" : "\n") + std::string(text.substr(at, width));
        // The pieces are cut from the deck's bytes but go into the editor's UTF-8 text, so bytes
        // from 0x80 up are turned back into two-byte sequences.
        if (s.settings.encoding == "latin1") {
            std::string utf8;
            for (const char ch : lines) {
                const auto c = static_cast<unsigned char>(ch);
                if (c < 0x80) {
                    utf8 += ch;
                } else {
                    utf8 += static_cast<char>(0xC0 | (c >> 6));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            lines = std::move(utf8);
        }
        return std::make_pair("Break the line into lines of at most " + std::to_string(width) + " characters",
                              edit(0, end, std::move(lines)));
    }
    return std::nullopt;
}

json code_actions(const LspServer &s, const LspDocument &d, const json &params) {
    const json &range = member(params, "range");
    const std::size_t from = offset_of(s, d, member(range, "start"));
    const std::size_t to = offset_of(s, d, member(range, "end"));
    const auto line_at = [&d](std::size_t offset) {
        // The count of lines starting at or before the offset is the line's number from 1, the
        // same count findings use. It is never 0, so findings about the whole deck fall outside
        // the range.
        return static_cast<std::size_t>(std::upper_bound(d.starts.begin(), d.starts.end(), offset) - d.starts.begin());
    };
    // The range's ends are put in order here, so a client that sends them reversed gets the same
    // actions.
    const std::size_t first = line_at(std::min(from, to)), last = line_at(std::max(from, to));  // from 1
    json out = json::array();
    for (const kal_lint::Finding &f : d.result.findings) {
        if (f.line < first || f.line > last) continue;
        auto m = mend(s, d, f);
        if (!m) continue;
        // The finding's diagnostic goes along with the edit, which lets the editor offer the
        // action at that mark.
        out.push_back({{"title", m->first},
                       {"kind", "quickfix"},
                       {"isPreferred", true},
                       {"diagnostics", json::array({diagnostic(s, d, f)})},
                       {"edit", {{"changes", {{d.uri, json::array({m->second})}}}}}});
    }
    return out;
}

// ---- the methods ------------------------------------------------------------------

LspDocument *document(LspServer &s, const json &params) {
    // Throws BadParams when the URI is missing or no string, and returns null for a deck that is
    // not open. The pointer belongs to the server and ends with the document's close or the
    // shutdown.
    const std::string uri = string_member(member(params, "textDocument"), "uri");
    const auto it = s.documents.find(uri);
    return it == s.documents.end() ? nullptr : it->second.get();
}

void apply_change(const LspServer &s, LspDocument &d, const json &change) {
    if (!change.is_object() || !member(change, "text").is_string())
        throw BadParams{"a content change needs its text"};
    const std::string &text = change["text"].get_ref<const std::string &>();
    const json &range = member(change, "range");
    // Without a range the change is the whole new text.
    if (range.is_null()) {
        d.text = text;
    } else {
        const std::size_t from = offset_of(s, d, member(range, "start"));
        const std::size_t to = offset_of(s, d, member(range, "end"));
        if (to < from) throw BadParams{"a change's range ends before it starts"};
        d.text.replace(from, to - from, text);
    }
    // The next change of the same message counts its positions in the text as this one left it, so
    // the line starts must be right again before it. The deck and its findings stay behind until
    // publish().
    d.starts = line_starts(d.text);
}

json initialize_result(LspServer &s, const json &params) {
    const json &caps = member(params, "capabilities");
    const json &encodings = member(member(caps, "general"), "positionEncodings");
    const json &offset_encodings = member(caps, "offsetEncoding");  // an older extension of some clients
    const auto offers_utf8 = [](const json &list) {
        if (!list.is_array()) return false;
        for (const json &e : list)
            if (e.is_string() && e.get<std::string>() == "utf-8") return true;
        return false;
    };
    // Change kind 2 is the protocol's incremental sync, which apply_change() relies on; whole
    // texts are taken as well.
    json capabilities = {{"textDocumentSync", {{"openClose", true}, {"change", 2}}},
                         {"hoverProvider", true},
                         {"codeActionProvider", {{"codeActionKinds", json::array({"quickfix"})}}}};
    json result = {{"serverInfo", {{"name", "kal"}, {"version", KAL_VERSION_STRING}}}};
    // UTF-8 positions are chosen where the client offers them, as they need no conversion. The
    // standard list is asked before the older one, and each is answered under its own name.
    // Otherwise the protocol's default, UTF-16, stays.
    if (offers_utf8(encodings)) {
        s.utf8_positions = true;
        capabilities["positionEncoding"] = "utf-8";
    } else if (offers_utf8(offset_encodings)) {
        s.utf8_positions = true;
        result["offsetEncoding"] = "utf-8";
    } else {
        capabilities["positionEncoding"] = "utf-16";
    }
    result["capabilities"] = std::move(capabilities);
    take_settings(s.settings, member(params, "initializationOptions"));
    return result;
}

// One request (with its id) or notification.
void handle(LspServer &s, std::string &out, const std::string &method, const json &params, const json *id) {
    // A notification has no id and must not be answered, so the result is dropped for it.
    const auto answer = [&](json result) {
        if (id != nullptr) respond(out, *id, std::move(result));
    };
    if (method == "exit") {
        // The protocol wants exit code 0 only after a shutdown request. Exit is handled ahead of
        // the state checks, so it works in any state.
        s.exit_code = s.state == LspServer::State::shut_down ? 0 : 1;
        s.state = LspServer::State::exited;
        return;
    }
    if (s.state == LspServer::State::fresh) {
        if (method == "initialize" && id != nullptr) {
            respond(out, *id, initialize_result(s, params));
            // The state changes after the result is built: should that throw, the server is still
            // fresh and a second initialize can succeed.
            s.state = LspServer::State::running;
        } else if (id != nullptr) {
            respond_error(out, *id, kServerNotInitialized, "the server is not initialized: 'initialize' comes first");
        }
        return;
    }
    if (s.state == LspServer::State::shut_down) {
        if (id != nullptr) respond_error(out, *id, kInvalidRequest, "the server is shut down: only 'exit' is left");
        return;
    }
    if (method == "initialize") {
        if (id != nullptr) respond_error(out, *id, kInvalidRequest, "the server is initialized already");
    } else if (method == "shutdown") {
        s.state = LspServer::State::shut_down;
        // Frees the decks at once, as after this only exit is obeyed.
        s.documents.clear();
        answer(nullptr);
    } else if (method == "initialized" || method == "$/cancelRequest" || method == "$/setTrace" ||
               method == "workspace/didChangeWorkspaceFolders") {
        // Nothing is done for these; they are named so that they do not end as unknown methods.
        answer(nullptr);
    } else if (method == "textDocument/didSave") {
        // A saved file may be a reference card file the open decks read:
        // they are linted again.
        for (auto &[uri, d] : s.documents) publish(s, out, *d);
        answer(nullptr);
    } else if (method == "workspace/didChangeConfiguration") {
        // Layout, part, encoding and folder all bear on the findings, so the open decks are linted
        // again with the new ones.
        take_settings(s.settings, member(params, "settings"));
        for (auto &[uri, d] : s.documents) publish(s, out, *d);
        answer(nullptr);
    } else if (method == "textDocument/didOpen") {
        const json &td = member(params, "textDocument");
        auto d = std::make_unique<LspDocument>();
        // The required members are read into the new document before the map is touched, so a bad
        // message leaves the open decks as they were.
        d->uri = string_member(td, "uri");
        d->path = lsp_path_of_uri(d->uri, s.host.separator);
        d->language = string_member(td, "languageId", false);
        d->text = string_member(td, "text");
        if (const json &v = member(td, "version"); v.is_number_integer()) d->version = v.get<long long>();
        // Taken before the pointer is moved into the map; the object stays where it is, so the
        // reference remains good. Opening a URI twice replaces the earlier document.
        LspDocument &doc = *d;
        s.documents[doc.uri] = std::move(d);
        publish(s, out, doc);
        answer(nullptr);
    } else if (method == "textDocument/didChange") {
        LspDocument *d = document(s, params);
        const json &changes = member(params, "contentChanges");
        if (!changes.is_array()) throw BadParams{"'contentChanges' must be an array"};
        if (d == nullptr) {  // a change of a deck never opened: nothing to go by
            if (id != nullptr) respond_error(out, *id, kInvalidParams, "no such open document");
            return;
        }
        // The changes apply one after the other, each to the result of the last, and the deck is
        // linted once at the end.
        for (const json &change : changes) apply_change(s, *d, change);
        if (const json &v = member(member(params, "textDocument"), "version"); v.is_number_integer())
            d->version = v.get<long long>();
        publish(s, out, *d);
        answer(nullptr);
    } else if (method == "textDocument/didClose") {
        const std::string uri = string_member(member(params, "textDocument"), "uri");
        // Empty diagnostics take the marks out of the editor. They are sent only if the deck was
        // open.
        if (s.documents.erase(uri) != 0)
            notify(out, "textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
        answer(nullptr);
    } else if (method == "textDocument/hover") {
        LspDocument *d = document(s, params);
        if (id == nullptr) return;
        if (d == nullptr) {
            // A null result tells the client that there is nothing to show.
            respond(out, *id, nullptr);
            return;
        }
        respond(out, *id, hover(s, *d, member(params, "position")));
    } else if (method == "textDocument/codeAction") {
        LspDocument *d = document(s, params);
        if (id == nullptr) return;
        respond(out, *id, d == nullptr ? json::array() : code_actions(s, *d, params));
    } else if (id != nullptr) {
        respond_error(out, *id, kMethodNotFound, "no method '" + method + "'");
    }
}

// One message's body.
void message(LspServer &s, std::string &out, std::string_view body) {
    // With exceptions off, bad JSON comes back as a discarded value. Its id cannot be known, so
    // the error is answered with a null id.
    json m = json::parse(body, nullptr, false);
    if (m.is_discarded()) {
        respond_error(out, nullptr, kParseError, "the message is not JSON");
        return;
    }
    // Points into m, which lives until this function ends. It stays null for notifications, for an
    // explicit null id and for ids of a type the protocol does not allow; the check below refuses
    // the last of these.
    const json *id = nullptr;
    if (m.is_object() && m.contains("id")) {
        const json &v = m["id"];
        if (v.is_number_integer() || v.is_string()) id = &v;
    }
    if (!m.is_object() || member(m, "jsonrpc") != "2.0" || (m.contains("id") && id == nullptr && !m["id"].is_null())) {
        respond_error(out, id != nullptr ? *id : json(nullptr), kInvalidRequest, "the message is no JSON-RPC 2.0 request");
        return;
    }
    const json &method = member(m, "method");
    if (method.is_null()) return;  // a response to the server: it sends no requests
    if (!method.is_string()) {
        respond_error(out, id != nullptr ? *id : json(nullptr), kInvalidRequest, "'method' must be a string");
        return;
    }
    const json &params = member(m, "params");
    // A failure in one message becomes an error answer and the server goes on; for a notification
    // it is dropped. BadParams is no std::exception and needs its own clause, and the JSON and
    // memory errors must come before the general clause that would catch them too.
    try {
        if (!params.is_null() && !params.is_object() && !params.is_array()) throw BadParams{"'params' must be an object"};
        handle(s, out, method.get<std::string>(), params, id);
    } catch (const BadParams &e) {
        if (id != nullptr) respond_error(out, *id, kInvalidParams, e.why);
    } catch (const json::exception &e) {
        if (id != nullptr) respond_error(out, *id, kInvalidParams, e.what());
    } catch (const std::bad_alloc &) {
        if (id != nullptr) respond_error(out, *id, kInternalError, "out of memory");
    } catch (const std::exception &e) {
        if (id != nullptr) respond_error(out, *id, kInternalError, e.what());
    }
}

}  // namespace

// Both are defined here because LspDocument is complete only in this source, and destroying the
// documents' unique pointers needs the complete type.
LspServer::LspServer() = default;
LspServer::~LspServer() = default;

std::string lsp_frame(const std::string &body) {
    // The length counts the body's bytes, not its characters, and leaves out the header.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Takes the stream in pieces cut anywhere and returns the framed answers to the messages completed
// so far. Bytes of an unfinished message wait in s.input for the next call. Within the loop, at
// marks the first byte not yet used and s.scan where the search for a header's end goes on.
std::string lsp_feed(LspServer &s, std::string_view bytes) {
    std::string out;
    s.input.append(bytes);
    std::size_t at = 0;
    while (s.state != LspServer::State::exited) {
        const std::size_t end = s.input.find("\r\n\r\n", std::max(at, s.scan));
        if (end == std::string::npos) {
            if (s.input.size() - at > kMaxHeader) {
                // No header ends here: what came is dropped.
                respond_error(out, nullptr, kParseError, "no message header (Content-Length) in the stream");
                at = s.input.size();
            }
            // The four-byte end of a header may be split between two calls, so the search resumes
            // three bytes before the end of the input. This spares searching a long unfinished
            // header from its start each time.
            s.scan = std::max(at, s.input.size() >= 3 ? s.input.size() - 3 : 0);
            break;
        }
        // The header's fields; only Content-Length matters.
        std::optional<std::size_t> length;
        const std::string_view header = std::string_view(s.input).substr(at, end - at);
        // A field at the very end sets p to size + 2, which ends the loop. If the length is given
        // twice, the last valid one counts.
        for (std::size_t p = 0; p <= header.size();) {
            std::size_t q = header.find("\r\n", p);
            if (q == std::string_view::npos) q = header.size();
            const std::string_view field = header.substr(p, q - p);
            const std::size_t colon = field.find(':');
            if (colon != std::string_view::npos && lower(std::string(field.substr(0, colon))) == "content-length") {
                std::string_view v = field.substr(colon + 1);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
                while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
                std::size_t n = 0;
                // Beyond 12 characters, or with anything but digits, ok is false and whatever n
                // has come to is not used.
                bool ok = !v.empty() && v.size() <= 12;
                for (const char c : v) {
                    if (c < '0' || c > '9') ok = false;
                    n = n * 10 + static_cast<std::size_t>(c - '0');
                }
                if (ok) length = n;
            }
            p = q + 2;
        }
        const std::size_t body = end + 4;
        if (!length || *length > kMaxMessage) {
            respond_error(out, nullptr, kParseError,
                          length ? "a message longer than 256 MiB is refused"
                                 : "a message header without a valid Content-Length");
            at = body;  // the header is dropped; a body after it reads as no header
            s.scan = at;
            continue;
        }
        // Subtracting avoids an overflow of body plus length; body never exceeds the input's size,
        // as the header's end was found in it. The scan is not moved on, so the next call finds
        // this same header again.
        if (s.input.size() - body < *length) break;  // the body is still to come
        // The body is a view into s.input, which must therefore not change while the message is
        // handled.
        message(s, out, std::string_view(s.input).substr(body, *length));
        at = body + *length;
        s.scan = at;
    }
    // What was used is cut off in one go after the loop, and the scan offset moves back by the
    // same amount.
    s.input.erase(0, at);
    s.scan = s.scan >= at ? s.scan - at : 0;
    return out;
}

bool lsp_exited(const LspServer &server) { return server.state == LspServer::State::exited; }

// For a stream that ends without an exit message; the exit code follows the same rule. After an
// exit it does nothing, so the code already set is kept.
void lsp_end(LspServer &server) {
    if (server.state == LspServer::State::exited) return;
    server.exit_code = server.state == LspServer::State::shut_down ? 0 : 1;
    server.state = LspServer::State::exited;
}

std::string lsp_path_of_uri(const std::string &uri, char separator) {
    // Other schemes, such as that of an unsaved document, give an empty path, as does a URI with
    // nothing after its host.
    if (uri.size() < 7 || lower(uri.substr(0, 7)) != "file://") return {};
    std::string rest = uri.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return {};
    const std::string host = rest.substr(0, slash);
    rest = rest.substr(slash);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        // "%20" becomes 2 * 16 + 0 = 32, a blank. An escape that is cut short or not hexadecimal
        // is kept as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // The drive test needs the decoded path, since clients may send the colon as "%3A". The
    // slashes are turned last, after a server name has been put in front.
    if (separator == '\\') {
        // file:///C:/x -> C:\x; file://server/share/x -> \\server\share\x.
        if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
        if (!host.empty() && lower(host) != "localhost") path = "//" + host + path;
        std::replace(path.begin(), path.end(), '/', '\\');
    } else if (!host.empty() && lower(host) != "localhost") {
        // Without Windows paths another host's file has no local name, so the deck is treated as
        // one without a path.
        return {};
    }
    return path;
}

}  // namespace kal_lsp
