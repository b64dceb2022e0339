// Reading the head of a scrambled project file byte by byte: size, record
// count, creation time, key block and permutation, and the structural faults
// that `kal info` and `kal verify` report.  Nothing here decodes a record;
// the cards come from the library so that the tool and the host agree.
#include "cores/file_head.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cores/card_rules.h"
#include "cores/text.h"

namespace kal_tool {

namespace {

constexpr std::uint64_t kStreamLimit = std::uint64_t{1} << 30;

bool printable(unsigned char c) { return c >= 32 && c <= 127; }

// Note the bytes of [from, from + count) of `bytes` that are not printable,
// as one fault naming the first of them.
void check_printable(const unsigned char *bytes, std::uint64_t from, std::uint64_t count,
                     const char *region, std::vector<Fault> &faults) {
    std::uint64_t bad = 0, first = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (printable(bytes[from + i])) continue;
        if (bad++ == 0) first = from + i;
    }
    if (bad == 0) return;
    faults.push_back({std::to_string(bad) + " " + region + " byte" + (bad == 1 ? "" : "s") +
                      " not printable (first at offset " + std::to_string(first) + ")"});
}

}  // namespace

std::optional<std::int64_t> read_creation_time(const unsigned char *block) {
    // Slot i holds character i of the decimal text plus the digit offset; a
    // text shorter than ten characters is completed with "A".
    std::string text;
    bool ended = false;
    for (int i = 0; i < 10; ++i) {
        const int c = block[3 * i + 1] - KAL_TIME_DIGIT_OFFSET;
        if (c == 'A' && i > 0) {
            ended = true;
            continue;
        }
        if (ended) return std::nullopt;  // a digit after the filling "A"
        if (!((c >= '0' && c <= '9') || (c == '-' && i == 0))) return std::nullopt;
        text.push_back(static_cast<char>(c));
    }
    if (text.empty() || text == "-") return std::nullopt;
    const long long value = std::stoll(text);
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    // The writer keeps the low 32 bits of the clock as a signed number, so a
    // negative value is a time after January 2038.
    return value < 0 ? value + (std::int64_t{1} << 32) : value;
}

std::string format_utc(std::int64_t seconds, bool iso) {
    // The civil date of a day count from 1970-01-01 (proleptic Gregorian,
    // in eras of 400 years), so that no time zone or system call plays a
    // part.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);          // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                               // [0, 11]
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, iso ? "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ" : "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

std::optional<FileHead> read_file_head(const std::string &path, std::string &error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot open '" + path + "': " + std::strerror(EISDIR);
        return std::nullopt;
    }
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return std::nullopt;
    }
    errno = 0;  // what a failed read leaves is its reason

    FileHead head;
    std::vector<unsigned char> start(KAL_FIRST_RECORD_AT);
    const std::size_t got = std::fread(start.data(), 1, start.size(), file);
    head.size = got;
    head.complete_head = got == KAL_FIRST_RECORD_AT;

    check_printable(start.data(), 0, std::min<std::uint64_t>(got, KAL_FILLER_SIZE), "filler", head.faults);
    if (got >= KAL_TIME_BLOCK_AT + KAL_RECORD_SIZE) {
        check_printable(start.data(), KAL_TIME_BLOCK_AT, KAL_RECORD_SIZE, "creation-time block", head.faults);
        head.created = read_creation_time(start.data() + KAL_TIME_BLOCK_AT);
    }
    if (head.complete_head) {
        const std::size_t faults_before = head.faults.size();
        check_printable(start.data(), KAL_KEY_BLOCK_AT, KAL_KEY_BLOCK_SIZE, "key block", head.faults);
        head.key_block_printable = head.faults.size() == faults_before;
        int perm[KAL_GROUP_SIZE];
        head.permutation_valid = kal_read_permutation(start.data() + KAL_KEY_BLOCK_AT, perm) != 0;
        head.permutation.assign(perm, perm + KAL_GROUP_SIZE);
        if (!head.permutation_valid) head.faults.push_back({"the key block holds no valid permutation"});
    } else {
        head.faults.push_back({"too short: " + with_commas(got) + " bytes, a scrambled project file has at least " +
                               with_commas(KAL_FIRST_RECORD_AT)});
    }

    // The records: whole 320-byte images after the key block.  A byte below
    // 32 cannot come from the encoder (0 would even cut the record short
    // for a reader that treats it as a string).
    // From a source that is no regular file (a device, a pipe) the records
    // are read only after a valid key block and only up to 1 GiB (the most
    // the tool keeps of a stream, kSpoolLimit): a
    // source that never ends (/dev/zero) is not read forever.
    std::uint64_t bad = 0, first_record = 0, first_column = 0;
    std::vector<unsigned char> chunk(KAL_RECORD_SIZE * 256);
    std::uint64_t pending = 0;  // bytes of a started record carried over
    std::error_code regular_ec;
    const bool stream = !std::filesystem::is_regular_file(path, regular_ec);
    const bool scan = head.complete_head && (!stream || head.permutation_valid);
    while (scan) {
        const std::size_t n = std::fread(chunk.data() + pending, 1, chunk.size() - pending, file);
        if (n == 0) break;
        head.size += n;
        if (stream && head.size > kStreamLimit) {
            std::fclose(file);
            error = "cannot read '" + path + "': it gives more than 1 GiB, more than a command keeps of a stream";
            return std::nullopt;
        }
        const std::uint64_t have = pending + n;
        const std::uint64_t whole = have / KAL_RECORD_SIZE;
        // Count first, without a branch a byte (the compiler vectorizes
        // this), and look for the first bad byte only in a chunk that has
        // one: a sound file is scanned at the speed of reading it.
        std::uint64_t below = 0;
        for (std::uint64_t i = 0; i < whole * KAL_RECORD_SIZE; ++i) below += chunk[i] < 32 ? 1 : 0;
        if (below != 0 && bad == 0) {
            const auto at = static_cast<std::uint64_t>(
                std::find_if(chunk.begin(), chunk.end(), [](unsigned char c) { return c < 32; }) - chunk.begin());
            first_record = head.records + at / KAL_RECORD_SIZE + 1;
            first_column = at % KAL_RECORD_SIZE;
        }
        bad += below;
        head.records += whole;
        pending = have - whole * KAL_RECORD_SIZE;
        std::memmove(chunk.data(), chunk.data() + whole * KAL_RECORD_SIZE, pending);
    }
    const int read_error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (read_error != 0) {
        error = "cannot read '" + path + "': " + std::strerror(read_error);
        return std::nullopt;
    }
    head.tail = pending;
    if (bad != 0) {
        head.faults.push_back({std::to_string(bad) + " record byte" + (bad == 1 ? "" : "s") +
                               " below 32 (first in record " + std::to_string(first_record) +
                               ", column " + std::to_string(first_column) + ")"});
    }
    if (head.tail != 0) {
        head.faults.push_back({std::to_string(head.tail) +
                               " bytes after the last whole record (a cut-off record)"});
    }
    return head;
}

namespace {

// A card as every export sees it: without its trailing characters outside 33..126.
std::string_view trimmed_view(std::string_view card) {
    std::size_t end = card.size();
    while (end > 0 && (static_cast<unsigned char>(card[end - 1]) <= 32 || static_cast<unsigned char>(card[end - 1]) >= 127))
        --end;
    return card.substr(0, end);
}

}  // namespace

void DecodedTally::add(std::string_view card) {
    ++cards_;
    bool control = false;
    for (const char ch : card) {
        const auto c = static_cast<unsigned char>(ch);
        control = control || c < 32 || c == 127;
    }
    if (control && control_++ == 0) first_control_ = cards_;
    const std::string_view view = trimmed_view(card);
    // The opening the exports read by position (and the card after it).
    if (opening_.size() <= kOpeningPlaces) opening_.emplace_back(view);
    if (conflict_marker(view) && markers_++ == 0) first_marker_ = cards_;
}

std::vector<std::string> DecodedTally::findings(const FileHead &head) const {
    std::vector<std::string> findings;
    if (cards_ != head.records) {
        findings.push_back("the library decoded " + std::to_string(cards_) + " of " + std::to_string(head.records) +
                           " records");
    }
    if (control_ != 0) {
        findings.push_back(std::to_string(control_) + (control_ == 1 ? " record decodes" : " records decode") +
                           " to control characters (first: record " + std::to_string(first_control_) + ")");
    }
    // The opening the exports read by position, and the marker lines of a
    // merge that was not resolved.
    const std::vector<std::string_view> views(opening_.begin(), opening_.end());
    const std::string misplaced = misplaced_title(views);
    if (!misplaced.empty()) findings.push_back(misplaced);
    if (markers_ != 0) {
        findings.push_back(std::to_string(markers_) + (markers_ == 1 ? " card is a conflict marker" : " cards are conflict markers") +
                           " of an unresolved merge (first: card " + std::to_string(first_marker_) +
                           "); 'kal edit' the file to resolve it");
    }
    return findings;
}

}  // namespace kal_tool
