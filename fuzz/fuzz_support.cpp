// Shared plumbing of the fuzz targets (see fuzz_support.h).
#include "fuzz_support.h"
#ifdef _WIN32
#include "support/win_posix.h"  // setenv, mkdtemp and mkdir in their Windows form
#endif

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kal/format.h"
#include "kal/kal.h"

namespace kal_fuzz {

// Gives the fuzz targets a scratch directory, reproducible randomness and time, and checks that
// abort on a broken invariant. The random state, clock, message queue and directory name are
// process-wide, so each input has to reseed and clean up after itself. The first use of workdir(),
// often through path(), sets the environment and message handler that later library calls rely on.
// exercise_scrambled() then predicts from the raw bytes whether a file opens, runs one export, and
// compares return code, messages and files left with that prediction.
bool every_operation = false;

namespace {
std::uint32_t random_state = 1;
std::int64_t clock_seconds = 1700000000;

// A linear congruential step that wraps modulo 2^32. Bits 16 to 30 are returned because the low
// bits of such a generator repeat quickly, which gives values in 0..32767. From state 1 the next
// state is 1103527590, so the first value is 16838.
void fast_random(void *, int *values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        random_state = random_state * 1103515245u + 12345u;
        values[i] = static_cast<int>((random_state >> 16) & 0x7fff);
    }
}
std::int64_t fixed_clock(void *) { return clock_seconds; }
}  // namespace

// Built once, on first use. The callbacks read the file-level state, so seed_random() takes effect
// without rebuilding the options.
const kal::kal_call_options &options() {
    static const kal::kal_call_options fuzzing = [] {
        kal::kal_call_options o;
        o.random = {fast_random, nullptr};
        o.clock = {fixed_clock, nullptr};
        return o;
    }();
    return fuzzing;
}

const kal::kal_settings &settings() {
    static const kal::kal_settings fuzzing = [] {
        // Has to come before the key text is loaded, because it points KAL_KEY_FILE at the fuzzing
        // key. The loaded text is then kept for the whole process.
        workdir();  // KAL_KEY_FILE
        kal::kal_settings s;
        std::string path;
        check(kal::kal_load_key_text(nullptr, path, s.key_text) == 0, "key text loads");
        s.random = options().random;
        s.clock = options().clock;
        return s;
    }();
    return fuzzing;
}

int imp(const char *flag1, const char *flag2, const char *flag3, const std::string &source,
        const std::string &target) {
    return kal::kal_imp_with(options(), flag1, flag2, flag3, source.c_str(), target.c_str());
}

int exp(const char *flag1, const char *flag2, const char *flag3, const std::string &source,
        const std::string &target) {
    return kal::kal_exp_with(options(), flag1, flag2, flag3, source.c_str(), target.c_str());
}

// Only the low 16 bits move the clock, by at most 65535 seconds. Seeds 0x00002 and 0x10002
// therefore share a time but draw different values.
void seed_random(std::uint32_t seed) {
    random_state = seed;
    clock_seconds = 1700000000 + (seed & 0xffff);
}

namespace {
// Grows with every reported message until take_messages() empties it.
std::vector<std::string> messages;
void collect(const char *message) { messages.emplace_back(message); }

// Empty until workdir() has run.
std::string dir;

void remove_workdir() {
    if (dir.empty()) return;
    for (const std::string &name : entries()) std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}
}  // namespace

// Prints only messages still queued, not those already taken. abort() skips atexit handlers, so
// the scratch directory stays behind after a failure.
void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    for (const std::string &m : messages) std::fprintf(stderr, "  message: %s\n", m.c_str());
    std::abort();
}

const std::string &workdir() {
    if (!dir.empty()) return dir;
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() rewrites the X's in place, so the string must be
    // modifiable.
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kal-fuzz-XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    dir = tmpl;
    std::atexit(remove_workdir);
    setenv("KAL_KEY_FILE", KAL_FUZZ_KEY_FILE, 1);
    // Keeps an install folder from the caller's environment from influencing results.
    unsetenv("KAL_INSTALL_DIR");
    kal_set_message_handler(collect);
    return dir;
}

std::string path(const char *name) { return workdir() + "/" + name; }

namespace {
// Adapts a kal_clock, passed as the context, to the plain function pointer that kal_options
// expects.
long long fuzz_clock(void *context) {
    const auto *clock = static_cast<const kal::kal_clock *>(context);
    return clock->now(clock->state);
}
}  // namespace

kal_options deck_options() {
    const kal::kal_call_options &o = options();
    // Zeroed fields select the defaults, so the key file comes from KAL_KEY_FILE. Nothing here
    // calls workdir(); it must have run before these options are used.
    kal_options d{};
    d.random = o.random.draw;
    d.random_context = o.random.state;
    d.clock = fuzz_clock;
    // The options live in a static, so this pointer outlasts any deck. fuzz_clock() only reads
    // through it.
    d.clock_context = const_cast<kal::kal_clock *>(&o.clock);
    return d;
}

void write_bytes(const std::string &file, const std::uint8_t *data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    check(static_cast<bool>(out), "writing an input file");
}

bool split_deck(const std::uint8_t *data, std::size_t size, DeckInput &input) {
    if (size < 3) return false;
    const std::size_t rest = size - 3;
    // The modulus is rest + 1, so it is never zero and the reference may take everything or
    // nothing. With 13 input bytes, rest is 10; a stored length of 300 gives 300 % 11 = 3
    // reference bytes and 7 card-file bytes.
    const std::size_t ref_len = static_cast<std::size_t>(data[0] | data[1] << 8) % (rest + 1);
    input.flags = data[2];
    input.install = path("install");
    // The result is ignored because the folder already exists from the second input on.
    mkdir(input.install.c_str(), 0755);
    input.reference = input.install + "/M_X.IND";
    input.reference_bytes.assign(reinterpret_cast<const char *>(data + 3), ref_len);
    write_bytes(input.reference, data + 3, ref_len);
    input.deck = path("in.txt");
    // Borrowed from the fuzzer's buffer, unlike reference_bytes, so it is valid only while data
    // is.
    input.deck_bytes = data + 3 + ref_len;
    input.deck_size = rest - ref_len;
    write_bytes(input.deck, input.deck_bytes, input.deck_size);
    return true;
}

void write_text(const std::string &file, const std::string &bytes) {
    write_bytes(file, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

// A file that cannot be opened gives an empty string, just like an empty file; use exists() to
// tell them apart.
std::string read_text(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool exists(const std::string &file) { return access(file.c_str(), F_OK) == 0; }

std::size_t file_size(const std::string &file) {
    struct stat info {};
    check(stat(file.c_str(), &info) == 0, "stat of a written file");
    return static_cast<std::size_t>(info.st_size);
}

void remove_file(const std::string &file) { std::remove(file.c_str()); }

std::vector<std::string> take_messages() {
    std::vector<std::string> out;
    out.swap(messages);
    return out;
}

std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent *e = readdir(d)) {
        // The two directory links must be skipped, or check_no_temporaries() would take them for
        // temporaries.
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void check_no_temporaries() {
    // The scratch files never start with a dot; every temporary does.
    for (const std::string &name : entries()) check(name[0] != '.', "temporary file left");
}

// "a\nb" and "a\nb\n" both count 2; empty text counts 0.
std::size_t count_lines(const std::string &text) {
    std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++n;
    return n;
}

// Looks at the queue without emptying it, so messages left from an earlier call make this one
// fail.
void check_outcome(int rc, const char *call) {
    const std::vector<std::string> &m = messages;
    if (rc == 0) {
        check(m.empty(), call);
    } else {
        check(rc == -1 && m.size() == 1, call);
    }
}

}  // namespace kal_fuzz

namespace kal_fuzz {

namespace {
constexpr std::size_t kHead = KAL_FIRST_RECORD_AT;
constexpr std::size_t kRecord = KAL_RECORD_SIZE;

// The size test must come first, since the permutation is read from inside the head.
bool opens(const std::string &bytes) {
    int perm[KAL_GROUP_SIZE];
    return bytes.size() >= kHead &&
           kal_read_permutation(reinterpret_cast<const unsigned char *>(bytes.data()) + KAL_KEY_BLOCK_AT, perm);
}

// Needs at least a whole head, or the unsigned subtraction wraps. A file of 41,000 bytes has 680
// after the head: 2 records, with 40 bytes ignored.
std::size_t records_of(const std::string &bytes) { return (bytes.size() - kHead) / kRecord; }

// The lor export of `file` with "-w": one line per record.
std::string lor_of(const std::string &file) {
    // A name of its own, so the export cannot overwrite the out.enc being checked.
    const std::string out = path("check.lor");
    const int rc = exp("-w", "-lor", "-ed", file, out);
    check_outcome(rc, "lor export of a written file");
    check(rc == 0, "a file the library wrote opens again");
    std::string text = read_text(out);
    remove_file(out);
    return text;
}

void check_rescrambled(const std::string &file) {
    const std::string bytes = read_text(file);
    // A re-scrambled file must end on a record boundary, even when its source had a cut-off
    // record.
    check(opens(bytes) && (bytes.size() - kHead) % kRecord == 0, "re-scrambled file has a whole layout");
    const std::string text = lor_of(file);
    check(count_lines(text) == records_of(bytes) && records_of(bytes) >= 6, "ZP head and one line per record");
    check(text.compare(0, 3, "ZP1") == 0, "re-scrambled file starts with ZP1");
}
}  // namespace

// Expects `source` to hold `bytes` on entry. Op 7 is "-w" with "-tavrel", op 11 is "-vek" to a new
// file and op 13 is "-vek" onto the source. The callers test op < 12 to know whether the source
// survived, so renumbering must change them too.
void exercise_scrambled(const std::string &source, const std::string &bytes, unsigned op) {
    static constexpr const char *kLayouts[] = {"-lor", "-dav", "-tavrel", "-zun", "-vek"};
    const bool valid = opens(bytes);
    const std::string open_failure = "Cannot open file '" + source + "'";
    // Drops leftovers, so that the outcome check and m[0] concern this call alone.
    take_messages();

    if (op < 10) {
        const char *scope = op < 5 ? "-std" : "-w";
        const char *layout = kLayouts[op % 5];
        const std::string card_file = path("out.txt");
        const int rc = exp(scope, layout, "-ed", source, card_file);
        check_outcome(rc, "card-file export");
        const std::vector<std::string> m = take_messages();
        if (!valid) {
            // m[0] exists here: check_outcome() has already required exactly one message with -1.
            check(rc == -1 && m[0] == open_failure && !exists(card_file), "bad file refused, no target");
        } else {
            check(rc == 0 && exists(card_file), "export of an openable file succeeds");
            // Lines are compared with records only for "-lor", operations 0 and 5.
            if (op % 5 == 0) {
                const std::size_t lines = count_lines(read_text(card_file));
                if (op == 5) {
                    check(lines == records_of(bytes), "lor -w writes one line per record");
                } else {
                    check(lines <= records_of(bytes), "lor -std writes at most one line per record");
                }
            }
        }
        remove_file(card_file);
    } else {
        const char *layout = op % 2 == 0 ? "-zun" : "-vek";
        const bool onto_source = op >= 12;
        const std::string target = onto_source ? source : path("out.enc");
        const int rc = exp("-std", layout, "-ee", source, target);
        check_outcome(rc, "re-scrambling export");
        const std::vector<std::string> m = take_messages();
        if (!valid) {
            check(rc == -1 && m[0] == open_failure, "bad file refused by -ee");
            if (onto_source) {
                check(read_text(source) == bytes, "failed -ee leaves its source intact");
            } else {
                check(!exists(target), "failed -ee leaves no target");
            }
        } else {
            check(rc == 0, "re-scrambling an openable file succeeds");
            check_rescrambled(target);
        }
        // When the target is the source, it is left for the caller to rewrite or remove.
        if (!onto_source) remove_file(target);
    }
    check_no_temporaries();
}

}  // namespace kal_fuzz
