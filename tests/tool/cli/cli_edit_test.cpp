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
                 const std::string &file = "deck.enc") {
        RunOptions o;
        o.env = {"EDITOR=" + editor_command, "TMPDIR=" + tmp.path()};
        o.unset = {"VISUAL"};
        o.input = answers;
        return kal(w.path(), {"edit", file}, o);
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
    EXPECT_EQ(run.err, "kal: Wrote 'deck.enc': 1 card changed, 0 added, 0 removed\n");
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
    // The last two cards removed, one added in front: every card moves.
    const Outcome run = edit(editor("ed", "sed -i '$d' \"$1\"; sed -i '$d' \"$1\"; sed -i '1i C FIRST' \"$1\"",
                                    {"drop-last", "drop-last", "insert=C FIRST"}));
    ASSERT_EQ(run.status, 0) << run.err;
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
    EXPECT_EQ(err[3], "kal: Wrote 'deck.enc': 0 cards changed, 2 added, 0 removed");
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
        const std::string shown = err.back().substr(prefix.size(), err.back().size() - prefix.size() - 1);
        const std::string kept = kal_cli::tool_is_windows() ? unix_path(shown) : shown;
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
    if (kal_cli::tool_is_windows()) std::filesystem::remove_all(std::filesystem::path(kept).parent_path());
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
    EXPECT_TRUE(tmp.entries().empty());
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
