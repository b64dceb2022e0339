// kal edit: the cards of a scrambled project file, one a line, in the user's
// editor, written back only when the text changed and every line fits a
// card.  The file streams through the library's card reader into the text,
// and after the editor, from the reader again and the text, through the
// card writer into the file, keeping its key material: a card left as it
// was at its position keeps its record's bytes, so that only changed lines
// change records.  Between the two, a hash of each card and each line is
// all that is held: the comparison runs over them, and a line taken as its
// card is checked against the card itself before its record is kept.  The
// text lives in a private folder that is removed afterwards; an editor that
// fails, an interrupt, a file changed on disk meanwhile or an abandoned
// edit leave the file untouched.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cores/card_diff.h"
#include "cores/card_rules.h"
#include "cores/text.h"
#include "kal/deck.h"
#include "os/tool_os.h"
#include "cores/card_lines.h"
#include "run/explain.h"
#include "run/files.h"
#include "run/key_check.h"
#include "run/scrambled_stream.h"

namespace kal_tool {

namespace {

struct EditOptions {
    std::vector<std::string> files;  // FILE
    bool force = false;              // --force: write a risky result without asking
};

// The problems of a text listed one by one (report_problems' screen); the
// rest are counted.
constexpr std::size_t kShownProblems = 50;

struct FileClose {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// What identifies a stream of bytes: its size and a 128-bit hash of them.
struct Fingerprint {
    std::uint64_t size = 0, hash[2] = {0, 0};
    bool operator==(const Fingerprint &) const = default;
};

// The hash of a Fingerprint, fed the bytes in pieces of any size: four
// lanes of 64-bit words, so that a file of 10^6 records costs a few
// milliseconds (the hash only tells a change, nobody chooses the bytes).
class ByteHash {
public:
    void add(const void *data, std::size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        size_ += n;
        if (held_ > 0) {
            const std::size_t take = n < kBlock - held_ ? n : kBlock - held_;
            std::memcpy(pending_ + held_, p, take);
            held_ += take, p += take, n -= take;
            if (held_ < kBlock) return;
            block(pending_);
            held_ = 0;
        }
        for (; n >= kBlock; p += kBlock, n -= kBlock) block(p);
        std::memcpy(pending_, p, n);
        held_ = n;
    }
    Fingerprint done() const {
        ByteHash last = *this;
        std::memset(last.pending_ + held_, 0, kBlock - held_);
        last.block(last.pending_);
        Fingerprint f;
        f.size = size_;
        f.hash[0] = mix(last.lanes_[0] ^ mix(last.lanes_[1] + size_));
        f.hash[1] = mix(last.lanes_[2] ^ mix(last.lanes_[3] ^ ~size_));
        return f;
    }

private:
    static constexpr std::size_t kBlock = 32;
    static std::uint64_t mix(std::uint64_t h) {
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return h ^ (h >> 31);
    }
    void block(const unsigned char *p) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * k, 8);
            const std::uint64_t h = (lanes_[k] ^ w) * 0x9E3779B97F4A7C15ull;
            lanes_[k] = h ^ (h >> 29);
        }
    }
    std::uint64_t lanes_[4] = {1, 2, 3, 4};
    unsigned char pending_[kBlock] = {};
    std::size_t held_ = 0;
    std::uint64_t size_ = 0;
};

// The fingerprint of what an open stream holds from where it stands;
// nothing when it cannot be read.
std::optional<Fingerprint> fingerprint_of(std::FILE *file) {
    if (file == nullptr) return std::nullopt;
    ByteHash hash;
    std::vector<unsigned char> buffer(1 << 16);
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) hash.add(buffer.data(), n);
    if (std::ferror(file) != 0) return std::nullopt;
    return hash.done();
}

std::optional<Fingerprint> fingerprint(const std::string &path) {
    const File file(std::fopen(path.c_str(), "rb"));
    return fingerprint_of(file.get());
}

// True when `text` holds no byte above 127: Latin-1 and UTF-8 give it the
// same bytes.
bool ascii(std::string_view text) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        high |= w;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ull) == 0;
}

// A line as a card's trimmed view would read: trailing blanks change nothing.
std::string_view view_of(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') --end;
    return line.substr(0, end);
}

// A second 64-bit hash of a card, unrelated to card_hash: the cards are
// compared by it where two different ones share a card_hash.
std::uint64_t check_hash(std::string_view card) {
    constexpr std::uint64_t k = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t h = 0x27D4EB2F165667C5ull ^ (card.size() * 0x165667B19E3779F9ull);
    std::size_t i = 0;
    for (; i + 8 <= card.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, card.data() + i, 8);
        h = (((h << 31) | (h >> 33)) ^ (w * k)) * 0x9FB21C651E98DF25ull;
    }
    std::uint64_t w = 0;
    if (i < card.size()) std::memcpy(&w, card.data() + i, card.size() - i);
    h = ((h << 31) | (h >> 33)) ^ (w * k);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

using CardHash = std::uint64_t (*)(std::string_view);

// What is kept of one side, the deck or the edited text: a hash of each
// card (a line as view_of reads it) and the cards of the opening.
struct Sketch {
    CardHash hash = card_hash;
    CardHashes cards;
    std::vector<std::string> opening;  // the first kOpeningPlaces
    void add(std::string_view card) {
        cards.push_back(hash(card));
        if (opening.size() < kOpeningPlaces) opening.emplace_back(card);
    }
    std::vector<std::string_view> opening_views() const { return {opening.begin(), opening.end()}; }
};

// The deck as the first pass leaves it: its cards, the fingerprint of the
// file read and of the text written.
struct DeckSketch {
    Sketch cards;
    Fingerprint file, text;
};

enum class Pass { done, read_failed, write_failed };

// Stream the cards of the open `reader` into `out`, one a line (UTF-8 under
// `utf8`), and sketch them.  A read failure leaves its error in `e`.
Pass write_text(kal_card_reader *reader, std::FILE *out, bool utf8, DeckSketch &deck, kal_error &e) {
    ByteHash file, text;
    file.add(kal_reader_head(reader), KAL_HEAD_SIZE);
    std::string chunk;
    bool written = true;
    const auto flush = [&] {
        const bool same = !utf8 || ascii(chunk);
        const std::string shown = same ? std::string() : latin1_to_utf8(chunk);
        const std::string &bytes = same ? chunk : shown;
        text.add(bytes.data(), bytes.size());
        written = written && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        chunk.clear();
    };
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    while ((got = kal_reader_next(reader, &card, &length, &e)) == 1) {
        file.add(kal_reader_record(reader), KAL_CARD_SIZE);
        deck.cards.add(std::string_view(card, length));
        chunk.append(card, length).push_back('\n');
        if (chunk.size() >= (1 << 16)) flush();
    }
    if (got < 0) return Pass::read_failed;
    flush();
    std::size_t size = 0;
    const char *tail = kal_reader_tail(reader, &size);
    file.add(tail, size);
    deck.file = file.done();
    deck.text = text.done();
    return written && std::fflush(out) == 0 && std::ferror(out) == 0 ? Pass::done : Pass::write_failed;
}

// The lines of the edited text one at a time, as the cards they give: the
// byte-order mark an editor put in front dropped, and under `utf8` turned
// into Latin-1.
class EditedLines {
public:
    EditedLines(std::FILE *file, bool utf8) : lines_(file), utf8_(utf8) {}
    // The next line into `line`; false at the end or when reading failed
    // (failed() tells).  `converted` is false, with `bad` set and `line`
    // holding the line as it came, where it is no text of the encoding.
    bool next(std::string &line, bool &converted, CharacterProblem &bad) {
        if (!lines_.next(line)) return false;
        ++number_;
        // A byte-order mark an editor put in front is no part of the cards.
        if (number_ == 1 && line.compare(0, 3, "\xef\xbb\xbf") == 0) line.erase(0, 3);
        converted = true;
        if (utf8_ && !ascii(line)) {
            converted = utf8_to_latin1(line, latin1_, bad);
            if (converted) line.swap(latin1_);
        }
        return true;
    }
    std::uint64_t number() const { return number_; }
    bool failed() const { return lines_.failed(); }

private:
    LineReader lines_;
    bool utf8_;
    std::string latin1_;
    std::uint64_t number_ = 0;
};

// Problems of a text in the order they are told: the first `keep` of
// them, and how many there are.
struct Problems {
    std::size_t keep = kShownProblems;
    std::vector<LineProblem> first;
    std::uint64_t count = 0;
    void add(const LineProblem &p) {
        if (first.size() < keep) first.push_back(p);
        ++count;
    }
};

// The edited text as the second pass reads it: its lines sketched, the
// lines that cannot be cards, and the lines with a character problem, which
// only matters where the edit changed them (from 0).
struct TextSketch {
    Sketch cards;
    Problems problems;
    std::vector<std::size_t> odd;
};

// Read the edited text through `lines` into `text`; false when it cannot be
// read.  The problems are told as they always were: first the lines that
// are no text of the encoding, then those that cannot be cards (a conflict
// marker, a line too long or with a byte below 32), where a line of the
// first kind is also looked at as it came, except the last of them when no
// line before it is of the second kind.
bool read_text(EditedLines &lines, TextSketch &text) {
    Problems unconverted, invalid;
    invalid.keep = kShownProblems + 1;  // one of them may be taken back
    std::uint64_t last_unconverted = 0;
    std::string line;
    bool converted = false;
    CharacterProblem bad;
    while (lines.next(line, converted, bad)) {
        const std::uint64_t number = lines.number();
        if (!converted) {
            unconverted.add({number, bad.column, bad.why});
            last_unconverted = number;
        }
        LineProblem problem;
        if (conflict_marker(line)) {
            invalid.add({number, 1, "a conflict marker: keep the cards of one side, or both, and remove the marker "
                                    "lines"});
        } else if (line_problem(line, problem)) {
            problem.line = number;
            invalid.add(problem);
        } else if (converted && character_problem(line, false, bad)) {
            text.odd.push_back(static_cast<std::size_t>(number - 1));
        }
        text.cards.add(view_of(line));
    }
    if (lines.failed()) return false;
    if (last_unconverted != 0 && !invalid.first.empty() && invalid.first.front().line == last_unconverted) {
        invalid.first.erase(invalid.first.begin());
        --invalid.count;
    }
    text.problems.first = std::move(unconverted.first);
    for (const LineProblem &p : invalid.first) {
        if (text.problems.first.size() < kShownProblems) text.problems.first.push_back(p);
    }
    text.problems.count = unconverted.count + invalid.count;
    return true;
}

// The changes a text makes to the deck, counted as `kal diff --stat`
// counts them: within each run of changes, cards paired one for one are
// changed, the rest inserted or deleted.
struct Changes {
    std::size_t changed = 0, inserted = 0, deleted = 0;
    std::vector<Change> runs;  // the runs, in deck order
};

Changes changes_of(const CardHashes &before, const CardHashes &after) {
    Changes c;
    c.runs = diff_hashes(before, after);
    for (const Change &run : c.runs) {
        const std::size_t paired = run.a_count < run.b_count ? run.a_count : run.b_count;
        c.changed += paired;
        c.inserted += run.b_count - paired;
        c.deleted += run.a_count - paired;
    }
    return c;
}

// The character problems of the lines the edit changed or added (a card
// left alone keeps what it holds), read again from the text for those of
// `odd` that lie in a run.  False when the text cannot be read.
bool changed_line_problems(std::FILE *file, bool utf8, const std::vector<std::size_t> &odd, const Changes &changes,
                           TextSketch &text) {
    std::vector<std::size_t> wanted;
    std::size_t r = 0;
    for (const std::size_t k : odd) {
        while (r < changes.runs.size() && changes.runs[r].b_first + changes.runs[r].b_count <= k) ++r;
        if (r < changes.runs.size() && changes.runs[r].b_first <= k) wanted.push_back(k);
    }
    if (wanted.empty()) return true;
    if (file == nullptr) return false;
    EditedLines lines(file, utf8);
    std::string line;
    bool converted = false;
    CharacterProblem bad;
    std::size_t w = 0;
    while (w < wanted.size() && lines.next(line, converted, bad)) {
        if (lines.number() - 1 != wanted[w]) continue;
        ++w;
        if (converted && character_problem(line, false, bad)) text.problems.add({lines.number(), bad.column, bad.why});
    }
    return !lines.failed() && w == wanted.size();
}

// True when the 320 characters at `card` are `line` padded with blanks, as
// a card set to the line would hold them.
bool padded_to(std::string_view line, const char *card) {
    if (line.size() > KAL_CARD_SIZE || line != std::string_view(card, line.size())) return false;
    return std::string_view(card + line.size(), KAL_CARD_SIZE - line.size()).find_first_not_of(' ') ==
           std::string_view::npos;
}

// How the write-back ended.
enum class WriteBack {
    written,
    changed_on_disk,  // the file is not the one read before the editor
    text_changed,     // the text is not the one read after the editor
    failed            // `e` says why
};

// Write the edited deck into `file`: its head as read, then for each line of
// the text, in order, the card it stands for, read again from `file` (which
// must still be what `before` tells) where the line lies outside every run
// or is the card it is paired with.  Such a card at the position it was
// read at keeps its record's bytes; every other card is encoded at its
// position, all 320 characters of a card of the file (also those its view
// does not show); the cut-off record stays at the end.
// With `write` false nothing is written: `written` then says that every
// line taken as its card is the card.
WriteBack write_back(const std::string &file, std::FILE *text_file, bool utf8, const Changes &changes,
                     std::size_t lines_after, const Fingerprint &before, kal_error &e, bool write = true) {
    Reader reader(kal_reader_open(file.c_str(), nullptr, &e));
    if (!reader) return WriteBack::failed;
    if (text_file == nullptr) return WriteBack::text_changed;
    ByteHash bytes;
    bytes.add(kal_reader_head(reader.get()), KAL_HEAD_SIZE);
    Writer writer(write ? kal_writer_create(file.c_str(), kal_reader_head(reader.get()), nullptr, &e) : nullptr);
    if (write && !writer) return WriteBack::failed;

    const char *card = nullptr;
    std::size_t length = 0;
    std::size_t read = 0;  // records of the file read so far
    // Record `i` of the file into card and length: 1, 0 when the file holds
    // no such record, -1 when it cannot be read.
    const auto original = [&](std::size_t i) {
        while (read <= i) {
            const int got = kal_reader_next(reader.get(), &card, &length, &e);
            if (got != 1) return got;
            bytes.add(kal_reader_record(reader.get()), KAL_CARD_SIZE);
            ++read;
        }
        return 1;
    };
    EditedLines lines(text_file, utf8);
    std::string line;
    bool converted = false;
    CharacterProblem bad;
    std::size_t i = 0, j = 0;  // the next card of the file and line of the text
    // Card `i` of the file as line `j` of the text: its record as read at
    // its own position, else its card encoded.
    const auto keep = [&]() {
        if (!write) return static_cast<int>(KAL_OK);
        return i == j ? kal_writer_record(writer.get(), kal_reader_record(reader.get()), &e)
                      : kal_writer_card(writer.get(), card, KAL_CARD_SIZE, &e);
    };
    const auto put = [&]() {
        return write ? kal_writer_card(writer.get(), line.data(), line.size(), &e) : static_cast<int>(KAL_OK);
    };
    std::size_t r = 0;
    while (j < lines_after || r < changes.runs.size()) {
        const bool in_run = r < changes.runs.size() && j == changes.runs[r].b_first;
        if (!in_run) {
            // A line outside the runs: the card of the file it equals.
            if (!lines.next(line, converted, bad) || !converted) return WriteBack::text_changed;
            const int got = original(i);
            if (got <= 0) return got == 0 ? WriteBack::changed_on_disk : WriteBack::failed;
            if (view_of(line) != std::string_view(card, length)) return WriteBack::text_changed;
            if (keep() != KAL_OK) return WriteBack::failed;
            ++i, ++j;
            continue;
        }
        const Change &run = changes.runs[r++];
        const std::size_t paired = run.a_count < run.b_count ? run.a_count : run.b_count;
        for (std::size_t k = 0; k < run.b_count; ++k, ++j) {
            if (!lines.next(line, converted, bad) || !converted) return WriteBack::text_changed;
            int rc;
            if (k < paired) {
                // Set in place of the card it is paired with, which it may
                // equal in all 320 characters.
                i = run.a_first + k;
                const int got = original(i);
                if (got <= 0) return got == 0 ? WriteBack::changed_on_disk : WriteBack::failed;
                rc = padded_to(line, card) ? keep() : put();
            } else {
                rc = put();
            }
            if (rc != KAL_OK) return WriteBack::failed;
        }
        i = run.a_first + run.a_count;
    }
    if (lines.next(line, converted, bad) || lines.failed()) return WriteBack::text_changed;
    // The rest of the file read, to its cut-off record.
    int got;
    while ((got = kal_reader_next(reader.get(), nullptr, nullptr, &e)) == 1) {
        bytes.add(kal_reader_record(reader.get()), KAL_CARD_SIZE);
        ++read;
    }
    if (got < 0) return WriteBack::failed;
    std::size_t size = 0;
    const char *tail = kal_reader_tail(reader.get(), &size);
    bytes.add(tail, size);
    if (read != i || bytes.done() != before) return WriteBack::changed_on_disk;
    if (!write) return WriteBack::written;
    if (kal_writer_tail(writer.get(), tail, size, &e) != KAL_OK) return WriteBack::failed;
    reader.reset();  // closed before the new file takes its place
    return kal_writer_commit(writer.release(), &e) == KAL_OK ? WriteBack::written : WriteBack::failed;
}

// The hashes of the deck's cards by `hash`, read again from `file`: written
// when it is still what `before` tells, else changed_on_disk, or failed
// when it cannot be read (`e` says why).
WriteBack rehash_deck(const std::string &file, Sketch &cards, CardHash hash, const Fingerprint &before,
                      kal_error &e) {
    Reader reader(kal_reader_open(file.c_str(), nullptr, &e));
    if (!reader) return WriteBack::failed;
    ByteHash bytes;
    bytes.add(kal_reader_head(reader.get()), KAL_HEAD_SIZE);
    Sketch again;
    again.hash = hash;
    again.cards.reserve(cards.cards.size());
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    while ((got = kal_reader_next(reader.get(), &card, &length, &e)) == 1) {
        bytes.add(kal_reader_record(reader.get()), KAL_CARD_SIZE);
        again.add(std::string_view(card, length));
    }
    if (got < 0) return WriteBack::failed;
    std::size_t size = 0;
    const char *tail = kal_reader_tail(reader.get(), &size);
    bytes.add(tail, size);
    if (bytes.done() != before) return WriteBack::changed_on_disk;
    cards = std::move(again);
    return WriteBack::written;
}

// A path as one shell word, for a command printed to be run as it stands.
std::string shell_word(const std::string &value) {
    bool plain = !value.empty();
    for (const char c : value)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_./:@%+,").find(c) != std::string_view::npos);
    if (plain) return value;
#ifdef _WIN32
    return "\"" + value + "\"";
#else
    std::string out = "'";
    for (const char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// The name of the text in the private folder: the file's stem and ".cards",
// the stem cut short enough that the name fits any file system (a name of
// 255 bytes is allowed for the project file, not for its text).
std::string text_name(const std::string &file) {
    std::string stem = std::filesystem::path(file).stem().string();
    constexpr std::size_t kStem = 120;
    if (stem.size() > kStem) {
        stem.resize(kStem);
        // A UTF-8 character is not cut in two.
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xc0) == 0x80) stem.pop_back();
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xc0) stem.pop_back();
    }
    return (stem.empty() ? std::string("cards") : stem) + ".cards";
}

// What makes an edited deck dangerous to write without a second look: no
// card left, a card of the opening that the exports read by position out
// of its place, or most of the deck gone.  "" for none.
std::string risk_of(const Sketch &before, const Sketch &after) {
    const std::size_t was_count = before.cards.size(), is_count = after.cards.size();
    if (is_count == 0) return "the edited text removes every card (" + count_of(was_count, "card") + " before)";
    const std::vector<std::string_view> was_opening = before.opening_views(), is_opening = after.opening_views();
    const unsigned was = opening_in_place(was_opening), is = opening_in_place(is_opening);
    for (unsigned place = 1; place <= kOpeningPlaces; ++place) {
        const unsigned bit = 1u << (place - 1);
        if ((was & bit) != 0 && (is & bit) == 0) return opening_problem(is_opening, place);
    }
    if (is_count * 2 < was_count)
        return "the edited text keeps " + std::to_string(is_count) + " of the deck's " + count_of(was_count, "card");
    return "";
}

// The edit itself; `scope` notes an interrupt, which abandons it.
int edit(const std::string &file, const EditOptions &options, const CommonOptions &common, InterruptScope &scope) {
    const OsFileInfo info = os_file_info(file);
    if (!info.exists || !info.regular) {
        report("Cannot edit '" + file + "': " + (info.exists ? "not a regular file" : "no such file"));
        return kExitFailed;
    }
#ifndef _WIN32
    // vi started without a terminal writes its screen into whatever
    // standard output is, and waits for keys that never come.
    if (!os_editor_is_set() && (!os_is_terminal(kStdin) || !os_is_terminal(kStdout))) {
        report("Cannot edit '" + file + "': no editor is set (VISUAL or EDITOR) and " +
               (os_is_terminal(kStdin) ? "standard output" : "standard input") +
               " is no terminal for vi; set EDITOR to the editor to use");
        return kExitUsage;
    }
#endif
    // One edit of a file at a time: a second one would write over the first.
    const FileLock lock(file);
    if (lock.state() == FileLock::State::busy) {
        report("'" + file + "' is being edited by another 'kal edit'; not opened (try again when that edit ends)");
        return kExitFailed;
    }
    if (lock.state() == FileLock::State::failed) {
        report("Cannot edit '" + file + "': " + lock.error());
        return kExitFailed;
    }
    // Cards changed under another key text than the file's would leave it
    // holding records of two keys.
    const KeyCheck key = check_key(file);
    if (key.wrong_key) {
        report("Cannot edit '" + file + "': " + wrong_key_text(file, key));
        return kExitFailed;
    }
    kal_error e{};
    Reader reader(kal_reader_open(file.c_str(), nullptr, &e));
    if (!reader) {
        report_scrambled_read_failure(e);
        return kExitFailed;
    }
    PrivateDir dir;
    if (!dir.ok()) {
        report_trouble(dir.error());
        return kExitTrouble;
    }
    // The text is shown in the user's encoding: Latin-1 cards, one byte a
    // character, as UTF-8 where the locale says so.
    const bool utf8 = os_text_is_utf8();
    const std::string name = text_name(file);
    const std::string text_path = os_join(dir.path(), name);
    DeckSketch deck;
    if (info.size > KAL_HEAD_SIZE) deck.cards.cards.reserve((info.size - KAL_HEAD_SIZE) / KAL_CARD_SIZE);
    {
        File out(dir.open_file(name, true));
        const Pass pass = out ? write_text(reader.get(), out.get(), utf8, deck, e) : Pass::write_failed;
        if (pass == Pass::read_failed) {
            report_scrambled_read_failure(e);
            return kExitFailed;
        }
        if (pass == Pass::write_failed || std::fclose(out.release()) != 0) {
            report_trouble("Cannot write the text to edit in '" + dir.path() + "'");
            return kExitTrouble;
        }
    }
    reader.reset();
    // What the text holds now: nothing when it cannot be read.
    const auto text_now = [&] {
        const File in(dir.open_file(name, false));
        return fingerprint_of(in.get());
    };
    const std::string untouched = "'" + file + "' is unchanged";
    std::string key_option;
    if (!common.key_file.empty()) key_option = "--key-file " + shell_word(common.key_file) + " ";
    // The one command that writes the kept text into the file.
    const std::string apply_command = "kal " + key_option + "pack --force " + (utf8 ? "--encoding utf-8 " : "") +
                                      "--like " + shell_word(file) + " " + shell_word(text_path) + " " +
                                      shell_word(file);
    const auto kept = [&](const std::string &what) {
        dir.keep();
        report(what + "; " + untouched + "; the edited text is kept in '" + text_path + "'" +
               (dir.holds_more_than(name) ? " (with the editor's recovery files beside it)" : "") +
               "; to write it into '" + file + "': " + apply_command);
        return kExitFailed;
    };
    const auto changed_on_disk = [&] {
        dir.keep();
        report("'" + file + "' changed on disk while it was edited; not written.  The edited text is kept in '" +
               text_path + "'");
        return kExitFailed;
    };
    // An interrupt keeps what there is to keep: an edited text, or the
    // recovery files of an editor that was ended.
    const auto interrupted = [&]() {
        const std::optional<Fingerprint> text = text_now();
        if ((text && *text != deck.text) || dir.holds_more_than(name)) return kept("Interrupted");
        report("Interrupted; " + untouched);
        return kExitFailed;
    };
    const std::string cannot_read = "Cannot read the edited text back from '" + text_path + "'; " + untouched;
    const std::string command = os_editor_command();
    // Two different cards of one card_hash, which the texts tell apart: the
    // same text is taken again (`rerun`, no editor) with every card compared
    // by check_hash, and a risk confirmed for it stays confirmed.
    std::optional<Fingerprint> now;
    bool rerun = false, confirmed = false;
    const auto collided = [&] {
        return deck.cards.hash == card_hash && fingerprint(file) == deck.file && text_now() == now;
    };
    for (;;) {
        if (!rerun) {
            confirmed = false;
            if (scope.signal() != 0) return interrupted();
            const EditorRun run = os_run_editor(command, text_path);
            if (scope.signal() != 0) return interrupted();
            if (!run.started) {
                report(run.error + "; " + untouched);
                return kExitFailed;
            }
            if (run.signal != 0) {
                if (dir.holds_more_than(name))
                    return kept("The editor '" + command + "' was ended by signal " + std::to_string(run.signal));
                report("The editor '" + command + "' was ended by signal " + std::to_string(run.signal) + "; " +
                       untouched);
                return kExitFailed;
            }
            if (run.status != 0) {
                report("The editor '" + command + "' exited with status " + std::to_string(run.status) +
                       (run.status == 127 ? " (not found?)" : "") + "; " + untouched);
                return kExitFailed;
            }
            now = text_now();
            if (!now) {
                report(cannot_read);
                return kExitFailed;
            }
            if (*now == deck.text) {
                if (!common.quiet) report("No change; '" + file + "' left as it was");
                return kExitOk;
            }
        } else {
            rerun = false;
            const WriteBack again = rehash_deck(file, deck.cards, check_hash, deck.file, e);
            if (again == WriteBack::changed_on_disk) return changed_on_disk();
            if (again != WriteBack::written) return kept(e.message);
        }
        TextSketch text;
        text.cards.hash = deck.cards.hash;
        text.cards.cards.reserve(deck.cards.cards.size() + deck.cards.cards.size() / 64 + 16);
        {
            const File in(dir.open_file(name, false));
            EditedLines lines(in.get(), utf8);
            if (!in || !read_text(lines, text)) {
                report(cannot_read);
                return kExitFailed;
            }
        }
        Changes changes;
        if (text.problems.count == 0) {
            changes = changes_of(deck.cards.cards, text.cards.cards);
            const File in(dir.open_file(name, false));
            if (!changed_line_problems(in.get(), utf8, text.odd, changes, text)) {
                report(cannot_read);
                return kExitFailed;
            }
        }
        if (text.problems.count != 0) {
            report_problems(text.problems.first, kShownProblems, text.problems.count - text.problems.first.size());
            std::fprintf(stderr, "kal: %s; edit again? [Y/n] ",
                         count_of(text.problems.count, "line").append(" cannot be stored as cards").c_str());
            std::fflush(stderr);
            std::string answer;
            const bool answered = os_read_answer(answer);
            if (scope.signal() != 0) {
                std::fputc('\n', stderr);
                return kept("Interrupted");
            }
            const bool again = answered && (answer.empty() || answer == "y" || answer == "Y" || answer == "yes");
            if (again && !os_is_terminal(kStdin)) std::fputc('\n', stderr);
            if (again) continue;
            // An answer that came from no terminal was not echoed: end the prompt's line.
            if (!answered || !os_is_terminal(kStdin)) std::fputc('\n', stderr);
            return kept("Abandoned");
        }
        if (changes.runs.empty()) {
            // Only the line ends or trailing blanks differ: the cards are the
            // same, as their texts say (where the file is still the one read).
            WriteBack same;
            {
                const File in(dir.open_file(name, false));
                same = write_back(file, in.get(), utf8, changes, text.cards.cards.size(), deck.file, e, false);
            }
            if (same == WriteBack::text_changed && collided()) {
                rerun = true;
                continue;
            }
            if (!common.quiet) report("No change to the cards; '" + file + "' left as it was");
            return kExitOk;
        }
        const std::string risk = risk_of(deck.cards, text.cards);
        if (!risk.empty() && !options.force && !confirmed) {
            if (os_is_terminal(kStdin)) {
                std::fprintf(stderr, "kal: %s; write it anyway? [y/N] ", risk.c_str());
                std::fflush(stderr);
                std::string answer;
                const bool answered = os_read_answer(answer);
                if (scope.signal() != 0) {
                    std::fputc('\n', stderr);
                    return kept("Interrupted");
                }
                if (!answered) std::fputc('\n', stderr);
                confirmed = answered && (answer == "y" || answer == "Y" || answer == "yes");
            }
            if (!confirmed) return kept("Not written: " + risk + " (--force writes it without asking)");
        }
        // Nothing is written over a file that changed meanwhile: its size
        // first, then its bytes as they are read again for the write.
        const OsFileInfo still = os_file_info(file);
        if (!still.exists || still.size != deck.file.size) return changed_on_disk();
        WriteBack wrote;
        {
            const File in(dir.open_file(name, false));
            wrote = write_back(file, in.get(), utf8, changes, text.cards.cards.size(), deck.file, e);
        }
        // A write-back that stopped early may have met a file changed on
        // disk (a card that no longer is the line's, say): that is told first.
        if (wrote == WriteBack::changed_on_disk || (wrote != WriteBack::written && fingerprint(file) != deck.file))
            return changed_on_disk();
        if (wrote == WriteBack::text_changed && collided()) {
            rerun = true;
            continue;
        }
        if (wrote == WriteBack::text_changed) return kept("The edited text changed while it was written back");
        if (wrote == WriteBack::failed) return kept(e.message);
        if (!common.quiet) {
            report("Wrote '" + file + "': " + count_of(changes.changed, "card") + " changed, " +
                   std::to_string(changes.inserted) + " inserted, " + std::to_string(changes.deleted) + " deleted (" +
                   count_of(deck.cards.cards.size(), "card") + " -> " + count_of(text.cards.cards.size(), "card") +
                   ")");
        }
        return kExitOk;
    }
}

int cmd_edit(const EditOptions &options, const CommonOptions &common) {
    if (options.files.size() != 1 || options.files[0] == "-") {
        return usage_error("edit: one FILE is required (a scrambled project file; not standard input)");
    }
    int status;
    {
        InterruptScope scope;
        status = edit(options.files[0], options, common, scope);
        // The private folder is gone or kept by now; an interrupt ends the
        // run as the signal would have.
        if (scope.signal() != 0) scope.reraise();
    }
    return status;
}

}  // namespace

CommandRun define_edit(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<EditOptions>();
    command.add_option("FILE", options->files, "scrambled project file")->required()->expected(1)->type_name("");
    command.add_flag("-f,--force", options->force,
                     "write without asking a result that removes every card, most of them, or a card of the opening");
    command.footer("Opens the cards, one a line, in $VISUAL, else $EDITOR, else vi.  After the editor exits,\n"
                   "FILE is written back only if the text changed and every line fits a card (else you are\n"
                   "asked to edit again or abandon); its key material is kept, and every card the edit leaves\n"
                   "alone keeps its record's bytes.  A result without cards, without most of them, or with a\n"
                   "card of the opening (header, T 1 to T 5) out of place is written only when confirmed on\n"
                   "the terminal or with --force.  A failed or interrupted editor leaves FILE as it was and\n"
                   "keeps the edited text, printing the command that writes it.\n"
                   "Example: EDITOR=nano kal edit deck.enc");
    return [options, &common] { return cmd_edit(*options, common); };
}

}  // namespace kal_tool
