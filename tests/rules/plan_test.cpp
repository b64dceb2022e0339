// kal_plan_check: the mistakes every face refuses before a conversion
// writes anything, found by what the files are, not by how they are named.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kal/plan.h"
#include "support/kal_test.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using kal_test::TempDir;

// A scrambled project file, a card file and a short file of neither kind in
// `dir`.
struct Files {
    // These are paths only; the constructor writes the first three, while absent stays a name
    // without a file, for tests that need a missing source or a fresh target.
    std::string enc, cards, junk, absent;
    explicit Files(const TempDir &dir)
        : enc(dir.file("a.enc")), cards(dir.file("deck.lor")), junk(dir.file("junk.bin")),
          absent(dir.file("none.lor")) {
        // Each file differs in content, because a plan tells kinds by what it finds in the file.
        // This one gets real scrambled records, the next a copy of the example deck, and the third
        // a run of one letter that fits neither kind.
        kal_test::write_scrambled(enc, {"KELTA PROJ 1", "card two"});
        kal_test::write_file(cards, kal_test::read_file(kal_test::example("deck.lor")));
        kal_test::write_file(junk, std::string(1747, 'z'));
    }
};

// Runs one plan that must succeed as a call. An empty string is passed on as a null pointer, so a
// test can leave out the source or the target. What the plan finds is in the returned struct, not
// in the return code: a refused conversion still gives KAL_OK here, and callers have to look at
// status.
kal_plan check(const std::string &source, const std::string &target, kal_direction direction, int flags = 0) {
    kal_plan plan{};
    kal_error error{};
    EXPECT_EQ(kal_plan_check(source.empty() ? nullptr : source.c_str(), target.empty() ? nullptr : target.c_str(),
                             direction, flags, &plan, &error),
              KAL_OK)
        << error.message;
    return plan;
}

// Nothing exists at out, so a status other than KAL_PLAN_OK can come only from the source. Each
// kind is tried with directions that accept it and directions that refuse it.
TEST(PlanCheck, TellsTheKindOfTheSourceFromItsHead) {
    TempDir dir;
    const Files f(dir);
    const std::string out = dir.file("out");
    struct Case {
        // A reference, not a copy: it is bound to a string of f, which has to outlive the table.
        const std::string &source;
        kal_direction direction;
        kal_plan_status status;
    } cases[] = {
        {f.enc, KAL_DIRECTION_IMPORT, KAL_PLAN_SOURCE_SCRAMBLED},
        {f.cards, KAL_DIRECTION_IMPORT, KAL_PLAN_OK},
        {f.junk, KAL_DIRECTION_IMPORT, KAL_PLAN_OK},
        {f.cards, KAL_DIRECTION_EXPORT, KAL_PLAN_SOURCE_CARDS},
        {f.cards, KAL_DIRECTION_RESCRAMBLE, KAL_PLAN_SOURCE_CARDS},
        {f.cards, KAL_DIRECTION_TEXT, KAL_PLAN_SOURCE_CARDS},
        {f.enc, KAL_DIRECTION_EXPORT, KAL_PLAN_OK},
        {f.enc, KAL_DIRECTION_TEXT, KAL_PLAN_OK},
        // Garbage is neither: the conversion refuses it with its reason.
        {f.junk, KAL_DIRECTION_EXPORT, KAL_PLAN_OK},
        {f.absent, KAL_DIRECTION_EXPORT, KAL_PLAN_OK},
    };
    for (const Case &c : cases) {
        const kal_plan plan = check(c.source, out, c.direction);
        EXPECT_EQ(plan.status, c.status) << c.source << " direction " << c.direction << ": " << plan.reason;
        // Compares two truths: the reason is empty exactly when the status is KAL_PLAN_OK. A
        // refusal without words fails, and so does an accepted plan that carries some.
        EXPECT_EQ(plan.status == KAL_PLAN_OK, plan.reason[0] == '\0') << plan.reason;
    }
    // With no target given, the wording can only be about the source.
    EXPECT_STREQ(check(f.enc, "", KAL_DIRECTION_IMPORT).reason,
                 ("'" + f.enc + "' is a scrambled project file, not a card file").c_str());
    EXPECT_STREQ(check(f.cards, "", KAL_DIRECTION_EXPORT).reason,
                 ("'" + f.cards + "' is a card file, not a scrambled project file").c_str());
}

// The same file is reached by another spelling of its path, a symbolic link, a hard link and an
// open descriptor. Comparing path texts would miss all of these except the first name.
TEST(PlanCheck, FindsTheSourceUnderAnyNameOfIt) {
    TempDir dir;
    const Files f(dir);
    std::vector<std::string> names = {f.enc, dir.path() + "/./a.enc"};
#ifndef _WIN32
    ASSERT_EQ(symlink(f.enc.c_str(), dir.file("link.enc").c_str()), 0);
    // A hard link has no path to resolve back to a.enc; only the identity of the file itself shows
    // that both names are one.
    ASSERT_EQ(link(f.enc.c_str(), dir.file("hard.enc").c_str()), 0);
    names.push_back(dir.file("link.enc"));
    names.push_back(dir.file("hard.enc"));
    // The descriptor must stay open until the last check, since the names built from its number
    // lead to the file only while it is open.
    const int fd = open(f.enc.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    names.push_back("/proc/self/fd/" + std::to_string(fd));
    names.push_back("/proc/thread-self/fd/" + std::to_string(fd));
    names.push_back("/dev/fd/" + std::to_string(fd));
#endif
    for (const std::string &target : names) {
        // Import is left out because a scrambled source is already wrong for it, and that finding
        // would take the place of KAL_PLAN_SAME_FILE as the status.
        for (const kal_direction d : {KAL_DIRECTION_EXPORT, KAL_DIRECTION_RESCRAMBLE, KAL_DIRECTION_TEXT}) {
            const kal_plan plan = check(f.enc, target, d);
            EXPECT_EQ(plan.status, KAL_PLAN_SAME_FILE) << target << ": " << plan.reason;
            // A rescramble in place rewrites it on purpose; replacing is
            // still replacing.
            EXPECT_NE(check(f.enc, target, d, KAL_PLAN_SAME_ALLOWED).status, KAL_PLAN_SAME_FILE) << target;
        }
    }
    // Every finding is kept, the first is the status: a card file exported
    // onto itself.
    const kal_plan both = check(f.cards, f.cards, KAL_DIRECTION_EXPORT);
    EXPECT_EQ(both.status, KAL_PLAN_SOURCE_CARDS);
    // A status value is also a bit number in found. Three bits are expected: the wrong kind of
    // source, the same file, and a target that exists while KAL_PLAN_REPLACE is not given.
    EXPECT_EQ(both.found, (1u << KAL_PLAN_SOURCE_CARDS) | (1u << KAL_PLAN_SAME_FILE) | (1u << KAL_PLAN_TARGET_EXISTS));
    // The card file imported onto itself.
    EXPECT_EQ(check(f.cards, f.cards, KAL_DIRECTION_IMPORT, KAL_PLAN_REPLACE).status, KAL_PLAN_SAME_FILE);
    // The message repeats both paths as the caller gave them.
    EXPECT_STREQ(check(f.enc, f.enc, KAL_DIRECTION_EXPORT).reason,
                 ("Source '" + f.enc + "' and target '" + f.enc +
                  "' are the same file; writing the target would destroy the source")
                     .c_str());
#ifndef _WIN32
    close(fd);
#endif
}

// Without KAL_PLAN_REPLACE an existing target stops the plan; with it the same target passes. In
// both cases replaces is 1, so a caller can see that a file is at stake whether or not the plan
// was refused.
TEST(PlanCheck, AnExistingFileIsReplacedOnlyWhenAllowed) {
    TempDir dir;
    const Files f(dir);
    const std::string existing = dir.file("old.lor");
    kal_test::write_file(existing, "old\n");
    std::vector<std::string> existing_names = {existing};
#ifndef _WIN32
    // A link to an existing file counts as existing too, and the reason names the link, not the
    // file behind it.
    ASSERT_EQ(symlink(existing.c_str(), dir.file("to-old.lor").c_str()), 0);
    existing_names.push_back(dir.file("to-old.lor"));
#endif
    for (const std::string &target : existing_names) {
        kal_plan plan = check(f.enc, target, KAL_DIRECTION_EXPORT);
        EXPECT_EQ(plan.status, KAL_PLAN_TARGET_EXISTS) << target;
        EXPECT_EQ(plan.replaces, 1);
        EXPECT_STREQ(plan.reason, ("Target '" + target + "' already exists").c_str());
        plan = check(f.enc, target, KAL_DIRECTION_EXPORT, KAL_PLAN_REPLACE);
        EXPECT_EQ(plan.status, KAL_PLAN_OK) << target;
        EXPECT_EQ(plan.replaces, 1);
        EXPECT_EQ(plan.in_place, 0);
    }
    const kal_plan fresh = check(f.enc, f.absent, KAL_DIRECTION_EXPORT);
    EXPECT_EQ(fresh.status, KAL_PLAN_OK);
    EXPECT_EQ(fresh.replaces, 0);
    EXPECT_EQ(fresh.in_place, 0);
}

#ifndef _WIN32
// The checks run without KAL_PLAN_REPLACE, yet even the existing out.lor is accepted when it is
// named through its descriptor. Writing in place replaces no file, so it needs no permission;
// under its plain name it would give KAL_PLAN_TARGET_EXISTS.
TEST(PlanCheck, DescriptorPathsAndDevicesAreWrittenInPlaceNotReplaced) {
    TempDir dir;
    const Files f(dir);
    // A regular file open as a descriptor is written in place through it.
    const std::string other = dir.file("out.lor");
    kal_test::write_file(other, "was here\n");
    const int fd = open(other.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string n = std::to_string(fd);
    // The link's own name says nothing of descriptors; it has to be followed to see that it ends
    // at one.
    ASSERT_EQ(symlink(("/proc/self/fd/" + n).c_str(), dir.file("fd-link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    const struct {
        std::string target;
        int in_place;
    } cases[] = {
        {"/dev/stdout", 1},
        {"//dev/stdout", 1},
        {"/dev/./stderr", 1},
        {"/dev/fd/" + n, 1},
        {"/proc/self/fd/" + n, 1},
        {"/proc/thread-self/fd/" + n, 1},
        {"/proc/" + std::to_string(getpid()) + "/fd/" + n, 1},
        {dir.file("fd-link"), 1},
        {"/dev/null", 1},
        // A dangling link names no existing file: the file it names is made.
        {dir.file("dangling"), 0},
    };
    for (const auto &c : cases) {
        const kal_plan plan = check(f.enc, c.target, KAL_DIRECTION_EXPORT);
        EXPECT_EQ(plan.status, KAL_PLAN_OK) << c.target << ": " << plan.reason;
        EXPECT_EQ(plan.in_place, c.in_place) << c.target;
        EXPECT_EQ(plan.replaces, 0) << c.target;
    }
    // Closed only after the loop, as the descriptor names in the table need the number to stay
    // valid.
    close(fd);
}

TEST(PlanCheck, APipeSourceIsNeverOpened) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO without a writer would wait for ever.
    const kal_test::ChildRun run = kal_test::run_in_child(
        [&] {
            // Runs in a child so that a check that blocks shows up as an unfinished run instead of
            // hanging the whole test program.
            kal_plan plan{};
            kal_error error{};
            const int rc = kal_plan_check(fifo.c_str(), dir.file("out.enc").c_str(), KAL_DIRECTION_IMPORT, 0,
                                          &plan, &error);
            return std::to_string(rc) + " " + std::to_string(plan.status);
        },
        10);
    EXPECT_TRUE(run.finished);
    // The return code, then the plan's status: the call succeeded and found nothing against the
    // pipe.
    EXPECT_EQ(run.output, "0 0");
}
#endif

TEST(PlanCheck, RefusesArgumentsOutsideItsContract) {
    TempDir dir;
    const Files f(dir);
    kal_plan plan{};
    kal_error error{};
    EXPECT_EQ(kal_plan_check(f.enc.c_str(), nullptr, KAL_DIRECTION_EXPORT, 0, nullptr, &error), KAL_ERR_ARGUMENT);
    EXPECT_STREQ(error.message, "Invalid argument: no plan");
    // None of these numbers is a direction. The cast only gets them past the type check, and the
    // message must give back the number that was passed.
    for (const int direction : {0, 5, 7}) {
        const auto d = static_cast<kal_direction>(direction);
        EXPECT_EQ(kal_plan_check(f.enc.c_str(), nullptr, d, 0, &plan, &error), KAL_ERR_ARGUMENT) << direction;
        EXPECT_EQ(std::string(error.message), "Invalid argument: direction " + std::to_string(direction));
    }
    // A flag value the check does not know is refused, not ignored. The null target is not the
    // cause, as a plan without one is accepted elsewhere.
    EXPECT_EQ(kal_plan_check(f.enc.c_str(), nullptr, KAL_DIRECTION_EXPORT, 4, &plan, &error), KAL_ERR_ARGUMENT);
    // Neither path: nothing to find.
    EXPECT_EQ(kal_plan_check(nullptr, nullptr, KAL_DIRECTION_TEXT, 0, &plan, &error), KAL_OK);
    EXPECT_EQ(plan.status, KAL_PLAN_OK);
}

}  // namespace
