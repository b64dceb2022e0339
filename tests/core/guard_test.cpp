// The one guard of every exported call: a failure that arrives as an
// exception is reported once, as "Out of Memory!!!", whatever the exception,
// and never as a silent -1; through the functions of kal.h (a random source
// that throws) and through the deck API (KAL_ERR_MEMORY).
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/guard.h"
#include "interface/calls.h"
#include "kal/deck.h"
#include "kal/kal.h"
#include "support/kal_test.h"

namespace {

using Msgs = std::vector<std::string>;

// Sink callback that gathers messages: `user` must point to a Msgs that outlives the calls made
// with it. push_back builds a std::string, so the text is copied and need not stay valid after the
// return.
void keep(void *user, const char *text) { static_cast<Msgs *>(user)->push_back(text); }

TEST(Guard, EveryFailureIsReportedOnce) {
    struct guard_case {
        const char *what;
        // A plain function pointer, which lambdas without captures convert to, so a body can act
        // on the outside only through ctx.
        int (*body)(kal::kal_context &ctx);
        int rc;
        Msgs messages;
    };
    // Bodies that do nothing but throw need the explicit "-> int": their return type would
    // otherwise be deduced as void and not match the pointer.
    const std::vector<guard_case> cases = {
        {"success", [](kal::kal_context &) { return 0; }, 0, {}},
        {"a failure reported where it was found",
         [](kal::kal_context &ctx) {
             kal::m_report(ctx, kal::msg::cannot_open, "a");
             return -1;
         },
         -1, {"Cannot open file 'a'"}},
        {"std::bad_alloc", [](kal::kal_context &) -> int { throw std::bad_alloc(); }, -1, {"Out of Memory!!!"}},
        {"std::length_error",
         [](kal::kal_context &) -> int { throw std::length_error("vector"); }, -1, {"Out of Memory!!!"}},
        {"another exception",
         [](kal::kal_context &) -> int { throw std::runtime_error("unexpected"); }, -1, {"Out of Memory!!!"}},
        {"no exception class at all", [](kal::kal_context &) -> int { throw 42; }, -1, {"Out of Memory!!!"}},
        {"an exception after the failure's report",
         [](kal::kal_context &ctx) -> int {
             kal::m_report(ctx, kal::msg::cannot_write, "b");
             // The report above already stands for this failure, so the exception that follows
             // must change neither the message nor the count: one entry is expected, not two.
             throw std::bad_alloc();
         },
         -1, {"Cannot write file 'b'"}},
    };
    for (const guard_case &c : cases) {
        SCOPED_TRACE(c.what);
        Msgs got;
        // A new context and message list for each case, so that a report made in one case cannot
        // affect what the next one sees.
        kal::kal_context ctx;
        ctx.sink = {keep, &got};
        EXPECT_EQ(kal::core_guard(ctx, [&] { return c.body(ctx); }), c.rc);
        // Comparing the whole list catches a missing message and a repeated one alike.
        EXPECT_EQ(got, c.messages);
    }
}

// A random source that throws what no allocation throws.
void throwing_draw(void *, int *, std::size_t) { throw std::runtime_error("the source broke"); }

TEST(Guard, AnUnexpectedExceptionInAConversionIsReportedAndLeavesNothing) {
    kal_test::TempDir dir;
    // Every conversion that draws key material: imports and "-ee".
    const std::string enc = dir.file("a.enc");
    // Made with the ordinary call, without the throwing source, because the "-ee" case and the
    // rescramble below need an existing encrypted deck to read.
    ASSERT_EQ(kal_imp("-w", "-dav", "-de", kal_test::example("ge2.dav").c_str(), enc.c_str()), 0);
    struct call_case {
        const char *what;
        // std::function rather than a pointer, since these lambdas capture the local paths by
        // reference.
        std::function<int(const kal::kal_call_options &, const std::string &)> call;
    };
    const std::string dav = kal_test::example("ge2.dav");
    const std::vector<call_case> calls = {
        {"import", [&](const kal::kal_call_options &o, const std::string &t) {
             return kal::kal_imp_with(o, "-std", "-dav", "-de", dav.c_str(), t.c_str());
         }},
        {"-ee", [&](const kal::kal_call_options &o, const std::string &t) {
             return kal::kal_exp_with(o, "-std", "-zun", "-ee", enc.c_str(), t.c_str());
         }},
    };
    for (const call_case &c : calls) {
        SCOPED_TRACE(c.what);
        Msgs got;
        kal::kal_call_options o;
        o.random = {throwing_draw, nullptr};
        o.sink = {keep, &got};
        // Both cases use the same name, which works only because each must leave no file there.
        const std::string target = dir.file("out.enc");
        EXPECT_EQ(c.call(o, target), -1);
        EXPECT_EQ(got, Msgs{"Out of Memory!!!"});
        EXPECT_FALSE(kal_test::file_exists(target));
    }

    // The deck API: the same exception is KAL_ERR_MEMORY with that message.
    kal_options d{};
    d.random = throwing_draw;
    kal_error e{};
    EXPECT_EQ(kal_deck_new(&d, &e), nullptr);
    EXPECT_EQ(e.code, KAL_ERR_MEMORY);
    EXPECT_STREQ(e.message, "Out of Memory!!!");
    // Cleared so that the checks of the second call cannot pass on the code and message left by
    // the first.
    e = kal_error{};
    EXPECT_EQ(kal_deck_rescramble(enc.c_str(), dir.file("r.enc").c_str(), KAL_LAYOUT_VEK, &d, &e), KAL_ERR_MEMORY);
    EXPECT_STREQ(e.message, "Out of Memory!!!");
    // Listing the directory also finds leftovers under other names, such as a temporary file; only
    // the deck made at the start may remain.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.enc"});
}

}  // namespace
