// The exported entry points: every row of the flag dispatch, with the
// message and result of each refusal, the converter each accepted row runs,
// kal_export's extra flag, null arguments and the default-argument calls.
//
// An accepted row is checked by running the converter it should choose
// directly through the plumbing and comparing what both produced; a wrong
// converter, scope or layout gives a different file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "export/export.h"
#include "import/import.h"
#include "interface/calls.h"
#include "kal/kal.h"
#include "support/kal_test.h"

using namespace kal;
using kal_test::MessageCapture;
using kal_test::TempDir;

namespace {

using Msgs = std::vector<std::string>;

// A source deck with a project part and an area part, as a card file and as
// the scrambled file imported from it.
class Dispatch : public ::testing::Test {
protected:
    // The inputs are copied under fixed names and src.enc is imported from ge2.dav, so the export
    // tests start from a real scrambled file. The snapshot of names comes last: taken earlier, it
    // would make added() report the fixture's own files. The import is an ASSERT because
    // googletest skips the test body after a fatal failure in SetUp.
    void SetUp() override {
        kal_test::write_file(dir.file("deck.lor"), kal_test::read_file(kal_test::example("deck.lor")));
        kal_test::write_file(dir.file("deck.zun"), kal_test::read_file(kal_test::example("deck.zun")));
        kal_test::write_file(dir.file("ge2.dav"), kal_test::read_file(kal_test::example("ge2.dav")));
        ASSERT_EQ(kal_imp("-w", "-dav", "-de", dir.file("ge2.dav").c_str(), dir.file("src.enc").c_str()), 0);
        before = dir.entries();
    }
    // Entries of the directory that the call under test added.
    Msgs added() const {
        // A difference of names, in the order dir.entries() gives them. A file that was
        // overwritten keeps its name and does not show up here, so a test that cares about an
        // existing target has to compare its contents as well.
        Msgs now = dir.entries(), extra;
        for (const auto &e : now)
            if (std::find(before.begin(), before.end(), e) == before.end()) extra.push_back(e);
        return extra;
    }
    TempDir dir;
    // Names present when SetUp ended, the baseline for added(). Whatever a test body creates
    // itself counts as added too.
    Msgs before;
};

// Scrambled files are compared by their decoded cards, not byte by byte, since two runs over the
// same source may scramble the same cards into different bytes.
std::string cards_of(const std::string &path) { return kal_test::lines(kal_test::decode_file(path)); }

// A context with the settings a call with the shipped key file has.
kal_context test_context() {
    // The reference path is worked out from KAL_INSTALL_DIR at the time of the call and set on top
    // of the test settings, so a direct run looks for the reference cards under the environment
    // the test process has at that moment.
    kal_context ctx;
    ctx.settings = kal_test::settings();
    ctx.settings.reference_path = kal_reference_path(plat_getenv("KAL_INSTALL_DIR"));
    return ctx;
}

// The import converter `convert` run directly; the decoded result.
std::string direct_import(const std::string &src, const std::string &dst, int (*convert)(imp_state &, imp_scope),
                          imp_scope scope) {
    // The context is declared before the state built on it, so it is destroyed after it. The
    // checks are EXPECT because ASSERT needs a function returning void, which means a failed open
    // still lets the later steps run and report. The target is decoded only after imp_close.
    kal_context ctx = test_context();
    imp_state imp(ctx);
    EXPECT_EQ(imp_open(imp, src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(convert(imp, scope), 0);
    EXPECT_EQ(imp_close(imp, true), 0);
    return cards_of(dst);
}

// Takes a std::function where direct_import takes a plain pointer: the exporters differ in their
// parameters (exp_lor has no variant, exp_dav and exp_zun_vek do), so each caller binds scope and
// variant in a lambda. An exported card file is plain text, so its raw contents are returned and
// compared exactly.
std::string direct_export(const std::string &src, const std::string &dst,
                          const std::function<int(exp_state &)> &convert) {
    kal_context ctx = test_context();
    exp_state exp(ctx);
    EXPECT_EQ(exp_open(exp, src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(convert(exp), 0);
    EXPECT_EQ(exp_close(exp, true), 0);
    return kal_test::read_file(dst);
}

// Nine rows, three layouts by three scopes: "-std" must choose project, "-w" whole and "-p" area.
// The mixed spelling is deliberate, as in "-dE" or "-lOr": flags have to match whatever their
// case.
TEST_F(Dispatch, ImportRowsRunTheirConverter) {
    struct {
        const char *flag1, *flag2, *flag3, *source;
        int (*convert)(imp_state &, imp_scope);
        imp_scope scope;
    } rows[] = {
        {"-std", "-dav", "-de", "ge2.dav", imp_dav, imp_scope::project},
        {"-W", "-Dav", "-DE", "ge2.dav", imp_dav, imp_scope::whole},
        {"-p", "-DAV", "-dE", "ge2.dav", imp_dav, imp_scope::area},
        {"-STD", "-lor", "-de", "deck.lor", imp_lor, imp_scope::project},
        {"-w", "-LOR", "-De", "deck.lor", imp_lor, imp_scope::whole},
        {"-P", "-lOr", "-de", "deck.lor", imp_lor, imp_scope::area},
        {"-Std", "-Zun", "-DE", "deck.zun", imp_zun, imp_scope::project},
        {"-w", "-ZUN", "-de", "deck.zun", imp_zun, imp_scope::whole},
        {"-p", "-zun", "-de", "deck.zun", imp_zun, imp_scope::area},
    };
    for (const auto &r : rows) {
        // The rows share got.enc and want.enc, so from the second row on both runs also replace an
        // existing target.
        const std::string src = dir.file(r.source), got = dir.file("got.enc"), want = dir.file("want.enc");
        MessageCapture msgs;
        EXPECT_EQ(kal_imp(r.flag1, r.flag2, r.flag3, src.c_str(), got.c_str()), 0) << r.flag1 << r.flag2;
        // Checked before direct_import runs, so that only what kal_imp itself reported is looked
        // at.
        EXPECT_EQ(msgs.messages(), Msgs{});
        EXPECT_EQ(cards_of(got), direct_import(src, want, r.convert, r.scope)) << r.flag1 << " " << r.flag2;
    }
}

// Ten rows, five layouts by two scopes. There is no area row because kal_exp refuses "-p", which
// the Refusals test covers.
TEST_F(Dispatch, ExportRowsRunTheirConverter) {
    struct {
        const char *flag1, *flag2, *flag3;
        std::function<int(exp_state &)> convert;
    } rows[] = {
        {"-std", "-zun", "-ed", [](exp_state &e) { return exp_zun_vek(e, exp_scope::project, zun_vek::zun); }},
        {"-W", "-ZUN", "-ED", [](exp_state &e) { return exp_zun_vek(e, exp_scope::whole, zun_vek::zun); }},
        {"-STD", "-Vek", "-ed", [](exp_state &e) { return exp_zun_vek(e, exp_scope::project, zun_vek::vek); }},
        {"-w", "-vek", "-eD", [](exp_state &e) { return exp_zun_vek(e, exp_scope::whole, zun_vek::vek); }},
        {"-std", "-LOR", "-ed", [](exp_state &e) { return exp_lor(e, exp_scope::project); }},
        {"-w", "-lor", "-ed", [](exp_state &e) { return exp_lor(e, exp_scope::whole); }},
        {"-std", "-dav", "-ed", [](exp_state &e) { return exp_dav(e, exp_scope::project, dav_variant::dav); }},
        {"-w", "-DAV", "-ed", [](exp_state &e) { return exp_dav(e, exp_scope::whole, dav_variant::dav); }},
        {"-std", "-TAVREL", "-ed", [](exp_state &e) { return exp_dav(e, exp_scope::project, dav_variant::tavrel); }},
        {"-w", "-tavrel", "-ed", [](exp_state &e) { return exp_dav(e, exp_scope::whole, dav_variant::tavrel); }},
    };
    const std::string src = dir.file("src.enc"), got = dir.file("got.txt"), want = dir.file("want.txt");
    // Kept for the pairwise comparison after the loop. If two rows gave the same text, a row that
    // ran the other's converter would still match its expected file; ten outputs that differ in
    // all 45 pairs rule that out.
    std::vector<std::string> outputs;
    for (const auto &r : rows) {
        MessageCapture msgs;
        EXPECT_EQ(kal_exp(r.flag1, r.flag2, r.flag3, src.c_str(), got.c_str()), 0) << r.flag1 << r.flag2;
        EXPECT_EQ(msgs.messages(), Msgs{});
        const std::string out = kal_test::read_file(got);
        EXPECT_EQ(out, direct_export(src, want, r.convert)) << r.flag1 << " " << r.flag2;
        outputs.push_back(out);
        // kal_export with an ignored extra flag behaves exactly as kal_exp.
        for (const char *extra : {"", "-dav", "-tavrel ", static_cast<const char *>(nullptr)}) {
            // Only an exact "-tavrel", in whatever case, has an effect as the extra flag. "-tavrel
            // " with its trailing blank must not count as one, and "-dav" must not replace the
            // row's layout. The call overwrites got.txt, which is why the text from kal_exp was
            // saved in `out` first.
            EXPECT_EQ(kal_export(r.flag1, r.flag2, r.flag3, src.c_str(), got.c_str(), extra), 0);
            EXPECT_EQ(kal_test::read_file(got), out) << r.flag2 << " extra " << (extra ? extra : "null");
        }
    }
    // The sample deck tells every layout and scope apart.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j) EXPECT_NE(outputs[i], outputs[j]) << i << " " << j;
}

// "-ee" goes from scrambled file to scrambled file and is accepted only with "-std" and the zun or
// vek layout. exp_rescramble takes both paths itself, so there is no state to open and close here
// as direct_export does.
TEST_F(Dispatch, RescrambleRowsRunTheirLayout) {
    struct {
        const char *flag2;
        zun_vek layout;
    } rows[] = {{"-zun", zun_vek::zun}, {"-ZUN", zun_vek::zun}, {"-vek", zun_vek::vek}, {"-Vek", zun_vek::vek}};
    const std::string src = dir.file("src.enc"), got = dir.file("got.enc"), want = dir.file("want.enc");
    for (const auto &r : rows) {
        MessageCapture msgs;
        EXPECT_EQ(kal_exp("-STD", r.flag2, "-EE", src.c_str(), got.c_str()), 0) << r.flag2;
        EXPECT_EQ(msgs.messages(), Msgs{});
        kal_context ctx = test_context();
        EXPECT_EQ(exp_rescramble(ctx, src.c_str(), want.c_str(), exp_scope::project, r.layout), 0);
        EXPECT_EQ(cards_of(got), cards_of(want)) << r.flag2;
    }
    // After the loop got.enc holds the result of the last row, the vek layout. Its cards must
    // differ from the source's, so a call that merely copied the file would not pass.
    EXPECT_NE(cards_of(dir.file("src.enc")), cards_of(got));
}

// With "-tavrel" as the extra flag, flag2 is not even validated: "-bogus", the empty string and
// null, which kal_exp would refuse as a layout, all succeed and give the same tavrel text. One
// expected file therefore serves every pass of the loop.
TEST_F(Dispatch, ExtraFlagTavrelReplacesTheLayout) {
    const std::string src = dir.file("src.enc"), got = dir.file("got.txt");
    const std::string want = direct_export(src, dir.file("want.txt"), [](exp_state &e) { return exp_dav(e, exp_scope::whole, dav_variant::tavrel); });
    for (const char *flag2 : {"-zun", "-lor", "-bogus", "", static_cast<const char *>(nullptr)}) {
        MessageCapture msgs;
        EXPECT_EQ(kal_export("-w", flag2, "-ed", src.c_str(), got.c_str(), "-TAVREL"), 0);
        EXPECT_EQ(msgs.messages(), Msgs{});
        EXPECT_EQ(kal_test::read_file(got), want) << (flag2 ? flag2 : "null");
    }
}

// A call that must fail: its messages, and the directory entries it adds.
struct Refusal {
    // Label printed when the row fails, the only way to tell which row it was.
    const char *what;
    // Makes the call on paths inside the given directory and hands back the entry point's own
    // result.
    std::function<int(const TempDir &)> call;
    // Expected messages, complete and in order. An empty list is an expectation too: the call must
    // fail without a word.
    Msgs messages;
    // Names the call may leave behind. No row below sets it, so each one must leave the directory
    // as it found it.
    Msgs leaves = {};
};

// The pointer is good only as long as the string is. For a temporary, as in c(p(d, "o.enc")), that
// is the end of the full expression, so it lasts through the call it is passed to but must not be
// stored.
const char *c(const std::string &s) { return s.c_str(); }

// Many rows carry two errors at once to pin down which check comes first. "-e" with "-ed" reports
// only flag1. "-bogus" with a missing source reports the file, so kal_imp opens files before it
// looks at the layout. "-ee" is the other way round: a wrong scope or layout is refused silently
// even when the source is missing, and only a valid pair gets as far as "Cannot open file".
TEST_F(Dispatch, Refusals) {
    // Paths used below; "absent" names no file.
    auto p = [](const TempDir &d, const char *name) { return d.file(name); };
    // No row may create this name. It stands for a missing source and, in "absent/o.enc", for a
    // missing parent directory that makes creating the target fail.
    const std::string absent = dir.file("absent");
    // The wording for a bad target depends on the direction: kal_imp and "-ee" say "Cannot create
    // file", while "-ed" says "Cannot open file" for its target just as for its source. A new row
    // has to follow that.
    const std::vector<Refusal> rows = {
        // kal_imp: scope, then direction, then the files, then the layout.
        {"imp bad flag1", [&](const TempDir &d) { return kal_imp("-x", "-dav", "-de", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag1: >-x<"}},
        {"imp flag1 with blank", [&](const TempDir &d) { return kal_imp("-std ", "-dav", "-de", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag1: >-std <"}},
        {"imp both wrong", [&](const TempDir &d) { return kal_imp("-e", "-dav", "-ed", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag1: >-e<"}},
        {"imp flag3 -ed", [&](const TempDir &d) { return kal_imp("-std", "-dav", "-ed", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag3: >-ed<"}},
        {"imp flag3 -ee", [&](const TempDir &d) { return kal_imp("-P", "-zun", "-EE", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag3: >-EE<"}},
        {"imp missing source", [&](const TempDir &d) { return kal_imp("-std", "-bogus", "-de", c(p(d, "absent")), c(p(d, "o.enc"))); }, {"Cannot open file '" + absent + "'"}},
        {"imp bad target", [&](const TempDir &d) { return kal_imp("-std", "-dav", "-de", c(p(d, "ge2.dav")), c(p(d, "absent/o.enc"))); }, {"Cannot create file '" + absent + "/o.enc'"}},
        {"imp flag2 -vek", [&](const TempDir &d) { return kal_imp("-std", "-vek", "-de", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag2: >-vek<"}},
        {"imp flag2 -tavrel", [&](const TempDir &d) { return kal_imp("-w", "-TAVREL", "-de", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag2: >-TAVREL<"}},
        {"imp flag2 with blank", [&](const TempDir &d) { return kal_imp("-w", "-dav ", "-de", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag2: >-dav <"}},
        // kal_exp "-ed".
        {"exp flag1 -p", [&](const TempDir &d) { return kal_exp("-p", "-lor", "-ed", c(p(d, "src.enc")), c(p(d, "o.txt"))); }, {"Invalid flag1: >-p<"}},
        {"exp flag1 -p with -ee", [&](const TempDir &d) { return kal_exp("-P", "-zun", "-ee", c(p(d, "src.enc")), c(p(d, "o.enc"))); }, {"Invalid flag1: >-P<"}},
        {"exp flag3 -de", [&](const TempDir &d) { return kal_exp("-std", "-lor", "-de", c(p(d, "src.enc")), c(p(d, "o.txt"))); }, {"Invalid flag3: >-de<"}},
        {"exp flag3 empty", [&](const TempDir &d) { return kal_exp("-w", "-lor", "", c(p(d, "src.enc")), c(p(d, "o.txt"))); }, {"Invalid flag3: ><"}},
        {"exp bad flag2", [&](const TempDir &d) { return kal_exp("-std", "-p", "-ed", c(p(d, "src.enc")), c(p(d, "o.txt"))); }, {"Invalid flag2: >-p<"}},
        {"exp bad flag2, missing source", [&](const TempDir &d) { return kal_exp("-std", "-p", "-ed", c(p(d, "absent")), c(p(d, "o.txt"))); }, {"Cannot open file '" + absent + "'"}},
        // kal_exp "-ee": silent refusals, nothing created.
        {"ee with -w", [&](const TempDir &d) { return kal_exp("-w", "-zun", "-ee", c(p(d, "src.enc")), c(p(d, "o.enc"))); }, {}},
        {"ee with -W and bad layout", [&](const TempDir &d) { return kal_exp("-W", "-x", "-ee", c(p(d, "absent")), c(p(d, "o.enc"))); }, {}},
        {"ee with -lor", [&](const TempDir &d) { return kal_exp("-std", "-lor", "-ee", c(p(d, "src.enc")), c(p(d, "o.enc"))); }, {}},
        {"ee with -dav", [&](const TempDir &d) { return kal_exp("-std", "-dav", "-ee", c(p(d, "src.enc")), c(p(d, "o.enc"))); }, {}},
        {"ee with -tavrel", [&](const TempDir &d) { return kal_exp("-std", "-tavrel", "-ee", c(p(d, "src.enc")), c(p(d, "o.enc"))); }, {}},
        {"ee with unknown layout", [&](const TempDir &d) { return kal_exp("-std", "-zunx", "-ee", c(p(d, "src.enc")), c(p(d, "o.enc"))); }, {}},
        {"ee extra -TAVREL", [&](const TempDir &d) { return kal_export("-std", "-zun", "-ee", c(p(d, "src.enc")), c(p(d, "o.enc")), "-TAVREL"); }, {}},
        {"export extra, bad flag3", [&](const TempDir &d) { return kal_export("-std", "-zun", "-x", c(p(d, "src.enc")), c(p(d, "o.txt")), "-tavrel"); }, {"Invalid flag3: >-x<"}},
        {"export extra, bad flag1", [&](const TempDir &d) { return kal_export("-p", "-zun", "-ed", c(p(d, "src.enc")), c(p(d, "o.txt")), "-tavrel"); }, {"Invalid flag1: >-p<"}},
        {"ee missing source", [&](const TempDir &d) { return kal_exp("-std", "-vek", "-ee", c(p(d, "absent")), c(p(d, "o.enc"))); }, {"Cannot open file '" + absent + "'"}},
        // Null arguments: a null flag is the empty flag, a null path a file
        // that cannot be opened.
        {"imp null flag1", [&](const TempDir &d) { return kal_imp(nullptr, "-dav", "-de", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag1: ><"}},
        {"imp null flag3", [&](const TempDir &d) { return kal_imp("-std", "-dav", nullptr, c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag3: ><"}},
        {"imp null flag2", [&](const TempDir &d) { return kal_imp("-std", nullptr, "-de", c(p(d, "ge2.dav")), c(p(d, "o.enc"))); }, {"Invalid flag2: ><"}},
        {"imp null source", [&](const TempDir &d) { return kal_imp("-std", "-dav", "-de", nullptr, c(p(d, "o.enc"))); }, {"Cannot open file ''"}},
        {"imp null target", [&](const TempDir &d) { return kal_imp("-std", "-dav", "-de", c(p(d, "ge2.dav")), nullptr); }, {"Cannot create file ''"}},
        {"exp null flag1", [&](const TempDir &d) { return kal_exp(nullptr, "-lor", "-ed", c(p(d, "src.enc")), c(p(d, "o.txt"))); }, {"Invalid flag1: ><"}},
        {"exp null flag3", [&](const TempDir &d) { return kal_exp("-std", "-lor", nullptr, c(p(d, "src.enc")), c(p(d, "o.txt"))); }, {"Invalid flag3: ><"}},
        {"exp null flag2", [&](const TempDir &d) { return kal_exp("-std", nullptr, "-ed", c(p(d, "src.enc")), c(p(d, "o.txt"))); }, {"Invalid flag2: ><"}},
        {"ee null flag2", [&](const TempDir &d) { return kal_exp("-std", nullptr, "-ee", c(p(d, "src.enc")), c(p(d, "o.enc"))); }, {}},
        {"exp null source", [&](const TempDir &d) { return kal_exp("-std", "-lor", "-ed", nullptr, c(p(d, "o.txt"))); }, {"Cannot open file ''"}},
        {"exp null target", [&](const TempDir &d) { return kal_exp("-std", "-lor", "-ed", c(p(d, "src.enc")), nullptr); }, {"Cannot open file ''"}},
        {"ee null source", [&](const TempDir &d) { return kal_exp("-std", "-zun", "-ee", nullptr, c(p(d, "o.enc"))); }, {"Cannot open file ''"}},
        {"ee null target", [&](const TempDir &d) { return kal_exp("-std", "-zun", "-ee", c(p(d, "src.enc")), nullptr); }, {"Cannot create file ''"}},
    };
    // All rows run in the same directory against the same baseline, so a file left by one row
    // fails the later rows as well; the first row reported is the one to look at.
    for (const auto &r : rows) {
        MessageCapture msgs;
        EXPECT_EQ(r.call(dir), -1) << r.what;
        EXPECT_EQ(msgs.messages(), r.messages) << r.what;
        // Refused or failed calls leave no target and no temporary file.
        EXPECT_EQ(added(), r.leaves) << r.what;
    }
}

// Source and target paths are valid in both calls, so the refusal comes from the layout flag,
// which is checked once the files have been opened. By then an existing target must not have been
// truncated or replaced.
TEST_F(Dispatch, InvalidLayoutAfterOpeningKeepsAnExistingTarget) {
    const std::string enc = dir.file("old.enc"), txt = dir.file("old.txt");
    kal_test::write_file(enc, "old scrambled");
    kal_test::write_file(txt, "old card file\n");
    MessageCapture msgs;
    EXPECT_EQ(kal_imp("-std", "-tavrel", "-de", c(dir.file("ge2.dav")), c(enc)), -1);
    EXPECT_EQ(kal_exp("-std", "-zzz", "-ed", c(dir.file("src.enc")), c(txt)), -1);
    // One capture spans both calls, so this also proves that each reported exactly once and in
    // call order.
    EXPECT_EQ(msgs.messages(), (Msgs{"Invalid flag2: >-tavrel<", "Invalid flag2: >-zzz<"}));
    EXPECT_EQ(kal_test::read_file(enc), "old scrambled");
    EXPECT_EQ(kal_test::read_file(txt), "old card file\n");
    // The two old files were written after the fixture's snapshot and so count as added. A third
    // name here would be a temporary left behind.
    EXPECT_EQ(added(), (Msgs{"old.enc", "old.txt"}));
}

TEST(DefaultArgs, ExactStrings) {
    char b[6][32];
    // The filler makes stray writes visible. "-std" has 4 characters, so its terminator belongs at
    // index 4 and index 5 must still be '#'.
    std::memset(b, '#', sizeof b);
    kal_imp_get_default_args(b[0], b[1], b[2], b[3], b[4]);
    const char *imp[] = {"-std", "-dav", "-de", "ge2.dav", "a.enc"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(b[i], imp[i]);
        EXPECT_EQ(b[i][std::strlen(imp[i]) + 1], '#') << "wrote past the string " << i;
    }
    // The import has five defaults, so the sixth buffer must be untouched.
    EXPECT_EQ(b[5][0], '#');

    // Filled again, since "-std" and "-ed"-sized leftovers of the first call could otherwise pass
    // for output of the second. The last default is the empty string: index 0 must become the
    // terminator and index 1 stay '#'.
    std::memset(b, '#', sizeof b);
    kal_export_get_default_args(b[0], b[1], b[2], b[3], b[4], b[5]);
    const char *exp[] = {"-std", "-zun", "-ed", "a.enc", "a.vek", ""};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(b[i], exp[i]);
        EXPECT_EQ(b[i][std::strlen(exp[i]) + 1], '#') << "wrote past the string " << i;
    }
    // Null buffers are skipped.
    kal_imp_get_default_args(nullptr, nullptr, nullptr, nullptr, nullptr);
    kal_export_get_default_args(nullptr, b[1], nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(b[1], "-zun");
}

// The two sets of defaults have to chain: the import writes a.enc and the export reads a.enc. The
// names are relative, so they are placed in the temporary directory instead of the working
// directory.
TEST(DefaultArgs, TheDefaultsRunTheDefaultConversions) {
    TempDir dir;
    char f1[16], f2[16], f3[16], src[32], dst[32], extra[16];
    kal_imp_get_default_args(f1, f2, f3, src, dst);
    // Both paths are built now because the export call below reuses the src and dst buffers and
    // overwrites the import's names.
    const std::string in = dir.file(src), enc = dir.file(dst);
    kal_test::write_file(in, kal_test::read_file(kal_test::example("ge2.dav")));
    MessageCapture msgs;
    EXPECT_EQ(kal_imp(f1, f2, f3, c(in), c(enc)), 0);
    kal_export_get_default_args(f1, f2, f3, src, dst, extra);
    // src now holds the export's default source, which must be the file the import has just
    // written.
    EXPECT_EQ(enc, dir.file(src));
    EXPECT_EQ(kal_export(f1, f2, f3, c(enc), c(dir.file(dst)), extra), 0);
    EXPECT_EQ(msgs.messages(), Msgs{});
    EXPECT_FALSE(kal_test::read_file(dir.file(dst)).empty());
}

}  // namespace
