// kal edit driven by scripted editors: no change, one card changed (only its
// record changes), an invalid line and then a fix answered on the prompt, an
// abandoned edit, editors that fail or are killed, a file changed while it
// was edited, an interrupted tool, and the editor command and file name
// handed over as git hands them.  Each run has a TMPDIR of its own, so that
// the test sees whatever the edit leaves behind.  Against kal.exe, which
// runs no shell scripts, the editor is the test's editor program
// (edit_helper.cpp, named by KAL_CLI_EDITOR) doing the same steps, and what
// is left behind is looked for where it told the text was.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "kal/deck.h"
#include "kal/format.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::Workspace;
using kal_test::decode_file;
using kal_test::file_exists;
using kal_test::read_file;
using kal_test::split_lines;
using kal_test::TempDir;
using kal_test::write_file;

class CliEdit : public ::testing::Test {
protected:
    void SetUp() override {
        if (kal_cli::tool_is_windows() && helper().empty())
            GTEST_SKIP() << "the editor program for kal.exe (KAL_CLI_EDITOR) is not given";
        w.scrambled("deck.enc");
        // Bytes no encode writes in one record: they survive an edit that
        // leaves its card alone.
        std::string bytes = read_file(w.file("deck.enc"));
        bytes[KAL_FIRST_RECORD_AT + 6 * KAL_RECORD_SIZE + 319] = static_cast<char>(0xfa);
        write_file(w.file("deck.enc"), bytes + "tail");
        before = read_file(w.file("deck.enc"));
        cards = decode_file(w.file("deck.enc"));
    }
    // An editor command: a script in the workspace whose `body` runs with
    // the text's path in $1, or against kal.exe the editor program doing
    // `steps`, which also notes the text's path for nothing_left().
    std::string editor(const std::string &name, const std::string &body, const std::vector<std::string> &steps) {
        if (kal_cli::tool_is_windows()) {
            std::string command = helper();
            for (const std::string &step : steps) command += " \"" + step + "\"";
            return command + " note=" + kNote;
        }
        const std::string path = w.file(name);
        write_file(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    // The editor program for kal.exe, quoted for a command line.
    static std::string helper() {
        const char *path = std::getenv("KAL_CLI_EDITOR");
        return path != nullptr ? "\"" + std::string(path) + "\"" : "";
    }
    // Nothing of the edit left in the temporary folder: $TMPDIR empty, or
    // against kal.exe the folder of the text the editor was given gone.
    bool nothing_left() {
        if (!kal_cli::tool_is_windows()) return tmp.entries().empty();
        if (!file_exists(w.file(kNote))) return true;
        const std::string text = unix_path(read_file(w.file(kNote)));
        std::remove(w.file(kNote).c_str());
        return !std::filesystem::exists(std::filesystem::path(text).parent_path());
    }
    // A path kal.exe under Wine gave, as this side names it (drive Z: is the
    // root, C: the prefix's drive_c).
    static std::string unix_path(const std::string &windows) {
        std::string path = windows;
        for (char &c : path) c = c == '\\' ? '/' : c;
        if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') return path.substr(2);
        if (path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':') {
            const char *prefix = std::getenv("WINEPREFIX");
            return std::string(prefix != nullptr ? prefix : "") + "/drive_c" + path.substr(2);
        }
        return path;
    }
    static constexpr const char *kNote = ".edited-text";
    Outcome edit(const std::string &editor_command, const std::string &answers = "",
                 const std::string &file = "deck.enc", const std::vector<std::string> &options = {}) {
        RunOptions o;
        o.env = {"EDITOR=" + editor_command, "TMPDIR=" + tmp.path()};
        o.unset = {"VISUAL"};
        o.input = answers;
        std::vector<std::string> args = {"edit"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file);
        return kal(w.path(), args, o);
    }
    // The path a message gives after `marker`, up to the closing quote, as
    // this side names it.
    static std::string path_after(const std::string &err, const std::string &marker) {
        const std::size_t at = err.find(marker);
        if (at == std::string::npos) return "";
        const std::size_t from = at + marker.size();
        const std::string shown = err.substr(from, err.find('\'', from) - from);
        return kal_cli::tool_is_windows() ? unix_path(shown) : shown;
    }
    Workspace w;
    TempDir tmp;
    std::string before;
    std::vector<std::string> cards;
};

TEST_F(CliEdit, NoChangeWritesNothing) {
    const Outcome run = edit(editor("ed", "test -s \"$1\"", {"nonempty"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kal: No change; 'deck.enc' left as it was\n");
    EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
    EXPECT_TRUE(nothing_left());
    // The text offered is the cards as unpack writes them.
    const Outcome shown = edit(editor("cat", "cp \"$1\" shown.cards", {"copy=shown.cards"}));
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(read_file(w.file("shown.cards")) == kal(w.path(), {"unpack", "deck.enc"}).out);
    // CR LF line ends, and blanks at a card's end, change no card.
    const Outcome crlf = edit(editor("crlf", "sed -i 's/$/\\r/; 3s/^\\(.*\\)\\r$/\\1   \\r/' \"$1\"", {"crlf", "pad=3"}));
    ASSERT_EQ(crlf.status, 0) << crlf.err;
    EXPECT_EQ(crlf.err, "kal: No change to the cards; 'deck.enc' left as it was\n");
    EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
}

TEST_F(CliEdit, OneChangedCardChangesOnlyItsRecord) {
    const Outcome run = edit(editor("ed", "sed -i '3s/.*/T 2   EDITED/' \"$1\"", {"set=3=T 2   EDITED"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kal: Wrote 'deck.enc': 1 card changed, 0 inserted, 0 deleted (52 cards -> 52 cards)\n");
    const std::string after = read_file(w.file("deck.enc"));
    ASSERT_EQ(after.size(), before.size());
    const std::size_t at = KAL_FIRST_RECORD_AT + 2 * KAL_RECORD_SIZE;
    EXPECT_TRUE(after.substr(0, at) == before.substr(0, at));
    EXPECT_TRUE(after.substr(at + KAL_RECORD_SIZE) == before.substr(at + KAL_RECORD_SIZE));
    std::vector<std::string> want = cards;
    want[2] = "T 2   EDITED";
    EXPECT_EQ(decode_file(w.file("deck.enc")), want);
    EXPECT_TRUE(nothing_left());
}

TEST_F(CliEdit, AddedAndRemovedLines) {
    // The last two cards removed, one added in front: every card moves, and
    // the opening the exports read by position with it (--force).
    const Outcome run = edit(editor("ed", "sed -i '$d' \"$1\"; sed -i '$d' \"$1\"; sed -i '1i C FIRST' \"$1\"",
                                    {"drop-last", "drop-last", "insert=C FIRST"}),
                             "", "deck.enc", {"--force"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Counted as `kal diff --stat` counts them: moved cards are no change.
    EXPECT_EQ(run.err, "kal: Wrote 'deck.enc': 0 cards changed, 1 inserted, 2 deleted (52 cards -> 51 cards)\n");
    std::vector<std::string> want(cards.begin(), cards.end() - 2);
    want.insert(want.begin(), "C FIRST");
    EXPECT_EQ(decode_file(w.file("deck.enc")), want);
    // The head and the cut-off record stay.
    const std::string after = read_file(w.file("deck.enc"));
    EXPECT_TRUE(after.substr(0, KAL_FIRST_RECORD_AT) == before.substr(0, KAL_FIRST_RECORD_AT));
    EXPECT_EQ(after.substr(after.size() - 4), "tail");
}

TEST_F(CliEdit, InvalidLineThenAFix) {
    // First run: a tab and a line too long; second run: both fixed.
    const std::string script = editor("ed", "if [ ! -f once ]; then touch once; printf 'T 1\\tTAB\\n%0330d\\n' 0 >> \"$1\";\n"
                                            "else sed -i 's/\\t/ /; s/^0000000000//' \"$1\"; fi",
                                        {"if-new=once", "append=T 1\\tTAB", "append-zeros=330", "else", "tab-to-space",
                                         "strip=0000000000"});
    const Outcome run = edit(script, "y\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> err = split_lines(run.err);
    ASSERT_EQ(err.size(), 4u) << run.err;
    EXPECT_EQ(err[0], "kal: Line " + std::to_string(cards.size() + 1) +
                          ", column 4: a tab (byte 9): a card holds no byte below 32");
    EXPECT_EQ(err[1], "kal: Line " + std::to_string(cards.size() + 2) +
                          ", column 321: 330 characters: a card holds at most 320");
    EXPECT_EQ(err[2], "kal: 2 lines cannot be stored as cards; edit again? [Y/n] ");
    EXPECT_EQ(err[3], "kal: Wrote 'deck.enc': 0 cards changed, 2 inserted, 0 deleted (52 cards -> 54 cards)");
    std::vector<std::string> want = cards;
    want.push_back("T 1 TAB");
    want.push_back(std::string(320, '0'));
    EXPECT_EQ(decode_file(w.file("deck.enc")), want);
    EXPECT_TRUE(nothing_left());
}

TEST_F(CliEdit, AbandonedEditKeepsTheFileAndSaysWhereTheTextIs) {
    for (const char *answers : {"n\n", ""}) {  // "no", and no answer at all
        const Outcome run = edit(editor("ed", "printf 'BAD\\001\\n' >> \"$1\"", {"append=BAD\\x01"}), answers);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
        const std::vector<std::string> err = split_lines(run.err);
        ASSERT_FALSE(err.empty());
        const std::string prefix = "kal: Abandoned; 'deck.enc' is unchanged; the edited text is kept in '";
        ASSERT_EQ(err.back().compare(0, prefix.size(), prefix), 0) << err.back();
        const std::string kept = path_after(err.back(), prefix);
        EXPECT_EQ(split_lines(read_file(kept)).back(), "BAD\x01");
        if (kal_cli::tool_is_windows()) {
            // The kept folder is the user's to remove; here it is the test's.
            std::filesystem::remove_all(std::filesystem::path(kept).parent_path());
            std::remove(w.file(kNote).c_str());
            continue;
        }
        struct stat st;
        ASSERT_EQ(stat(kept.substr(0, kept.rfind('/')).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(CliEdit, FailingEditorsLeaveTheFileAndNothingBehind) {
    struct Case {
        std::string body;
        std::vector<std::string> steps;
        bool exact;  // the message says the status
    };
    const std::vector<Case> cases = {
        {"echo x >> \"$1\"; exit 3", {"append=x", "exit=3"}, true},
        // Killed: seen as the signal, or as the shell's status 137 where
        // the shell waits for the script (on Windows: the status it was
        // ended with).
        {"echo x >> \"$1\"; kill -KILL $$", {"terminate"}, false},
    };
    for (const Case &c : cases) {
        const std::string command = editor("ed", c.body, c.steps);
        const Outcome run = edit(command);
        EXPECT_EQ(run.status, 1);
        if (!c.exact) {
            EXPECT_NE(run.err.find("; 'deck.enc' is unchanged"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "kal: The editor '" + command + "' exited with status 3; 'deck.enc' is unchanged\n");
        }
        EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
        EXPECT_TRUE(nothing_left());
    }
    // No such editor: the shell's status 127, or on Windows the system's
    // reason it could not be started.
    const Outcome missing = edit("./no-such-editor");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(kal_cli::tool_is_windows()
                                   ? "kal: Cannot start the editor './no-such-editor': "
                                   : "exited with status 127 (not found?); 'deck.enc' is unchanged"),
              std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("; 'deck.enc' is unchanged"), std::string::npos) << missing.err;
    EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
    EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(CliEdit, FileChangedWhileEditedIsNotWritten) {
    const Outcome run = edit(editor("ed", "sed -i '2s/.*/T 1   MINE/' \"$1\"; echo more >> deck.enc",
                                    {"set=2=T 1   MINE", "append-to=deck.enc=more"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("'deck.enc' changed on disk while it was edited; not written"), std::string::npos);
    EXPECT_TRUE(read_file(w.file("deck.enc")) == before + "more\n");
    // The edit is kept where the message says.
    const std::string marker = "The edited text is kept in '";
    const std::size_t at = run.err.find(marker);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string shown = run.err.substr(at + marker.size(), run.err.find('\'', at + marker.size()) - at - marker.size());
    const std::string kept = kal_cli::tool_is_windows() ? unix_path(shown) : shown;
    EXPECT_EQ(split_lines(read_file(kept)).at(1), "T 1   MINE");
    if (kal_cli::tool_is_windows()) {
        std::filesystem::remove_all(std::filesystem::path(kept).parent_path());
        return;
    }
    // Changed in place, its size kept: in the head, in a record before the
    // edited card or after it (where the card read again is no longer the
    // line's), or in the cut-off record; or cut short.
    // A byte is overwritten with one it is not (the key material, and so
    // every byte, is new with each deck).
    const auto overwrite = [this](std::size_t at) {
        return "printf " + std::string(1, before.at(at) == 'X' ? 'Y' : 'X') + " | dd of=deck.enc bs=1 seek=" +
               std::to_string(at) + " conv=notrunc 2>/dev/null";
    };
    struct Case {
        const char *what;
        std::string change;
    };
    const Case cases[] = {
        {"the head", overwrite(1000)},
        {"a record before", overwrite(40330)},
        {"a record after", overwrite(50000)},
        {"the cut-off record", overwrite(before.size() - 1)},
        {"cut short", "truncate -s 45000 deck.enc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(w.file("deck.enc"), before);
        const Outcome changed = edit(editor("ed", std::string("sed -i '20s/.*/C MINE/' \"$1\"; ") + c.change, {}));
        EXPECT_EQ(changed.status, 1);
        EXPECT_NE(changed.err.find("'deck.enc' changed on disk while it was edited; not written"), std::string::npos)
            << changed.err;
        EXPECT_EQ(split_lines(read_file(path_after(changed.err, "The edited text is kept in '"))).at(19), "C MINE");
        EXPECT_FALSE(read_file(w.file("deck.enc")) == before);
    }
}

TEST_F(CliEdit, InterruptedToolLeavesTheFileAndNothingBehind) {
    KAL_CLI_POSIX_ONLY("POSIX signals sent to the tool; on Windows Ctrl-C and Ctrl-Break are console events");
    editor("ed", "echo x >> \"$1\"; touch started; sleep 1", {});
    RunOptions o;
    o.env = {"EDITOR=./ed", "TMPDIR=" + tmp.path()};
    o.unset = {"VISUAL"};
    kal_cli::Child child = kal_cli::start(w.path(), {"edit", "deck.enc"}, o);
    for (int i = 0; i < 500 && !file_exists(w.file("started")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(file_exists(w.file("started")));
    kill(child.pid, SIGTERM);
    const Outcome run = kal_cli::finish(child);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_NE(run.err.find("Interrupted; 'deck.enc' is unchanged"), std::string::npos);
    EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
    // The text the editor had changed is kept (test_kept_text_is_applied...).
    EXPECT_EQ(split_lines(read_file(path_after(run.err, "the edited text is kept in '"))).back(), "x");

    // Interrupted before the text changed: nothing to keep.
    editor("ed", "touch started2; sleep 1", {});
    kal_cli::Child second = kal_cli::start(w.path(), {"edit", "deck.enc"}, o);
    for (int i = 0; i < 500 && !file_exists(w.file("started2")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(file_exists(w.file("started2")));
    kill(second.pid, SIGTERM);
    const Outcome quiet = kal_cli::finish(second);
    EXPECT_EQ(quiet.signal, SIGTERM);
    EXPECT_EQ(quiet.err, "kal: Interrupted; 'deck.enc' is unchanged\n");
    EXPECT_EQ(tmp.entries().size(), 1u);  // only the first run's kept folder
}

TEST_F(CliEdit, EditorCommandAndFileNameAsGitHandsThem) {
    // The command may hold options; the file name reaches it as one
    // argument, whatever it holds.
    if (kal_cli::tool_is_windows()) {
        // A program, then a batch file (run by cmd.exe, which reads & ^ ( )
        // and, on Windows, % as its own).  Wine's cmd.exe expands % in a
        // variable's value again, which Windows' does not: the batch file's
        // name holds none.
        struct Case {
            std::string name, command;
        };
        write_file(w.file("ed.cmd"), "@" + helper() + " %*\r\n");
        const std::vector<Case> cases = {
            {"a b&(touch pwned)^ %OS% !x!", helper() + " --opt expect-arg=1=--opt"},
            {"c d&(touch pwned)^ !x!", "ed.cmd"},
        };
        for (const Case &c : cases) {
            write_file(w.file(c.name + ".enc"), before);
            const Outcome run = edit(c.command + " \"expect-suffix=" + c.name + ".cards\" \"set=1=C QUOTED\"", "",
                                     c.name + ".enc");
            ASSERT_EQ(run.status, 0) << c.command << ": " << run.err;
            EXPECT_FALSE(file_exists(w.file("pwned")));
            EXPECT_EQ(decode_file(w.file(c.name + ".enc")).at(0), "C QUOTED");
        }
        RunOptions o;
        o.env = {"EDITOR=./no-such-editor", "VISUAL=" + editor("visual", "", {"set=1=C VISUAL"})};
        const Outcome visual = kal(w.path(), {"edit", "deck.enc"}, o);
        ASSERT_EQ(visual.status, 0) << visual.err;
        EXPECT_EQ(decode_file(w.file("deck.enc")).at(0), "C VISUAL");
        EXPECT_TRUE(nothing_left());
        return;
    }
    write_file(w.file("a b;$(touch pwned).enc"), before);
    editor("ed", "[ \"$1\" = --opt ] || exit 9; case \"$2\" in *'a b;$(touch pwned).cards') ;; *) exit 8;; esac\n"
                 "sed -i '1s/.*/C QUOTED/' \"$2\"", {});
    const Outcome run = edit("./ed --opt", "", "a b;$(touch pwned).enc");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(file_exists(w.file("pwned")));
    EXPECT_EQ(decode_file(w.file("a b;$(touch pwned).enc")).at(0), "C QUOTED");
    // VISUAL wins over EDITOR.
    editor("visual", "sed -i '1s/.*/C VISUAL/' \"$1\"", {});
    RunOptions o;
    o.env = {"EDITOR=./no-such-editor", "VISUAL=./visual", "TMPDIR=" + tmp.path()};
    const Outcome visual = kal(w.path(), {"edit", "deck.enc"}, o);
    ASSERT_EQ(visual.status, 0) << visual.err;
    EXPECT_EQ(decode_file(w.file("deck.enc")).at(0), "C VISUAL");
}

TEST_F(CliEdit, RefusedFiles) {
    write_file(w.file("cards.txt"), "not scrambled\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"edit", "absent.enc"}, 1, "kal: Cannot edit 'absent.enc': no such file\n"},
        {{"edit", "cards.txt"}, 1,
         "kal: Cannot open file 'cards.txt'\n"
         "kal: Not a scrambled project file (14 bytes; one has at least 40,320)\n"},
        {{"edit", "-"}, 2, "kal: Edit: one FILE is required (a scrambled project file; not standard input)\n"
                           "Run with --help for more information.\n"},
    };
    for (const Case &c : cases) {
        RunOptions o;
        o.env = {"EDITOR=false", "TMPDIR=" + tmp.path()};
        const Outcome run = kal(w.path(), c.args, o);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.message);
    }
    EXPECT_TRUE(nothing_left());
}

}  // namespace

namespace {

// Results that would lose a project are not written without a confirmation:
// with no terminal to ask on they are refused, the text kept, and the
// command printed writes it as printed; --force writes at once.
TEST_F(CliEdit, RiskyResultsAreRefusedWithoutConfirmation) {
    KAL_CLI_POSIX_ONLY("scripted editors are shell scripts; the printed command is run by sh");
    struct Case {
        const char *what, *body;
        std::string reason;
        std::size_t cards;  // after the edit
    };
    const Case cases[] = {
        {"every card removed", "truncate -s 0 \"$1\"", "the edited text removes every card (52 cards before)", 0},
        {"a card after the header card", "sed -i '1a C MOVED' \"$1\"",
         "card 2 is no \"T 1\" title card: the exports read card 2 as the \"T 1\" title card", 53},
        {"the header card removed", "sed -i '1d' \"$1\"", "card 1 is no project header card", 51},
        {"a title card changed", "sed -i '4s/.*/B 3/' \"$1\"", "card 4 is no \"T 3\" title card", 52},
        {"most of the deck removed", "sed -i '10,$d' \"$1\"", "the edited text keeps 9 of the deck's 52 cards", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(w.file("deck.enc"), before);
        const std::string command = editor("ed", c.body, {});
        const Outcome refused = edit(command);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("kal: Not written: " + c.reason), std::string::npos) << refused.err;
        EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
        // The command as printed writes the kept text.
        const std::string marker = ": kal ";
        const std::size_t at = refused.err.rfind(marker);
        ASSERT_NE(at, std::string::npos) << refused.err;
        std::string printed = refused.err.substr(at + 2);
        printed.pop_back();  // the line end
        const std::string run = "PATH=" + std::filesystem::path(kal_cli::kal_path()).parent_path().string() +
                                ":$PATH; " + printed;
        const Outcome applied = kal_cli::spawn(w.path(), "sh", {"-c", run});
        EXPECT_EQ(applied.status, 0) << printed << "\n" << applied.err;
        EXPECT_EQ(decode_file(w.file("deck.enc")).size(), c.cards);

        write_file(w.file("deck.enc"), before);
        const Outcome forced = edit(command, "", "deck.enc", {"--force"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(decode_file(w.file("deck.enc")).size(), c.cards);
    }
    // A deck whose opening was already out of place may be edited further.
    write_file(w.file("deck.enc"), before);
    ASSERT_EQ(edit(editor("ed", "sed -i '1a C MOVED' \"$1\"", {}), "", "deck.enc", {"--force"}).status, 0);
    const Outcome again = edit(editor("ed", "sed -i '$s/.*/C LAST/' \"$1\"", {}));
    EXPECT_EQ(again.status, 0) << again.err;
}

// Conflict markers are no cards: edit asks for the text to be fixed.
TEST_F(CliEdit, ConflictMarkersAreRefused) {
    KAL_CLI_POSIX_ONLY("scripted editors are shell scripts");
    const Outcome run = edit(editor("ed", "printf '<<<<<<< ours\\nC A\\n=======\\nC B\\n>>>>>>> theirs\\n' >> \"$1\"", {}), "n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kal: Line 53, column 1: a conflict marker"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kal: Line 55, column 1: a conflict marker"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kal: Line 57, column 1: a conflict marker"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("3 lines cannot be stored as cards"), std::string::npos) << run.err;
    EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
}

// What edit refuses before an editor starts, and the names it takes.
TEST_F(CliEdit, EditorTerminalLockAndPrivateFolder) {
    KAL_CLI_POSIX_ONLY("terminals, flock, permission bits and long names of POSIX");
    // No editor set and no terminal: no vi writing its screen into a pipe.
    RunOptions none;
    none.unset = {"VISUAL", "EDITOR"};
    none.env = {"TMPDIR=" + tmp.path()};
    const Outcome unset = kal(w.path(), {"edit", "deck.enc"}, none);
    EXPECT_EQ(unset.status, 2);
    EXPECT_EQ(unset.err, "kal: Cannot edit 'deck.enc': no editor is set (VISUAL or EDITOR) and standard input is no "
                         "terminal for vi; set EDITOR to the editor to use\n");
    EXPECT_EQ(unset.out, "");
    EXPECT_TRUE(tmp.entries().empty());

    // A second edit of the file while the first runs is refused.
    editor("slow", "touch started; sleep 1; sed -i '$s/.*/C FIRST/' \"$1\"", {});
    RunOptions o;
    o.env = {"EDITOR=./slow", "TMPDIR=" + tmp.path()};
    o.unset = {"VISUAL"};
    kal_cli::Child first = kal_cli::start(w.path(), {"edit", "deck.enc"}, o);
    for (int i = 0; i < 500 && !file_exists(w.file("started")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(file_exists(w.file("started")));
    const Outcome second = edit(editor("ed", "sed -i '$s/.*/C SECOND/' \"$1\"", {}));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "kal: 'deck.enc' is being edited by another 'kal edit'; not opened (try again when that "
                          "edit ends)\n");
    const Outcome done = kal_cli::finish(first);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(decode_file(w.file("deck.enc")).back(), "C FIRST");

    // Names of 254 and 255 bytes, the longest the system allows.
    for (const std::size_t length : {254u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".enc";
        write_file(w.file(name), before);
        const Outcome long_name = edit(editor("ed", "sed -i '$s/.*/C LONG/' \"$1\"", {}), "", name);
        EXPECT_EQ(long_name.status, 0) << long_name.err;
        EXPECT_EQ(decode_file(w.file(name)).back(), "C LONG");
    }

    // A temporary folder others may write to without the sticky bit: the
    // private folder could be swapped under the editor, so none is made.
    TempDir open_tmp;
    ASSERT_EQ(chmod(open_tmp.path().c_str(), 0777), 0);
    RunOptions shared = o;
    shared.env = {"EDITOR=./ed", "TMPDIR=" + open_tmp.path()};
    const Outcome swapped = kal(w.path(), {"edit", "deck.enc"}, shared);
    EXPECT_EQ(swapped.status, 3);
    EXPECT_NE(swapped.err.find("may be written by other users and has no sticky bit"), std::string::npos) << swapped.err;
    EXPECT_TRUE(open_tmp.entries().empty());
    ASSERT_EQ(chmod(open_tmp.path().c_str(), 01777), 0);
    EXPECT_EQ(kal(w.path(), {"edit", "deck.enc"}, shared).status, 0);
}

}  // namespace

namespace {

// The cards are Latin-1; under a UTF-8 locale the editor gets them as UTF-8,
// one character one column, and its text is converted back.  What the
// cards cannot hold is refused with its line and column.
TEST_F(CliEdit, CharactersInTheUsersEncoding) {
    KAL_CLI_POSIX_ONLY("the locale of POSIX; scripted editors are shell scripts");
    write_file(w.file("p.cards"), "H\nT 1   CAF\xc9 X\nT 2\nT 3\nT 4\nT 5\nC LAST\n");
    ASSERT_EQ(kal(w.path(), {"pack", "p.cards", "p.enc"}).status, 0);
    const std::string packed = read_file(w.file("p.enc"));
    struct Case {
        const char *what, *locale, *body;
        std::string problem;      // "" when written
        std::string card, value;  // then card 2 or the last card (`card` "2" or "last") is `value`
    };
    const Case cases[] = {
        {"a no-op edit", "C.UTF-8", "cp \"$1\" shown.txt", "", "2", "T 1   CAF\xc9 X"},
        {"a letter typed in UTF-8", "C.UTF-8", "sed -i '$s/.*/C JOS\xc3\x89 Y/' \"$1\"", "", "last", "C JOS\xc9 Y"},
        {"a byte-order mark", "C.UTF-8", "sed -i '1s/^/\xef\xbb\xbf/; $s/.*/C MARK/' \"$1\"", "", "last", "C MARK"},
        {"no Latin-1 character", "C.UTF-8", "echo 'C \xe2\x82\xac' >> \"$1\"",
         "Line 8, column 3: \xe2\x82\xac (U+20AC) is no character of Latin-1, the cards' code page", "", ""},
        {"no UTF-8", "C.UTF-8", "printf 'C \\311 X\\n' >> \"$1\"", "Line 8, column 3: byte C9 is no UTF-8", "", ""},
        {"dropped at the end", "C.UTF-8", "echo 'C JOS\xc3\x89' >> \"$1\"", "Line 8, column 6: byte 201 after the card's last character", "", ""},
        {"DEL", "C.UTF-8", "printf 'C A\\177B\\n' >> \"$1\"", "Line 8, column 4: DEL (byte 127)", "", ""},
        {"UTF-8 in a Latin-1 locale", "C", "echo 'C JOS\xc3\x89 Y' >> \"$1\"", "Line 8, column 6: \xc3\x89 in UTF-8 (bytes C3 89)", "", ""},
        {"a Latin-1 locale takes the bytes", "C", "printf 'C JOS\\311 Y\\n' >> \"$1\"", "", "last", "C JOS\xc9 Y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(w.file("p.enc"), packed);
        RunOptions o;
        o.env = {"EDITOR=" + editor("ed", c.body, {}), "TMPDIR=" + tmp.path(), std::string("LC_ALL=") + c.locale};
        o.unset = {"VISUAL"};
        o.input = "n\n";
        const Outcome run = kal(w.path(), {"edit", "p.enc"}, o);
        if (!c.problem.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("kal: " + c.problem), std::string::npos) << run.err;
            EXPECT_TRUE(read_file(w.file("p.enc")) == packed);
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> cards = decode_file(w.file("p.enc"));
        EXPECT_EQ(c.card == "2" ? cards.at(1) : cards.back(), c.value);
        EXPECT_EQ(cards.at(0), "H");  // no mark stored
        if (std::string(c.body).rfind("cp ", 0) == 0) {
            EXPECT_TRUE(read_file(w.file("p.enc")) == packed);
        }
    }
    // The text shown was UTF-8, and the no-op edit left the file as it was.
    EXPECT_EQ(split_lines(read_file(w.file("shown.txt"))).at(1), "T 1   CAF\xc3\x89 X");
}

}  // namespace

namespace {

// On a terminal, a risky result is written when the user answers y, and
// refused (its text kept) on any other answer.
TEST_F(CliEdit, RiskyResultsAreConfirmedOnTheTerminal) {
    KAL_CLI_POSIX_ONLY("a pseudo-terminal as standard input");
    for (const char *answer : {"y\n", "n\n", "\n"}) {
        SCOPED_TRACE(answer);
        write_file(w.file("deck.enc"), before);
        RunOptions o;
        o.env = {"EDITOR=" + editor("ed", "sed -i '1d' \"$1\"", {}), "TMPDIR=" + tmp.path()};
        o.unset = {"VISUAL"};
        o.input = answer;
        o.stdin_terminal = true;
        const Outcome run = kal(w.path(), {"edit", "deck.enc"}, o);
        EXPECT_NE(run.err.find("kal: card 1 is no project header card: the exports skip card 1 as the header card; "
                               "write it anyway? [y/N] "),
                  std::string::npos)
            << run.err;
        if (answer[0] == 'y') {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(decode_file(w.file("deck.enc")).size(), cards.size() - 1);
        } else {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("kal: Not written: card 1 is no project header card"), std::string::npos) << run.err;
            EXPECT_TRUE(read_file(w.file("deck.enc")) == before);
        }
    }
}

}  // namespace

namespace {

// The file an edit writes is the deck read from it with the edit's changes,
// written back keeping its key material: a card that keeps its place and
// text keeps its record's bytes (also bytes no encode writes), a card that
// moves is encoded at its new place with all its characters (also those
// after its trimmed view, which the text never showed), and the cut-off
// record stays at the end.
TEST_F(CliEdit, WrittenFileIsTheDeckWithTheEditsApplied) {
    KAL_CLI_POSIX_ONLY("scripted editors are shell scripts");
    // Card 21 ends in a character that no view shows.
    {
        kal_error error{};
        kal_deck *deck = kal_deck_read(w.file("deck.enc").c_str(), nullptr, &error);
        ASSERT_NE(deck, nullptr) << error.message;
        const std::string trailing = "C TRAILING\xe9";
        ASSERT_EQ(kal_deck_set(deck, 20, trailing.data(), trailing.size(), &error), KAL_OK) << error.message;
        ASSERT_EQ(kal_deck_write(deck, w.file("deck.enc").c_str(), 0, &error), KAL_OK) << error.message;
        kal_deck_free(deck);
    }
    // And record 12 holds a byte below 32, which no encode writes.
    std::string start = read_file(w.file("deck.enc"));
    start[KAL_FIRST_RECORD_AT + 11 * KAL_RECORD_SIZE + 5] = '\x03';
    ASSERT_EQ(start.substr(start.size() - 4), "tail");
    struct Op {
        enum { set, insert, erase } what;
        std::size_t index;
        std::string card;
    };
    struct Case {
        const char *what, *body;
        std::vector<Op> ops;  // applied in order to the deck read
        std::string message;
    };
    const Case cases[] = {
        {"one card changed", "sed -i '3s/.*/T 2   EDITED/' \"$1\"", {{Op::set, 2, "T 2   EDITED"}},
         "1 card changed, 0 inserted, 0 deleted (52 cards -> 52 cards)"},
        {"a card in front: every card moves", "sed -i '1i C FIRST' \"$1\"", {{Op::insert, 0, "C FIRST"}},
         "0 cards changed, 1 inserted, 0 deleted (52 cards -> 53 cards)"},
        {"a card removed before the odd record", "sed -i '6d' \"$1\"", {{Op::erase, 5, ""}},
         "0 cards changed, 0 inserted, 1 deleted (52 cards -> 51 cards)"},
        {"a card removed after it", "sed -i '8d' \"$1\"", {{Op::erase, 7, ""}},
         "0 cards changed, 0 inserted, 1 deleted (52 cards -> 51 cards)"},
        {"the trailing card changed", "sed -i '21s/$/2/' \"$1\"", {{Op::set, 20, "C TRAILING2"}},
         "1 card changed, 0 inserted, 0 deleted (52 cards -> 52 cards)"},
        {"changes in three places", "sed -i '10d; 30s/.*/C THIRTY/; $a C END' \"$1\"",
         {{Op::insert, 52, "C END"}, {Op::set, 29, "C THIRTY"}, {Op::erase, 9, ""}},
         "1 card changed, 1 inserted, 1 deleted (52 cards -> 52 cards)"},
        {"a card replaced by two", "sed -i '40s/.*/C ONE\\nC TWO/' \"$1\"",
         {{Op::set, 39, "C ONE"}, {Op::insert, 40, "C TWO"}},
         "1 card changed, 1 inserted, 0 deleted (52 cards -> 53 cards)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(w.file("deck.enc"), start);
        const Outcome run = edit(editor("ed", c.body, {}), "", "deck.enc", {"--force"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "kal: Wrote 'deck.enc': " + c.message + "\n");
        write_file(w.file("want.enc"), start);
        kal_error error{};
        kal_deck *deck = kal_deck_read(w.file("want.enc").c_str(), nullptr, &error);
        ASSERT_NE(deck, nullptr) << error.message;
        for (const Op &op : c.ops) {
            const char *card = op.card.data();
            const std::size_t size = op.card.size();
            const int rc = op.what == Op::set      ? kal_deck_set(deck, op.index, card, size, &error)
                           : op.what == Op::insert ? kal_deck_insert(deck, op.index, card, size, &error)
                                                   : kal_deck_erase(deck, op.index, &error);
            ASSERT_EQ(rc, KAL_OK) << error.message;
        }
        ASSERT_EQ(kal_deck_write(deck, w.file("want.enc").c_str(), 0, &error), KAL_OK) << error.message;
        kal_deck_free(deck);
        EXPECT_TRUE(read_file(w.file("deck.enc")) == read_file(w.file("want.enc")));
        EXPECT_TRUE(nothing_left());
    }
}

}  // namespace

namespace {

// Two different cards that share a hash (card_diff_test holds them to it)
// are told apart: a line that replaces its card by the other is a changed
// card, alone or among other changes, as their texts say.
TEST_F(CliEdit, CardsThatShareAHashAreToldApart) {
    KAL_CLI_POSIX_ONLY("scripted editors are shell scripts");
    const std::string one = "R     RATE ONE.1", other = "BTQVTDPU89,<)Y-,";
    {
        kal_error error{};
        kal_deck *deck = kal_deck_read(w.file("deck.enc").c_str(), nullptr, &error);
        ASSERT_NE(deck, nullptr) << error.message;
        ASSERT_EQ(kal_deck_set(deck, 29, one.data(), one.size(), &error), KAL_OK) << error.message;
        ASSERT_EQ(kal_deck_write(deck, w.file("deck.enc").c_str(), 0, &error), KAL_OK) << error.message;
        kal_deck_free(deck);
    }
    const std::string start = read_file(w.file("deck.enc"));
    struct Case {
        const char *what, *body;
        std::vector<std::pair<std::size_t, std::string>> sets;
        std::string message;
    };
    const Case cases[] = {
        {"the only change", "sed -i '30s/.*/BTQVTDPU89,<)Y-,/' \"$1\"", {{29, other}},
         "1 card changed, 0 inserted, 0 deleted (52 cards -> 52 cards)"},
        {"among others", "sed -i '10s/.*/C TEN/; 30s/.*/BTQVTDPU89,<)Y-,/; 45s/.*/C FORTY-FIVE/' \"$1\"",
         {{9, "C TEN"}, {29, other}, {44, "C FORTY-FIVE"}},
         "3 cards changed, 0 inserted, 0 deleted (52 cards -> 52 cards)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(w.file("deck.enc"), start);
        const Outcome run = edit(editor("ed", c.body, {}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "kal: Wrote 'deck.enc': " + c.message + "\n");
        write_file(w.file("want.enc"), start);
        kal_error error{};
        kal_deck *deck = kal_deck_read(w.file("want.enc").c_str(), nullptr, &error);
        ASSERT_NE(deck, nullptr) << error.message;
        for (const auto &[index, card] : c.sets)
            ASSERT_EQ(kal_deck_set(deck, index, card.data(), card.size(), &error), KAL_OK) << error.message;
        ASSERT_EQ(kal_deck_write(deck, w.file("want.enc").c_str(), 0, &error), KAL_OK) << error.message;
        kal_deck_free(deck);
        EXPECT_TRUE(read_file(w.file("deck.enc")) == read_file(w.file("want.enc")));
        EXPECT_TRUE(nothing_left());
    }
}

}  // namespace
