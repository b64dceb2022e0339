// `kal lint DECK...`: for each card file, every change `kal import` with the
// same layout, part and reference folder would make to it, one finding a
// line as a linter prints them (FILE:LINE:COLUMN: KIND: MESSAGE), then a
// summary line; or, with --json, one object per file.
//
// The analysis (lint_core.h) predicts the imported cards; this command also
// imports each deck into memory with the library and holds the two
// together, so that a difference the model did not foresee is reported as
// "unexplained" instead of passing in silence.
//
// Exit status: 0 when every deck would be imported as written, 1 when any
// would change, 2 when a deck could not be linted (missing, unreadable, a
// scrambled file, a failed import), 3 for trouble of the tool itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "kal/deck.h"
#include "kal/format.h"
#include "kal/kal.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cores/json_text.h"
#include "cores/lint_core.h"
#include "cores/text.h"
#include "run/files.h"
#include "run/targets.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

struct LintOptions {
    std::string layout;              // --layout, "" for the one import takes
    std::string part;                // --part, "" for the import's default
    bool json = false;               // --json (the same as --format json)
    std::string format;              // --format text|json|sarif, "" for text
    std::vector<std::string> select; // --select CODE,...: only these kinds ("" for all)
    std::vector<std::string> ignore; // --ignore CODE,...: never these kinds
    std::string fail_on;             // --fail-on error|warning|note|none, "" for warning
    bool all = false;                // --all: no folding of repeated findings
    std::vector<std::string> files;  // DECK..., "-" for standard input
};

using kal_lint::Layout;
using kal_lint::Part;

std::optional<Layout> layout_from(const std::string &name) {
    if (name == "dav") return Layout::dav;
    if (name == "lor") return Layout::lor;
    if (name == "zun") return Layout::zun;
    return std::nullopt;
}

// The flags of kal_imp for a layout and a part.
const char *import_layout_flag(Layout layout) {
    switch (layout) {
        case Layout::dav: return "-dav";
        case Layout::lor: return "-lor";
        case Layout::zun: return "-zun";
    }
    return "-dav";
}
const char *import_scope_flag(Part part) {
    switch (part) {
        case Part::project: return "-std";
        case Part::all: return "-w";
        case Part::area: return "-p";
    }
    return "-std";
}


// The reference card file an import would merge, found as the library finds
// it: KAL_INSTALL_DIR, a separator unless it ends in one, M_X.IND; a path
// that is no regular file, or one that may not be read, means none.
struct Reference {
    std::string dir;   // the folder as the import gets it ("" for none)
    std::string path;  // the file, when there is one
    std::optional<std::string> bytes;
};

Reference find_reference(Part part) {
    Reference ref;
    const char *dir = std::getenv("KAL_INSTALL_DIR");
    if (dir == nullptr || *dir == '\0') return ref;
    ref.dir = dir;
    if (part == Part::area) return ref;  // the area part takes no reference cards
    std::string path = dir;
#ifdef _WIN32
    if (path.back() != '/' && path.back() != '\\') path += '\\';
#else
    if (path.back() != '/') path += '/';
#endif
    path += "M_X.IND";
    if (!os_file_info(path).regular) return ref;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return ref;
    std::string bytes, why;
    // A failed read here fails the import too, which reports it.
    if (read_stream(file, bytes, why)) {
        ref.path = path;
        ref.bytes = std::move(bytes);
    }
    std::fclose(file);
    return ref;
}

// One deck's outcome.
struct Linted {
    std::string name;       // as given
    std::string error;      // why it could not be linted ("" when it was)
    Layout layout = Layout::dav;
    Part part = Part::project;
    std::string reference;  // the reference file merged, "" for none
    kal_lint::Result result;
};

// The deck as the model reads it: the open file (a spool for standard
// input, a pipe or a device), read as a stream, and the path the library
// imports it from.  A failed read ends the deck for the model; `why` keeps
// the reason.
struct Deck : kal_lint::DeckSource {
    std::FILE *file = nullptr;
    std::string path;
    std::unique_ptr<Spool> spool;
    std::string why;  // of a failed read, "" when none failed

    Deck() = default;
    Deck(const Deck &) = delete;
    Deck &operator=(const Deck &) = delete;
    ~Deck() override {
        if (file != nullptr) std::fclose(file);
    }
    std::size_t read(char *to, std::size_t n) override {
        if (file == nullptr || !why.empty()) return 0;
        const std::size_t got = std::fread(to, 1, n, file);
        if (got < n && std::ferror(file) != 0) why = std::strerror(errno);
        return got;
    }
    bool rewind() override {
        if (file == nullptr || !why.empty()) return false;
        std::clearerr(file);
        if (std::fseek(file, 0, SEEK_SET) == 0) return true;
        why = std::strerror(errno);
        return false;
    }
    // Reads to the end (true) or to a failed read (false).
    bool read_through() {
        char buffer[1 << 16];
        while (read(buffer, sizeof buffer) > 0) {
        }
        return why.empty();
    }
};

bool load_deck(const std::string &name, Deck &deck, std::string &error) {
    const bool dash = name == "-";
    const OsFileInfo info = dash ? os_fd_info(kStdin) : os_file_info(name);
    if (!dash && !info.exists) {
        error = "Cannot open '" + name + "': no such file";
        return false;
    }
    if (info.directory) {
        error = "Cannot lint '" + name + "': it is a directory";
        return false;
    }
    if (!dash && info.regular) {
        deck.file = std::fopen(name.c_str(), "rb");
        if (deck.file == nullptr) {
            error = "Cannot open '" + name + "': " + std::strerror(errno);
            return false;
        }
        // The head first: a scrambled file is refused without reading the
        // rest of it (lint_file says why).
        std::string head(KAL_FIRST_RECORD_AT, '\0');
        head.resize(std::fread(head.data(), 1, head.size(), deck.file));
        if (std::ferror(deck.file) != 0 || !deck.rewind()) {
            error = "Cannot read '" + name + "': " + (deck.why.empty() ? std::strerror(errno) : deck.why);
            return false;
        }
        deck.path = name;
        return true;
    }
    // Standard input, a pipe or a device: kept in a spool, which the import
    // and the model then read (the zun import reads its source twice).
    deck.spool = std::make_unique<Spool>();
    const bool filled = deck.spool->ok() && (dash ? deck.spool->fill_from(kStdin, "standard input")
                                                  : deck.spool->fill_from_file(name));
    if (!filled) {
        // Said once, with the deck's other errors; the temporary folder's
        // failure is the tool's trouble (exit 3).
        if (deck.spool->folder_failed()) note_trouble();
        error = deck.spool->error();
        return false;
    }
    deck.path = deck.spool->path();
    deck.file = std::fopen(deck.path.c_str(), "rb");
    if (deck.file == nullptr) {
        note_trouble();
        error = "Cannot read the spool of '" + name + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

Linted lint_file(const std::string &name, const LintOptions &options, const std::string &default_layout,
                 Part default_part) {
    Linted out;
    out.name = name;
    Deck deck;
    if (!load_deck(name, deck, out.error)) return out;
    if (is_scrambled_file(deck.path)) {
        out.error = "'" + name + "' is a scrambled project file, not a card file; 'kal export' converts it to cards";
        return out;
    }

    const std::string named = import_layout_of(name);
    out.layout = *layout_from(!options.layout.empty() ? ascii_lower(options.layout) : !named.empty() ? named : default_layout);
    out.part = default_part;
    if (!options.part.empty()) {
        const std::string part = ascii_lower(options.part);
        out.part = part == "all" ? Part::all : part == "area" ? Part::area : Part::project;
    }
    const Reference ref = find_reference(out.part);
    out.reference = ref.path;
    const auto read_failed = [&] { return "Cannot read '" + name + "': " + deck.why; };

    // The real import first, with the same reference folder (KAL_INSTALL_DIR,
    // as find_reference read it), into an unnamed spool; the model then reads
    // the deck and holds each card it predicts against the import's, read
    // back record by record: neither the deck nor the cards are held, whatever
    // the deck's size.  The library's message of a failed import is the
    // lint's error, said once (a deck that cannot be read says that first).
    const Spool imported;
    if (!imported.ok()) {
        if (imported.folder_failed()) note_trouble();
        out.error = imported.error();
        return out;
    }
    capture_output(true);
    const int rc = kal_imp(import_scope_flag(out.part), import_layout_flag(out.layout), "-de", deck.path.c_str(),
                           imported.path().c_str());
    capture_output(false);
    std::string said = take_captured_output();
    if (rc != 0) {
        if (!deck.read_through()) {
            out.error = read_failed();
            return out;
        }
        said = said.substr(0, said.find('\n'));
        if (said.rfind("kal: ", 0) == 0) said.erase(0, 5);
        out.error = "Cannot import '" + name + "' to check the prediction: " + said;
        return out;
    }
    kal_error error{};
    const std::unique_ptr<kal_card_reader, void (*)(kal_card_reader *)> reader(
        kal_reader_open(imported.path().c_str(), nullptr, &error), kal_reader_close);
    if (!reader) {
        out.error = "Cannot read the import of '" + name + "' back to check the prediction: " + error.message;
        return out;
    }
    const std::uint64_t size = imported.size();
    bool reader_failed = false;
    kal_lint::ImportedCards cards;
    cards.count = size > KAL_FIRST_RECORD_AT ? static_cast<std::size_t>((size - KAL_FIRST_RECORD_AT) / KAL_RECORD_SIZE) : 0;
    cards.next = [&] {
        const char *card = nullptr;
        if (reader_failed || kal_reader_next(reader.get(), &card, nullptr, &error) != 1) {
            reader_failed = true;
            return std::string_view();
        }
        return std::string_view(card, KAL_CARD_SIZE);
    };

    kal_lint::Input input;
    input.layout = out.layout;
    input.part = out.part;
    if (ref.bytes) input.reference = std::string_view(*ref.bytes);
    input.named_layout = layout_from(named);
    out.result = kal_lint::lint_stream(deck, input, &cards);
    if (!deck.why.empty()) {
        out.error = read_failed();
    } else if (reader_failed) {
        out.error = "Cannot read the import of '" + name + "' back to check the prediction: " + error.message;
    }
    return out;
}

// The kinds whose `becomes` is a whole card, shown after the message.
bool shows_card(const std::string &kind) {
    return kind == kal_lint::kind::rewritten || kind == kal_lint::kind::inserted ||
           kind == kal_lint::kind::reference || kind == kal_lint::kind::reference_again ||
           kind == kal_lint::kind::unexplained;
}

const kal_lint::KindInfo &info_of(const kal_lint::Finding &f) {
    const kal_lint::KindInfo *info = kal_lint::kind_info(f.kind);
    // Every kind the model reports is in the table (lint_model_test holds them together).
    return info != nullptr ? *info : kal_lint::kinds().back();
}

// What the options ask of the findings: which kinds are shown and at what
// severity the exit status becomes 1.
struct Filter {
    std::vector<const kal_lint::KindInfo *> select, ignore;
    std::optional<kal_lint::Severity> fail_on = kal_lint::Severity::warning;  // nothing: never
    bool keeps(const kal_lint::KindInfo &k) const {
        const auto in = [&k](const std::vector<const kal_lint::KindInfo *> &list) {
            for (const kal_lint::KindInfo *p : list)
                if (p == &k) return true;
            return false;
        };
        return (select.empty() || in(select)) && !in(ignore);
    }
    bool fails(const kal_lint::KindInfo &k) const {
        return fail_on && static_cast<int>(k.severity) <= static_cast<int>(*fail_on);
    }
};

// The kinds named in `values` (each a comma-separated list of codes or
// kind names); false with `why` set for a name that is neither.
bool parse_kinds(const std::vector<std::string> &values, const char *option,
                 std::vector<const kal_lint::KindInfo *> &out, std::string &why) {
    for (const std::string &value : values) {
        std::size_t begin = 0;
        while (begin <= value.size()) {
            std::size_t end = value.find(',', begin);
            if (end == std::string::npos) end = value.size();
            const std::string name = value.substr(begin, end - begin);
            begin = end + 1;
            if (name.empty()) continue;
            const kal_lint::KindInfo *k = kal_lint::kind_info(name);
            if (k == nullptr) {
                why = std::string("lint: ") + option + ": no kind of finding is called '" + name +
                      "' (the codes are " + kal_lint::kinds().front().code + " to " + kal_lint::kinds().back().code +
                      "; 'kal help lint' lists them)";
                return false;
            }
            out.push_back(k);
        }
    }
    return true;
}

// Drops the findings the filter does not keep and counts the rest again.
void apply(const Filter &filter, kal_lint::Result &r) {
    kal_lint::FindingStore &all = r.stored;
    all.keep_if([&filter](const kal_lint::KindInfo &k) { return filter.keeps(k); });
    std::vector<std::size_t> by_kind(kal_lint::kinds().size(), 0);
    for (std::size_t i = 0; i < all.size(); ++i) ++by_kind[all.kind_index(i)];
    r.counts.clear();
    for (std::size_t k = 0; k < by_kind.size(); ++k)
        if (by_kind[k] != 0) r.counts[kal_lint::kinds()[k].kind] = by_kind[k];
}

bool fails(const Filter &filter, const kal_lint::Result &r) {
    for (const kal_lint::KindInfo &k : kal_lint::kinds())
        if (r.counts.count(k.kind) != 0 && filter.fails(k)) return true;
    return false;
}

// A run of findings of one code and one message (the U01 cards of a large
// dav deck are all rebuilt): text output prints the first few of each and
// then one line for the rest, unless --all.
constexpr std::size_t kShownAlike = 10;

struct Alike {
    std::size_t total = 0;    // findings of this code and message
    std::size_t printed = 0;  // printed so far
    std::size_t last = 0;     // line of the last of them
};

std::string location(const std::string &name, const kal_lint::Finding &f) {
    std::string out = name + ":";
    if (f.line != 0) out += std::to_string(f.line) + ":" + std::to_string(f.column) + ":";
    return out;
}

void print_text(const Linted &d, bool quiet, bool all) {
    const std::string &name = d.name;
    const kal_lint::Result &r = d.result;
    const kal_lint::FindingStore &found = r.stored;
    // By kind and message (the store numbers each message once).
    std::map<std::pair<std::size_t, std::uint32_t>, Alike> alike;
    if (!all)
        for (std::size_t i = 0; i < found.size(); ++i) {
            Alike &a = alike[{found.kind_index(i), found.message_id(i)}];
            ++a.total;
            a.last = found.line(i);
        }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const kal_lint::Finding f = found.at(i);
        const kal_lint::KindInfo &k = info_of(f);
        if (!all) {
            Alike &a = alike[{found.kind_index(i), found.message_id(i)}];
            if (a.printed == kShownAlike) {
                const std::size_t rest = a.total - kShownAlike;
                std::printf("%s %s: %s %s: %zu more alike from here to line %zu (--all prints each): %s\n",
                            location(name, f).c_str(), kal_lint::severity_name(k.severity), k.code, k.kind, rest,
                            a.last, f.message.c_str());
            }
            if (a.printed++ >= kShownAlike) continue;
        }
        std::string line = location(name, f) + " " + kal_lint::severity_name(k.severity) + ": " + k.code + " " +
                           f.kind + ": " + f.message;
        if (f.becomes && !f.becomes->empty() && shows_card(f.kind)) line += ": \"" + *f.becomes + "\"";
        std::printf("%s\n", line.c_str());
    }
    if (quiet) return;
    const std::string sizes = count_of(r.lines, "line") + " in, " + count_of(r.cards.size(), "card") + " out (" +
                              kal_lint::layout_name(d.layout) + " layout, " + kal_lint::part_name(d.part) + " part, " +
                              (d.reference.empty() ? std::string("no reference cards") : "reference cards of " + d.reference) +
                              ")";
    if (r.unchanged()) {
        std::printf("%s: the import keeps the deck as written; %s\n", name.c_str(), sizes.c_str());
        return;
    }
    std::size_t by_severity[3] = {};
    std::string kinds;
    for (const kal_lint::KindInfo &k : kal_lint::kinds()) {
        const auto it = r.counts.find(k.kind);
        if (it == r.counts.end()) continue;
        by_severity[static_cast<int>(k.severity)] += it->second;
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(it->second) + " " + k.code + " " + k.kind;
    }
    std::string severities;
    for (const kal_lint::Severity s : {kal_lint::Severity::error, kal_lint::Severity::warning, kal_lint::Severity::note}) {
        const std::size_t n = by_severity[static_cast<int>(s)];
        if (n != 0) severities += (severities.empty() ? "" : ", ") + count_of(n, kal_lint::severity_name(s));
    }
    std::printf("%s: %s: %s (%s); %s\n", name.c_str(), count_of(found.size(), "change").c_str(),
                severities.c_str(), kinds.c_str(), sizes.c_str());
}

// One deck's JSON object, written to standard output as it is made.
void print_json_object(const Linted &d) {
    const auto num = [](std::size_t n) { return std::to_string(n); };
    std::string out = "{\"file\": " + json_string(d.name);
    if (!d.error.empty()) {
        out += ", \"error\": " + json_string(d.error) + "}";
        std::fputs(out.c_str(), stdout);
        return;
    }
    const kal_lint::Result &r = d.result;
    const kal_lint::FindingStore &found = r.stored;
    out += ", \"layout\": " + json_string(kal_lint::layout_name(d.layout));
    out += ", \"part\": " + json_string(kal_lint::part_name(d.part));
    out += ", \"reference\": " + (d.reference.empty() ? std::string("null") : json_string(d.reference));
    out += ", \"changed\": " + std::string(r.unchanged() ? "false" : "true");
    out += ", \"findings\": [";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const kal_lint::Finding f = found.at(i);
        const kal_lint::KindInfo &k = info_of(f);
        out += std::string(i == 0 ? "" : ", ") + "{\"line\": " + num(f.line) + ", \"column\": " + num(f.column) +
               ", \"code\": " + json_string(k.code) + ", \"severity\": " + json_string(kal_lint::severity_name(k.severity)) +
               ", \"kind\": " + json_string(f.kind) + ", \"message\": " + json_string(f.message) +
               ", \"becomes\": " + (f.becomes ? json_string(*f.becomes) : std::string("null")) +
               ", \"card\": " + (f.card != 0 ? num(f.card) : std::string("null")) + "}";
        if (out.size() >= (std::size_t(1) << 16)) {
            std::fputs(out.c_str(), stdout);
            out.clear();
        }
    }
    out += "], \"summary\": {\"lines\": " + num(r.lines) + ", \"cards\": " + num(r.cards.size()) +
           ", \"findings\": " + num(found.size()) + ", \"kinds\": {";
    bool first = true;
    for (const auto &[kind, n] : r.counts) {
        out += std::string(first ? "" : ", ") + json_string(kind) + ": " + num(n);
        first = false;
    }
    out += "}}}";
    std::fputs(out.c_str(), stdout);
}

// A file name as a relative URI reference: unreserved characters and '/'
// as they are, every other byte %XX (a name beginning "x:" stays a path).
std::string uri_of(const std::string &name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           u == '-' || u == '.' || u == '_' || u == '~' || u == '/';
#ifdef _WIN32
        if (u == '\\') {
            out += '/';
            continue;
        }
#endif
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// One SARIF 2.1.0 log for all the decks: the rules are the kinds, each
// finding a result at its line and column (none for the deck as a whole),
// a deck that could not be linted a notification of the run.
void print_sarif_log(const std::vector<Linted> &decks, bool failed) {
    const auto num = [](std::size_t n) { return std::to_string(n); };
    std::string out = "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n  \"version\": \"2.1.0\",\n"
                      "  \"runs\": [{\n    \"tool\": {\"driver\": {\"name\": \"kal lint\", \"version\": " +
                      json_string(KAL_VERSION_STRING) + ", \"rules\": [";
    std::size_t index = 0;
    for (const kal_lint::KindInfo &k : kal_lint::kinds()) {
        out += std::string(index++ == 0 ? "" : ",") + "\n      {\"id\": " + json_string(k.code) + ", \"name\": " +
               json_string(k.kind) + ", \"shortDescription\": {\"text\": " + json_string(k.summary) +
               "}, \"defaultConfiguration\": {\"level\": " + json_string(kal_lint::severity_name(k.severity)) + "}}";
    }
    out += "]}},\n    \"invocations\": [{\"executionSuccessful\": " + std::string(failed ? "false" : "true") +
           ", \"toolExecutionNotifications\": [";
    bool first = true;
    for (const Linted &d : decks) {
        if (d.error.empty()) continue;
        out += std::string(first ? "" : ",") + "\n      {\"level\": \"error\", \"message\": {\"text\": " +
               json_string(d.error) + "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
               json_string(uri_of(d.name)) + "}}}]}";
        first = false;
    }
    out += "]}],\n    \"results\": [";
    first = true;
    for (const Linted &d : decks) {
        const kal_lint::FindingStore &found = d.result.stored;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const kal_lint::Finding f = found.at(i);
            const kal_lint::KindInfo &k = info_of(f);
            std::string message = f.message;
            if (f.becomes && !f.becomes->empty() && shows_card(f.kind)) message += ": \"" + *f.becomes + "\"";
            out += std::string(first ? "" : ",") + "\n      {\"ruleId\": " + json_string(k.code) +
                   ", \"ruleIndex\": " + num(static_cast<std::size_t>(&k - kal_lint::kinds().data())) +
                   ", \"level\": " + json_string(kal_lint::severity_name(k.severity)) + ", \"message\": {\"text\": " +
                   json_string(message) + "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
                   json_string(uri_of(d.name)) + "}";
            if (f.line != 0) {
                out += ", \"region\": {\"startLine\": " + num(f.line);
                if (f.column != 0) out += ", \"startColumn\": " + num(f.column);
                out += "}";
            }
            out += "}}]}";
            first = false;
            if (out.size() >= (std::size_t(1) << 16)) {
                std::fputs(out.c_str(), stdout);
                out.clear();
            }
        }
    }
    out += "\n    ]\n  }]\n}\n";
    std::fputs(out.c_str(), stdout);
}

// The end of `kal lint --help`: the output, the table of codes with their
// severities, the exit status.
std::string lint_help_footer() {
    std::string out =
        "Prints FILE:LINE:COLUMN: SEVERITY: CODE KIND: MESSAGE for every change the import would make,\n"
        "then a summary line per file. Each deck is also imported into memory and compared with the\n"
        "prediction card for card. The kinds:\n";
    for (const kal_lint::KindInfo &k : kal_lint::kinds()) {
        char row[160];
        std::snprintf(row, sizeof row, "  %s %-16s %-8s %s\n", k.code, k.kind, kal_lint::severity_name(k.severity),
                      k.summary);
        out += row;
    }
    return out +
           "Exit status: 0 no finding at or above --fail-on (warning unless set), 1 some, 2 a deck could\n"
           "not be linted.\n"
           "Example: kal lint --install-dir examples --format sarif examples/*.lor > lint.sarif";
}

int cmd_lint(const LintOptions &options, const CommonOptions &common) {
    char flag1[KAL_DEFAULT_ARG_SIZE] = {}, flag2[KAL_DEFAULT_ARG_SIZE] = {};
    kal_imp_get_default_args(flag1, flag2, nullptr, nullptr, nullptr);
    const std::string default_layout = ascii_lower(std::string(flag2).substr(1));
    const std::string scope = ascii_lower(flag1);
    const Part default_part = scope == "-w" ? Part::all : scope == "-p" ? Part::area : Part::project;

    const std::string format = options.json ? "json" : options.format.empty() ? "text" : ascii_lower(options.format);
    if (options.json && !options.format.empty() && ascii_lower(options.format) != "json")
        return usage_error("lint: --json and --format " + options.format + " ask for two outputs; give one");
    Filter filter;
    std::string why;
    if (!parse_kinds(options.select, "--select", filter.select, why) ||
        !parse_kinds(options.ignore, "--ignore", filter.ignore, why))
        return usage_error(why);
    if (!options.fail_on.empty()) {
        if (ascii_lower(options.fail_on) == "none")
            filter.fail_on.reset();
        else
            filter.fail_on = kal_lint::severity_from(options.fail_on);  // the parser took only known names
    }

    std::size_t dashes = 0;
    for (const std::string &file : options.files) dashes += file == "-" ? 1 : 0;
    if (dashes > 1) return usage_error("lint: standard input (-) can be read only once");

    bool fail = false, failed = false;
    std::vector<Linted> sarif;  // SARIF is one document: the decks are kept for it
    if (format == "json") std::printf("[\n");
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        Linted d = lint_file(options.files[i], options, default_layout, default_part);
        apply(filter, d.result);
        if (!d.error.empty()) {
            failed = true;
            report(d.error);
        } else if (fails(filter, d.result)) {
            fail = true;
        }
        if (format == "json") {
            std::fputs("  ", stdout);
            print_json_object(d);
            std::fputs(i + 1 == options.files.size() ? "\n" : ",\n", stdout);
        } else if (format == "sarif") {
            sarif.push_back(std::move(d));
        } else if (d.error.empty()) {
            print_text(d, common.quiet, options.all);
        }
    }
    if (format == "json") std::printf("]\n");
    if (format == "sarif") print_sarif_log(sarif, failed);
    if (!flush_stdout()) return kExitUsage;
    if (failed) return kExitUsage;
    return fail ? kExitFailed : kExitOk;
}

}  // namespace

CommandRun define_lint(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<LintOptions>();
    command.add_option("DECKS", options->files, "card files (- is standard input)")->required()->type_name("");
    add_card_file_options(&command, options->layout, options->part,
                          "card layout (default: the one the file name's extension names, else the library's)",
                          "which cards the import takes: project (the default), all or area");
    command.add_flag("--json", options->json, "print a JSON array, one object per file (--format json)");
    command.add_option("--format", options->format, "text (the default), json, or sarif for code-scanning tools")
        ->check(CLI::IsMember({"text", "json", "sarif"}, CLI::ignore_case))
        ->type_name("FORMAT");
    command.add_option("--select", options->select, "report only these kinds (codes or names, comma-separated)")
        ->type_name("CODES");
    command.add_option("--ignore", options->ignore, "never report these kinds (codes or names, comma-separated)")
        ->type_name("CODES");
    command.add_option("--fail-on", options->fail_on,
                       "exit 1 for a finding of this severity or a worse one: error, warning (the default), note, "
                       "or none")
        ->check(CLI::IsMember({"error", "warning", "note", "none"}, CLI::ignore_case))
        ->type_name("SEVERITY");
    command.add_flag("--all", options->all, "print every finding (text otherwise shows 10 alike, then a count)");
    command.footer(lint_help_footer());
    return [options, &common] { return cmd_lint(*options, common); };
}

}  // namespace kal_tool
