// A stand-in for the Windows application that loads kal.dll.
//
// It does what the application does: LoadLibraryA("kal.dll"), GetProcAddress
// of each export by name, the default arguments, then conversions with 8-bit
// paths.  Every call listed in cases.txt is replayed and each card file it
// writes is compared with the same call's result from the Linux build: the
// bytes must be those of the Linux file with every LF written as CR LF.
// The golden card files of the Linux suite are compared the same way.  Beyond
// that it checks what only Windows can show: the export table of the
// loaded module, the key file found beside the DLL (the host's directory has
// none), the messages of failing calls, a target held open by another handle
// with share mode 0, devices and attributes of targets, 8-bit paths, and
// scrambled files made by the Linux build, and conversions on several threads
// at once.
//
// Usage: kal_host DLL_DIR SOURCE_DIR EXPECTED_DIR WORK_DIR
// (Windows paths; WORK_DIR must exist and be empty).  Exit status 0 when every
// check passed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using conv5_fn = int (*)(const char *, const char *, const char *, const char *, const char *);
using conv6_fn = int (*)(const char *, const char *, const char *, const char *, const char *,
                         const char *);
using defaults5_fn = void (*)(char *, char *, char *, char *, char *);
using defaults6_fn = void (*)(char *, char *, char *, char *, char *, char *);
using handler_fn = void (*)(const char *);
using set_handler_fn = void (*)(handler_fn);

// The six exports as the application binds them.
struct kal_api {
    conv5_fn imp = nullptr;
    conv5_fn exp = nullptr;
    conv6_fn export6 = nullptr;
    defaults5_fn imp_defaults = nullptr;
    defaults6_fn export_defaults = nullptr;
    set_handler_fn set_handler = nullptr;
};

kal_api api;
std::string source_dir, expected_dir, work_dir;
int failures = 0;
int checks = 0;

// Messages the library reported since the last clear.
std::vector<std::string> messages;
void collect_message(const char *m) { messages.emplace_back(m == nullptr ? "(null)" : m); }

void fail(const char *fmt, ...) {
    ++failures;
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("FAIL: ", stdout);
    std::vprintf(fmt, ap);
    std::fputc('\n', stdout);
    va_end(ap);
}

#define EXPECT(cond, ...)              \
    do {                               \
        ++checks;                      \
        if (!(cond)) fail(__VA_ARGS__); \
    } while (0)

bool read_bytes(const std::string &path, std::string &out) {
    out.clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return true;
}

bool write_bytes(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The Linux card file as Windows must write it: each LF preceded by CR.
std::string with_crlf(const std::string &lf) {
    std::string out;
    out.reserve(lf.size() + lf.size() / 40);
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Compare a card file of the work directory with a card file written on
// Linux: by default the Linux result of the call named `expected_name`.
void expect_same_cards(const std::string &what, const std::string &name,
                       const std::string &expected_name, const std::string &from = expected_dir) {
    std::string got, want;
    ++checks;
    if (!read_bytes(work_dir + "\\" + name, got)) return fail("%s: no output %s", what.c_str(), name.c_str());
    if (!read_bytes(from + "\\" + expected_name, want))
        return fail("%s: no expected file %s", what.c_str(), expected_name.c_str());
    want = with_crlf(want);
    if (got == want) return;
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    fail("%s: %s differs from the Linux result at byte %zu (sizes %zu / %zu)", what.c_str(),
         name.c_str(), at, got.size(), want.size());
}

// Temporary files the safe replacement might have left in the work directory:
// any name starting with a dot, which the host's own files never do.
int temp_files_left() {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((work_dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do {
        if (fd.cFileName[0] == '.' && std::strcmp(fd.cFileName, ".") != 0 && std::strcmp(fd.cFileName, "..") != 0)
            ++n;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return n;
}

std::string join_messages() {
    std::string s;
    for (const auto &m : messages) s += (s.empty() ? "" : " | ") + m;
    return "[" + s + "]";
}

// ---- the DLL itself -----------------------------------------------------------

// The export table: the functions of kal.h, deck.h and plan.h, in the
// table's order (by name).
constexpr const char *kExportNames[] = {
    "kal_deck_card", "kal_deck_cards", "kal_deck_copy", "kal_deck_count", "kal_deck_erase",
    "kal_deck_erase_cards", "kal_deck_export", "kal_deck_export_file", "kal_deck_free",
    "kal_deck_head", "kal_deck_import", "kal_deck_import_file", "kal_deck_insert",
    "kal_deck_insert_cards", "kal_deck_new", "kal_deck_read", "kal_deck_rescramble", "kal_deck_set",
    "kal_deck_write", "kal_decode_check", "kal_exp", "kal_export", "kal_export_get_default_args", "kal_imp",
    "kal_imp_get_default_args", "kal_plan_check", "kal_reader_cards", "kal_reader_close", "kal_reader_encoded",
    "kal_reader_head", "kal_reader_next", "kal_reader_open", "kal_reader_record", "kal_reader_seek", "kal_reader_tail",
    "kal_set_error_handler", "kal_set_message_handler", "kal_text_abort", "kal_text_commit", "kal_text_create",
    "kal_text_write", "kal_writer_abort", "kal_writer_card", "kal_writer_commit", "kal_writer_create",
    "kal_writer_record", "kal_writer_tail"};
constexpr std::size_t kExports = sizeof kExportNames / sizeof kExportNames[0];

// Bind the exports by name and read the module's export directory: exactly
// the names above, nothing else.
bool load_library(const std::string &dll_dir) {
    SetDllDirectoryA(dll_dir.c_str());
    HMODULE dll = LoadLibraryA("kal.dll");
    if (dll == nullptr) {
        fail("LoadLibraryA(\"kal.dll\") failed, error %lu", GetLastError());
        return false;
    }
    api.imp = reinterpret_cast<conv5_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "kal_imp")));
    api.exp = reinterpret_cast<conv5_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "kal_exp")));
    api.export6 =
        reinterpret_cast<conv6_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "kal_export")));
    api.imp_defaults = reinterpret_cast<defaults5_fn>(
        reinterpret_cast<void *>(GetProcAddress(dll, "kal_imp_get_default_args")));
    api.export_defaults = reinterpret_cast<defaults6_fn>(
        reinterpret_cast<void *>(GetProcAddress(dll, "kal_export_get_default_args")));
    api.set_handler = reinterpret_cast<set_handler_fn>(
        reinterpret_cast<void *>(GetProcAddress(dll, "kal_set_message_handler")));
    if (!api.imp || !api.exp || !api.export6 || !api.imp_defaults || !api.export_defaults ||
        !api.set_handler) {
        fail("GetProcAddress did not find every export");
        return false;
    }

    const auto *base = reinterpret_cast<const unsigned char *>(dll);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const auto &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.emplace_back(reinterpret_cast<const char *>(base + names[i]));
    EXPECT(exports->NumberOfFunctions == kExports && found.size() == kExports,
           "export table has %lu functions, %zu names", exports->NumberOfFunctions, found.size());
    for (std::size_t i = 0; i < found.size() && i < kExports; ++i)
        EXPECT(found[i] == kExportNames[i], "export %zu is %s, want %s", i, found[i].c_str(),
               kExportNames[i]);
    return true;
}

void check_default_args() {
    char b[6][16];
    std::memset(b, 'x', sizeof b);
    api.imp_defaults(b[0], b[1], b[2], b[3], b[4]);
    const char *imp_want[] = {"-std", "-dav", "-de", "ge2.dav", "a.enc"};
    for (int i = 0; i < 5; ++i)
        EXPECT(std::strcmp(b[i], imp_want[i]) == 0, "import default %d is %.15s", i, b[i]);
    std::memset(b, 'x', sizeof b);
    api.export_defaults(b[0], b[1], b[2], b[3], b[4], b[5]);
    const char *exp_want[] = {"-std", "-zun", "-ed", "a.enc", "a.vek", ""};
    for (int i = 0; i < 6; ++i)
        EXPECT(std::strcmp(b[i], exp_want[i]) == 0, "export default %d is %.15s", i, b[i]);
}

// ---- the shared list of calls -------------------------------------------------

std::string resolve(const std::string &arg) {
    if (arg.empty() || arg[0] != '@') return arg;
    std::string p = source_dir + "\\" + arg.substr(1);
    for (char &c : p)
        if (c == '/') c = '\\';
    return p;
}

bool ends_with(const std::string &s, const char *tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void run_cases() {
    std::string text;
    if (!read_bytes(source_dir + "\\tests\\windows\\cases.txt", text)) return fail("no cases.txt");
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::vector<std::string> a;
        for (std::string w; in >> w;) a.push_back(w);
        if (a.size() < 7) {
            fail("bad case line: %s", line.c_str());
            continue;
        }
        const int want = std::stoi(a[0]);
        const std::string src = resolve(a[5]), dst = a[6];
        messages.clear();
        int rc;
        if (a[1] == "kal_imp")
            rc = api.imp(a[2].c_str(), a[3].c_str(), a[4].c_str(), src.c_str(), dst.c_str());
        else if (a[1] == "kal_exp")
            rc = api.exp(a[2].c_str(), a[3].c_str(), a[4].c_str(), src.c_str(), dst.c_str());
        else
            rc = api.export6(a[2].c_str(), a[3].c_str(), a[4].c_str(), src.c_str(), dst.c_str(),
                             a.size() > 7 ? a[7].c_str() : "");
        ++count;
        EXPECT(rc == want, "%s: result %d %s", line.c_str(), rc, join_messages().c_str());
        if (rc != want) continue;
        if (rc == 0) {
            EXPECT(messages.empty(), "%s: messages on success %s", line.c_str(), join_messages().c_str());
            if (!ends_with(dst, ".enc")) expect_same_cards(line, dst, dst);
        } else if (a[5] != a[6]) {
            EXPECT(!exists(work_dir + "\\" + dst), "%s: failed call left %s", line.c_str(), dst.c_str());
        }
    }
    EXPECT(count > 50, "only %d cases ran", count);
    EXPECT(temp_files_left() == 0, "temporary files left after the cases");
}

// ---- Windows specifics ----------------------------------------------------------

// Messages of failing calls, with the state they leave.
void check_failure_messages() {
    const std::string good = "ge2-w.enc";  // written by the cases
    const std::string missing_src = work_dir + "\\no-such.dav";
    const std::string key_missing = work_dir + "\\no-such.key";
    const std::string src = resolve("@examples/ge2.dav");

    const std::string ro = "readonly.lor";
    write_bytes(work_dir + "\\" + ro, "kept\r\n");
    SetFileAttributesA((work_dir + "\\" + ro).c_str(), FILE_ATTRIBUTE_READONLY);

    struct row {
        const char *what;
        std::function<int()> call;
        std::string message;
        std::string untouched;  // a target that must not exist afterwards
    };
    const std::vector<row> rows = {
        {"invalid scope", [&] { return api.imp("-x", "-dav", "-de", src.c_str(), "m1.enc"); },
         "Invalid flag1: >-x<", "m1.enc"},
        {"null scope", [&] { return api.exp(nullptr, "-lor", "-ed", good.c_str(), "m2.lor"); },
         "Invalid flag1: ><", "m2.lor"},
        {"invalid direction", [&] { return api.imp("-std", "-dav", "-ed", src.c_str(), "m3.enc"); },
         "Invalid flag3: >-ed<", "m3.enc"},
        {"invalid layout", [&] { return api.exp("-w", "-Lorx", "-ed", good.c_str(), "m4.lor"); },
         "Invalid flag2: >-Lorx<", "m4.lor"},
        {"missing source",
         [&] { return api.imp("-std", "-dav", "-de", missing_src.c_str(), "m5.enc"); },
         "Cannot open file '" + missing_src + "'", "m5.enc"},
        {"directory as source",
         [&] { return api.imp("-std", "-lor", "-de", work_dir.c_str(), "m6.enc"); },
         "Cannot open file '" + work_dir + "'", "m6.enc"},
        {"target in a missing directory",
         [&] { return api.imp("-std", "-dav", "-de", src.c_str(), "no-dir\\m7.enc"); },
         "Cannot create file 'no-dir\\m7.enc'", ""},
        {"directory as card-file target",
         [&] { return api.exp("-w", "-lor", "-ed", good.c_str(), work_dir.c_str()); },
         "Cannot open file '" + work_dir + "'", ""},
        {"read-only target", [&] { return api.exp("-w", "-lor", "-ed", good.c_str(), ro.c_str()); },
         "Cannot open file '" + ro + "'", ""},
        {"missing key file",
         [&] {
             SetEnvironmentVariableA("KAL_KEY_FILE", key_missing.c_str());
             int rc = api.exp("-w", "-lor", "-ed", good.c_str(), "m8.lor");
             SetEnvironmentVariableA("KAL_KEY_FILE", nullptr);
             return rc;
         },
         "Cannot open file '" + key_missing + "'", "m8.lor"},
    };
    for (const auto &r : rows) {
        messages.clear();
        const int rc = r.call();
        EXPECT(rc == -1, "%s: result %d", r.what, rc);
        EXPECT(messages.size() == 1 && messages[0] == r.message, "%s: messages %s, want [%s]", r.what,
               join_messages().c_str(), r.message.c_str());
        if (!r.untouched.empty())
            EXPECT(!exists(work_dir + "\\" + r.untouched), "%s: left %s", r.what, r.untouched.c_str());
    }
    std::string kept;
    read_bytes(work_dir + "\\" + ro, kept);
    EXPECT(kept == "kept\r\n", "read-only target changed");
    SetFileAttributesA((work_dir + "\\" + ro).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT(temp_files_left() == 0, "temporary files left after failing calls");
}

struct release_after {
    HANDLE file;
    DWORD ms;
};

DWORD WINAPI release_later(void *arg) {
    auto *r = static_cast<release_after *>(arg);
    Sleep(r->ms);
    CloseHandle(r->file);
    return 0;
}

// A target that another program holds open with share mode 0 (as scanners
// and indexers do) is replaced once it is released within the retry window;
// held longer, the call fails cleanly and the target keeps its bytes.
void check_held_target() {
    for (const bool released_in_time : {true, false}) {
        const std::string name = released_in_time ? "held-short.lor" : "held-long.lor";
        const std::string path = work_dir + "\\" + name;
        write_bytes(path, "old\r\n");
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT(h != INVALID_HANDLE_VALUE, "%s: cannot hold the target", name.c_str());
        if (h == INVALID_HANDLE_VALUE) continue;
        release_after r{h, 300};
        HANDLE thread = released_in_time ? CreateThread(nullptr, 0, release_later, &r, 0, nullptr) : nullptr;

        messages.clear();
        const DWORD start = GetTickCount();
        const int rc = api.exp("-w", "-lor", "-ed", "ge2-w.enc", name.c_str());
        const DWORD took = GetTickCount() - start;
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        } else {
            CloseHandle(h);
        }
        if (released_in_time) {
            EXPECT(rc == 0 && messages.empty(), "%s: result %d %s", name.c_str(), rc,
                   join_messages().c_str());
            expect_same_cards("held target released in time", name, "ge2-w-w.lor");
        } else {
            EXPECT(rc == -1, "%s: result %d", name.c_str(), rc);
            const std::string want = "Cannot write file '" + name + "'";
            EXPECT(messages.size() == 1 && messages[0] == want, "%s: messages %s", name.c_str(),
                   join_messages().c_str());
            std::string bytes;
            read_bytes(path, bytes);
            EXPECT(bytes == "old\r\n", "%s: target changed", name.c_str());
            EXPECT(took >= 1000 && took < 10000, "%s: gave up after %lu ms", name.c_str(), took);
        }
    }
    EXPECT(temp_files_left() == 0, "temporary files left after held targets");
}

// Card files are bytes: a Ctrl-Z inside a card neither ends the file nor
// vanishes (the codec shows control characters as lower-case letters).
void check_ctrl_z() {
    std::string cards;
    read_bytes(work_dir + "\\ctrlz.lor", cards);
    EXPECT(cards.find("FEASIzBILITY\r\n") != std::string::npos, "Ctrl-Z card not carried");
    // crlf.lor is the same deck without the Ctrl-Z (and with CR LF ends).
    std::string plain;
    read_bytes(work_dir + "\\crlf.lor", plain);
    EXPECT(!plain.empty() && cards.size() == plain.size() + 1,
           "Ctrl-Z deck exported %zu bytes, plain deck %zu", cards.size(), plain.size());
}

// The reference file is found in KAL_INSTALL_DIR given with or without a
// trailing separator of either kind.
void check_install_dir_forms() {
    const std::string dir = source_dir + "\\examples";
    int i = 0;
    for (const std::string &form : {dir + "\\", dir + "/"}) {
        const std::string enc = "install" + std::to_string(i) + ".enc";
        const std::string cards = "install" + std::to_string(i++) + ".lor";
        SetEnvironmentVariableA("KAL_INSTALL_DIR", form.c_str());
        messages.clear();
        int rc = api.imp("-w", "-dav", "-de", resolve("@examples/ge2.dav").c_str(), enc.c_str());
        rc |= api.exp("-w", "-lor", "-ed", enc.c_str(), cards.c_str());
        EXPECT(rc == 0, "install dir %s: %s", form.c_str(), join_messages().c_str());
        expect_same_cards("install dir " + form, cards, "ge2-w.lor");
    }
    SetEnvironmentVariableA("KAL_INSTALL_DIR", dir.c_str());
}

// A reference file that is not there, or is a directory, means no reference
// step: the cards of an import without the setting.  One that is there but
// cannot be opened, because the C runtime has no descriptor left for it,
// fails the import with its path and leaves no target.
void check_unusable_reference() {
    const std::string src = resolve("@examples/ge2.dav");
    const auto import_cards = [&](const char *install_dir, const std::string &name) {
        SetEnvironmentVariableA("KAL_INSTALL_DIR", install_dir);
        messages.clear();
        int rc = api.imp("-w", "-dav", "-de", src.c_str(), (name + ".enc").c_str());
        rc |= api.exp("-w", "-lor", "-ed", (name + ".enc").c_str(), (name + ".lor").c_str());
        EXPECT(rc == 0, "reference %s: %s", name.c_str(), join_messages().c_str());
        std::string cards;
        read_bytes(work_dir + "\\" + name + ".lor", cards);
        return cards;
    };
    const std::string without = import_cards(nullptr, "noref-unset");
    CreateDirectoryA((work_dir + "\\noref-dir").c_str(), nullptr);
    CreateDirectoryA((work_dir + "\\noref-dir\\M_X.IND").c_str(), nullptr);
    CreateDirectoryA((work_dir + "\\noref-none").c_str(), nullptr);
    for (const char *name : {"noref-dir", "noref-none"}) {
        const std::string cards = import_cards((work_dir + "\\" + name).c_str(), name);
        EXPECT(!without.empty() && cards == without, "%s: not the cards of an import without M_X.IND", name);
    }

    // Every descriptor of the C runtime taken but the two for the source
    // and the temporary target.
    const std::string dir = source_dir + "\\examples";
    SetEnvironmentVariableA("KAL_INSTALL_DIR", dir.c_str());
    std::vector<int> taken;
    // (The runtimes disagree on the errno of a full table: EMFILE, EBADF.)
    for (int fd; (fd = _dup(0)) >= 0;) taken.push_back(fd);
    const std::size_t count = taken.size();
    const bool exhausted = count > 100;
    for (int i = 0; i < 2 && !taken.empty(); ++i) {
        _close(taken.back());
        taken.pop_back();
    }
    messages.clear();
    const int rc = api.imp("-w", "-dav", "-de", src.c_str(), "nofds.enc");
    for (int fd : taken) _close(fd);
    EXPECT(exhausted, "the descriptors could not be used up (%zu taken)", count);
    EXPECT(rc == -1 && messages == std::vector<std::string>{"Cannot open file '" + dir + "\\M_X.IND'"},
           "out of descriptors: rc %d, %s", rc, join_messages().c_str());
    EXPECT(!exists(work_dir + "\\nofds.enc") && temp_files_left() == 0, "out of descriptors: a file was left");
}

// Scrambled files made by the Linux build read the same here.
void check_linux_files() {
    for (const char *deck : {"ge2", "lor", "zun"}) {
        const std::string source = expected_dir + "\\" + deck + "-w.enc";
        const std::string cards = std::string("from-linux-") + deck + ".lor";
        messages.clear();
        const int rc = api.exp("-w", "-lor", "-ed", source.c_str(), cards.c_str());
        EXPECT(rc == 0, "export of the Linux %s: %s", source.c_str(), join_messages().c_str());
        expect_same_cards("Linux scrambled file", cards, std::string(deck) + "-w.lor");
    }
}

// The golden card files the Linux suite holds the exports to: each name
// DECK.EXT.SCOPE.EXPORT_SCOPE.LAYOUT is the import of examples/DECK.EXT (in
// the layout EXT, with SCOPE) exported in LAYOUT with EXPORT_SCOPE.
void check_golden_files() {
    const std::string dir = source_dir + "\\tests\\golden\\expected";
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    std::vector<std::string> names;
    if (h != INVALID_HANDLE_VALUE) {
        do names.emplace_back(fd.cFileName);
        while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    int compared = 0;
    for (const std::string &name : names) {
        std::vector<std::string> part;
        std::istringstream in(name);
        for (std::string p; std::getline(in, p, '.');) part.push_back(p);
        if (part.size() != 5) continue;  // decoded dumps of scrambled files, README, ...
        const std::string deck = resolve("@examples/" + part[0] + "." + part[1]);
        const std::string enc = "golden-" + part[0] + "." + part[1] + "." + part[2] + ".enc";
        messages.clear();
        int rc = 0;
        if (!exists(work_dir + "\\" + enc))
            rc = api.imp(("-" + part[2]).c_str(), ("-" + part[1]).c_str(), "-de", deck.c_str(), enc.c_str());
        rc |= api.exp(("-" + part[3]).c_str(), ("-" + part[4]).c_str(), "-ed", enc.c_str(),
                      ("golden-" + name).c_str());
        EXPECT(rc == 0, "golden %s: %s", name.c_str(), join_messages().c_str());
        expect_same_cards("golden " + name, "golden-" + name, name, dir);
        ++compared;
    }
    std::printf("%d golden card files compared\n", compared);
}

// A target may name the call's own source: the source is read to its end
// before the result replaces it.
void check_target_is_source() {
    const std::string enc = work_dir + "\\self.enc";
    std::string bytes;
    read_bytes(work_dir + "\\ge2-w.enc", bytes);
    write_bytes(enc, bytes);
    messages.clear();
    int rc = api.exp("-w", "-lor", "-ed", enc.c_str(), enc.c_str());
    EXPECT(rc == 0, "export over its source: %d %s", rc, join_messages().c_str());
    expect_same_cards("export over its source", "self.enc", "ge2-w-w.lor");

    const std::string deck = work_dir + "\\self.dav";
    read_bytes(resolve("@examples/ge2.dav"), bytes);
    write_bytes(deck, bytes);
    messages.clear();
    rc = api.imp("-w", "-dav", "-de", deck.c_str(), deck.c_str());
    rc |= api.exp("-w", "-lor", "-ed", deck.c_str(), "self.lor");
    EXPECT(rc == 0, "import over its source: %d %s", rc, join_messages().c_str());
    expect_same_cards("import over its source", "self.lor", "ge2-w.lor");
}

// Devices are written in place, never replaced by a renamed temporary; an
// existing file that is replaced keeps its attributes.
void check_special_targets() {
    for (const char *device : {"NUL", "nul"}) {
        messages.clear();
        int rc = api.exp("-w", "-lor", "-ed", "ge2-w.enc", device);
        EXPECT(rc == 0 && messages.empty(), "card file to %s: %d %s", device, rc, join_messages().c_str());
        messages.clear();
        rc = api.imp("-w", "-lor", "-de", resolve("@examples/deck.lor").c_str(), device);
        EXPECT(rc == 0 && messages.empty(), "import to %s: %d %s", device, rc, join_messages().c_str());
    }
    EXPECT(temp_files_left() == 0, "temporary files left after writing to NUL");

    const std::string hidden = work_dir + "\\hidden.lor";
    write_bytes(hidden, "old\r\n");
    SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
    messages.clear();
    const int rc = api.exp("-w", "-lor", "-ed", "ge2-w.enc", "hidden.lor");
    EXPECT(rc == 0, "hidden target: %s", join_messages().c_str());
    const DWORD attributes = GetFileAttributesA(hidden.c_str());
    EXPECT(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN),
           "replaced target lost its hidden attribute (%lx)", attributes);
    expect_same_cards("hidden target", "hidden.lor", "ge2-w-w.lor");
}

// Paths are 8-bit strings in the ANSI code page, passed on unchanged.
void check_ansi_path() {
    const std::string name = "caf\xe9 \xc4.lor";
    messages.clear();
    const int rc = api.exp("-w", "-lor", "-ed", "ge2-w.enc", name.c_str());
    EXPECT(rc == 0, "8-bit target name: %s", join_messages().c_str());
    expect_same_cards("8-bit target name", name, "ge2-w-w.lor");
}

// Conversions on several threads at once through the DLL: each thread
// imports the sample deck and exports it again under names of its own, ten
// times; every export must be the Linux build's for the same calls.
struct thread_job {
    int index = 0;
    int failures = 0;
};

DWORD WINAPI convert_repeatedly(LPVOID arg) {
    auto *job = static_cast<thread_job *>(arg);
    const std::string enc = "thread" + std::to_string(job->index) + ".enc";
    const std::string lor = "thread" + std::to_string(job->index) + ".lor";
    const std::string deck = resolve("@examples/ge2.dav");
    std::string first;
    for (int i = 0; i < 10; ++i) {
        if (api.imp("-w", "-dav", "-de", deck.c_str(), enc.c_str()) != 0 ||
            api.exp("-w", "-lor", "-ed", enc.c_str(), lor.c_str()) != 0)
            ++job->failures;
        std::string bytes;
        read_bytes(work_dir + "\\" + lor, bytes);
        if (i == 0) {
            first = bytes;
        } else if (bytes != first) {
            ++job->failures;
        }
    }
    return 0;
}

void check_threads() {
    constexpr int kThreads = 4;
    thread_job jobs[kThreads];
    HANDLE threads[kThreads];
    messages.clear();
    for (int i = 0; i < kThreads; ++i) {
        jobs[i].index = i;
        threads[i] = CreateThread(nullptr, 0, convert_repeatedly, &jobs[i], 0, nullptr);
        EXPECT(threads[i] != nullptr, "thread %d not started", i);
    }
    for (int i = 0; i < kThreads; ++i) {
        if (threads[i] == nullptr) continue;
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
        EXPECT(jobs[i].failures == 0, "thread %d: %d failed or differing conversions", i, jobs[i].failures);
        expect_same_cards("thread " + std::to_string(i), "thread" + std::to_string(i) + ".lor", "ge2-w.lor");
    }
    EXPECT(messages.empty(), "threads: %s", join_messages().c_str());
    EXPECT(temp_files_left() == 0, "temporary files left after the threads");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kal_host DLL_DIR SOURCE_DIR EXPECTED_DIR WORK_DIR\n");
        return 2;
    }
    source_dir = argv[2];
    expected_dir = argv[3];
    work_dir = argv[4];
    if (!SetCurrentDirectoryA(work_dir.c_str())) {
        std::fprintf(stderr, "cannot enter %s\n", work_dir.c_str());
        return 2;
    }
    // The key file must come from beside the DLL, the reference file from
    // the sample directory.
    SetEnvironmentVariableA("KAL_KEY_FILE", nullptr);
    SetEnvironmentVariableA("KAL_INSTALL_DIR", (source_dir + "\\examples").c_str());

    if (!load_library(argv[1])) return 1;
    api.set_handler(collect_message);
    check_default_args();
    run_cases();
    check_failure_messages();
    check_held_target();
    check_ctrl_z();
    check_install_dir_forms();
    check_unusable_reference();
    check_special_targets();
    check_linux_files();
    check_target_is_source();
    check_golden_files();
    check_ansi_path();
    check_threads();
    api.set_handler(nullptr);

    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
