// kal edit: the cards of a scrambled project file, one a line, in the user's
// editor, written back only when the text changed and every line fits a
// card.  The file is read into a deck (kal/deck.h) and written back keeping
// its key material; a card left as it was at its position keeps its
// record's bytes, so a no-op edit leaves the file byte-identical and only
// changed lines change records.  The text lives in a private folder that is
// removed afterwards; an editor that fails, an interrupt, a file changed on
// disk meanwhile or an abandoned edit leave the file untouched.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cores/text.h"
#include "kal/deck.h"
#include "os/tool_os.h"
#include "run/card_lines.h"
#include "run/explain.h"
#include "run/files.h"

namespace kal_tool {

namespace {

struct DeckFree {
    void operator()(kal_deck *d) const { kal_deck_free(d); }
};
using Deck = std::unique_ptr<kal_deck, DeckFree>;

// What identifies the bytes of a file: its size and a 64-bit hash of them
// (FNV-1a), read in chunks; nothing when it cannot be read.
struct Fingerprint {
    std::uint64_t size = 0, hash = 0;
    bool operator==(const Fingerprint &) const = default;
};

std::optional<Fingerprint> fingerprint(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    Fingerprint f;
    f.hash = 1469598103934665603ull;
    std::vector<unsigned char> buffer(1 << 16);
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
        for (std::size_t i = 0; i < n; ++i) f.hash = (f.hash ^ buffer[i]) * 1099511628211ull;
        f.size += n;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return f;
}

std::optional<std::string> read_all(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return text;
}

bool write_all(const std::string &path, const std::string &text) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// The text's lines as pack reads them (CR LF line ends allowed).
std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const bool open = end == std::string::npos;
        if (open) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!open && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// The changes a text makes to the deck, counted for the closing line.
struct Changes {
    std::size_t changed = 0, added = 0, removed = 0;
};

// Put the lines into the deck: a card unchanged at its position is left
// alone (its record keeps its bytes), the others are set, lines past the end
// appended, cards past the last line erased from the end.  0, or -1 after a
// report.
int apply(kal_deck *deck, const std::vector<std::string> &lines, Changes &changes) {
    kal_error e{};
    const std::size_t count = kal_deck_count(deck);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int rc = KAL_OK;
        if (i < count) {
            std::size_t length = 0;
            const char *card = kal_deck_card(deck, i, &length);
            // Trailing blanks added to a line change nothing: the card is
            // padded with them anyway.
            if (same_card(lines[i], card, length) ||
                (lines[i].size() >= length && lines[i].find_first_not_of(' ', length) == std::string::npos &&
                 same_card(lines[i].substr(0, length), card, length) &&
                 std::string_view(card + length, 320 - length).find_first_not_of(' ') == std::string_view::npos))
                continue;
            rc = kal_deck_set(deck, i, lines[i].data(), lines[i].size(), &e);
            ++changes.changed;
        } else {
            rc = kal_deck_insert(deck, i, lines[i].data(), lines[i].size(), &e);
            ++changes.added;
        }
        if (rc != KAL_OK) {
            report(e.message);
            return -1;
        }
    }
    for (std::size_t i = count; i > lines.size(); --i) {
        if (kal_deck_erase(deck, i - 1, &e) != KAL_OK) {
            report(e.message);
            return -1;
        }
        ++changes.removed;
    }
    return 0;
}

std::string count_of(std::size_t n, const char *what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// The edit itself; `scope` notes an interrupt, which abandons it.
int edit(const std::string &file, const CommonOptions &common, InterruptScope &scope) {
    const OsFileInfo info = os_file_info(file);
    if (!info.exists || !info.regular) {
        report("Cannot edit '" + file + "': " + (info.exists ? "not a regular file" : "no such file"));
        return kExitFailed;
    }
    const std::optional<Fingerprint> before = fingerprint(file);
    kal_error e{};
    const Deck deck(kal_deck_read(file.c_str(), nullptr, &e));
    if (!deck || !before) {
        if (deck) {
            report("Cannot open file '" + file + "'");
        } else {
            report_scrambled_read_failure(e.message, file, e.code == KAL_ERR_OPEN);
        }
        return kExitFailed;
    }
    std::string original;
    for (std::size_t i = 0; i < kal_deck_count(deck.get()); ++i) {
        std::size_t length = 0;
        const char *card = kal_deck_card(deck.get(), i, &length);
        original.append(card, length);
        original.push_back('\n');
    }
    PrivateDir dir;
    if (!dir.ok()) {
        report_trouble(dir.error());
        return kExitTrouble;
    }
    const std::string text_path = os_join(dir.path(), std::filesystem::path(file).stem().string() + ".cards");
    if (!write_all(text_path, original)) {
        report_trouble("Cannot write the text to edit in '" + dir.path() + "'");
        return kExitTrouble;
    }
    const std::string untouched = "'" + file + "' is unchanged";
    const std::string command = os_editor_command();
    for (;;) {
        if (scope.signal() != 0) {
            report("Interrupted; " + untouched);
            return kExitFailed;
        }
        const EditorRun run = os_run_editor(command, text_path);
        if (scope.signal() != 0) {
            report("Interrupted; " + untouched);
            return kExitFailed;
        }
        if (!run.started) {
            report(run.error + "; " + untouched);
            return kExitFailed;
        }
        if (run.signal != 0) {
            report("The editor '" + command + "' was ended by signal " + std::to_string(run.signal) + "; " + untouched);
            return kExitFailed;
        }
        if (run.status != 0) {
            report("The editor '" + command + "' exited with status " + std::to_string(run.status) +
                   (run.status == 127 ? " (not found?)" : "") + "; " + untouched);
            return kExitFailed;
        }
        const std::optional<std::string> text = read_all(text_path);
        if (!text) {
            report("Cannot read the edited text back from '" + text_path + "'; " + untouched);
            return kExitFailed;
        }
        if (*text == original) {
            if (!common.quiet) report("No change; '" + file + "' left as it was");
            return kExitOk;
        }
        const std::vector<std::string> lines = split(*text);
        std::vector<LineProblem> problems;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            LineProblem problem;
            if (line_problem(lines[i], problem)) {
                problem.line = i + 1;
                problems.push_back(problem);
            }
        }
        if (!problems.empty()) {
            report_problems(problems);
            std::fprintf(stderr, "kal: %s; edit again? [Y/n] ",
                         count_of(problems.size(), "line").append(" cannot be stored as cards").c_str());
            std::fflush(stderr);
            std::string answer;
            const bool answered = os_read_answer(answer);
            if (scope.signal() != 0) {
                std::fputc('\n', stderr);
                report("Interrupted; " + untouched);
                return kExitFailed;
            }
            const bool again = answered && (answer.empty() || answer == "y" || answer == "Y" || answer == "yes");
            if (again && !os_is_terminal(kStdin)) std::fputc('\n', stderr);
            if (again) continue;
            // An answer that came from no terminal was not echoed: end the prompt's line.
            if (!answered || !os_is_terminal(kStdin)) std::fputc('\n', stderr);
            dir.keep();
            report("Abandoned; " + untouched + "; the edited text is kept in '" + text_path + "'");
            return kExitFailed;
        }
        // Nothing is written over a file that changed meanwhile.
        if (fingerprint(file) != before) {
            dir.keep();
            report("'" + file + "' changed on disk while it was edited; not written.  The edited text is kept in '" +
                   text_path + "'");
            return kExitFailed;
        }
        Changes changes;
        if (apply(deck.get(), lines, changes) != 0) return kExitFailed;
        if (changes.changed + changes.added + changes.removed == 0) {
            // Only the line ends differ: the cards are the same.
            if (!common.quiet) report("No change to the cards; '" + file + "' left as it was");
            return kExitOk;
        }
        if (kal_deck_write(deck.get(), file.c_str(), 0, &e) != KAL_OK) {
            dir.keep();
            report(std::string(e.message) + "; " + untouched + "; the edited text is kept in '" + text_path + "'");
            return kExitFailed;
        }
        if (!common.quiet) {
            report("Wrote '" + file + "': " + count_of(changes.changed, "card") + " changed, " +
                   std::to_string(changes.added) + " added, " + std::to_string(changes.removed) + " removed");
        }
        return kExitOk;
    }
}

struct EditOptions {
    std::vector<std::string> files;  // FILE
};

int cmd_edit(const EditOptions &options, const CommonOptions &common) {
    if (options.files.size() != 1 || options.files[0] == "-") {
        return usage_error("edit: one FILE is required (a scrambled project file; not standard input)");
    }
    int status;
    {
        InterruptScope scope;
        status = edit(options.files[0], common, scope);
        // The private folder is gone by now; an interrupt ends the run as
        // the signal would have.
        if (scope.signal() != 0) scope.reraise();
    }
    return status;
}

}  // namespace

CommandRun define_edit(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<EditOptions>();
    command.add_option("FILE", options->files, "scrambled project file")->required()->expected(1)->type_name("");
    command.footer("Opens the cards, one a line, in $VISUAL, else $EDITOR, else vi.  After the editor exits,\n"
                   "FILE is written back only if the text changed and every line fits a card (else you are\n"
                   "asked to edit again or abandon); its key material is kept, and every card unchanged at\n"
                   "its position keeps its record's bytes.  A failed or interrupted editor leaves FILE as it was.\n"
                   "Example: EDITOR=nano kal edit deck.enc");
    return [options, &common] { return cmd_edit(*options, common); };
}

}  // namespace kal_tool
