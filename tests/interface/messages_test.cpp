// Message output: texts reach the installed handler exactly as formatted,
// without newline; a null handler brings back standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/calls.h"
#include "core/context.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

// The handler has no user argument, so its texts go to a variable shared by the tests; each test
// that uses it clears it first.
std::vector<std::string> seen;
void keep(const char *message) { seen.emplace_back(message); }

TEST(Messages, HandlerGetsTheFormattedTextOnly) {
    seen.clear();
    kal_set_message_handler(keep);
    const std::string long_path = "/no/such/" + std::string(2000, 'p');
    // The flags hold printf conversions on purpose. If they became part of the format, %s and %n
    // would use arguments that do not exist; the expected texts show them passed on unchanged.
    EXPECT_EQ(kal_imp("%s%d%n", "-dav", "-de", "a", "b"), -1);
    EXPECT_EQ(kal_exp("-w", "-lor", "%%", "a", "b"), -1);
    // Source and target both fail here, and the single message names the target.
    EXPECT_EQ(kal_exp("-w", "-lor", "-ed", long_path.c_str(), "/no/such/dir/out"), -1);
    kal_set_message_handler(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Invalid flag1: >%s%d%n<",
                        "Invalid flag3: >%%<",
                        "Cannot open file '/no/such/dir/out'",
                    }));
    seen.clear();
    kal_set_message_handler(keep);
    // With a target that can be created, the source is reported instead, and its 2,009 characters
    // must arrive uncut.
    EXPECT_EQ(kal_exp("-w", "-lor", "-ed", long_path.c_str(), "out-never-made"), -1);
    kal_set_message_handler(nullptr);
    EXPECT_EQ(seen, std::vector<std::string>{"Cannot open file '" + long_path + "'"});
}

TEST(Messages, NullHandlerRestoresStandardError) {
    seen.clear();
    // Installed first so that the null handler has something to undo; `seen` must then stay empty.
    kal_set_message_handler(keep);
    kal_set_message_handler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kal_imp("-x", "-dav", "-de", "a", "b"), -1);
    EXPECT_EQ(kal_exp("-std", "-lor", "-DE", "a", "b"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid flag1: >-x<\nInvalid flag3: >-DE<\n");
    EXPECT_TRUE(seen.empty());
}

TEST(Messages, EveryFormat) {
    struct {
        kal::msg id;
        // A null argument prints as nothing, quotes inside an argument are not escaped, and
        // out_of_memory ignores its argument.
        const char *arg, *text;
    } rows[] = {
        {kal::msg::invalid_flag1, "-a", "Invalid flag1: >-a<"},
        {kal::msg::invalid_flag2, "", "Invalid flag2: ><"},
        {kal::msg::invalid_flag3, nullptr, "Invalid flag3: ><"},
        {kal::msg::cannot_open, "x y", "Cannot open file 'x y'"},
        {kal::msg::cannot_create, "'q'", "Cannot create file ''q''"},
        {kal::msg::cannot_write, "/dev/full", "Cannot write file '/dev/full'"},
        {kal::msg::out_of_memory, "ignored %s", "Out of Memory!!!"},
    };
    kal_test::MessageCapture msgs;
    kal::kal_context ctx;
    // This context has no sink of its own, so the texts go to the process's handler and into the
    // capture.
    for (const auto &r : rows) kal::m_report(ctx, r.id, r.arg);
    std::vector<std::string> want;
    for (const auto &r : rows) want.emplace_back(r.text);
    EXPECT_EQ(msgs.messages(), want);
}

std::vector<std::string> sunk;
// `user` is the prefix of each stored text, so the expected values also prove that the pointer
// comes through unchanged.
void sink(void *user, const char *message) {
    sunk.emplace_back(static_cast<const char *>(user) + std::string(message));
}

TEST(Messages, ACallsSinkTakesItsMessagesAndKeepsTheFirst) {
    // A call with a sink of its own: its messages go there, not to the
    // process's handler, and the context keeps the first one.
    sunk.clear();
    kal_test::MessageCapture process;
    kal::kal_context ctx;
    // A writable array, because a string literal would not convert to the void * of the sink.
    char tag[] = "call: ";
    ctx.sink = {sink, tag};
    ctx.keep_first_text = true;
    kal::m_report(ctx, kal::msg::cannot_open, "a b");
    kal::m_report(ctx, kal::msg::out_of_memory);
    EXPECT_EQ(sunk, (std::vector<std::string>{"call: Cannot open file 'a b'", "call: Out of Memory!!!"}));
    EXPECT_EQ(ctx.reports, 2);
    // The later out_of_memory report raises the count but does not replace the first.
    EXPECT_EQ(ctx.first, kal::msg::cannot_open);
    EXPECT_EQ(ctx.first_text, "Cannot open file 'a b'");
    EXPECT_TRUE(process.messages().empty());

    // The same through a conversion call with options.
    sunk.clear();
    kal::kal_call_options options;
    options.sink = {sink, tag};
    EXPECT_EQ(kal::kal_exp_with(options, "-w", "-lor", "-ed", "/no/such.enc", "/no/such/dir/out"), -1);
    EXPECT_EQ(sunk, std::vector<std::string>{"call: Cannot open file '/no/such/dir/out'"});
    EXPECT_TRUE(process.messages().empty());
}

}  // namespace
