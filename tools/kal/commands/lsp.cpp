// `kal lsp`: the language server for card decks over standard input and
// output (cores/lsp_server.h is the server; this is the command around it).
// It reads the message stream as it comes, answers each message at once,
// reads reference card files and imports decks into memory through the
// library for the server, and writes no file: a deck being edited is
// imported from a spool, a temporary the system removes with the process.
//
// Exit status: 0 after the client's shutdown and exit, 1 when the client
// went away (or sent exit) without a shutdown, or the stream failed.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "kal/deck.h"
#include "kal/kal.h"
#include "cores/lsp_server.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

using kal_lint::Layout;
using kal_lint::Part;

kal_layout library_layout(Layout layout) {
    switch (layout) {
        case Layout::dav: return KAL_LAYOUT_DAV;
        case Layout::lor: return KAL_LAYOUT_LOR;
        case Layout::zun: return KAL_LAYOUT_ZUN;
    }
    return KAL_LAYOUT_DAV;
}

kal_scope library_scope(Part part) {
    switch (part) {
        case Part::project: return KAL_SCOPE_PROJECT;
        case Part::all: return KAL_SCOPE_ALL;
        case Part::area: return KAL_SCOPE_AREA;
    }
    return KAL_SCOPE_PROJECT;
}

// A regular file that may be read, whole; nothing otherwise (as the import
// finds its reference file).
std::optional<std::string> read_regular(const std::string &path) {
    if (!os_file_info(path).regular) return std::nullopt;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}

// The deck's bytes imported as `kal lint` imports them, from a spool.
std::optional<std::string> import_deck(std::string_view deck, Layout layout, Part part, const std::string &install_dir,
                                       std::string &why) {
    Spool spool;
    if (!spool.ok() || !spool.fill_from_bytes(deck)) {
        why = spool.error();
        return std::nullopt;
    }
    kal_options settings{};
    settings.install_dir = install_dir.c_str();
    kal_error error{};
    kal_deck *imported = kal_deck_import(spool.path().c_str(), library_layout(layout), library_scope(part), &settings, &error);
    if (imported == nullptr) {
        why = error.message;
        return std::nullopt;
    }
    std::string cards;
    const std::size_t count = kal_deck_count(imported);
    cards.reserve(count * KAL_CARD_SIZE);
    for (std::size_t i = 0; i < count; ++i) cards.append(kal_deck_card(imported, i, nullptr), KAL_CARD_SIZE);
    kal_deck_free(imported);
    return cards;
}

int cmd_lsp() {
    kal_lsp::LspServer server;
    char flag1[KAL_DEFAULT_ARG_SIZE] = {}, flag2[KAL_DEFAULT_ARG_SIZE] = {};
    kal_imp_get_default_args(flag1, flag2, nullptr, nullptr, nullptr);
    const std::string scope = flag1, layout = flag2;
    server.host.default_part = scope == "-w" ? Part::all : scope == "-p" ? Part::area : Part::project;
    server.host.default_layout = layout == "-lor" ? Layout::lor : layout == "-zun" ? Layout::zun : Layout::dav;
    server.host.env_install_dir = os_get_env("KAL_INSTALL_DIR");
#ifdef _WIN32
    server.host.separator = '\\';
#endif
    server.host.read_file = read_regular;
    server.host.import = import_deck;

    std::string buffer(1 << 16, '\0'), error;
    while (!kal_lsp::lsp_exited(server)) {
        const long long n = os_read_stdin(buffer.data(), buffer.size(), error);
        if (n <= 0) {
            if (n < 0) report("lsp: cannot read standard input: " + error);
            kal_lsp::lsp_end(server);
            break;
        }
        const std::string out = kal_lsp::lsp_feed(server, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!out.empty() && !os_write_stdout(out, error)) {
            // The client went away: nothing is left to answer.
            kal_lsp::lsp_end(server);
            return kExitFailed;
        }
    }
    return server.exit_code == 0 ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun define_lsp(CLI::App &command, CommonOptions &) {
    auto stdio = std::make_shared<bool>(false);
    command.add_flag("--stdio", *stdio, "talk over standard input and output (the only way; accepted as editors pass it)");
    command.footer(
        "Speaks the Language Server Protocol (JSON-RPC) on standard input and output: the findings of\n"
        "'kal lint' as diagnostics while a deck is typed, the imported card of a line on hover, and code\n"
        "actions for a tab or control character, characters dropped at a card's end and a line longer\n"
        "than a card. The layout comes from the extension, the reference folder from the deck's folder\n"
        "when it holds M_X.IND, else --install-dir or KAL_INSTALL_DIR; clients may set layout, part,\n"
        "installDir and encoding (utf-8 or latin1). It writes no file. docs/editors.md sets up editors.");
    return [] { return cmd_lsp(); };
}

}  // namespace kal_tool
