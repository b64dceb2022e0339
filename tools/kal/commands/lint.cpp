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
#include "commands/lint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "kal/deck.h"
#include "kal/format.h"
#include "kal/kal.h"
#include "commands/commands.h"
#include "cores/json_text.h"
#include "cores/lint_core.h"
#include "run/targets.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

using kal_lint::Layout;
using kal_lint::Part;

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::optional<Layout> layout_from(const std::string &name) {
    if (name == "dav") return Layout::dav;
    if (name == "lor") return Layout::lor;
    if (name == "zun") return Layout::zun;
    return std::nullopt;
}

kal_layout library_layout(Layout layout) {
    switch (layout) {
        case Layout::dav: return KAL_LAYOUT_DAV;
        case Layout::lor: return KAL_LAYOUT_LOR;
        case Layout::zun: return KAL_LAYOUT_ZUN;
    }
    return KAL_LAYOUT_DAV;
}

kal_scope library_scope(Part part) {
    switch (part) {
        case Part::project: return KAL_SCOPE_PROJECT;
        case Part::all: return KAL_SCOPE_ALL;
        case Part::area: return KAL_SCOPE_AREA;
    }
    return KAL_SCOPE_PROJECT;
}


// The whole of an open file; false with `why` set when reading fails.
bool read_all(std::FILE *file, std::string &bytes, std::string &why) {
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    if (std::ferror(file) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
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
    if (read_all(file, bytes, why)) {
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

// The deck's bytes and the path the library imports it from.
struct Deck {
    std::string bytes;
    std::string path;
    std::unique_ptr<Spool> spool;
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
        std::FILE *file = std::fopen(name.c_str(), "rb");
        if (file == nullptr) {
            error = "Cannot open '" + name + "': " + std::strerror(errno);
            return false;
        }
        std::string why;
        const bool ok = read_all(file, deck.bytes, why);
        std::fclose(file);
        if (!ok) {
            error = "Cannot read '" + name + "': " + why;
            return false;
        }
        deck.path = name;
        return true;
    }
    // Standard input, a pipe or a device: kept in a spool, which the import
    // then reads (the zun import reads its source twice).
    deck.spool = std::make_unique<Spool>();
    const bool filled = deck.spool->ok() && (dash ? deck.spool->fill_from(kStdin, "standard input")
                                                  : deck.spool->fill_from_file(name));
    if (!filled) {
        report_spool_error(*deck.spool);
        error = deck.spool->error();
        return false;
    }
    deck.bytes = deck.spool->head(static_cast<std::size_t>(deck.spool->size()));
    deck.path = deck.spool->path();
    return true;
}

Linted lint_file(const std::string &name, const LintOptions &options, const std::string &default_layout,
                 Part default_part) {
    Linted out;
    out.name = name;
    Deck deck;
    if (!load_deck(name, deck, out.error)) return out;
    if (looks_scrambled(deck.bytes.substr(0, KAL_FIRST_RECORD_AT))) {
        out.error = "'" + name + "' is a scrambled project file, not a card file; 'kal export' converts it to cards";
        return out;
    }

    const std::string named = import_layout_of(name);
    out.layout = *layout_from(!options.layout.empty() ? lower(options.layout) : !named.empty() ? named : default_layout);
    out.part = default_part;
    if (!options.part.empty()) {
        const std::string part = lower(options.part);
        out.part = part == "all" ? Part::all : part == "area" ? Part::area : Part::project;
    }
    const Reference ref = find_reference(out.part);
    out.reference = ref.path;

    kal_lint::Input input;
    input.deck = deck.bytes;
    input.layout = out.layout;
    input.part = out.part;
    if (ref.bytes) input.reference = std::string_view(*ref.bytes);
    input.named_layout = layout_from(named);
    out.result = kal_lint::lint_deck(input);

    // The real import, into memory, with the same reference folder.
    kal_options settings{};
    settings.install_dir = ref.dir.c_str();
    kal_error error{};
    kal_deck *imported =
        kal_deck_import(deck.path.c_str(), library_layout(out.layout), library_scope(out.part), &settings, &error);
    if (imported == nullptr) {
        out.error = "Cannot import '" + name + "' to check the prediction: " + error.message;
        return out;
    }
    kal_lint::lint_compare(out.result, kal_deck_count(imported), [imported](std::size_t i) {
        return std::string_view(kal_deck_card(imported, i, nullptr), KAL_CARD_SIZE);
    });
    kal_deck_free(imported);
    return out;
}

// The kinds whose `becomes` is a whole card, shown after the message.
bool shows_card(const std::string &kind) {
    return kind == kal_lint::kind::rewritten || kind == kal_lint::kind::inserted ||
           kind == kal_lint::kind::reference || kind == kal_lint::kind::reference_again ||
           kind == kal_lint::kind::unexplained;
}

std::string count_of(std::size_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void print_text(const Linted &d, bool quiet) {
    const std::string &name = d.name;
    for (const kal_lint::Finding &f : d.result.findings) {
        std::string line = name + ":";
        if (f.line != 0) line += std::to_string(f.line) + ":" + std::to_string(f.column) + ":";
        line += " " + f.kind + ": " + f.message;
        if (f.becomes && !f.becomes->empty() && shows_card(f.kind)) line += ": \"" + *f.becomes + "\"";
        std::printf("%s\n", line.c_str());
    }
    if (quiet) return;
    const kal_lint::Result &r = d.result;
    const std::string sizes = count_of(r.lines, "line") + " in, " + count_of(r.cards.size(), "card") + " out (" +
                              kal_lint::layout_name(d.layout) + " layout, " + kal_lint::part_name(d.part) + " part, " +
                              (d.reference.empty() ? std::string("no reference cards") : "reference cards of " + d.reference) +
                              ")";
    if (r.unchanged()) {
        std::printf("%s: the import keeps the deck as written; %s\n", name.c_str(), sizes.c_str());
        return;
    }
    std::string kinds;
    for (const auto &[kind, n] : r.counts) kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    std::printf("%s: %s (%s); %s\n", name.c_str(), count_of(r.findings.size(), "change").c_str(), kinds.c_str(),
                sizes.c_str());
}

std::string json_object(const Linted &d) {
    const auto num = [](std::size_t n) { return std::to_string(n); };
    std::string out = "{\"file\": " + json_string(d.name);
    if (!d.error.empty()) return out + ", \"error\": " + json_string(d.error) + "}";
    const kal_lint::Result &r = d.result;
    out += ", \"layout\": " + json_string(kal_lint::layout_name(d.layout));
    out += ", \"part\": " + json_string(kal_lint::part_name(d.part));
    out += ", \"reference\": " + (d.reference.empty() ? std::string("null") : json_string(d.reference));
    out += ", \"changed\": " + std::string(r.unchanged() ? "false" : "true");
    out += ", \"findings\": [";
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
        const kal_lint::Finding &f = r.findings[i];
        out += std::string(i == 0 ? "" : ", ") + "{\"line\": " + num(f.line) + ", \"column\": " + num(f.column) +
               ", \"kind\": " + json_string(f.kind) + ", \"message\": " + json_string(f.message) +
               ", \"becomes\": " + (f.becomes ? json_string(*f.becomes) : std::string("null")) +
               ", \"card\": " + (f.card != 0 ? num(f.card) : std::string("null")) + "}";
    }
    out += "], \"summary\": {\"lines\": " + num(r.lines) + ", \"cards\": " + num(r.cards.size()) +
           ", \"findings\": " + num(r.findings.size()) + ", \"kinds\": {";
    bool first = true;
    for (const auto &[kind, n] : r.counts) {
        out += std::string(first ? "" : ", ") + json_string(kind) + ": " + num(n);
        first = false;
    }
    return out + "}}}";
}

}  // namespace

int cmd_lint(const LintOptions &options, const CommonOptions &common) {
    char flag1[KAL_DEFAULT_ARG_SIZE] = {}, flag2[KAL_DEFAULT_ARG_SIZE] = {};
    kal_imp_get_default_args(flag1, flag2, nullptr, nullptr, nullptr);
    const std::string default_layout = lower(std::string(flag2).substr(1));
    const std::string scope = lower(flag1);
    const Part default_part = scope == "-w" ? Part::all : scope == "-p" ? Part::area : Part::project;

    std::size_t dashes = 0;
    for (const std::string &file : options.files) dashes += file == "-" ? 1 : 0;
    if (dashes > 1) return usage_error("lint: standard input (-) can be read only once");

    bool changed = false, failed = false;
    if (options.json) std::printf("[\n");
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const Linted d = lint_file(options.files[i], options, default_layout, default_part);
        if (!d.error.empty()) {
            failed = true;
            report(d.error);
        } else if (!d.result.unchanged()) {
            changed = true;
        }
        if (options.json) {
            std::printf("  %s%s\n", json_object(d).c_str(), i + 1 == options.files.size() ? "" : ",");
        } else if (d.error.empty()) {
            print_text(d, common.quiet);
        }
    }
    if (options.json) std::printf("]\n");
    if (!flush_stdout()) return kExitUsage;
    if (failed) return kExitUsage;
    return changed ? kExitFailed : kExitOk;
}

}  // namespace kal_tool
