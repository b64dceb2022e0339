// A scripted editor for the `kal edit` tests against kal.exe, where no shell
// runs the scripts the POSIX tests use: `kal_edit_helper STEP... FILE` does
// the steps to FILE, the text the tool hands over (always the last
// argument), in order.  Steps:
//   nonempty            exit 9 unless FILE has bytes
//   copy=DEST           copy FILE to DEST
//   crlf                end every line in CR LF
//   pad=N               three blanks after the text of line N
//   set=N=TEXT          line N (from 1) becomes TEXT
//   drop-last           remove the last line
//   insert=TEXT         a line in front
//   append=TEXT         a line at the end (\t and \xHH stand for their bytes)
//   append-zeros=N      a line of N zeros at the end
//   tab-to-space        each line's first tab a blank
//   strip=PREFIX        PREFIX off the start of each line holding it
//   if-new=MARK ... else ...   the steps up to "else" when MARK does not
//                       exist (it is made), the rest when it does
//   touch=NAME, sleep=MS, append-to=NAME=TEXT (TEXT and a line end)
//   expect-arg=I=TEXT   exit 9 unless argument I is TEXT
//   expect-suffix=TEXT  exit 8 unless FILE's name ends in TEXT
//   note=NAME           write FILE's name into NAME
//   exit=N              end with status N (after writing FILE back)
//   terminate           end at once, as killed, without writing FILE back
// Any other argument (an option such as --opt) is ignored.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const std::string &bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
}

// The text as lines without their LF; `open` when the last has none.
struct Lines {
    std::vector<std::string> lines;
    bool open = false;
};

Lines split(const std::string &text) {
    Lines l;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            l.lines.push_back(text.substr(at));
            l.open = true;
            break;
        }
        l.lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return l;
}

std::string join(const Lines &l) {
    std::string text;
    for (std::size_t i = 0; i < l.lines.size(); ++i) {
        text += l.lines[i];
        if (i + 1 < l.lines.size() || !l.open) text += '\n';
    }
    return text;
}

std::string unescape(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 't') {
            out += '\t';
            ++i;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool starts(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "N=TEXT" split at the first '='.
void number_and_text(const std::string &s, std::size_t &n, std::string &text) {
    const std::size_t eq = s.find('=');
    n = std::strtoul(s.substr(0, eq).c_str(), nullptr, 10);
    text = eq == std::string::npos ? "" : s.substr(eq + 1);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::string file = argv[argc - 1];
    Lines text = split(read_bytes(file));
    int status = 0;
    bool skipping = false, in_if = false;
    for (int i = 1; i < argc - 1 && status == 0; ++i) {
        const std::string step = argv[i];
        if (step == "else") {
            if (in_if) skipping = !skipping;
            continue;
        }
        if (skipping) continue;
        std::size_t n = 0;
        std::string arg;
        if (step == "nonempty") {
            if (read_bytes(file).empty()) return 9;
        } else if (starts(step, "copy=")) {
            write_bytes(step.substr(5), join(text));
        } else if (step == "crlf") {
            for (std::string &line : text.lines) line += '\r';
        } else if (starts(step, "pad=")) {
            n = std::strtoul(step.c_str() + 4, nullptr, 10);
            if (n >= 1 && n <= text.lines.size()) {
                std::string &line = text.lines[n - 1];
                line.insert(!line.empty() && line.back() == '\r' ? line.size() - 1 : line.size(), "   ");
            }
        } else if (starts(step, "set=")) {
            number_and_text(step.substr(4), n, arg);
            if (n >= 1 && n <= text.lines.size()) text.lines[n - 1] = arg;
        } else if (step == "drop-last") {
            if (!text.lines.empty()) text.lines.pop_back();
        } else if (starts(step, "insert=")) {
            text.lines.insert(text.lines.begin(), step.substr(7));
        } else if (starts(step, "append=")) {
            text.lines.push_back(unescape(step.substr(7)));
        } else if (starts(step, "append-zeros=")) {
            text.lines.push_back(std::string(std::strtoul(step.c_str() + 13, nullptr, 10), '0'));
        } else if (step == "tab-to-space") {
            for (std::string &line : text.lines)
                if (const std::size_t t = line.find('\t'); t != std::string::npos) line[t] = ' ';
        } else if (starts(step, "strip=")) {
            const std::string prefix = step.substr(6);
            for (std::string &line : text.lines)
                if (starts(line, prefix)) line.erase(0, prefix.size());
        } else if (starts(step, "if-new=")) {
            const std::string mark = step.substr(7);
            in_if = true;
            skipping = GetFileAttributesA(mark.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!skipping) write_bytes(mark, "");
        } else if (starts(step, "touch=")) {
            write_bytes(step.substr(6), "", true);
        } else if (starts(step, "sleep=")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(step.c_str() + 6, nullptr, 10)));
        } else if (starts(step, "append-to=")) {
            const std::string rest = step.substr(10);
            const std::size_t eq = rest.find('=');
            write_bytes(rest.substr(0, eq), (eq == std::string::npos ? "" : rest.substr(eq + 1)) + "\n", true);
        } else if (starts(step, "expect-arg=")) {
            number_and_text(step.substr(11), n, arg);
            if (n >= static_cast<std::size_t>(argc) || arg != argv[n]) return 9;
        } else if (starts(step, "expect-suffix=")) {
            arg = step.substr(14);
            if (file.size() < arg.size() || file.compare(file.size() - arg.size(), arg.size(), arg) != 0) return 8;
        } else if (starts(step, "note=")) {
            write_bytes(step.substr(5), file);
        } else if (starts(step, "exit=")) {
            status = std::atoi(step.c_str() + 5);
        } else if (step == "terminate") {
            TerminateProcess(GetCurrentProcess(), 0xC000013A);
        }
    }
    write_bytes(file, join(text));
    return status;
}
