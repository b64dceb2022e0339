// Shared test helpers (see kal_test.h).
#include "support/kal_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <direct.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/context.h"
#include "scrambled/scrambled.h"

namespace fs = std::filesystem;


namespace kal_test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kal-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string. The name it makes is unique, which keeps tests running side by side apart.
    char *made = mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    // The error_code overload does not report a failed removal by throwing, which would end the
    // program from inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to let tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that can't be opened gives the same empty string as an empty one.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string read_card_file(const std::string &path) {
    const std::string bytes = read_file(path);
#ifdef _WIN32
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            if (text.empty() || text.back() != '\r') {
                ADD_FAILURE() << path << ": a line ends without CR at byte " << i;
            } else {
                // Drops the CR copied just before this LF, so "A\r\n" becomes "A\n". A CR
                // elsewhere in the line stays.
                text.pop_back();
            }
        }
        text += bytes[i];
    }
    return text;
#else
    return bytes;
#endif
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. A failed query
    // counts as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string example(const std::string &name) { return std::string(KAL_TEST_SOURCE_DIR) + "/examples/" + name; }

namespace {
// The handler receives nothing but the message, so all captures share this list. Constructing a
// MessageCapture empties it, even while another is alive.
std::vector<std::string> captured;
void capture(const char *message) { captured.emplace_back(message); }
}  // namespace

MessageCapture::MessageCapture() {
    captured.clear();
    kal::m_set_handler(capture);
}
MessageCapture::~MessageCapture() { kal::m_set_handler(nullptr); }
const std::vector<std::string> &MessageCapture::messages() const { return captured; }
void MessageCapture::clear() { captured.clear(); }

const kal::kal_settings &settings() {
    // The key file is read once, at the first call, and later callers share the same object.
    static const kal::kal_settings shipped = [] {
        kal::kal_settings s;
        s.key_text = read_file(KAL_TEST_KEY_FILE);
        return s;
    }();
    return shipped;
}

std::vector<std::string> decode_file(const std::string &path) {
    std::vector<std::string> cards;
    kal::enc_file file;
    // EXPECT is used because ASSERT can't return from a function that yields a value.
    EXPECT_EQ(kal::enc_open_read(file, settings(), path.c_str()), 0) << path;
    char raw[330], text[330];
    while (kal::enc_read_record(file, raw) == 0) cards.emplace_back(kal::enc_decode_record(file.codec, raw, text));
    kal::enc_close(file);
    return cards;
}

void write_scrambled(const std::string &path, const std::vector<std::string> &cards, const kal::kal_settings &s) {
    kal::enc_file file;
    ASSERT_EQ(kal::enc_create(file, s, path.c_str()), 0) << path;
    // The length stops at the first NUL, so a card "AB\0CD" is written as two characters. A failed
    // ASSERT leaves this helper, not the calling test.
    for (const auto &c : cards) ASSERT_EQ(kal::enc_write_card(file, c.c_str(), std::strlen(c.c_str())), 0);
    ASSERT_EQ(kal::enc_commit(file), 0) << path;
}

std::string lines(const std::vector<std::string> &cards) {
    std::string out;
    for (const auto &c : cards) out += c + "\n";
    return out;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        // An unterminated last line runs to the end of the text. "a\n\nb" gives "a", "", "b",
        // while "a\n" gives just "a".
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

#ifndef _WIN32
namespace {
long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Write all of `n` bytes; false when the descriptor refuses them.
bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
}  // namespace

// Runs body in a forked process, so its memory peak and any crash stay out of the test process.
// Failures that body records with gtest are lost with the child; it has to report through its
// string.
ChildRun run_in_child(const std::function<std::string()> &body, unsigned seconds) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        close(fds[0]);
        close(fds[1]);
        return run;
    }
    if (pid == 0) {
        close(fds[0]);
        // With the default action the alarm kills a child that overruns, and finished stays false.
        signal(SIGALRM, SIG_DFL);
        alarm(seconds);
        const long before = peak_rss_kib();
        std::string out = body();
        const std::string report = std::to_string(peak_rss_kib() - before) + "\n" + out;
        // _exit skips the exit handlers and stdio flushing inherited from the parent.
        _exit(write_all(fds[1], report.data(), report.size()) ? 0 : 1);
    }
    // While the parent held this write end, the read loop would never see end of file.
    close(fds[1]);
    std::string report;
    char buf[4096];
    // Drain the pipe before waiting: a child with a report larger than the pipe holds would block
    // in write and never exit.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::size_t nl = report.find('\n');
    if (run.finished && nl != std::string::npos) {
        run.peak_growth_kib = std::stol(report.substr(0, nl));
        run.output = report.substr(nl + 1);
    }
    return run;
}

// The lowered limit and the duplicates outlast the call, so use it in a process that is about to
// end. With descriptors 0 to 2 open, 61 duplicates are made, and free = 3 leaves 58.
bool leave_descriptors(int free) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    if (errno != EMFILE || taken.size() < static_cast<std::size_t>(free)) return false;
    for (int i = 0; i < free; ++i) {
        close(taken.back());
        taken.pop_back();
    }
    return true;
}

FifoWriter::FifoWriter(const std::string &path, const std::string &bytes, then after) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << path;
        return;
    }
    // Opening a FIFO for writing blocks until a reader comes, so a child does it while the
    // constructor returns.
    pid_ = fork();
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
    if (pid_ != 0) return;
    // The child: it ends by a signal (SIGPIPE once the reader is gone, or
    // SIGKILL from the destructor) or after closing its end.
    signal(SIGPIPE, SIG_DFL);
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    do {
        if (!write_all(fd, bytes.data(), bytes.size())) _exit(1);
    } while (after == then::repeat);
    // Keeping the write end open denies the reader its end of file.
    if (after == then::hold_open)
        for (;;) pause();
    close(fd);
    _exit(0);
}

FifoWriter::~FifoWriter() {
    // After a failed fork pid_ is -1, and kill would then signal every process it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

#endif  // !_WIN32

std::string outcome(int rc, const std::vector<std::string> &messages) {
    std::string out = "rc=" + std::to_string(rc) + "\n";
    for (const auto &m : messages) out += m + "\n";
    return out;
}

}  // namespace kal_test
