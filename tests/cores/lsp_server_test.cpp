// The language server's core (cores/lsp_server) with a host of the test's
// own: what it reads of the reference card file, and when.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cores/lsp_server.h"

namespace {

using json = nlohmann::json;

// Turns one JSON message into the framed bytes that lsp_feed takes, so the tests can hand the
// server whole messages.
std::string message(const json &m) { return kal_lsp::lsp_frame(m.dump()); }

// Splits a run of framed answers, each taken to begin with "Content-Length: ", whose 16 characters
// are skipped to reach the digits. With "Content-Length: 20" the blank line is found at 18, the
// body starts at 22 and the next header at 42. Another header field in front would break the
// offsets.
std::vector<json> answers(const std::string &out) {
    std::vector<json> all;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find("\r\n\r\n", at);
        const std::size_t length = std::stoul(out.substr(at + 16, end - at - 16));
        all.push_back(json::parse(out.substr(end + 4, length)));
        at = end + 4 + length;
    }
    return all;
}

// Gathers the codes of all published diagnostics in order. Responses carry no method, so the
// default "" passes them over. An empty result can mean an empty list was published or nothing
// was.
std::vector<std::string> codes(const std::string &out) {
    std::vector<std::string> all;
    for (const json &m : answers(out))
        if (m.value("method", "") == "textDocument/publishDiagnostics")
            for (const json &d : m["params"]["diagnostics"]) all.push_back(d["code"]);
    return all;
}

TEST(LspServer, ASavedReferenceFileIsReadAgainForTheOpenDecks) {
    // The deck's folder /decks holds M_X.IND once the test puts it there.
    std::optional<std::string> reference;
    std::vector<std::string> read;
    kal_lsp::LspServer server;
    // The callback holds reference and read by reference: what the test puts in reference later is
    // what the server finds at its next read.
    server.host.read_file = [&](const std::string &path) {
        read.push_back(path);
        return path == "/decks/M_X.IND" ? reference : std::nullopt;
    };
    const std::string deck =
        "KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\n"
        "T 1   TITLE\nT 2\nT 3\nT 4\nT 5\nB\n";
    // The protocol wants initialize before any other message; its answer is of no interest here.
    kal_lsp::lsp_feed(server, message({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}}));
    const std::string opened = kal_lsp::lsp_feed(server, message({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", "file:///decks/a.lor"}, {"languageId", "lor"}, {"version", 1}, {"text", deck}}}}}}));
    EXPECT_EQ(codes(opened), std::vector<std::string>());
    // The file is asked for once on opening, although it does not exist yet, and its absence gives
    // no diagnostic.
    EXPECT_EQ(read, std::vector<std::string>({"/decks/M_X.IND"}));

    reference = "X2    REF INDEX GULF                    1.00\n";
    // The saved file is not the open deck, and the message carries no text. The new code can
    // therefore come only from reading the file again and checking the deck anew.
    const std::string saved = kal_lsp::lsp_feed(server, message({{"jsonrpc", "2.0"}, {"method", "textDocument/didSave"},
        {"params", {{"textDocument", {{"uri", "file:///decks/M_X.IND"}}}}}}));
    EXPECT_EQ(codes(saved), std::vector<std::string>({"L008"}));  // the reference card it now adds
}

TEST(LspServer, PathsOfFileUris) {
    struct Case {
        const char *uri;
        char separator;
        const char *path;
    };
    // The separator picks the path form. With '\\' a drive loses the slash before it and a host
    // becomes a share path; with '/' a host other than localhost gives no path. An escape that is
    // not hexadecimal stays as written.
    const Case cases[] = {
        {"file:///a/b%20c.lor", '/', "/a/b c.lor"},
        {"file://localhost/a/b.lor", '/', "/a/b.lor"},
        {"file://server/a/b.lor", '/', ""},
        {"untitled:Untitled-1", '/', ""},
        {"file:///C:/Decks/a.lor", '\\', "C:\\Decks\\a.lor"},
        {"file:///c%3A/Decks/a.lor", '\\', "c:\\Decks\\a.lor"},
        {"file://server/share/a.lor", '\\', "\\\\server\\share\\a.lor"},
        {"file:///a/%zz", '/', "/a/%zz"},
    };
    for (const Case &c : cases) EXPECT_EQ(kal_lsp::lsp_path_of_uri(c.uri, c.separator), c.path) << c.uri;
}

}  // namespace
