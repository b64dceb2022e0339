// The exported functions of include/kal/deck.h: their arguments checked,
// the settings of a new deck read, the error of each call kept for the
// caller, and the deck's imports, exports and writes.
//
// Imports and exports are the conversions' own, chosen from the one table of
// layouts and scopes (convert/conversions.h): an import runs the layout's
// import converter into a scrambled image in memory (imp_open_image) and
// reads that image into a deck; an export writes the deck's image keeping
// its key material into memory and runs the layout's export converter over
// it (exp_open_image).  The bytes are therefore those of kal_imp and kal_exp.
// A deck is written to its target through the same out_stream and
// plat_target as every conversion's target.
//
// Every call keeps its state on its own stack (a deck_call: the context
// whose sink fills the caller's kal_error, and the bindings of the deck's
// random source and clock), so calls share nothing but the decks they are
// given.  No C++ exception leaves this file: each call's body runs through
// deck_call::run, the library's one guard (core/guard.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "convert/conversions.h"
#include "deck/deck_call.h"
#include "deck/deck_store.h"
#include "kal/deck.h"

namespace kal {

// ---- errors and settings of one call (deck_call.h) ----------------------------------

// The first message of a call goes to the caller's error, cut to its room;
// nothing is allocated.
void keep_error(void *user, const char *text) {
    auto *call = static_cast<deck_call *>(user);
    if (call->error == nullptr || call->ctx.reports != 1) return;
    call->error->code = m_status(call->ctx.first);
    std::snprintf(call->error->message, sizeof call->error->message, "%s", text);
}

void deck_call::use_deck(const kal_deck &d, bool key_text) {
    random.user = d.random;
    random.context = d.random_context;
    clock.user = d.clock;
    clock.context = d.clock_context;
    if (key_text) ctx.settings.key_text = d.key_text;
}

int refuse(deck_call &call, const char *what) {
    m_report(call.ctx, msg::invalid_argument, what);
    return -1;
}

// The choices of settings that `options` makes (null: none).
core_choices choices_of(const kal_options *options) {
    core_choices c;
    if (options != nullptr) {
        c.key_text = options->key_text;
        c.key_text_size = options->key_text_size;
        c.key_file = options->key_file;
        c.reference_dir = options->install_dir;
    }
    return c;
}

int load_key_text(deck_call &call, const kal_options *options) {
    return core_load_key(call.ctx, choices_of(options), bad_key_text::as_invalid_argument);
}

namespace {

// A new deck with the settings of `options` (the key text loaded), bound
// to the call.  Null after the report.
std::unique_ptr<kal_deck> start_deck(deck_call &call, const kal_options *options) {
    auto d = std::make_unique<kal_deck>();
    if (options != nullptr) {
        d->random = options->random;
        d->random_context = options->random_context;
        d->clock = options->clock;
        d->clock_context = options->clock_context;
    }
    call.use_deck(*d, false);
    if (load_key_text(call, options) != 0) return nullptr;
    d->key_text = call.ctx.settings.key_text;
    return d;
}

// Read the scrambled image in `image` into the new deck `d`; a failure
// here can only be memory, since the library made the image.
int load_image(deck_call &call, kal_deck &d, const std::string &image) {
    in_stream in;
    if (in_open_memory(in, image.data(), image.size(), false) != 0 || deck_load(d, in) != 0) {
        m_report(call.ctx, msg::out_of_memory);
        return -1;
    }
    return 0;
}

// Run a body that makes a deck; the deck, or null.
template <typename Body>
kal_deck *make_deck(kal_error *error, Body body) {
    deck_call call(error);
    std::unique_ptr<kal_deck> made;
    call.run([&] {
        made = body(call);
        return made != nullptr ? 0 : -1;
    });
    return made.release();
}

// ---- the layouts and scopes of the table (convert/conversions.h) -------------------

std::string layout_text(int layout, const char *refusal) {
    return "layout " + std::to_string(layout) + refusal;
}

// ---- writing ---------------------------------------------------------------------------

// Keeping the key material: the head goes to the system first, as a new
// file's does, so that its failure is a failure to create the file.
int write_kept(deck_call &call, const kal_deck &d, const char *path) {
    out_stream out;
    if (out_open(out, path, call.ctx.settings.sync) != 0 || out_put(out, d.head, KAL_HEAD_SIZE) != 0 || out_flush(out) != 0) {
        out_abort(out);
        m_report(call.ctx, msg::cannot_create, path);
        return -1;
    }
    deck_put_records(d, out);
    if (out_commit(out) != 0) {
        m_report(call.ctx, msg::cannot_write, path);
        return -1;
    }
    return 0;
}

// With fresh key material: a new file's head, as every import makes it, and
// every card encoded under it.
int write_fresh(deck_call &call, const kal_deck &d, const char *path) {
    enc_file f;
    if (out_open(f.out, path, call.ctx.settings.sync) != 0) {
        m_report(call.ctx, msg::cannot_create, path);
        return -1;
    }
    if (enc_reserve_key_block(f) != 0) {
        m_report(call.ctx, msg::out_of_memory);
        return -1;  // the target goes with f
    }
    if (enc_begin_write(f, call.ctx.settings) != 0) {
        m_report(call.ctx, msg::cannot_create, path);
        return -1;
    }
    if (call.check_random() != 0) return -1;
    deck_put_cards(d, f);
    if (enc_commit(f) != 0) {
        m_report(call.ctx, msg::cannot_write, path);
        return -1;
    }
    return 0;
}

// The index text of a range refusal.
std::string range_text(std::size_t index, std::size_t count, const char *more = "") {
    return "index " + std::to_string(index) + " in a deck of " + std::to_string(count) +
           (count == 1 ? " card" : " cards") + more;
}

// 0 when `index` names a card of `deck`, else -1 after "No such card".
int check_card_index(deck_call &call, const kal_deck &deck, std::size_t index) {
    if (index < deck.records.size()) return 0;
    m_report(call.ctx, msg::no_such_card, range_text(index, deck.records.size()).c_str());
    return -1;
}

// 0 when cards `first` to `first + count - 1` lie within `deck`, else -1
// after "No such card".
int check_card_range(deck_call &call, const kal_deck &deck, std::size_t first, std::size_t count) {
    const std::size_t size = deck.records.size();
    if (first <= size && count <= size - first) return 0;
    const std::string text = std::to_string(count) + (count == 1 ? " card" : " cards") + " from index " +
                             std::to_string(first) + " in a deck of " + std::to_string(size) +
                             (size == 1 ? " card" : " cards");
    m_report(call.ctx, msg::no_such_card, text.c_str());
    return -1;
}

}  // namespace

}  // namespace kal

using kal::deck_call;

extern "C" {

KAL_API kal_deck *kal_deck_new(const kal_options *options, kal_error *error) {
    return kal::make_deck(error, [&](deck_call &call) -> std::unique_ptr<kal_deck> {
        std::unique_ptr<kal_deck> d = kal::start_deck(call, options);
        if (d == nullptr) return nullptr;
        // The head of a new file, made as every new file's head is.
        std::string image;
        kal::enc_file f;
        kal::out_open_memory(f.out, image);
        int rc = kal::enc_reserve_key_block(f) == 0 && kal::enc_begin_write(f, call.ctx.settings) == 0 &&
                         kal::enc_commit(f) == 0
                     ? 0
                     : -1;
        if (rc != 0) kal::m_report(call.ctx, kal::msg::out_of_memory);
        if (rc == 0) rc = call.check_random();
        if (rc == 0) rc = kal::load_image(call, *d, image);
        if (rc != 0) return nullptr;
        return d;
    });
}

KAL_API kal_deck *kal_deck_read(const char *path, const kal_options *options, kal_error *error) {
    return kal::make_deck(error, [&](deck_call &call) -> std::unique_ptr<kal_deck> {
        if (path == nullptr) {
            kal::refuse(call, "no path");
            return nullptr;
        }
        std::unique_ptr<kal_deck> d = kal::start_deck(call, options);
        if (d == nullptr) return nullptr;
        kal::in_stream in;
        if (kal::in_open(in, path, false) != 0 || kal::deck_load(*d, in) != 0) {
            kal::m_report(call.ctx, kal::msg::cannot_open, path);
            return nullptr;
        }
        return d;
    });
}

KAL_API kal_deck *kal_deck_import(const char *card_file, kal_layout layout, kal_scope scope,
                                  const kal_options *options, kal_error *error) {
    const int layout_value = kal::enum_value(layout), scope_value = kal::enum_value(scope);
    return kal::make_deck(error, [&](deck_call &call) -> std::unique_ptr<kal_deck> {
        const kal::conv_layout *by = kal::conv_layout_of(layout_value);
        const kal::conv_scope *part = kal::conv_scope_of(scope_value);
        if (card_file == nullptr) {
            kal::refuse(call, "no card file");
            return nullptr;
        }
        if (by == nullptr || by->import == nullptr) {
            kal::refuse(call, kal::layout_text(layout_value, ", which does not import").c_str());
            return nullptr;
        }
        if (part == nullptr) {
            kal::refuse(call, ("scope " + std::to_string(scope_value)).c_str());
            return nullptr;
        }
        std::unique_ptr<kal_deck> d = kal::start_deck(call, options);
        if (d == nullptr) return nullptr;
        // The import itself, into an image in memory, with the deck's
        // settings and the reference cards the options name.
        call.ctx.settings.key_text = d->key_text;
        kal::core_load_reference(call.ctx, kal::choices_of(options));
        std::string image;
        int rc;
        {
            kal::imp_state imp(call.ctx);
            rc = kal::imp_open_image(imp, card_file, image);
            if (rc == 0) rc = kal::conv_import(imp, *by, *part);
        }
        if (rc == 0) rc = call.check_random();
        if (rc == 0) rc = kal::load_image(call, *d, image);
        if (rc != 0) return nullptr;
        return d;
    });
}

KAL_API void kal_deck_free(kal_deck *deck) { delete deck; }

KAL_API size_t kal_deck_count(const kal_deck *deck) { return deck != nullptr ? deck->records.size() : 0; }

KAL_API const char *kal_deck_card(const kal_deck *deck, size_t index, size_t *length) {
    if (deck == nullptr || index >= deck->records.size()) return nullptr;
    const kal::deck_record &r = deck->records[index];
    if (length != nullptr) *length = r.length;
    return r.card;
}

KAL_API const unsigned char *kal_deck_head(const kal_deck *deck) {
    return deck != nullptr ? reinterpret_cast<const unsigned char *>(deck->head) : nullptr;
}

KAL_API int kal_deck_set(kal_deck *deck, size_t index, const char *card, size_t length, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (deck == nullptr) return kal::refuse(call, "no deck");
        if (kal::check_card_index(call, *deck, index) != 0) return -1;
        if (kal::deck_check_card(call.ctx, card, length) != 0) return -1;
        kal::deck_record r{};
        kal::deck_make_record(r, card, length);
        kal::deck_record &old = deck->records[index];
        // The same characters keep the record as read, bytes and all.
        if (std::memcmp(old.card, r.card, kal::kRecord) != 0) old = r;
        return 0;
    });
}

KAL_API int kal_deck_insert(kal_deck *deck, size_t index, const char *card, size_t length, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (deck == nullptr) return kal::refuse(call, "no deck");
        const std::size_t count = deck->records.size();
        if (index > count) {
            const std::string more = "; an insert takes 0 to " + std::to_string(count);
            kal::m_report(call.ctx, kal::msg::no_such_card, kal::range_text(index, count, more.c_str()).c_str());
            return -1;
        }
        if (kal::deck_check_card(call.ctx, card, length) != 0) return -1;
        kal::deck_record r{};
        kal::deck_make_record(r, card, length);
        deck->records.insert(deck->records.begin() + static_cast<std::ptrdiff_t>(index), r);
        return 0;
    });
}

KAL_API int kal_deck_erase(kal_deck *deck, size_t index, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (deck == nullptr) return kal::refuse(call, "no deck");
        if (kal::check_card_index(call, *deck, index) != 0) return -1;
        deck->records.erase(deck->records.begin() + static_cast<std::ptrdiff_t>(index));
        return 0;
    });
}

KAL_API kal_deck *kal_deck_copy(const kal_deck *deck, kal_error *error) {
    return kal::make_deck(error, [&](deck_call &call) -> std::unique_ptr<kal_deck> {
        if (deck == nullptr) {
            kal::refuse(call, "no deck");
            return nullptr;
        }
        return std::make_unique<kal_deck>(*deck);
    });
}

KAL_API int kal_deck_cards(const kal_deck *deck, size_t first, size_t count, char *cards, size_t *lengths,
                           kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (deck == nullptr) return kal::refuse(call, "no deck");
        if (cards == nullptr && count > 0) return kal::refuse(call, "no buffer for the cards");
        if (kal::check_card_range(call, *deck, first, count) != 0) return -1;
        for (std::size_t i = 0; i < count; ++i) {
            const kal::deck_record &r = deck->records[first + i];
            std::memcpy(cards + i * kal::kRecord, r.card, kal::kRecord);
            if (lengths != nullptr) lengths[i] = r.length;
        }
        return 0;
    });
}

KAL_API int kal_deck_insert_cards(kal_deck *deck, size_t index, const char *cards, const size_t *lengths,
                                  size_t count, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (deck == nullptr) return kal::refuse(call, "no deck");
        if (cards == nullptr && count > 0) return kal::refuse(call, "no cards");
        const std::size_t size = deck->records.size();
        if (index > size) {
            const std::string more = "; an insert takes 0 to " + std::to_string(size);
            kal::m_report(call.ctx, kal::msg::no_such_card, kal::range_text(index, size, more.c_str()).c_str());
            return -1;
        }
        // Every card is checked before the deck changes.
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t length = lengths != nullptr ? lengths[i] : kal::kRecord;
            if (kal::deck_check_card(call.ctx, cards + i * kal::kRecord, length, i, count) != 0) return -1;
        }
        // One move of the cards behind the range, then the range filled in
        // place; the insert either happens whole or throws with the deck as
        // it was (the records are trivially copyable).
        const auto at = deck->records.begin() + static_cast<std::ptrdiff_t>(index);
        deck->records.insert(at, count, kal::deck_record{});
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t length = lengths != nullptr ? lengths[i] : kal::kRecord;
            kal::deck_make_record(deck->records[index + i], cards + i * kal::kRecord, length);
        }
        return 0;
    });
}

KAL_API int kal_deck_erase_cards(kal_deck *deck, size_t index, size_t count, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        if (deck == nullptr) return kal::refuse(call, "no deck");
        if (kal::check_card_range(call, *deck, index, count) != 0) return -1;
        const auto at = deck->records.begin() + static_cast<std::ptrdiff_t>(index);
        deck->records.erase(at, at + static_cast<std::ptrdiff_t>(count));
        return 0;
    });
}

KAL_API int kal_deck_write(const kal_deck *deck, const char *path, int flags, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        call.load_sync();
        if (deck == nullptr) return kal::refuse(call, "no deck");
        if (path == nullptr) return kal::refuse(call, "no path");
        if ((flags & ~KAL_WRITE_FRESH_KEY_MATERIAL) != 0)
            return kal::refuse(call, ("write flags " + std::to_string(flags)).c_str());
        if ((flags & KAL_WRITE_FRESH_KEY_MATERIAL) == 0) return kal::write_kept(call, *deck, path);
        call.use_deck(*deck, true);
        return kal::write_fresh(call, *deck, path);
    });
}

KAL_API int kal_deck_export(const kal_deck *deck, const char *card_file, kal_layout layout, kal_scope scope,
                            kal_error *error) {
    const int layout_value = kal::enum_value(layout), scope_value = kal::enum_value(scope);
    deck_call call(error);
    return call.run([&] {
        call.load_sync();
        if (deck == nullptr) return kal::refuse(call, "no deck");
        if (card_file == nullptr) return kal::refuse(call, "no card file");
        const kal::conv_layout *by = kal::conv_layout_of(layout_value);
        const kal::conv_scope *part = kal::conv_scope_of(scope_value);
        if (by == nullptr) return kal::refuse(call, kal::layout_text(layout_value, "").c_str());
        if (part == nullptr || !part->exports)
            return kal::refuse(call, ("scope " + std::to_string(scope_value) +
                                      (part != nullptr ? ", which does not export" : ""))
                                         .c_str());
        call.use_deck(*deck, true);
        // The file the deck gives, in memory, read by the export's own
        // plumbing and converter.
        std::string image;
        kal::out_stream out;
        kal::out_open_memory(out, image);
        kal::deck_put_image(*deck, out);
        kal::out_commit(out);
        kal::exp_state exp(call.ctx);
        if (kal::exp_open_image(exp, image.data(), image.size(), card_file) != 0) return -1;
        return kal::conv_export(exp, *by, *part);
    });
}

KAL_API int kal_deck_rescramble(const char *source, const char *target, kal_layout layout,
                                const kal_options *options, kal_error *error) {
    deck_call call(error);
    return call.run([&] {
        call.load_sync();
        const int value = kal::enum_value(layout);
        if (source == nullptr) return kal::refuse(call, "no source");
        if (target == nullptr) return kal::refuse(call, "no target");
        const kal::conv_layout *by = kal::conv_layout_of(value);
        if (by == nullptr || !by->rescrambles)
            return kal::refuse(call, kal::layout_text(value, ", which does not rescramble").c_str());
        call.use_options(options);
        if (kal::load_key_text(call, options) != 0) return -1;
        const int rc = kal::exp_rescramble(call.ctx, source, target, kal::exp_scope::project, by->selection);
        return rc == 0 ? call.check_random() : rc;
    });
}

KAL_API int kal_deck_import_file(const char *card_file, const char *target, kal_layout layout, kal_scope scope,
                                 const kal_options *options, kal_error *error) {
    const int layout_value = kal::enum_value(layout), scope_value = kal::enum_value(scope);
    deck_call call(error);
    return call.run([&] {
        call.load_sync();
        if (card_file == nullptr) return kal::refuse(call, "no card file");
        if (target == nullptr) return kal::refuse(call, "no target");
        const kal::conv_layout *by = kal::conv_layout_of(layout_value);
        const kal::conv_scope *part = kal::conv_scope_of(scope_value);
        if (by == nullptr || by->import == nullptr)
            return kal::refuse(call, kal::layout_text(layout_value, ", which does not import").c_str());
        if (part == nullptr) return kal::refuse(call, ("scope " + std::to_string(scope_value)).c_str());
        call.use_options(options);
        if (kal::load_key_text(call, options) != 0) return -1;
        kal::core_load_reference(call.ctx, kal::choices_of(options));
        // kal_imp's own plumbing and converter, into the target itself.
        kal::imp_state imp(call.ctx);
        if (kal::imp_open(imp, card_file, target) != 0) return -1;
        const int rc = kal::conv_import(imp, *by, *part);
        return rc == 0 ? call.check_random() : rc;
    });
}

KAL_API int kal_deck_export_file(const char *source, const char *card_file, kal_layout layout, kal_scope scope,
                                 const kal_options *options, kal_error *error) {
    const int layout_value = kal::enum_value(layout), scope_value = kal::enum_value(scope);
    deck_call call(error);
    return call.run([&] {
        call.load_sync();
        if (source == nullptr) return kal::refuse(call, "no source");
        if (card_file == nullptr) return kal::refuse(call, "no card file");
        const kal::conv_layout *by = kal::conv_layout_of(layout_value);
        const kal::conv_scope *part = kal::conv_scope_of(scope_value);
        if (by == nullptr) return kal::refuse(call, kal::layout_text(layout_value, "").c_str());
        if (part == nullptr || !part->exports)
            return kal::refuse(call, ("scope " + std::to_string(scope_value) +
                                      (part != nullptr ? ", which does not export" : ""))
                                         .c_str());
        if (kal::load_key_text(call, options) != 0) return -1;
        kal::exp_state exp(call.ctx);
        if (kal::exp_open(exp, source, card_file) != 0) return -1;
        return kal::conv_export(exp, *by, *part);
    });
}

}  // extern "C"
