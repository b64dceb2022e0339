// Shared machinery of a tool run: settings, messages and the decoded cards
// of a scrambled file (see session.h).
#include "session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kal/kal.h"

namespace kal_tool {

namespace {

// Run state of the message routing; set once by start_session.
struct Session {
    std::size_t messages = 0;     // library messages reported so far
    bool progress_open = false;   // a progress line waits for its newline
};
Session session;

void on_library_message(const char *message) {
    ++session.messages;
    report(message != nullptr ? message : "");
}

}  // namespace

void start_session(const CommonOptions &options) {
    // An empty value is passed on as well: the library then falls back to
    // its own default, exactly as when the setting is absent.
    if (!options.key_file.empty()) setenv("KAL_KEY_FILE", options.key_file.c_str(), 1);
    if (!options.install_dir.empty()) setenv("KAL_INSTALL_DIR", options.install_dir.c_str(), 1);
    kal_set_message_handler(on_library_message);
}

std::size_t library_messages() { return session.messages; }

void report(const std::string &text) {
    end_progress();
    std::fprintf(stderr, "kal: %s\n", text.c_str());
    std::fflush(stderr);
}

void show_progress(const std::string &text) {
    std::fprintf(stderr, "\rkal: %s\x1b[K", text.c_str());
    std::fflush(stderr);
    session.progress_open = true;
}

void end_progress() {
    if (!session.progress_open) return;
    session.progress_open = false;
    std::fputc('\n', stderr);
}

std::optional<std::vector<std::string>> read_lines(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    bool open_line = false;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
            open_line = false;
        } else {
            line.push_back(static_cast<char>(c));
            open_line = true;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    if (open_line) lines.push_back(line);
    return lines;
}

std::optional<std::vector<std::string>> decode_cards(const std::string &path) {
    const Spool spool;
    if (!spool.ok()) {
        report(spool.error());
        return std::nullopt;
    }
    // The lor layout writes every card unchanged, one line per record, and
    // the whole-file scope keeps the area part: one line per record.
    if (kal_exp("-w", "-lor", "-ed", path.c_str(), spool.path().c_str()) != 0) return std::nullopt;
    const std::string bytes = spool.head(static_cast<std::size_t>(spool.size()));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        const bool open_line = end == std::string::npos;
        if (open_line) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        if (!open_line && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

bool copy_to_stdout(const Spool &spool) {
    std::string error;
    if (os_copy_to_stdout(spool, error)) return true;
    report(error);
    return false;
}

}  // namespace kal_tool
