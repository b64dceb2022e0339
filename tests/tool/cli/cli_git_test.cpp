// kal textconv and kal merge-file as git's diff and merge drivers, with the
// real git in a temporary repository: git diff and git log -p print card
// changes, two edits to different cards merge into a valid file that keeps
// the current side's key material, a conflict is left in the file with
// marker cards for kal edit and git's own commands, and a fresh clone
// without the drivers reads the files as binary until kal git-setup.
// Skipped without git.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "kal/deck.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::spawn;
using kal_cli::Workspace;
using kal_test::read_file;
using kal_test::split_lines;
using kal_test::write_file;

bool have_git() { return spawn("/", "sh", {"-c", "command -v git >/dev/null"}).status == 0; }

// One change to a deck: set, insert (before `index`) or erase card `index`.
struct Edit {
    enum { set, insert, erase } what;
    std::size_t index;
    std::string card;
};

// `from` with the edits applied, written to `to` keeping its key material.
void write_edited(const std::string &from, const std::string &to, const std::vector<Edit> &edits) {
    kal_error error{};
    kal_deck *deck = kal_deck_read(from.c_str(), nullptr, &error);
    ASSERT_NE(deck, nullptr) << error.message;
    for (const Edit &e : edits) {
        const int rc = e.what == Edit::set      ? kal_deck_set(deck, e.index, e.card.data(), e.card.size(), &error)
                       : e.what == Edit::insert ? kal_deck_insert(deck, e.index, e.card.data(), e.card.size(), &error)
                                                : kal_deck_erase(deck, e.index, &error);
        ASSERT_EQ(rc, KAL_OK) << error.message;
    }
    ASSERT_EQ(kal_deck_write(deck, to.c_str(), 0, &error), KAL_OK) << error.message;
    kal_deck_free(deck);
}

// A repository in a workspace, with git's drivers set to the built tool.
struct Repo : Workspace {
    RunOptions env;
    Repo() {
        env.env = {"HOME=" + path(), "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.org",
                   "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.org", "KAL_KEY_FILE=" KAL_TEST_KEY_FILE};
        git({"init", "-q", "-b", "main", "."});
        git({"config", "diff.kal.textconv", std::string(kal_cli::kal_path()) + " textconv"});
        git({"config", "merge.kal.driver", std::string(kal_cli::kal_path()) + " merge-file %A %O %B %P"});
        write_file(file(".gitattributes"), "*.enc diff=kal merge=kal\n");
        EXPECT_EQ(kal_imp("-w", "-dav", "-de", file("ge2.dav").c_str(), file("p.enc").c_str()), 0);
        git({"add", ".gitattributes", "p.enc"});
        git({"commit", "-q", "-m", "base"});
    }
    Outcome git(const std::vector<std::string> &args, int status = 0) {
        const Outcome run = spawn(path(), "git", args, env);
        EXPECT_EQ(run.status, status) << "git " << args[0] << ": " << run.out << run.err;
        return run;
    }
    // Commit p.enc edited on the branch checked out.
    void commit_edit(const std::vector<Edit> &edits, const std::string &message) {
        write_edited(file("p.enc"), file("p.enc"), edits);
        git({"commit", "-q", "-a", "-m", message});
    }
    std::vector<std::string> cards(const std::string &name) {
        const Outcome dump = kal(path(), {"dump", name});
        EXPECT_EQ(dump.status, 0) << dump.err;
        return split_lines(dump.out);
    }
};

TEST(CliGit, DiffAndLogShowCardChanges) {
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    Repo repo;
    const std::vector<std::string> before = repo.cards("p.enc");
    repo.commit_edit({{Edit::set, 4, "T 4   PREPARED BY ESTIMATING GROUP C"}}, "group C");
    Outcome show = repo.git({"show", "--format=", "HEAD"});
    show.out = kal_cli::tool_text(show.out);
    EXPECT_NE(show.out.find("\n-" + before[4] + "\n+T 4   PREPARED BY ESTIMATING GROUP C\n"), std::string::npos)
        << show.out;
    EXPECT_EQ(show.out.find("Binary files"), std::string::npos) << show.out;
    Outcome log = repo.git({"log", "-p", "--format=%s"});
    log.out = kal_cli::tool_text(log.out);
    EXPECT_NE(log.out.find("+T 4   PREPARED BY ESTIMATING GROUP C"), std::string::npos) << log.out;
    // An edit not yet committed.
    write_edited(repo.file("p.enc"), repo.file("p.enc"), {{Edit::erase, 1, ""}});
    Outcome work = repo.git({"diff"});
    work.out = kal_cli::tool_text(work.out);
    EXPECT_NE(work.out.find("\n-" + before[1] + "\n"), std::string::npos) << work.out;

    // textconv prints the cards and nothing else, and any other file as it is.
    const Outcome cards = kal(repo.path(), {"textconv", "p.enc"});
    ASSERT_EQ(cards.status, 0) << cards.err;
    EXPECT_EQ(cards.out, kal(repo.path(), {"dump", "p.enc"}).out);
    EXPECT_EQ(cards.err, "");
    const std::string odd = std::string("no cards\0\x01\xff here, no line end", 28);
    for (const std::string &bytes : {odd, std::string(), read_file(repo.file("ge2.dav")), std::string(60000, 'x')}) {
        write_file(repo.file("other.bin"), bytes);
        const Outcome raw = kal(repo.path(), {"textconv", "other.bin"});
        EXPECT_EQ(raw.status, 0) << raw.err;
        EXPECT_EQ(raw.out, bytes);
    }
    EXPECT_EQ(kal(repo.path(), {"textconv", "missing.enc"}).status, 1);
}

// git calls the diff driver with the file's name alone: a file called
// "-x.enc" is named "-x.enc", which must not be taken for an option.  With
// "--" in the driver's command the name comes after it.
TEST(CliGit, TextconvOfAFileNamedLikeAnOption) {
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    Repo repo;
    const std::vector<std::string> before = repo.cards("p.enc");
    write_file(repo.file("-x.enc"), read_file(repo.file("p.enc")));
    repo.git({"add", "--", "-x.enc"});
    repo.git({"commit", "-q", "-m", "dash"});
    write_edited(repo.file("-x.enc"), repo.file("-x.enc"), {{Edit::erase, 1, ""}});
    for (const char *driver : {" textconv", " textconv --"}) {
        repo.git({"config", "diff.kal.textconv", std::string(kal_cli::kal_path()) + driver});
        Outcome work = repo.git({"diff", "--", "-x.enc"});
        work.out = kal_cli::tool_text(work.out);
        EXPECT_NE(work.out.find("\n-" + before[1] + "\n"), std::string::npos) << driver << ": " << work.out << work.err;
        EXPECT_EQ(work.out.find("Binary files"), std::string::npos) << driver;
    }
    const Outcome cards = kal(repo.path(), {"textconv", "-x.enc"});
    EXPECT_EQ(cards.status, 0) << cards.err;
    EXPECT_EQ(cards.out, kal(repo.path(), {"dump", "--", "-x.enc"}).out);
    // A name that is no file stays an unknown option, and an option stays one.
    EXPECT_EQ(kal(repo.path(), {"textconv", "-nosuch.enc"}).status, 2);
    EXPECT_EQ(kal(repo.path(), {"textconv", "--help"}).status, 0);
}

TEST(CliGit, EditsToDifferentCardsMergeCleanly) {
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    Repo repo;
    const std::vector<std::string> base = repo.cards("p.enc");
    ASSERT_GT(base.size(), 20u);
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit_edit({{Edit::set, 2, "T 2   OTHER SIDE"}, {Edit::insert, 20, "X9    INSERTED BY OTHER"}}, "other");
    repo.git({"checkout", "-q", "main"});
    repo.commit_edit({{Edit::set, 5, "T 5   CURRENT SIDE"}, {Edit::erase, 30, ""}}, "current");
    const std::string current = read_file(repo.file("p.enc"));
    repo.git({"merge", "-q", "-m", "merge", "other"});

    // The merged deck holds both sides' changes ...
    std::vector<std::string> expected = base;
    expected[2] = "T 2   OTHER SIDE";
    expected[5] = "T 5   CURRENT SIDE";
    expected.erase(expected.begin() + 30);
    expected.insert(expected.begin() + 20, "X9    INSERTED BY OTHER");
    EXPECT_EQ(repo.cards("p.enc"), expected);
    const Outcome verify = kal(repo.path(), {"verify", "p.enc"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    write_file(repo.file("expected.txt"), [&] {
        std::string text;
        for (const std::string &card : expected) text += card + "\n";
        return text;
    }());
    EXPECT_EQ(kal(repo.path(), {"diff", "expected.txt", "p.enc"}).status, 0);
    // ... under the current side's key material: the head and the records
    // before the first change keep their bytes.
    const std::string result = read_file(repo.file("p.enc"));
    EXPECT_EQ(result.substr(0, KAL_HEAD_SIZE + 2 * KAL_CARD_SIZE), current.substr(0, KAL_HEAD_SIZE + 2 * KAL_CARD_SIZE));
    EXPECT_NE(result.substr(KAL_HEAD_SIZE + 2 * KAL_CARD_SIZE, KAL_CARD_SIZE),
              current.substr(KAL_HEAD_SIZE + 2 * KAL_CARD_SIZE, KAL_CARD_SIZE));
    EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}).out, "");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}).out, "merge\n");
}

// A conflict is left where git users look for it: in the file itself, the
// merged deck with marker cards around the two sides, which verify fails and
// edit shows; resolved with edit and git add, or aborted with git merge
// --abort, nothing is left behind.
TEST(CliGit, AConflictIsLeftInTheFileForGitsOwnCommands) {
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    Repo repo;
    // The sample decks of the workspace are no part of the repository.
    write_file(repo.file(".git/info/exclude"), "M_X.IND\ndeck.lor\ndeck.zun\nge2.dav\nresolve\n");
    const std::vector<std::string> base = repo.cards("p.enc");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit_edit({{Edit::set, 6, "R     THEIR RATES"}}, "other");
    repo.git({"checkout", "-q", "main"});
    repo.commit_edit({{Edit::set, 6, "R     OUR RATES"}, {Edit::set, 1, "T 1   OURS ALONE"}}, "current");
    const std::string ours = read_file(repo.file("p.enc"));
    const Outcome merge = repo.git({"merge", "-m", "merge", "other"}, 1);
    EXPECT_NE(merge.out.find("CONFLICT (content): Merge conflict in p.enc"), std::string::npos) << merge.out;
    EXPECT_NE(merge.err.find("kal: p.enc: 1 conflict; the merged cards with conflict markers are in 'p.enc' itself: "
                             "'kal edit p.enc' to resolve them, then 'git add p.enc'"),
              std::string::npos)
        << merge.err;
    EXPECT_NE(repo.git({"status", "--porcelain"}).out.find("UU p.enc"), std::string::npos);
    std::vector<std::string> expected = base;
    expected[1] = "T 1   OURS ALONE";
    expected[6] = "=======";
    expected.insert(expected.begin() + 6, {"<<<<<<< p.enc (current)", "R     OUR RATES"});
    expected.insert(expected.begin() + 9, {"R     THEIR RATES", ">>>>>>> p.enc (other)"});
    EXPECT_EQ(repo.cards("p.enc"), expected);
    // The head is the current side's: its key material stays.
    EXPECT_TRUE(read_file(repo.file("p.enc")).substr(0, 40320) == ours.substr(0, 40320));
    const Outcome verify = kal(repo.path(), {"verify", "p.enc"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("3 cards are conflict markers of an unresolved merge (first: card 7)"), std::string::npos)
        << verify.out;
    EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}).out, "UU p.enc\n");

    // Resolved as printed: kal edit (keeping ours), git add, git commit.
    // (The Windows tool runs no shell script as its editor: there the cards
    // are packed back, the other way the documentation gives.)
    expected = base;
    expected[1] = "T 1   OURS ALONE";
    expected[6] = "R     OUR RATES";
    if (kal_cli::tool_is_windows()) {
        write_file(repo.file("resolve"), kal_test::lines(expected));
        const Outcome packed = kal(repo.path(), {"pack", "--force", "--like", "p.enc", "resolve", "p.enc"}, repo.env);
        EXPECT_EQ(packed.status, 0) << packed.err;
    } else {
        write_file(repo.file("resolve"), "#!/bin/sh\nsed -i '/^<<<<<<< /d; /^=======$/,/^>>>>>>> /d' \"$1\"\n");
        RunOptions edit = repo.env;
        edit.env.push_back("EDITOR=sh " + repo.file("resolve"));
        edit.env.push_back("TMPDIR=" + repo.path());
        const Outcome resolved = kal(repo.path(), {"edit", "p.enc"}, edit);
        EXPECT_EQ(resolved.status, 0) << resolved.err;
    }
    EXPECT_EQ(repo.cards("p.enc"), expected);
    repo.git({"add", "p.enc"});
    repo.git({"commit", "-q", "--no-edit"});
    EXPECT_EQ(kal(repo.path(), {"verify", "p.enc"}).status, 0);
    EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}).out, "");

    // Aborted: the file as it was, nothing else left.
    repo.git({"reset", "-q", "--hard", "HEAD~1"});
    repo.git({"merge", "-m", "merge", "other"}, 1);
    repo.git({"merge", "--abort"});
    EXPECT_EQ(read_file(repo.file("p.enc")), ours);
    EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}).out, "");
}

// What a clone gets without the drivers, and kal git-setup: the committed
// .gitattributes line keeps git from reading the files as text (no text
// merge writes markers into the bytes, no diff prints them), and after
// kal git-setup in the clone the drivers take over; --check says which part
// is missing.
TEST(CliGit, AFreshCloneWithoutTheDriversAndGitSetup) {
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    KAL_CLI_POSIX_ONLY("git runs the drivers as 'kal' from PATH, which the Windows tool is not");
    Repo repo;
    // The tool on PATH, as kal git-setup names it.
    RunOptions env = repo.env;
    env.env.push_back("PATH=" + std::filesystem::path(kal_cli::kal_path()).parent_path().string() + ":" +
                      std::getenv("PATH"));
    const auto setup = [&](const std::string &dir, const std::vector<std::string> &args) {
        std::vector<std::string> all = {"git-setup"};
        all.insert(all.end(), args.begin(), args.end());
        return kal(dir, all, env);
    };
    const Outcome made = setup(repo.path(), {});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(read_file(repo.file(".gitattributes")), "*.enc binary\n");  // the unsafe line replaced
    repo.git({"commit", "-q", "-am", "attributes"});
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit_edit({{Edit::set, 6, "R     THEIR RATES"}}, "other");
    repo.git({"checkout", "-q", "main"});
    repo.commit_edit({{Edit::set, 6, "R     OUR RATES"}}, "current");

    // A clone: config and info/attributes do not travel.
    const std::string clone = repo.file("clone");
    repo.git({"clone", "-q", repo.path(), clone});
    const auto git = [&](const std::vector<std::string> &args) { return spawn(clone, "git", args, env); };
    git({"checkout", "-q", "other"});
    git({"checkout", "-q", "main"});
    const Outcome check = setup(clone, {"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.err.find("kal: Not set: git config diff.kal.textconv 'kal textconv'"), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("run 'kal git-setup' in the repository"), std::string::npos) << check.err;
    const Outcome diff = git({"diff", "other", "main", "--", "p.enc"});
    EXPECT_NE(diff.out.find("Binary files"), std::string::npos) << diff.out;
    const std::string mine = read_file(clone + "/p.enc");
    const Outcome text_merge = git({"merge", "-m", "merge", "other"});
    EXPECT_EQ(text_merge.status, 1);
    EXPECT_EQ(read_file(clone + "/p.enc"), mine);  // one side kept whole, no markers in its bytes
    EXPECT_EQ(kal(clone, {"verify", "p.enc"}).status, 0);
    git({"merge", "--abort"});

    // Set up in the clone: git's diff and merge go through kal.
    const Outcome done = setup(clone, {});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(setup(clone, {"--check"}).status, 0);
    EXPECT_EQ(read_file(clone + "/.gitattributes"), "*.enc binary\n");  // nothing to commit
    const Outcome card_diff = git({"diff", "other", "main", "--", "p.enc"});
    EXPECT_NE(card_diff.out.find("+R     OUR RATES"), std::string::npos) << card_diff.out;
    const Outcome card_merge = git({"merge", "-m", "merge", "other"});
    EXPECT_EQ(card_merge.status, 1);
    EXPECT_NE(card_merge.err.find("kal: p.enc: 1 conflict"), std::string::npos) << card_merge.err;
    // Setting up twice changes nothing.
    EXPECT_EQ(setup(clone, {}).status, 0);
    EXPECT_EQ(split_lines(read_file(clone + "/.git/info/attributes")).size(), 1u);
}

// The merged cards of merge-file, pinned on small decks: changes of one
// side, of the other, the same change on both sides and, in the second
// merge, a conflict; the conflict's sides between their markers.
TEST(CliGit, MergeFileGivesTheMergedCards) {
    Workspace w;
    const auto deck = [&](const std::string &name, const std::vector<std::string> &cards) {
        std::string text;
        for (const std::string &card : cards) text += card + "\n";
        write_file(w.file(name + ".txt"), text);
        ASSERT_EQ(kal(w.path(), {"pack", "-f", name + ".txt", name + ".enc"}).status, 0);
    };
    std::vector<std::string> base;
    for (int i = 1; i <= 30; ++i) base.push_back(i % 7 == 0 ? "REPEATED" : "B" + std::to_string(i));
    std::vector<std::string> current = base, other = base;
    current[2] = other[2] = "BOTH3";      // the same change on both sides
    current[27] = other[27] = "BOTH28";
    current.insert(current.begin() + 20, "CURRENT NEW");
    current.erase(current.begin() + 9);   // B10
    other[14] = "OTHER15";
    other.push_back("OTHER END");
    other.insert(other.begin(), "OTHER START");
    deck("base", base);
    deck("current", current);
    deck("other", other);
    const Outcome clean = kal(w.path(), {"merge-file", "current.enc", "base.enc", "other.enc"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    EXPECT_EQ(kal(w.path(), {"unpack", "current.enc"}).out,
              "OTHER START\nB1\nB2\nBOTH3\nB4\nB5\nB6\nREPEATED\nB8\nB9\nB11\nB12\nB13\nREPEATED\nOTHER15\n"
              "B16\nB17\nB18\nB19\nB20\nCURRENT NEW\nREPEATED\nB22\nB23\nB24\nB25\nB26\nB27\nBOTH28\n"
              "B29\nB30\nOTHER END\n");

    // OTHER changes the card CURRENT deleted: a conflict, the rest merged.
    current.insert(current.begin() + 12, "CURRENT 2");
    other[10] = "OTHER10";
    deck("current", current);
    deck("other", other);
    const Outcome conflict = kal(w.path(), {"merge-file", "current.enc", "base.enc", "other.enc", "p.enc"});
    EXPECT_EQ(conflict.status, 1) << conflict.err;
    EXPECT_EQ(conflict.err, "kal: p.enc: 1 conflict; the merged cards with conflict markers are in 'p.enc' itself: "
                            "'kal edit p.enc' to resolve them, then 'git add p.enc'\n");
    EXPECT_EQ(kal(w.path(), {"unpack", "current.enc"}).out,
              "OTHER START\nB1\nB2\nBOTH3\nB4\nB5\nB6\nREPEATED\nB8\nB9\n<<<<<<< p.enc (current)\n=======\n"
              "OTHER10\n>>>>>>> p.enc (other)\nB11\nB12\nB13\nCURRENT 2\nREPEATED\nOTHER15\nB16\nB17\nB18\nB19\n"
              "B20\nCURRENT NEW\nREPEATED\nB22\nB23\nB24\nB25\nB26\nB27\nBOTH28\nB29\nB30\nOTHER END\n");

    // OTHER changes a card to one that shares its hash (card_diff_test holds
    // them to it): the change is taken all the same, not lost as no change.
    const std::string one = "R     RATE ONE.1", same_hash = "BTQVTDPU89,<)Y-,";
    std::vector<std::string> small = {"B1", "B2", "B3", one, "B5", "B6", "B7", "B8"};
    deck("base", small);
    small[6] = "CURRENT 7";
    deck("current", small);
    small[6] = "B7";
    small[3] = same_hash;
    deck("other", small);
    const Outcome taken = kal(w.path(), {"merge-file", "current.enc", "base.enc", "other.enc"});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(kal(w.path(), {"unpack", "current.enc"}).out,
              "B1\nB2\nB3\n" + same_hash + "\nB5\nB6\nCURRENT 7\nB8\n");
}

TEST(CliGit, MergeFileOnItsOwn) {
    Workspace w;
    ASSERT_EQ(kal_imp("-w", "-dav", "-de", w.file("ge2.dav").c_str(), w.file("base.enc").c_str()), 0);
    write_edited(w.file("base.enc"), w.file("mine.enc"), {{Edit::set, 3, "MINE"}});
    write_edited(w.file("base.enc"), w.file("theirs.enc"), {{Edit::set, 3, "THEIRS"}});
    const std::string mine = read_file(w.file("mine.enc"));

    // A conflict is written into CURRENT itself, as a text merge writes it;
    // no file beside it, so no two merges can take each other's.
    const Outcome run = kal(w.path(), {"merge-file", "-L", "ours", "-L", "base", "-L", "theirs", "mine.enc",
                                       "base.enc", "theirs.enc"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "kal: mine.enc: 1 conflict; the merged cards with conflict markers are in 'mine.enc' itself: "
                       "'kal edit mine.enc' to resolve them\n");
    const std::string text = kal(w.path(), {"unpack", "mine.enc"}).out;
    EXPECT_NE(text.find("\n<<<<<<< ours\nMINE\n=======\nTHEIRS\n>>>>>>> theirs\n"), std::string::npos) << text;
    EXPECT_EQ(w.entries().size(), 7u);  // the samples, base, mine, theirs: nothing beside them
    write_file(w.file("mine.enc"), mine);
    // Each -L takes one name: the files and the work tree's name after them
    // stay the files.
    const Outcome named = kal(w.path(), {"merge-file", "-L", "ours", "-L", "base", "-L", "theirs", "mine.enc",
                                         "base.enc", "theirs.enc", "deck.enc"});
    EXPECT_EQ(named.status, 1) << named.err;
    EXPECT_NE(kal(w.path(), {"unpack", "mine.enc"}).out.find("\n<<<<<<< ours\nMINE\n"), std::string::npos);
    write_file(w.file("mine.enc"), mine);
    // A side that only the other changed: taken, with the current key material.
    const Outcome clean = kal(w.path(), {"merge-file", "base.enc", "base.enc", "mine.enc"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(kal(w.path(), {"diff", "base.enc", "mine.enc"}).status, 0);
    // A card taken from OTHER keeps all its characters, also those no
    // trimmed view shows (bytes 128..255 at its end).
    std::string accented = "T 9   CAFE";
    accented.resize(KAL_CARD_SIZE, ' ');
    accented.back() = '\xe9';
    write_edited(w.file("base.enc"), w.file("accent.enc"), {{Edit::set, 8, accented}});
    write_edited(w.file("base.enc"), w.file("plain.enc"), {});
    const Outcome kept = kal(w.path(), {"merge-file", "plain.enc", "base.enc", "accent.enc"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    kal_error error{};
    kal_deck *merged = kal_deck_read(w.file("plain.enc").c_str(), nullptr, &error);
    ASSERT_NE(merged, nullptr) << error.message;
    EXPECT_EQ(std::string(kal_deck_card(merged, 8, nullptr)), accented);
    kal_deck_free(merged);

    // Nothing to take: CURRENT stays byte for byte.
    const Outcome nothing = kal(w.path(), {"merge-file", "mine.enc", "base.enc", "base.enc"});
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_EQ(read_file(w.file("mine.enc")), mine);

    // Trouble is exit status 2 and touches nothing.
    write_file(w.file("cards.txt"), "A\nB\n");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } troubles[] = {
        {{"merge-file", "mine.enc", "missing.enc", "theirs.enc"}, "Cannot open 'missing.enc'"},
        {{"merge-file", "cards.txt", "base.enc", "theirs.enc"}, "it is not a scrambled project file"},
        {{"merge-file", "mine.enc", "-", "theirs.enc"}, "not standard input"},
        {{"merge-file", "mine.enc", "base.enc"}, "OTHER is required"},
    };
    for (const auto &t : troubles) {
        const Outcome run = kal(w.path(), t.args);
        EXPECT_EQ(run.status, 2) << t.args[1];
        EXPECT_NE(run.err.find(t.message), std::string::npos) << run.err;
        EXPECT_EQ(read_file(w.file("mine.enc")), mine);
        EXPECT_EQ(read_file(w.file("cards.txt")), "A\nB\n");
    }
}

}  // namespace
