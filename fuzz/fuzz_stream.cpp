// Fuzz target: arbitrary bytes read as a scrambled file through the
// streaming card reader and written again through the card writer.  Input:
// 1 selector byte (the operation, see kStreamOperations), then the file.
//
// Every input: a file without a whole head or with a bad permutation is
// refused with KAL_ERR_OPEN and "Cannot open file" naming it; any other
// gives one card per whole record, the same cards, trimmed lengths, raw
// bytes and cut-off record as the deck API reads.  Then one operation:
//   0  the head, every raw record and the cut-off record written back give
//      the file's own bytes
//   1  the head, each card by its trimmed view where its record is as the
//      codec writes it and nothing but blanks follows that view (else the raw
//      record), and the cut-off record give the file's own bytes
//   2  all 320 characters of every card written with fresh key material
//      read back to the same cards, one record each, no cut-off record
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kal/deck.h"
#include "kal/format.h"

namespace {

constexpr unsigned kStreamOperations = 3;
constexpr std::size_t kHead = KAL_FIRST_RECORD_AT;
constexpr std::size_t kRecord = KAL_RECORD_SIZE;

// What the reader gives of a file.
struct Streamed {
    std::string head;
    std::vector<std::string> cards, records;
    std::vector<std::size_t> lengths;
    std::vector<int> encoded;
    std::string tail;
};

bool stream(const std::string &file, const kal_options &options, Streamed &s, kal_error &e) {
    kal_card_reader *r = kal_reader_open(file.c_str(), &options, &e);
    if (r == nullptr) return false;
    s.head.assign(reinterpret_cast<const char *>(kal_reader_head(r)), kHead);
    const char *card = nullptr;
    std::size_t length = 0;
    int got;
    while ((got = kal_reader_next(r, &card, &length, &e)) == 1) {
        s.cards.emplace_back(card, kRecord);
        s.lengths.push_back(length);
        s.records.emplace_back(kal_reader_record(r), kRecord);
        s.encoded.push_back(kal_reader_encoded(r));
    }
    kal_fuzz::check(got == 0, "a file read to its end");
    std::size_t size = 0;
    const char *tail = kal_reader_tail(r, &size);
    kal_fuzz::check(tail != nullptr && size < kRecord, "the cut-off record at the end");
    s.tail.assign(tail, size);
    kal_reader_close(r);
    return true;
}

void check_ok(int rc, const char *what) { kal_fuzz::check(rc == KAL_OK, what); }

void exercise(const std::string &source, const std::string &bytes, unsigned op) {
    const kal_options options = kal_fuzz::deck_options();
    const std::string out = kal_fuzz::path("out.enc");
    Streamed s;
    kal_error e{};
    int perm[KAL_GROUP_SIZE];
    const bool valid = bytes.size() >= kHead &&
                       kal_read_permutation(reinterpret_cast<const unsigned char *>(bytes.data()) + KAL_KEY_BLOCK_AT, perm);
    if (!stream(source, options, s, e)) {
        kal_fuzz::check(!valid && e.code == KAL_ERR_OPEN && std::string(e.message) == "Cannot open file '" + source + "'",
                        "only a file that is no scrambled file is refused");
        return;
    }
    kal_fuzz::check(valid, "a file that is no scrambled file is refused");
    const std::size_t count = (bytes.size() - kHead) / kRecord;
    kal_fuzz::check(s.cards.size() == count && s.tail == bytes.substr(kHead + count * kRecord),
                    "one card per whole record, then the cut-off record");
    kal_fuzz::check(s.head == bytes.substr(0, kHead), "the head as read");
    kal_deck *d = kal_deck_read(source.c_str(), &options, &e);
    kal_fuzz::check(d != nullptr, "the deck reads what the reader reads");
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = 0;
        const char *card = kal_deck_card(d, i, &n);
        kal_fuzz::check(std::memcmp(card, s.cards[i].data(), kRecord) == 0 && n == s.lengths[i],
                        "the reader's cards are the deck's");
        kal_fuzz::check(s.records[i] == bytes.substr(kHead + i * kRecord, kRecord), "the records as read");
    }
    kal_deck_free(d);

    const bool fresh = op == 2;
    kal_card_writer *w = kal_writer_create(out.c_str(), fresh ? nullptr : reinterpret_cast<const unsigned char *>(s.head.data()),
                                           &options, &e);
    kal_fuzz::check(w != nullptr, "a writer starts");
    for (std::size_t i = 0; i < count; ++i) {
        const bool blank_after = s.cards[i].find_first_not_of(' ', s.lengths[i]) == std::string::npos;
        if (op == 0 || (op == 1 && (s.encoded[i] == 0 || !blank_after))) {
            check_ok(kal_writer_record(w, s.records[i].data(), &e), "a record is appended");
        } else {
            const std::size_t n = op == 1 ? s.lengths[i] : kRecord;
            check_ok(kal_writer_card(w, s.cards[i].data(), n, &e), "a decoded card is stored");
        }
    }
    if (!fresh) check_ok(kal_writer_tail(w, s.tail.data(), s.tail.size(), &e), "the cut-off record is appended");
    check_ok(kal_writer_commit(w, &e), "the writer commits");
    if (!fresh) {
        kal_fuzz::check(kal_fuzz::read_text(out) == bytes, "the file written back is the file read");
    } else {
        Streamed back;
        kal_fuzz::check(stream(out, options, back, e), "a fresh file reads again");
        kal_fuzz::check(back.cards == s.cards && back.tail.empty(), "fresh key material, the same cards");
    }
    kal_fuzz::remove_file(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const std::string source = kal_fuzz::path("in.enc");
    kal_fuzz::seed_random(data[0]);
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    kal_fuzz::write_text(source, bytes);
    kal_fuzz::for_each_operation(data[0], kStreamOperations, [&](unsigned op) { exercise(source, bytes, op); });
    kal_fuzz::check_no_temporaries();
    kal_fuzz::remove_file(source);
    return 0;
}
