// `kal lsp` through the binary, as an editor talks to it: a stream of
// framed JSON-RPC messages on standard input, the answers read back from
// standard output.  The protocol's messages in order, the malformed and
// out-of-order ones answered with the protocol's errors, the diagnostics
// held against `kal lint --json` for the same deck and settings, the code
// actions applied, and the end of a session without a shutdown.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "support/kal_test.h"

namespace {

using json = nlohmann::json;
using kal_cli::kal;
using kal_cli::Outcome;
using kal_cli::RunOptions;
using kal_cli::Workspace;
using kal_test::write_file;

const std::string kLorHead =
    "KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\n"
    "T 1   TITLE\nT 2\nT 3\nT 4\nT 5\n";
const std::string kDavHead =
    "FIRST LINE\n"
    "T 1   TITLE                                                          121\n"
    "T 2\nT 3\nT 4\n";

std::string frame(const json &message) {
    const std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A client's side of a session: the messages it sends, in order.
struct Stream {
    std::string bytes;
    Stream &request(int id, const std::string &method, json params = json::object()) {
        bytes += frame({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        return *this;
    }
    Stream &notify(const std::string &method, json params = json::object()) {
        bytes += frame({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
        return *this;
    }
    Stream &raw(const std::string &text) {
        bytes += text;
        return *this;
    }
    // initialize (with `options` as initializationOptions) and initialized.
    Stream &start(json options = json::object(), bool utf8 = false) {
        json caps = json::object();
        if (utf8) caps["general"] = {{"positionEncodings", {"utf-8", "utf-16"}}};
        request(1, "initialize", {{"capabilities", caps}, {"initializationOptions", options}});
        return notify("initialized");
    }
    Stream &open(const std::string &uri, const std::string &text, const std::string &language = "") {
        return notify("textDocument/didOpen",
                      {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", 1}, {"text", text}}}});
    }
    Stream &end() { return request(99, "shutdown").notify("exit"); }
};

std::string uri_of(const std::string &path) {
    std::string out = "file://";
    for (const char c : path) {
        if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

// The messages of the server's output; a test failure for anything else.
// (The output of the Windows tool reaches the tests with CR LF read as LF:
// its headers end in a blank line of LF alone then.)
std::vector<json> messages(const std::string &out) {
    const std::string blank = kal_cli::tool_is_windows() ? "\n\n" : "\r\n\r\n";
    std::vector<json> all;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find(blank, at);
        if (end == std::string::npos || out.compare(at, 16, "Content-Length: ") != 0) {
            ADD_FAILURE() << "not a framed message at byte " << at << ": " << out.substr(at, 80);
            break;
        }
        const std::size_t length = std::stoul(out.substr(at + 16, end - at - 16));
        all.push_back(json::parse(out.substr(end + blank.size(), length)));
        at = end + blank.size() + length;
    }
    return all;
}

Outcome run(const Workspace &w, const Stream &s, std::vector<std::string> args = {}) {
    RunOptions options;
    options.input = s.bytes;
    options.unset = {"KAL_INSTALL_DIR"};
    args.insert(args.begin(), "lsp");
    return kal(w.path(), args, options);
}

const json *response(const std::vector<json> &all, int id) {
    for (const json &m : all)
        if (m.contains("id") && m["id"] == id) return &m;
    return nullptr;
}

// The last diagnostics published for `uri`.
json diagnostics(const std::vector<json> &all, const std::string &uri) {
    json last;
    for (const json &m : all)
        if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri) last = m["params"];
    return last;
}

TEST(CliLsp, ASessionOfEveryMethod) {
    Workspace w;
    const std::string path = w.file("tab deck.lor");
    const std::string uri = uri_of(path);
    const std::string deck = kLorHead + "B     A\tB\nC     CURRENCY\n";
    write_file(path, deck);
    Stream s;
    s.start({{"installDir", ""}})
        .open(uri, deck)
        // A second tab typed into line 8 (from 0: 7), one character.
        .notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 2}}},
                 {"contentChanges", {{{"range", {{"start", {{"line", 7}, {"character", 2}}}, {"end", {{"line", 7}, {"character", 2}}}}},
                                      {"text", "\t"}}}}})
        .request(2, "textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 7}, {"character", 8}}}})
        .request(3, "textDocument/codeAction",
                 {{"textDocument", {{"uri", uri}}},
                  {"range", {{"start", {{"line", 6}, {"character", 0}}}, {"end", {{"line", 6}, {"character", 0}}}}},
                  {"context", {{"diagnostics", json::array()}}}})
        .notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}})
        .end();
    const Outcome o = run(w, s);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::vector<json> all = messages(o.out);

    const json *init = response(all, 1);
    ASSERT_NE(init, nullptr) << o.out;
    const json &caps = (*init)["result"]["capabilities"];
    EXPECT_EQ(caps["textDocumentSync"]["change"], 2);  // incremental
    EXPECT_EQ(caps["hoverProvider"], true);
    EXPECT_EQ(caps["codeActionProvider"]["codeActionKinds"], json::array({"quickfix"}));
    EXPECT_EQ((*init)["result"]["serverInfo"]["name"], "kal");

    // On open, the tab of line 7 column 8; after the change, the tab of
    // line 8 column 3 as well, for version 2.
    std::vector<json> published;
    for (const json &m : all)
        if (m.value("method", "") == "textDocument/publishDiagnostics") published.push_back(m["params"]);
    ASSERT_EQ(published.size(), 3u) << o.out;  // open, change, close
    const auto tabs = [](const json &params) {
        std::vector<std::string> out;
        for (const json &d : params["diagnostics"])
            out.push_back(d["code"].get<std::string>() + "@" + std::to_string(d["range"]["start"]["line"].get<int>()) + ":" +
                          std::to_string(d["range"]["start"]["character"].get<int>()) + "-" +
                          std::to_string(d["range"]["end"]["character"].get<int>()) + " " + d["message"].get<std::string>());
        return out;
    };
    EXPECT_EQ(tabs(published[0]), std::vector<std::string>({"L001@6:7-8 a tab is stored as \"i\""}));
    EXPECT_EQ(published[1]["version"], 2);
    EXPECT_EQ(tabs(published[1]),
              std::vector<std::string>({"L001@6:7-8 a tab is stored as \"i\"", "L001@7:2-3 a tab is stored as \"i\""}));
    EXPECT_EQ(published[1]["diagnostics"][0]["severity"], 1);
    EXPECT_EQ(published[2]["diagnostics"], json::array());  // closed

    // Hover: the card the import makes of line 8 under a ruler, and the
    // column under the cursor (the tab stored as "i" shifts nothing).
    const json *hover = response(all, 2);
    ASSERT_NE(hover, nullptr);
    const std::string text = (*hover)["result"]["contents"]["value"];
    EXPECT_NE(text.find("line 8, column 9"), std::string::npos) << text;
    EXPECT_NE(text.find("----+----|----+----|"), std::string::npos) << text;
    EXPECT_NE(text.find("\nC i    CURRENCY\n"), std::string::npos) << text;
    EXPECT_NE(text.find("column 9: 'U'"), std::string::npos) << text;

    // The code action of line 7's tab: blanks to the next tab stop.
    const json *actions = response(all, 3);
    ASSERT_NE(actions, nullptr);
    ASSERT_EQ((*actions)["result"].size(), 1u) << actions->dump();
    const json &action = (*actions)["result"][0];
    EXPECT_EQ(action["kind"], "quickfix");
    EXPECT_EQ(action["diagnostics"][0]["code"], "L001");
    const json &edit = action["edit"]["changes"][uri][0];
    EXPECT_EQ(edit["newText"], " ");  // column 8 to the stop at 9
    EXPECT_EQ(edit["range"]["start"], json({{"line", 6}, {"character", 7}}));
    EXPECT_EQ(edit["range"]["end"], json({{"line", 6}, {"character", 8}}));

    const json *shutdown = response(all, 99);
    ASSERT_NE(shutdown, nullptr);
    EXPECT_TRUE((*shutdown)["result"].is_null());
    // The deck on disk is as it was: the server writes no file.
    EXPECT_EQ(kal_test::read_file(path), deck);
}

TEST(CliLsp, MalformedAndOutOfOrderMessagesGetTheProtocolsErrors) {
    struct Case {
        const char *what;
        Stream stream;
        std::vector<std::pair<json, int>> errors;  // id (null for none) and error code, in order
        int status;                                 // exit status
    };
    const std::string uri = "file:///nowhere/deck.lor";
    const json hover_params = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", 0}}}};
    const Case cases[] = {
        {"a request before initialize", Stream().request(5, "textDocument/hover", hover_params).start().end(),
         {{5, -32002}}, 0},
        {"not JSON", Stream().start().raw("Content-Length: 9\r\n\r\n{not json").request(5, "shutdown").notify("exit"),
         {{nullptr, -32700}}, 0},
        {"JSON but no object", Stream().start().raw(frame(json::array({1, 2}))).end(), {{nullptr, -32600}}, 0},
        {"no jsonrpc 2.0", Stream().start().raw(frame({{"jsonrpc", "1.0"}, {"id", 7}, {"method", "shutdown"}})).end(),
         {{7, -32600}}, 0},
        {"an id that is an object", Stream().start().raw(frame({{"jsonrpc", "2.0"}, {"id", {{"a", 1}}}, {"method", "x"}})).end(),
         {{nullptr, -32600}}, 0},
        {"a method that is no string", Stream().start().raw(frame({{"jsonrpc", "2.0"}, {"id", 8}, {"method", 3}})).end(),
         {{8, -32600}}, 0},
        {"an unknown method", Stream().start().request(5, "textDocument/rename", hover_params).end(), {{5, -32601}}, 0},
        {"initialize twice", Stream().start().request(5, "initialize", {{"capabilities", json::object()}}).end(),
         {{5, -32600}}, 0},
        {"hover without a position", Stream().start().open(uri, kLorHead).request(5, "textDocument/hover", {{"textDocument", {{"uri", uri}}}}).end(),
         {{5, -32602}}, 0},
        {"a text document that is no object", Stream().start().request(5, "textDocument/hover", {{"textDocument", 3}}).end(),
         {{5, -32602}}, 0},
        {"params that are a number", Stream().start().raw(frame({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "textDocument/hover"}, {"params", 3}})).end(),
         {{5, -32602}}, 0},
        {"a change whose range runs backwards",
         Stream().start().open(uri, kLorHead).request(5, "textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", 2}}},
              {"contentChanges", {{{"range", {{"start", {{"line", 2}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 0}}}}}, {"text", "x"}}}}}).end(),
         {{5, -32602}}, 0},
        {"a header without Content-Length", Stream().start().raw("Content-Type: x\r\n\r\n").end(), {{nullptr, -32700}}, 0},
        {"a Content-Length that is no number", Stream().start().raw("Content-Length: 1x\r\n\r\n").end(), {{nullptr, -32700}}, 0},
        {"a request after shutdown", Stream().start().request(5, "shutdown").request(6, "textDocument/hover", hover_params).notify("exit"),
         {{6, -32600}}, 0},
        {"exit without shutdown", Stream().start().notify("exit"), {}, 1},
        {"the stream ends without exit", Stream().start().open(uri, kLorHead), {}, 1},
        {"the stream ends within a message", Stream().start().raw("Content-Length: 500\r\n\r\n{\"jsonrpc\""), {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        const Outcome o = run(w, c.stream);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, c.status) << o.err;
        std::vector<std::pair<json, int>> errors;
        for (const json &m : messages(o.out))
            if (m.contains("error")) errors.emplace_back(m["id"], m["error"]["code"].get<int>());
        EXPECT_EQ(json(errors), json(c.errors)) << o.out;
        // A session that ends with shutdown got its answer, errors or not.
        if (c.status == 0) {
            EXPECT_NE(o.out.find("\"result\":null"), std::string::npos) << o.out;
        }
    }
}

// The findings of `kal lint --json` as the diagnostics would say them:
// line, column, code, severity and message (with the card it becomes).
std::vector<std::string> lint_findings(const Workspace &w, const std::string &name, const std::vector<std::string> &options) {
    std::vector<std::string> args = {"lint", "--json", "--fail-on", "none"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(name);
    RunOptions ro;
    ro.unset = {"KAL_INSTALL_DIR"};
    const Outcome o = kal(w.path(), args, ro);
    EXPECT_EQ(o.status, 0) << o.err;
    const json all = json::parse(o.out);
    std::vector<std::string> out;
    const auto shows_card = [](const std::string &k) {
        return k == "rewritten" || k == "inserted" || k == "reference" || k == "reference-again" || k == "unexplained";
    };
    for (const json &f : all[0]["findings"]) {
        std::string message = f["message"];
        if (f["becomes"].is_string() && !f["becomes"].get<std::string>().empty() && shows_card(f["kind"]))
            message += ": \"" + f["becomes"].get<std::string>() + "\"";
        out.push_back(std::to_string(f["line"].get<int>()) + ":" + std::to_string(f["column"].get<int>()) + " " +
                      f["code"].get<std::string>() + " " + f["severity"].get<std::string>() + " " + message);
    }
    return out;
}

std::vector<std::string> lsp_findings(const json &params) {
    static const char *const severities[] = {"", "error", "warning", "note"};
    std::vector<std::string> out;
    for (const json &d : params["diagnostics"])
        out.push_back(std::to_string(d["data"]["line"].get<int>()) + ":" + std::to_string(d["data"]["column"].get<int>()) +
                      " " + d["code"].get<std::string>() + " " + severities[d["severity"].get<int>()] + " " +
                      d["message"].get<std::string>());
    return out;
}

std::string utf8_of_latin1(const std::string &bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(CliLsp, DiagnosticsAreThoseOfKalLint) {
    struct Case {
        std::string name, deck;  // deck "" for the sample of that name
    };
    const std::string long_line = "B" + std::string(405, 'x');
    std::vector<Case> decks = {
        {"ge2.dav", ""}, {"deck.lor", ""}, {"deck.zun", ""},
        // A deck of each kind of finding (the lint tests' fixtures).
        {"tab.lor", kLorHead + "B     A\tB\n"},
        {"escape.lor", kLorHead + "B \x1b\n"},
        {"cr.lor", kLorHead + "B\rC\n"},
        {"end.lor", kLorHead + "B     BASIS\xe9\n"},
        {"del.lor", kLorHead + "B\x7f  \n"},
        {"zero-byte.lor", kLorHead + std::string("B  \0REST\n", 9)},  // not "nul.*": a device on Windows
        {"long.lor", kLorHead + long_line + "\n"},
        {"exact.lor", kLorHead + "B" + std::string(317, 'x') + "\n"},
        {"refsplit.lor", kLorHead + "R" + std::string(200, 'r') + "\n"},
        {"cd.lor", kLorHead + "B\nCD1 01  MINE\nC\n"},
        {"qsd.lor", kLorHead + "Q     QUOTE\nSD    DATA\n"},
        {"block.lor", kLorHead + "G 1   GENERAL\nM     MATERIAL\n"},
        {"area.lor", kLorHead + "B\nU01TITLE AREA\nE\n"},
        {"again.lor", kLorHead + "X2    REF INDEX GULF                    1.00\nB\n"},
        {"head.lor", kLorHead},
        {"line1.dav", kDavHead + "PC 12     PIPE\nSD 9      STEEL\nU01TITLE AREA\n"},
        {"short.dav", "FIRST\nT 1   TITLE\nT 2\nT 3\nT 4\n"},
        {"head.zun", "ZP1     TITLE\nZP2\nZP3\nZP4\nZP5\nZP6\nQ     AREA\n"},
        {"named.dav", kLorHead},
        {"content.lor", "ZP1\nZP2\n"},
    };
    struct Settings {
        std::vector<std::string> lint;
        json lsp;
    };
    // The decks' bytes go to the server as the characters of latin-1, as an
    // editor reads a file that is not UTF-8 (and the server is told so).
    const Settings settings[] = {
        {{}, {{"installDir", ""}, {"encoding", "latin1"}}},
        {{"--install-dir", "."}, {{"installDir", "."}, {"encoding", "latin1"}}},
        {{"--part", "all", "--install-dir", "."}, {{"part", "all"}, {"installDir", "."}, {"encoding", "latin1"}}},
        {{"--part", "area"}, {{"part", "area"}, {"installDir", ""}, {"encoding", "latin1"}}},
        {{"--layout", "lor"}, {{"layout", "lor"}, {"installDir", ""}, {"encoding", "latin1"}}},
    };
    Workspace w;
    for (const Case &c : decks)
        if (!c.deck.empty()) write_file(w.file(c.name), c.deck);
    for (const Settings &set : settings) {
        Stream s;
        s.start(set.lsp);
        for (const Case &c : decks) s.open(uri_of(w.file(c.name)), utf8_of_latin1(kal_test::read_file(w.file(c.name))));
        s.end();
        const Outcome o = run(w, s);
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<json> all = messages(o.out);
        for (const Case &c : decks) {
            SCOPED_TRACE(c.name + " with " + set.lsp.dump());
            const json params = diagnostics(all, uri_of(w.file(c.name)));
            ASSERT_FALSE(params.is_null());
            EXPECT_EQ(lsp_findings(params), lint_findings(w, c.name, set.lint));
        }
    }
}

TEST(CliLsp, CodeActionsMendTheDeck) {
    struct Case {
        const char *what;
        std::string line;      // line 7 of a lor deck
        std::string mended;    // the line (or lines) after the action
        const char *code;      // the finding mended
    };
    const Case cases[] = {
        {"a tab at column 8", "B     A\tB", "B     A B", "L001"},
        {"a tab at column 2", "B\tX", "B       X", "L001"},
        {"an escape", "B \x1b" "C", "B  C", "L001"},
        {"characters dropped at the end", "B     BASIS\xc3\xa9  ", "B     BASIS", "L002"},
        {"a line longer than a card", "B" + std::string(405, 'x'),
         "B" + std::string(316, 'x') + "\n" + std::string(89, 'x'), "L004"},
        {"a line of two cards and more", std::string(700, 'y'),
         std::string(317, 'y') + "\n" + std::string(317, 'y') + "\n" + std::string(66, 'y'), "L004"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        const std::string uri = uri_of(w.file("deck.lor"));
        const std::string deck = kLorHead + c.line + "\nC\n";
        Stream s;
        s.start({{"installDir", ""}}, true)
            .open(uri, deck)
            .request(2, "textDocument/codeAction",
                     {{"textDocument", {{"uri", uri}}},
                      {"range", {{"start", {{"line", 6}, {"character", 0}}}, {"end", {{"line", 6}, {"character", 3}}}}},
                      {"context", {{"diagnostics", json::array()}}}})
            .end();
        const Outcome o = run(w, s);
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<json> all = messages(o.out);
        const json *actions = response(all, 2);
        ASSERT_NE(actions, nullptr);
        ASSERT_EQ((*actions)["result"].size(), 1u) << actions->dump();
        const json &action = (*actions)["result"][0];
        EXPECT_EQ(action["diagnostics"][0]["code"], c.code);
        // Apply the edit (positions in UTF-8 bytes, as asked for), then
        // lint the mended deck: the finding is gone.
        std::string text = deck;
        const json &edit = action["edit"]["changes"][uri][0];
        const auto offset = [&text](const json &p) {
            std::size_t at = 0;
            for (int l = 0; l < p["line"].get<int>(); ++l) at = text.find('\n', at) + 1;
            return at + p["character"].get<std::size_t>();
        };
        const std::size_t from = offset(edit["range"]["start"]), to = offset(edit["range"]["end"]);
        text.replace(from, to - from, edit["newText"].get<std::string>());
        EXPECT_EQ(text, kLorHead + c.mended + "\nC\n");
        write_file(w.file("mended.lor"), text);
        for (const std::string &f : lint_findings(w, "mended.lor", {}))
            EXPECT_EQ(f.find(c.code), std::string::npos) << f;
    }
}

TEST(CliLsp, TheDecksFolderGivesTheReferenceCardsAndNothingIsWritten) {
    // Without settings the deck's own folder, which holds M_X.IND, is the
    // reference folder; the server leaves every file as it was.
    Workspace w;
    const std::string uri = uri_of(w.file("deck.lor"));
    std::vector<std::string> before;
    for (const auto &e : std::filesystem::directory_iterator(w.path())) before.push_back(e.path().filename().string());
    std::sort(before.begin(), before.end());
    Stream s;
    s.start().open(uri, kal_test::read_file(w.file("deck.lor"))).end();
    const Outcome o = run(w, s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(lsp_findings(diagnostics(messages(o.out), uri)), lint_findings(w, "deck.lor", {"--install-dir", "."}));
    std::vector<std::string> after;
    for (const auto &e : std::filesystem::directory_iterator(w.path())) after.push_back(e.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

TEST(CliLsp, AClientThatStopsReadingEndsTheServerCleanly) {
    KAL_CLI_POSIX_ONLY("a pipe closed under its writer");
    // Diagnostics of 3,000 tabs fill more than a pipe holds, so the server
    // is still writing when the client closes its end: the write fails and
    // the server ends with status 1, killed by no signal.
    Workspace w;
    std::string deck = kLorHead;
    for (int i = 0; i < 3000; ++i) deck += "B     A\tB\n";
    RunOptions options;
    options.input = Stream().start().open(uri_of(w.file("many.lor")), deck).end().bytes;
    options.stdout_pipe = true;
    kal_cli::Child child = kal_cli::start(w.path(), {"lsp"}, options);
    ::close(child.out);
    child.out = -1;
    const Outcome o = kal_cli::finish(child);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1) << o.err;
}

}  // namespace
