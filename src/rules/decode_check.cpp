// kal_decode_check (include/kal/plan.h): does a scrambled file decode under
// a key text?  The records are decoded as every reader decodes them (the key
// row of a record follows from its place, so a sample is read at its places)
// and their cards looked at for control characters.
#include <cstring>
#include <string>

#include "deck/deck_call.h"
#include "kal/format.h"
#include "kal/plan.h"
#include "rules/reasons.h"
#include "scrambled/enc_codec.h"
#include "scrambled/scrambled.h"

namespace kal {

namespace {

// True when the card of the record `raw`, at the codec's place, holds a
// control character in its trimmed view.
bool decodes_to_control(enc_codec &codec, const char *raw) {
    char text[kRecord + 1];
    const std::size_t n = enc_decode_full(codec, raw, text);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127) return true;
    }
    return false;
}

void tally(kal_decode_report &r, std::uint64_t record, bool control) {
    ++r.checked;
    if (!control) return;
    if (r.control++ == 0) r.first_control = record;
}

void judge(kal_decode_report &r) {
    if (r.checked == 0) {
        r.verdict = KAL_DECODE_EMPTY;
        return;
    }
    if (r.control == 0) {
        r.verdict = KAL_DECODE_CLEAN;
        return;
    }
    r.verdict = 4 * r.control >= 3 * r.checked ? KAL_DECODE_WRONG_KEY : KAL_DECODE_DAMAGED;
    std::string words = std::to_string(r.control) + (r.control == 1 ? " record decodes" : " records decode") +
                        " to control characters (first: record " + std::to_string(r.first_control + 1) + ")";
    if (r.verdict == KAL_DECODE_WRONG_KEY) {
        words = r_commas(r.control) + " of " + r_commas(r.checked) + " records looked at decode to control "
                "characters (first: record " + std::to_string(r.first_control + 1) +
                "): the key text is not the one the file was written with";
    }
    std::snprintf(r.reason, sizeof r.reason, "%s", words.c_str());
}

int check(deck_call &call, const char *path, const kal_options *options, unsigned long long sample,
          kal_decode_report *report) {
    if (path == nullptr) return refuse(call, "no path");
    if (report == nullptr) return refuse(call, "no report");
    if (load_key_text(call, options) != 0) return -1;
    enc_file f;
    if (enc_reserve_key_block(f) != 0) {
        m_report(call.ctx, msg::out_of_memory);
        return -1;
    }
    if (enc_open_read(f, call.ctx.settings, path) != 0) {
        r_scrambled_file(call.ctx, f);
        m_report(call.ctx, msg::cannot_open, path);
        return -1;
    }
    kal_decode_report r{};
    const std::int64_t count = enc_record_count(f);
    char raw[kRecord + 1];
    if (sample != 0 && count > 0) {
        // Spread over the file, at their places: the first, the last, and
        // as evenly as may be between.
        const auto records = static_cast<std::uint64_t>(count);
        const std::uint64_t n = sample < records ? sample : records;
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t at = n == 1 ? 0 : k * (records - 1) / (n - 1);
            if (in_seek(f.in, KAL_FIRST_RECORD_AT + static_cast<std::int64_t>(at * kRecord)) != 0 ||
                enc_read_record(f, raw) != 0) {
                break;
            }
            enc_codec_seek(f.codec, at);
            tally(r, at, decodes_to_control(f.codec, raw));
        }
        r.records = records;
    } else {
        for (std::uint64_t at = 0; (sample == 0 || at < sample) && enc_read_record(f, raw) == 0; ++at) {
            tally(r, at, decodes_to_control(f.codec, raw));
        }
        r.records = count >= 0 ? static_cast<std::uint64_t>(count) : r.checked;
    }
    if (in_failed(f.in)) {
        r_read(call.ctx, f.in);
        m_report(call.ctx, msg::cannot_open, path);
        return -1;
    }
    judge(r);
    *report = r;
    return 0;
}

}  // namespace

}  // namespace kal

extern "C" KAL_API int kal_decode_check(const char *path, const kal_options *options, unsigned long long sample,
                                        kal_decode_report *report, kal_error *error) {
    kal::deck_call call(error);
    return call.run([&] { return kal::check(call, path, options, sample, report); });
}
