// Shared machinery of a tool run: settings, messages and the decoded cards
// of a scrambled file (see session.h).
#include "run/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "run/explain.h"
#include "kal/kal.h"

namespace kal_tool {

namespace {

// Run state of the message routing.  The library's message handler is a
// plain function, so what it needs lives here: one object for the run.
struct Session {
    std::size_t messages = 0;     // library messages reported so far
    bool progress_open = false;   // a progress line waits for its newline
    bool stdout_reported = false; // a failed write of standard output was reported
    bool trouble = false;         // the tool itself failed at something (kExitTrouble)
    std::string last_message;     // the library's last message, with the tool's reason
    CallContext call;             // the library call being made, for explanations
    std::mutex lock;              // the library may report from two threads at once (diff)
    bool capturing = false;       // a worker's job: lines go into `captured`
    std::string captured;
};
Session session;
// The lines held back on this thread while export_into_spool runs a call
// (null: none); per thread, since diff decodes both sides at once.
thread_local std::string *held_back = nullptr;

// "kal: TEXT" as it is, ending a progress line first.
void print_line(const std::string &text) {
    if (held_back != nullptr) {
        *held_back += "kal: " + text + "\n";
        return;
    }
    if (session.capturing) {
        session.captured += "kal: " + text + "\n";
        return;
    }
    end_progress();
    std::fprintf(stderr, "kal: %s\n", text.c_str());
    std::fflush(stderr);
}

// The library's message exactly as it is, then the tool's reason for it.
// Nothing may escape into the library: without memory, the bare message.
void on_library_message(const char *message) noexcept {
    const int error = errno;
    const std::lock_guard<std::mutex> hold(session.lock);
    ++session.messages;
    try {
        const std::string text = message != nullptr ? message : "";
        print_line(text);
        const std::string why = explain_library_message(text, session.call, error);
        if (!why.empty()) report(why);
        session.last_message = why.empty() ? text : text + ": " + why;
    } catch (...) {
        std::fprintf(stderr, "kal: %s\n", message != nullptr ? message : "");
    }
    errno = error;
}

}  // namespace

void start_session(const CommonOptions &options) {
    // An empty value is passed on as well: the library then falls back to
    // its own default, exactly as when the setting is absent.
    if (!options.key_file.empty()) os_set_env("KAL_KEY_FILE", options.key_file);
    if (!options.install_dir.empty()) os_set_env("KAL_INSTALL_DIR", options.install_dir);
    kal_set_message_handler(on_library_message);
}

std::size_t library_messages() { return session.messages; }

CallContext &call_context() { return session.call; }

void report(const std::string &text) {
    // A first word that is an identifier ("kal_exp") is a name and keeps
    // its case.
    const std::size_t word_end = text.find_first_of(" :'");
    const bool name = text.substr(0, word_end).find('_') != std::string::npos;
    if (!name && !text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        std::string line = text;
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
        print_line(line);
    } else {
        print_line(text);
    }
}

void report_verbatim(const std::string &text) { print_line(text); }

void report_trouble(const std::string &text) {
    session.trouble = true;
    report(text);
}

bool had_trouble() { return session.trouble; }

void note_trouble() { session.trouble = true; }

void capture_output(bool on) { session.capturing = on; }

std::string take_captured_output() {
    std::string text;
    text.swap(session.captured);
    return text;
}

void print_captured(const std::string &text) {
    if (text.empty()) return;
    end_progress();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void report_spool_error(const Spool &spool) {
    if (spool.folder_failed()) {
        report_trouble(spool.error());
    } else {
        report(spool.error());
    }
}

std::string last_library_message() { return session.last_message; }

bool flush_stdout() {
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) return true;
    if (!session.stdout_reported) {
        session.stdout_reported = true;
        const int error = errno;
        report(std::string("Cannot write standard output") +
               (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    }
    return false;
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

int export_into_spool(const std::string &path, const Spool &spool, std::string &folder_failure) {
    folder_failure.clear();
    std::string said;
    held_back = &said;
    const int rc = kal_exp("-w", "-lor", "-ed", path.c_str(), spool.path().c_str());
    held_back = nullptr;
    const std::string spool_failed = "kal: Cannot write file '" + spool.path() + "'\n";
    if (rc != 0 && said.rfind(spool_failed, 0) == 0) {
        // The tool's explanation of the failed write follows it: the
        // system's reason ("No space left on device").
        std::string why = said.substr(spool_failed.size());
        why = why.substr(0, why.find('\n'));
        if (why.rfind("kal: ", 0) == 0) why.erase(0, 5);
        folder_failure = "Cannot keep the decoded cards in the temporary folder '" + spool.dir() + "'" +
                         (why.empty() ? "" : ": " + why);
        return rc;
    }
    // Said as it came: into a worker's collection, or to standard error.
    const std::lock_guard<std::mutex> hold(session.lock);
    if (session.capturing) {
        session.captured += said;
    } else {
        print_captured(said);
    }
    return rc;
}

std::optional<std::vector<std::string>> decode_cards(const std::string &path, DecodeFailure &failure) {
    failure = {};
    const Spool spool;
    if (!spool.ok()) {
        report_spool_error(spool);
        failure.trouble = spool.folder_failed();
        failure.why = spool.error();
        return std::nullopt;
    }
    // The lor layout writes every card unchanged, one line per record, and
    // the whole-file scope keeps the area part: one line per record.
    const std::size_t before = session.messages;
    std::string folder_failure;
    if (export_into_spool(path, spool, folder_failure) != 0) {
        if (!folder_failure.empty()) {
            report_trouble(folder_failure);
            failure.trouble = true;
            failure.why = folder_failure;
            return std::nullopt;
        }
        failure.why = "the library cannot decode it";
        if (session.messages != before) failure.why += " (" + session.last_message + ")";
        return std::nullopt;
    }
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

std::optional<std::uint64_t> count_lines(const std::string &path) {
    if (!os_file_info(path).regular) return std::nullopt;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::uint64_t lines = 0;
    bool open_line = false;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        for (std::size_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') ++lines;
        }
        open_line = buffer[n - 1] != '\n';
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return lines + (open_line ? 1 : 0);
}

bool copy_to_stdout(const Spool &spool) {
    std::string error;
    if (os_copy_to_stdout(spool, error)) return true;
    report(error);
    return false;
}

}  // namespace kal_tool
