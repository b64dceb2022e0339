// Shared machinery of a tool run: settings, messages and the decoded cards
// of a scrambled file (see session.h).
#include "run/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "kal/deck.h"
#include "kal/kal.h"
#include "kal/plan.h"
#include "run/explain.h"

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

// "kal: TEXT" as it is, ending a progress line first.
void print_line(const std::string &text) {
    if (session.capturing) {
        session.captured += "kal: " + text + "\n";
        return;
    }
    end_progress();
    std::fprintf(stderr, "kal: %s\n", text.c_str());
    std::fflush(stderr);
}

// The library's message exactly as it is, then its reason.  Nothing may
// escape into the library: without memory, the bare message.
void on_library_error(const kal_error *error) noexcept {
    const int saved = errno;
    const std::lock_guard<std::mutex> hold(session.lock);
    ++session.messages;
    try {
        const std::string text = error->message;
        print_line(text);
        const std::string why = explain_library_message(*error, session.call);
        if (!why.empty()) report(why);
        session.last_message = why.empty() ? text : text + ": " + why;
    } catch (...) {
        std::fprintf(stderr, "kal: %s\n", error->message);
    }
    errno = saved;
}

}  // namespace

void start_session(const CommonOptions &options) {
    // An empty value is passed on as well: the library then falls back to
    // its own default, exactly as when the setting is absent.
    if (!options.key_file.empty()) os_set_env("KAL_KEY_FILE", options.key_file);
    if (!options.install_dir.empty()) os_set_env("KAL_INSTALL_DIR", options.install_dir);
    kal_set_error_handler(on_library_error);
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

int usage_error(const std::string &text) {
    report(text);
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
}

void report_problems(const std::vector<LineProblem> &problems, std::size_t limit, std::uint64_t more) {
    for (std::size_t i = 0; i < problems.size() && i < limit; ++i) report(problem_text(problems[i]));
    if (problems.size() > limit) more += problems.size() - limit;
    if (more > 0) report("... and " + std::to_string(more) + " more lines that cannot be stored");
}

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

bool for_each_card(const std::string &path, DecodeFailure &failure,
                   const std::function<void(std::string_view)> &each) {
    failure = {};
    // The library's card reader, straight from the file: every record in
    // file order, the area part included, each card as its trimmed view (as
    // every export sees it), and no temporary file.  A failure is the
    // library's message, reported as its message handler reports one.
    const std::size_t before = session.messages;
    kal_error e{};
    const std::unique_ptr<kal_card_reader, void (*)(kal_card_reader *)> reader(
        kal_reader_open(path.c_str(), nullptr, &e), kal_reader_close);
    int got = -1;
    if (reader != nullptr) {
        const char *card = nullptr;
        std::size_t length = 0;
        while ((got = kal_reader_next(reader.get(), &card, &length, &e)) == 1) each(std::string_view(card, length));
    }
    if (got < 0) {
        on_library_error(&e);
        failure.why = "the library cannot decode it";
        if (session.messages != before) failure.why += " (" + session.last_message + ")";
        return false;
    }
    return true;
}

void report_library_message(const kal_error &error) { on_library_error(&error); }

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
