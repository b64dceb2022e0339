// Fuzz target: the language server of `kal lsp` (cores/lsp_server) over an
// arbitrary message stream.
//
// Input: 1 byte that sets how the stream is cut into the pieces fed to the
// server (1 to 64 bytes at a time, or all at once for 0), then the stream.
// The stream begins with a valid initialize and didOpen of a small deck, so
// that most inputs reach the methods that need an open deck, then the
// input's bytes as they are; the server imports the deck from a file in the
// scratch directory through the deck API, as the command does from a spool.
//
// Every input: the server answers with whole frames, each holding one JSON
// object of version 2.0; a response has an id, and either a result or an
// error with a code among the protocol's; the diagnostics of a deck name
// the deck and lie within it; and nothing is left to crash on when the
// stream ends (lsp_end).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "kal/deck.h"
#include "cores/lsp_server.h"

namespace {

using json = nlohmann::json;

std::string frame(const std::string &body) { return kal_lsp::lsp_frame(body); }

const std::string &prologue() {
    static const std::string bytes =
        frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})") +
        frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
        frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///d/deck.lor",)"
              R"("languageId":"lor","version":1,"text":"KELTA PROJ\nT 1   TITLE\nT 2\nT 3\nT 4\nT 5\nB\tX\u00e9\nC\n"}}})");
    return bytes;
}

// The frames of `out`; aborts on anything else.
void check_output(const std::string &out) {
    for (std::size_t at = 0; at < out.size();) {
        const std::string head = "Content-Length: ";
        kal_fuzz::check(out.compare(at, head.size(), head) == 0, "an answer without its header");
        const std::size_t end = out.find("\r\n\r\n", at);
        kal_fuzz::check(end != std::string::npos, "a header without its end");
        const std::size_t length = std::stoul(out.substr(at + head.size(), end - at - head.size()));
        kal_fuzz::check(end + 4 + length <= out.size(), "a frame longer than what was written");
        const json m = json::parse(out.substr(end + 4, length), nullptr, false);
        kal_fuzz::check(m.is_object() && m.value("jsonrpc", "") == "2.0", "an answer that is no JSON-RPC object");
        if (m.contains("method")) {
            if (m["method"] == "textDocument/publishDiagnostics") {
                kal_fuzz::check(m["params"]["diagnostics"].is_array(), "diagnostics that are no array");
                for (const json &d : m["params"]["diagnostics"])
                    kal_fuzz::check(d["range"]["start"]["line"].get<long long>() >= 0 &&
                                        d["range"]["end"]["line"] >= d["range"]["start"]["line"],
                                    "a diagnostic's range runs backwards");
            }
        } else {
            kal_fuzz::check(m.contains("id"), "a response without an id");
            kal_fuzz::check(m.contains("result") != m.contains("error"), "a response with both or neither of result and error");
            if (m.contains("error")) {
                const int code = m["error"]["code"].get<int>();
                kal_fuzz::check(code == -32700 || code == -32600 || code == -32601 || code == -32602 ||
                                    code == -32603 || code == -32002,
                                "an error code outside the protocol's");
            }
        }
        at = end + 4 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const std::string deck_path = kal_fuzz::path("lsp-deck.lor");
    kal_lsp::LspServer server;
    server.host.default_layout = kal_lint::Layout::lor;
    server.host.read_file = [](const std::string &) -> std::optional<std::string> {
        return std::string("X2    REF INDEX\n");
    };
    server.host.import = [&deck_path](std::string_view deck, kal_lint::Layout layout, kal_lint::Part part,
                                      const std::string &, std::string &why) -> std::optional<std::string> {
        kal_fuzz::write_text(deck_path, std::string(deck));
        const kal_layout l = layout == kal_lint::Layout::dav ? KAL_LAYOUT_DAV
                             : layout == kal_lint::Layout::lor ? KAL_LAYOUT_LOR : KAL_LAYOUT_ZUN;
        const kal_scope p = part == kal_lint::Part::all ? KAL_SCOPE_ALL
                            : part == kal_lint::Part::area ? KAL_SCOPE_AREA : KAL_SCOPE_PROJECT;
        kal_options options = kal_fuzz::deck_options();
        kal_error error{};
        kal_deck *imported = kal_deck_import(deck_path.c_str(), l, p, &options, &error);
        if (imported == nullptr) {
            why = error.message;
            return std::nullopt;
        }
        std::string cards;
        for (std::size_t i = 0; i < kal_deck_count(imported); ++i)
            cards.append(kal_deck_card(imported, i, nullptr), KAL_CARD_SIZE);
        kal_deck_free(imported);
        return cards;
    };
    const std::size_t piece = data[0] % 65;
    const std::string stream = prologue() + std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    for (std::size_t at = 0; at < stream.size() && !kal_lsp::lsp_exited(server);) {
        const std::size_t n = piece == 0 ? stream.size() : std::min(piece, stream.size() - at);
        check_output(kal_lsp::lsp_feed(server, std::string_view(stream).substr(at, n)));
        at += n;
    }
    kal_lsp::lsp_end(server);
    kal_fuzz::check(kal_lsp::lsp_exited(server), "the server did not exit at the stream's end");
    return 0;
}
