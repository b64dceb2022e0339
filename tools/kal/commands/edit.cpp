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
#include "cores/card_diff.h"
#include "cores/card_rules.h"
#include "cores/text.h"
#include "kal/deck.h"
#include "os/tool_os.h"
#include "cores/card_lines.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/key_check.h"

namespace kal_tool {

namespace {

struct EditOptions {
    std::vector<std::string> files;  // FILE
    bool force = false;              // --force: write a risky result without asking
};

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

// The changes a text makes to the deck, counted as `kal diff --stat`
// counts them: within each run of changes, cards paired one for one are
// changed, the rest inserted or deleted.
struct Changes {
    std::size_t changed = 0, inserted = 0, deleted = 0;
    std::vector<Change> runs;  // the runs, in deck order
};

// A line as a card's trimmed view would read: trailing blanks change nothing.
std::string_view view_of(const std::string &line) {
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') --end;
    return std::string_view(line).substr(0, end);
}

Changes changes_of(const std::vector<std::string_view> &before, const std::vector<std::string_view> &after) {
    Changes c;
    CardNumbers numbers;
    const NumberedCards a = numbers.number(before), b = numbers.number(after);
    c.runs = diff_sequences(a, b);
    for (const Change &run : c.runs) {
        const std::size_t paired = run.a_count < run.b_count ? run.a_count : run.b_count;
        c.changed += paired;
        c.inserted += run.b_count - paired;
        c.deleted += run.a_count - paired;
    }
    return c;
}

// Put the lines into the deck run by run, from the last run back so that
// the positions of the earlier ones hold: a card outside every run is left
// alone (its record keeps its bytes); within a run, cards are set, then the
// extra lines inserted or the extra cards erased.  0, or -1 after a report.
int apply(kal_deck *deck, const std::vector<std::string> &lines, const Changes &changes) {
    kal_error e{};
    for (std::size_t r = changes.runs.size(); r-- > 0;) {
        const Change &run = changes.runs[r];
        const std::size_t paired = run.a_count < run.b_count ? run.a_count : run.b_count;
        int rc = KAL_OK;
        for (std::size_t k = 0; k < paired && rc == KAL_OK; ++k) {
            const std::string &line = lines[run.b_first + k];
            rc = kal_deck_set(deck, run.a_first + k, line.data(), line.size(), &e);
        }
        for (std::size_t k = paired; k < run.b_count && rc == KAL_OK; ++k) {
            const std::string &line = lines[run.b_first + k];
            rc = kal_deck_insert(deck, run.a_first + k, line.data(), line.size(), &e);
        }
        for (std::size_t k = run.a_count; k > paired && rc == KAL_OK; --k)
            rc = kal_deck_erase(deck, run.a_first + k - 1, &e);
        if (rc != KAL_OK) {
            report(e.message);
            return -1;
        }
    }
    return 0;
}

// A path as one shell word, for a command printed to be run as it stands.
std::string shell_word(const std::string &value) {
    bool plain = !value.empty();
    for (const char c : value)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_./:@%+,").find(c) != std::string_view::npos);
    if (plain) return value;
#ifdef _WIN32
    return "\"" + value + "\"";
#else
    std::string out = "'";
    for (const char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// The name of the text in the private folder: the file's stem and ".cards",
// the stem cut short enough that the name fits any file system (a name of
// 255 bytes is allowed for the project file, not for its text).
std::string text_name(const std::string &file) {
    std::string stem = std::filesystem::path(file).stem().string();
    constexpr std::size_t kStem = 120;
    if (stem.size() > kStem) {
        stem.resize(kStem);
        // A UTF-8 character is not cut in two.
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xc0) == 0x80) stem.pop_back();
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xc0) stem.pop_back();
    }
    return (stem.empty() ? std::string("cards") : stem) + ".cards";
}

// What makes an edited deck dangerous to write without a second look: no
// card left, a card of the opening that the exports read by position out
// of its place, or most of the deck gone.  "" for none.
std::string risk_of(const std::vector<std::string_view> &before, const std::vector<std::string_view> &after) {
    if (after.empty()) return "the edited text removes every card (" + count_of(before.size(), "card") + " before)";
    const unsigned was = opening_in_place(before), is = opening_in_place(after);
    for (unsigned place = 1; place <= kOpeningPlaces; ++place) {
        const unsigned bit = 1u << (place - 1);
        if ((was & bit) != 0 && (is & bit) == 0) return opening_problem(after, place);
    }
    if (after.size() * 2 < before.size())
        return "the edited text keeps " + std::to_string(after.size()) + " of the deck's " +
               count_of(before.size(), "card");
    return "";
}

// The edit itself; `scope` notes an interrupt, which abandons it.
int edit(const std::string &file, const EditOptions &options, const CommonOptions &common, InterruptScope &scope) {
    const OsFileInfo info = os_file_info(file);
    if (!info.exists || !info.regular) {
        report("Cannot edit '" + file + "': " + (info.exists ? "not a regular file" : "no such file"));
        return kExitFailed;
    }
#ifndef _WIN32
    // vi started without a terminal writes its screen into whatever
    // standard output is, and waits for keys that never come.
    if (!os_editor_is_set() && (!os_is_terminal(kStdin) || !os_is_terminal(kStdout))) {
        report("Cannot edit '" + file + "': no editor is set (VISUAL or EDITOR) and " +
               (os_is_terminal(kStdin) ? "standard output" : "standard input") +
               " is no terminal for vi; set EDITOR to the editor to use");
        return kExitUsage;
    }
#endif
    // One edit of a file at a time: a second one would write over the first.
    const FileLock lock(file);
    if (lock.state() == FileLock::State::busy) {
        report("'" + file + "' is being edited by another 'kal edit'; not opened (try again when that edit ends)");
        return kExitFailed;
    }
    if (lock.state() == FileLock::State::failed) {
        report("Cannot edit '" + file + "': " + lock.error());
        return kExitFailed;
    }
    // Cards changed under another key text than the file's would leave it
    // holding records of two keys.
    const KeyCheck key = check_key(file);
    if (key.wrong_key) {
        report("Cannot edit '" + file + "': " + wrong_key_text(file, key));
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
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < kal_deck_count(deck.get()); ++i) {
        std::size_t length = 0;
        const char *card = kal_deck_card(deck.get(), i, &length);
        original.append(card, length);
        ends.push_back(original.size());
        original.push_back('\n');
    }
    std::vector<std::string_view> cards_before;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1] + 1;
        cards_before.push_back(std::string_view(original).substr(begin, ends[i] - begin));
    }
    PrivateDir dir;
    if (!dir.ok()) {
        report_trouble(dir.error());
        return kExitTrouble;
    }
    // The text is shown in the user's encoding: Latin-1 cards, one byte a
    // character, as UTF-8 where the locale says so.
    const bool utf8 = os_text_is_utf8();
    const std::string shown = utf8 ? latin1_to_utf8(original) : original;
    const std::string name = text_name(file);
    const std::string text_path = os_join(dir.path(), name);
    if (!dir.write_file(name, shown)) {
        report_trouble("Cannot write the text to edit in '" + dir.path() + "'");
        return kExitTrouble;
    }
    const std::string untouched = "'" + file + "' is unchanged";
    std::string key_option;
    if (!common.key_file.empty()) key_option = "--key-file " + shell_word(common.key_file) + " ";
    // The one command that writes the kept text into the file.
    const std::string apply_command = "kal " + key_option + "pack --force " + (utf8 ? "--encoding utf-8 " : "") +
                                      "--like " + shell_word(file) + " " + shell_word(text_path) + " " +
                                      shell_word(file);
    const auto kept = [&](const std::string &what) {
        dir.keep();
        report(what + "; " + untouched + "; the edited text is kept in '" + text_path + "'" +
               (dir.holds_more_than(name) ? " (with the editor's recovery files beside it)" : "") +
               "; to write it into '" + file + "': " + apply_command);
        return kExitFailed;
    };
    // An interrupt keeps what there is to keep: an edited text, or the
    // recovery files of an editor that was ended.
    const auto interrupted = [&]() {
        const std::optional<std::string> text = dir.read_file(name);
        if ((text && *text != shown) || dir.holds_more_than(name)) return kept("Interrupted");
        report("Interrupted; " + untouched);
        return kExitFailed;
    };
    const std::string command = os_editor_command();
    for (;;) {
        if (scope.signal() != 0) return interrupted();
        const EditorRun run = os_run_editor(command, text_path);
        if (scope.signal() != 0) return interrupted();
        if (!run.started) {
            report(run.error + "; " + untouched);
            return kExitFailed;
        }
        if (run.signal != 0) {
            if (dir.holds_more_than(name))
                return kept("The editor '" + command + "' was ended by signal " + std::to_string(run.signal));
            report("The editor '" + command + "' was ended by signal " + std::to_string(run.signal) + "; " + untouched);
            return kExitFailed;
        }
        if (run.status != 0) {
            report("The editor '" + command + "' exited with status " + std::to_string(run.status) +
                   (run.status == 127 ? " (not found?)" : "") + "; " + untouched);
            return kExitFailed;
        }
        const std::optional<std::string> text = dir.read_file(name);
        if (!text) {
            report("Cannot read the edited text back from '" + text_path + "'; " + untouched);
            return kExitFailed;
        }
        if (*text == shown) {
            if (!common.quiet) report("No change; '" + file + "' left as it was");
            return kExitOk;
        }
        std::vector<std::string> lines = split_lines(*text);
        std::vector<LineProblem> problems;
        // A byte-order mark an editor put in front is no part of the cards.
        if (!lines.empty() && lines[0].compare(0, 3, "\xef\xbb\xbf") == 0) lines[0].erase(0, 3);
        for (std::size_t i = 0; utf8 && i < lines.size(); ++i) {
            std::string card;
            CharacterProblem bad;
            if (utf8_to_latin1(lines[i], card, bad)) {
                lines[i] = std::move(card);
            } else {
                problems.push_back({i + 1, bad.column, bad.why});
            }
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            LineProblem problem;
            if (!problems.empty() && problems.back().line == i + 1) continue;  // not converted
            if (conflict_marker(lines[i])) {
                problem.column = 1;
                problem.why = "a conflict marker: keep the cards of one side, or both, and remove the marker lines";
                problem.line = i + 1;
                problems.push_back(problem);
            } else if (line_problem(lines[i], problem)) {
                problem.line = i + 1;
                problems.push_back(problem);
            }
        }
        std::vector<std::string_view> cards_after;
        if (problems.empty()) {
            cards_after.reserve(lines.size());
            for (const std::string &line : lines) cards_after.push_back(view_of(line));
        }
        const Changes changes = changes_of(cards_before, cards_after);
        // The characters of the lines the edit changed or added (a card left
        // alone keeps what it holds).
        for (const Change &run : problems.empty() ? changes.runs : std::vector<Change>()) {
            for (std::size_t k = run.b_first; k < run.b_first + run.b_count; ++k) {
                CharacterProblem bad;
                if (character_problem(lines[k], false, bad)) problems.push_back({k + 1, bad.column, bad.why});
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
                return kept("Interrupted");
            }
            const bool again = answered && (answer.empty() || answer == "y" || answer == "Y" || answer == "yes");
            if (again && !os_is_terminal(kStdin)) std::fputc('\n', stderr);
            if (again) continue;
            // An answer that came from no terminal was not echoed: end the prompt's line.
            if (!answered || !os_is_terminal(kStdin)) std::fputc('\n', stderr);
            return kept("Abandoned");
        }
        if (changes.runs.empty()) {
            // Only the line ends or trailing blanks differ: the cards are the same.
            if (!common.quiet) report("No change to the cards; '" + file + "' left as it was");
            return kExitOk;
        }
        const std::string risk = risk_of(cards_before, cards_after);
        if (!risk.empty() && !options.force) {
            bool confirmed = false;
            if (os_is_terminal(kStdin)) {
                std::fprintf(stderr, "kal: %s; write it anyway? [y/N] ", risk.c_str());
                std::fflush(stderr);
                std::string answer;
                const bool answered = os_read_answer(answer);
                if (scope.signal() != 0) {
                    std::fputc('\n', stderr);
                    return kept("Interrupted");
                }
                if (!answered) std::fputc('\n', stderr);
                confirmed = answered && (answer == "y" || answer == "Y" || answer == "yes");
            }
            if (!confirmed) return kept("Not written: " + risk + " (--force writes it without asking)");
        }
        // Nothing is written over a file that changed meanwhile.
        if (fingerprint(file) != before) {
            dir.keep();
            report("'" + file + "' changed on disk while it was edited; not written.  The edited text is kept in '" +
                   text_path + "'");
            return kExitFailed;
        }
        if (apply(deck.get(), lines, changes) != 0) return kExitFailed;
        if (kal_deck_write(deck.get(), file.c_str(), 0, &e) != KAL_OK) return kept(e.message);
        if (!common.quiet) {
            report("Wrote '" + file + "': " + count_of(changes.changed, "card") + " changed, " +
                   std::to_string(changes.inserted) + " inserted, " + std::to_string(changes.deleted) + " deleted (" +
                   count_of(cards_before.size(), "card") + " -> " + count_of(cards_after.size(), "card") + ")");
        }
        return kExitOk;
    }
}

int cmd_edit(const EditOptions &options, const CommonOptions &common) {
    if (options.files.size() != 1 || options.files[0] == "-") {
        return usage_error("edit: one FILE is required (a scrambled project file; not standard input)");
    }
    int status;
    {
        InterruptScope scope;
        status = edit(options.files[0], options, common, scope);
        // The private folder is gone or kept by now; an interrupt ends the
        // run as the signal would have.
        if (scope.signal() != 0) scope.reraise();
    }
    return status;
}

}  // namespace

CommandRun define_edit(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<EditOptions>();
    command.add_option("FILE", options->files, "scrambled project file")->required()->expected(1)->type_name("");
    command.add_flag("-f,--force", options->force,
                     "write without asking a result that removes every card, most of them, or a card of the opening");
    command.footer("Opens the cards, one a line, in $VISUAL, else $EDITOR, else vi.  After the editor exits,\n"
                   "FILE is written back only if the text changed and every line fits a card (else you are\n"
                   "asked to edit again or abandon); its key material is kept, and every card the edit leaves\n"
                   "alone keeps its record's bytes.  A result without cards, without most of them, or with a\n"
                   "card of the opening (header, T 1 to T 5) out of place is written only when confirmed on\n"
                   "the terminal or with --force.  A failed or interrupted editor leaves FILE as it was and\n"
                   "keeps the edited text, printing the command that writes it.\n"
                   "Example: EDITOR=nano kal edit deck.enc");
    return [options, &common] { return cmd_edit(*options, common); };
}

}  // namespace kal_tool
