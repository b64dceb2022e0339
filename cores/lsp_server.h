// The language server of `kal lsp`: JSON-RPC messages of the Language
// Server Protocol in, messages out, for card decks open in an editor.
//
// For each open deck it keeps the text the client sends (whole on open,
// then incremental changes) and, after every change, the findings of the
// lint's model (lint_core.h) held against a real import, as `kal lint` gives
// them: published as diagnostics, shown on hover as the card the import
// makes of a line, and mended by code actions where a finding has one
// obvious mend.
//
// No I/O of its own: bytes of the message stream go in through lsp_feed(),
// the framed answers and notifications come back; the host (the command,
// a test, a fuzz target) reads the reference card file and runs the import
// through the callbacks of LspHost.  The server never writes a file.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cores/lint_core.h"

namespace kal_lsp {

// What the server needs from its surroundings.
struct LspHost {
    // The bytes of the regular, readable file `path` (a reference card file
    // M_X.IND); nothing when there is none.
    std::function<std::optional<std::string>(const std::string &path)> read_file;
    // Import `deck` into memory as `kal import` would with the layout, part
    // and reference folder (install_dir, "" for none): the cards, each
    // KAL_CARD_SIZE characters, one after another; nothing with `why` set
    // when the import fails.  Unset: no import is made, and the findings are
    // the model's alone.
    std::function<std::optional<std::string>(std::string_view deck, kal_lint::Layout layout, kal_lint::Part part,
                                             const std::string &install_dir, std::string &why)>
        import;
    // The import's own defaults (kal_imp_get_default_args) and the
    // environment's reference folder (KAL_INSTALL_DIR), used where neither
    // the client's settings nor the deck's folder say otherwise.
    kal_lint::Layout default_layout = kal_lint::Layout::dav;
    kal_lint::Part default_part = kal_lint::Part::project;
    std::string env_install_dir;
    // How a folder and a file name are joined ('/' or '\\').
    char separator = '/';
};

// The settings a client gives (initializationOptions, or the "kal" object
// of workspace/didChangeConfiguration); an empty string is "not set".
struct LspSettings {
    std::string layout;       // dav, lor or zun: over the extension's
    std::string part;         // project, all or area
    std::optional<std::string> install_dir;  // the reference folder; "" for none
    std::string encoding = "utf-8";           // how the editor's text maps to the deck's bytes: utf-8 or latin1
};

struct LspDocument;

// One server: the state of one connection.
struct LspServer {
    LspServer();
    ~LspServer();  // where LspDocument is whole
    LspServer(const LspServer &) = delete;
    LspServer &operator=(const LspServer &) = delete;
    LspHost host;
    LspSettings settings;
    enum class State { fresh, running, shut_down, exited } state = State::fresh;
    bool utf8_positions = false;   // positions count UTF-8 bytes (else UTF-16 code units)
    std::string input;             // bytes of the stream not yet read as a message
    std::size_t scan = 0;          // where the search for the header's end resumes
    std::map<std::string, std::unique_ptr<LspDocument>> documents;  // by URI
    int exit_code = 0;             // once exited: 0 after shutdown, 1 otherwise
    // Timing of the last lint, for `kal lsp --stats` and the tests: the
    // microseconds from a change's arrival to its diagnostics being ready.
    long long last_lint_us = 0;
};

// Feed bytes from the client; returns the bytes to write back (whole
// framed messages).  A message that is not JSON, not JSON-RPC, or out of
// order is answered with the protocol's error, never taken down with; a
// header that cannot be read drops the stream up to the next header.
std::string lsp_feed(LspServer &server, std::string_view bytes);

// True once the client sent "exit" (or the stream ended: lsp_end()).
bool lsp_exited(const LspServer &server);
// The stream ended (the client went away): the server exits, with status 1
// unless it was shut down.
void lsp_end(LspServer &server);

// One message framed for the stream: "Content-Length: N\r\n\r\n" + body.
std::string lsp_frame(const std::string &body);

// The path of a file: URI ("file:///a/b%20c" -> "/a/b c"; "file:///C:/x" ->
// "C:\x" where the separator is '\\'); "" for a URI of another scheme.
std::string lsp_path_of_uri(const std::string &uri, char separator);

}  // namespace kal_lsp
