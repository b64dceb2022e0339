// The cards of a scrambled file, of a card file as an import stores them, or
// of a text file one a line (see card_source.h).
#include "run/card_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kal/format.h"
#include "kal/kal.h"
#include "cores/card_diff.h"
#include "cores/text.h"
#include "run/card_stream.h"
#include "run/files.h"
#include "run/side_by_side.h"
#include "run/session.h"
#include "run/targets.h"

namespace kal_tool {

namespace {

// The scope of an import of `part`; "" gives the library's default part.
kal_scope scope_of(const std::string &part) {
    const std::string p = ascii_lower(part);
    if (p == "all") return KAL_SCOPE_ALL;
    if (p == "area") return KAL_SCOPE_AREA;
    if (!p.empty()) return KAL_SCOPE_PROJECT;
    char flag1[KAL_DEFAULT_ARG_SIZE] = {}, flag2[KAL_DEFAULT_ARG_SIZE] = {}, flag3[KAL_DEFAULT_ARG_SIZE] = {},
         source[KAL_DEFAULT_ARG_SIZE] = {}, target[KAL_DEFAULT_ARG_SIZE] = {};
    kal_imp_get_default_args(flag1, flag2, flag3, source, target);
    return deck_scope(flag1).value_or(KAL_SCOPE_PROJECT);
}

// The views of the deck's trimmed cards.
void view_deck(CardSource &out) {
    const std::size_t count = kal_deck_count(out.deck.get());
    out.cards.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        const char *card = kal_deck_card(out.deck.get(), i, &length);
        out.cards.emplace_back(card, length);
    }
}

// The capacity of a piece of a scrambled file's cards.
constexpr std::size_t kPieceSize = std::size_t{1} << 16;

// The cards one record's text gives (for_each_card_line).
void view_card_lines(CardSource &out, std::string_view text) {
    for_each_card_line(text, [&out](std::string_view card) { out.cards.push_back(card); });
}

// With hashes_only, the hashes of the cards kept.
void hash_cards(CardSource &out) {
    out.hashes.reserve(out.cards.size());
    for (const std::string_view card : out.cards) out.hashes.push_back(card_hash(card));
}

// One card a line: each line without its line end (a carriage return
// before the newline goes with it), trimmed as a stored card would be.
void view_lines(CardSource &out) {
    const std::string_view text = out.text;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const bool open_line = end == std::string_view::npos;
        if (open_line) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!open_line && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.cards.push_back(trimmed_card(line));
        at = end + 1;
    }
}

// The records from which a scrambled file's hashes are taken in two halves
// at once.
constexpr std::size_t kHalvesFrom = std::size_t{1} << 15;
constexpr std::size_t kAllRecords = static_cast<std::size_t>(-1);

// Records [first, last) of a file to hash: with a `last` of kAllRecords,
// every record from `first` to the end, appended; else each in its place.
struct HashPiece {
    std::size_t first, last;
    bool read = false;
    bool one_card_a_record = true;  // no record gave more than one card
    kal_error error{};
};

void hash_piece(const std::string &path, std::vector<std::uint64_t> &hashes, HashPiece &piece) {
    kal_card_reader *reader = kal_reader_open(path.c_str(), nullptr, &piece.error);
    if (reader == nullptr) return;
    const bool append = piece.last == kAllRecords;
    bool read = piece.first == 0 || kal_reader_seek(reader, piece.first, &piece.error) == KAL_OK;
    constexpr std::size_t kBatch = 256;
    std::vector<char> cards(kBatch * KAL_CARD_SIZE);
    std::size_t lengths[kBatch];
    std::size_t at = piece.first;
    for (std::size_t got = kBatch; read && got == kBatch && at < piece.last && piece.one_card_a_record;) {
        const std::size_t want = append || piece.last - at > kBatch ? kBatch : piece.last - at;
        read = kal_reader_cards(reader, want, cards.data(), lengths, &got, &piece.error) == KAL_OK;
        for (std::size_t k = 0; k < got; ++k, ++at) {
            const std::string_view text(cards.data() + k * KAL_CARD_SIZE, lengths[k]);
            if (append) {
                for_each_card_line(text, [&hashes](std::string_view card) { hashes.push_back(card_hash(card)); });
            } else if (text.find('\n') != std::string_view::npos) {
                piece.one_card_a_record = false;  // the places move: hashed again in turn
                break;
            } else {
                hashes[at] = card_hash(trimmed_card(text));
            }
        }
        if (want < kBatch && got == want) break;
    }
    // A file that is not as long as its size said when the halves were
    // cut is hashed again in turn; the last half reads on to the end, which
    // tells a file cut short or grown.
    if (read && !append && at < piece.last) piece.one_card_a_record = false;
    if (read && !append && piece.one_card_a_record && piece.last == hashes.size()) {
        const int more = kal_reader_next(reader, nullptr, nullptr, &piece.error);
        read = more >= 0;
        if (more == 1) piece.one_card_a_record = false;
    }
    const int why = errno;
    kal_reader_close(reader);
    errno = why;
    piece.read = read;
}

}  // namespace

std::string shown_name(const std::string &name) { return name == "-" ? "standard input" : "'" + name + "'"; }

bool has_key_block(const std::string &head) {
    if (head.size() < KAL_FIRST_RECORD_AT) return false;
    int perm[KAL_GROUP_SIZE];
    return kal_read_permutation(reinterpret_cast<const unsigned char *>(head.data()) + KAL_KEY_BLOCK_AT, perm) != 0;
}

bool looks_like_cards(const std::string &head, std::uint64_t size) {
    return size <= KAL_RECORD_SIZE || head.find('\n') != std::string::npos;
}

std::string_view trimmed_card(std::string_view card) {
    while (!card.empty()) {
        const auto c = static_cast<unsigned char>(card.back());
        if (c >= 33 && c <= 126) break;
        card.remove_suffix(1);
    }
    return card;
}

bool load_cards(const std::string &name, const CardSourceOptions &options, CardSource &out,
                CardSourceError &error) {
    out.name = name;
    error = {};
    std::string path = name;
    const bool dash = name == "-";
    const OsFileInfo info = dash ? os_fd_info(kStdin) : os_file_info(name);
    if (!dash && !info.exists) {
        std::FILE *file = std::fopen(name.c_str(), "rb");
        const int why = errno;
        if (file != nullptr) std::fclose(file);
        error.message = "Cannot open " + shown_name(name) + ": " + std::strerror(why != 0 ? why : ENOENT);
        return false;
    }
    if (info.directory) {
        error.message = "Cannot read " + shown_name(name) + ": it is a directory";
        return false;
    }
    // Standard input and pipes are read once into a spool that the library
    // can open again and read as often as it needs.
    if (dash || !info.regular) {
        out.spool = std::make_unique<Spool>();
        const bool filled = out.spool->ok() && (dash ? out.spool->fill_from(kStdin, "standard input")
                                                     : out.spool->fill_from_file(name));
        if (!filled) {
            error.message = out.spool->error();
            error.trouble = out.spool->folder_failed();
            return false;
        }
        path = out.spool->path();
    }

    std::string head;
    if (out.spool) {
        head = out.spool->head(KAL_FIRST_RECORD_AT);
    } else {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            error.message = "Cannot open " + shown_name(name) + ": " + std::strerror(errno);
            return false;
        }
        head.resize(KAL_FIRST_RECORD_AT);
        head.resize(std::fread(head.data(), 1, head.size(), file));
        const bool failed = std::ferror(file) != 0;
        const int code = errno;
        std::fclose(file);
        if (failed) {
            error.message = "Cannot read " + shown_name(name) + ": " + std::strerror(code);
            return false;
        }
    }

    kal_error e{};
    out.path = path;
    if (has_key_block(head) && options.hashes_only) {
        out.kind = CardSourceKind::scrambled;
        out.hashes_only = true;
        // The cards read in batches, each hashed and let go; a large file
        // in two halves at once, each record in its place while each gives
        // one card (else once more from the start, in turn).
        const std::uint64_t size = out.spool ? out.spool->size() : info.size;
        const std::size_t records =
            size > KAL_HEAD_SIZE ? static_cast<std::size_t>((size - KAL_HEAD_SIZE) / KAL_RECORD_SIZE) : 0;
        bool read = true;
        if (records >= kHalvesFrom && threads_allowed()) {
            out.hashes.resize(records);
            const std::size_t half = records / 2;
            HashPiece pieces[2] = {{0, half}, {half, records}};
            run_side_by_side({[&] { hash_piece(path, out.hashes, pieces[0]); },
                              [&] { hash_piece(path, out.hashes, pieces[1]); }});
            for (HashPiece &piece : pieces) {
                if (!piece.read && read) e = piece.error;
                read = read && piece.read;
            }
            out.from_any_card = pieces[0].one_card_a_record && pieces[1].one_card_a_record;
            if (read && !out.from_any_card) out.hashes.clear();
        }
        if (read && out.hashes.empty()) {
            HashPiece whole{0, kAllRecords};
            hash_piece(path, out.hashes, whole);
            read = whole.read;
            e = whole.error;
            out.from_any_card = out.hashes.size() == records;
        }
        out.hashed = out.hashes.size();
        if (!read) {
            report_library_message(e);
            error.message = "Cannot decode the cards of " + shown_name(name);
            error.trouble = e.code == KAL_ERR_MEMORY;
            return false;
        }
        return true;
    }
    if (has_key_block(head) && !options.need_deck) {
        out.kind = CardSourceKind::scrambled;
        // The library's card reader straight from the file, no temporary
        // file: each record's card as its trimmed view, one a line, as the
        // lor export of the whole file writes them.
        kal_card_reader *reader = kal_reader_open(path.c_str(), nullptr, &e);
        int got = -1;
        if (reader != nullptr) {
            const char *card = nullptr;
            std::size_t length = 0;
            while ((got = kal_reader_next(reader, &card, &length, &e)) == 1) {
                if (out.pieces.empty() || out.pieces.back().size() + length > out.pieces.back().capacity()) {
                    out.pieces.emplace_back();
                    out.pieces.back().reserve(length > kPieceSize ? length : kPieceSize);
                }
                std::string &piece = out.pieces.back();
                const std::size_t at = piece.size();
                piece.append(card, length);  // within its capacity: nothing viewed moves
                view_card_lines(out, std::string_view(piece.data() + at, length));
            }
            const int why = errno;
            kal_reader_close(reader);
            errno = why;
        }
        if (got < 0) {
            report_library_message(e);
            error.message = "Cannot decode the cards of " + shown_name(name);
            error.trouble = e.code == KAL_ERR_MEMORY;
            return false;
        }
        return true;
    }
    if (has_key_block(head)) {
        out.kind = CardSourceKind::scrambled;
        out.deck.reset(kal_deck_read(path.c_str(), nullptr, &e));
        if (!out.deck) {
            error.message = e.message;
            error.trouble = e.code == KAL_ERR_MEMORY;
            return false;
        }
        view_deck(out);
        if (options.hashes_only) hash_cards(out);
        return true;
    }

    const std::uint64_t size = out.spool ? out.spool->size() : info.size;
    if (!options.any_text && !looks_like_cards(head, size)) {
        error.message = "Cannot read " + shown_name(name) +
                        ": it is neither a scrambled project file (no valid key block) nor a card file "
                        "(no line end in its first " + std::to_string(head.size()) + " bytes)";
        return false;
    }
    std::string layout = dash ? "" : import_layout_of(name);
    if (layout.empty()) layout = ascii_lower(options.layout);
    if (!layout.empty() && !options.lines_only) {
        out.kind = CardSourceKind::card_file;
        out.layout = layout;
        out.deck.reset(kal_deck_import(path.c_str(), deck_layout(layout).value(), scope_of(options.part), nullptr, &e));
        if (!out.deck) {
            error.message = e.message;
            error.trouble = e.code == KAL_ERR_MEMORY;
            return false;
        }
        view_deck(out);
        if (options.hashes_only) hash_cards(out);
        return true;
    }

    out.kind = CardSourceKind::lines;
    if (options.hashes_only) {
        // Line by line, each hashed and let go, the place of every
        // kLineStep-th kept to read them again from there.
        out.hashes_only = true;
        out.from_any_card = true;
        TextLines lines;
        bool read = lines.open(path, 0);
        std::string_view line;
        for (std::uint64_t at = 0; read && (at = lines.offset(), lines.next(line));) {
            if (out.hashes.size() % kLineStep == 0) out.line_offsets.push_back(at);
            out.hashes.push_back(card_hash(trimmed_card(line)));
        }
        out.hashed = out.hashes.size();
        if (!read || lines.failed()) {
            error.message = "Cannot read " + shown_name(name) + ": " + std::strerror(lines.error());
            return false;
        }
        return true;
    }
    std::string why;
    if (!read_whole_file(path, out.text, why)) {
        error.message = "Cannot read " + shown_name(name) + ": " + why;
        return false;
    }
    view_lines(out);
    if (options.hashes_only) hash_cards(out);
    return true;
}

void report_card_source_error(const CardSourceError &error) {
    if (error.trouble) {
        report_trouble(error.message);
    } else {
        report(error.message);
    }
}

}  // namespace kal_tool
