// Micro-benchmarks of the hot paths: one record through the codec, one key
// row, and one card through the per-card path of each converter (read or
// decode, the converter's own step, write or encode).  The card benchmarks
// run over a scrambled file and a card file made here once, reopened
// whenever an iteration reaches their end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cards.h"
#include "export/export.h"
#include "import/import.h"
#include "interface/calls.h"
#include "kal/format.h"
#include "kal/kal.h"
#include "scrambled/scrambled.h"

namespace {

using namespace kal;

constexpr int kDeckCards = 20000;

// The cards of a small project part and a long area part, lor layout.
std::string deck_text() {
    std::string d = "KELTA PROJ DX+ARCH\nT 1   BENCH PLANT                                                      121\n"
                    "T 2   01                       HOUSTON TX                         20261130I-P\n"
                    "T 3   BASE\nT 4   TEAM\nT 5   VOR       2026      USD       U.S. GULF\n"
                    "R     RATES\nG 1   GENERAL 1               100\nM     MATERIAL INDEX          1.10\n"
                    "I 2   INDIRECT FIELD                                                         XYZ\n"
                    "W1    WAGCRAFT RATE 45.10               1\n";
    for (int i = 0; i < kDeckCards; ++i) {
        char card[128];
        switch (i % 8) {
            case 0: std::snprintf(card, sizeof card, "U01TITLE AREA %-15d         AREA %-15d   10 01 20 30\n", i, i); break;
            case 1: std::snprintf(card, sizeof card, "U02EQUIP\n"); break;
            case 2: case 3: std::snprintf(card, sizeof card, "E V-%-5d CONTACTOR           CS        %d.5\n", i, i % 97); break;
            case 4: std::snprintf(card, sizeof card, "PC %-6d CS 150#\n", i % 90); break;
            case 5: std::snprintf(card, sizeof card, "PD %-6d 6 IN\n", i % 90); break;
            default: std::snprintf(card, sizeof card, "F FOUNDATION        %d CY\n", i % 999); break;
        }
        d += card;
    }
    return d;
}

struct files {
    std::string dir, deck, enc, out;
};

const files &fixture() {
    static files f = [] {
        files made;
        char tmpl[] = "/tmp/kal_micro_XXXXXX";
        made.dir = mkdtemp(tmpl);
        made.deck = made.dir + "/deck.lor";
        made.enc = made.dir + "/deck.enc";
        made.out = made.dir + "/out";
        setenv("KAL_KEY_FILE", KAL_BENCH_KEY_FILE, 0);
        const std::string text = deck_text();
        FILE *fp = std::fopen(made.deck.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fclose(fp);
        if (kal_imp("-w", "-lor", "-de", made.deck.c_str(), made.enc.c_str()) != 0) std::abort();
        return made;
    }();
    return f;
}

// The settings of a conversion with the benchmark's key text.
const kal_context &bench_context() {
    static const kal_context ctx = [] {
        kal_context made;
        std::string path;
        const std::string key_file = KAL_BENCH_KEY_FILE;
        if (kal_load_key_text(&key_file, path, made.settings.key_text) != 0) std::abort();
        return made;
    }();
    return ctx;
}

// A key block and a permutation as an opened file has them, in a codec.
struct keys {
    char block[kKeyBlock];
    enc_codec codec;
    keys() {
        for (std::size_t i = 0; i < kKeyBlock; ++i) block[i] = static_cast<char>(32 + (i * 7919) % 96);
        const int perm[10] = {3, 0, 9, 1, 8, 2, 7, 4, 6, 5};
        for (std::size_t i = 0; i < 10; ++i) block[KAL_PERM_SLOT(i)] = static_cast<char>(perm[i] + 32);
        enc_codec_init(codec, block, perm, bench_context().settings.key_text);
    }
};

void BM_EncodeLine(benchmark::State &state) {
    keys k;
    const char card[] = "E V-101   CONTACTOR           CS        12.5\n";
    char record[330];
    for (auto _ : state) {
        enc_encode_line(k.codec, card, record);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EncodeLine);

void BM_DecodeRecord(benchmark::State &state) {
    keys k;
    char record[330], raw[330], text[330];
    enc_encode_line(k.codec, "E V-101   CONTACTOR           CS        12.5\n", record);
    for (auto _ : state) {
        std::memcpy(raw, record, kRecord + 1);
        benchmark::DoNotOptimize(enc_decode_record(k.codec, raw, text));
    }
}
BENCHMARK(BM_DecodeRecord);

void BM_NextKeyRow(benchmark::State &state) {
    keys k;
    char row[kRecord + 1];
    for (auto _ : state) {
        enc_next_key_row(k.codec, row);
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_NextKeyRow);

// Export: decode the next record and pass it through `step`; `step` writes
// the card (or not) as the converter's loop does.
template <typename Step>
void export_cards(benchmark::State &state, Step step) {
    const files &f = fixture();
    kal_context ctx = bench_context();
    exp_state exp(ctx);
    if (exp_open(exp, f.enc.c_str(), f.out.c_str()) != 0) std::abort();
    char buf[kCardBuf];
    for (auto _ : state) {
        if (exp_read_record(exp, buf) != 0) {
            state.PauseTiming();
            exp_close(exp, false);
            if (exp_open(exp, f.enc.c_str(), f.out.c_str()) != 0) std::abort();
            exp_read_record(exp, buf);
            state.ResumeTiming();
        }
        step(exp, buf);
    }
    exp_close(exp, false);
    state.SetItemsProcessed(state.iterations());
}

void BM_ExportCard_lor(benchmark::State &state) {
    export_cards(state, [](exp_state &exp, char *card) { exp_put_line(exp, card); });
}
BENCHMARK(BM_ExportCard_lor);

void BM_ExportCard_dav(benchmark::State &state) {
    export_cards(state, [](exp_state &exp, char *card) {
        if (begins_ci(card, "U01")) exp_dav_u01(card);
        if (!begins_ci(card, "X4")) exp_put_line(exp, card);
    });
}
BENCHMARK(BM_ExportCard_dav);

void BM_ExportCard_zun_vek(benchmark::State &state) {
    bool in_area = true;
    export_cards(state, [&](exp_state &exp, char *card) {
        if (zun_vek_select(card, zun_vek::vek, in_area)) exp_put_line(exp, card);
    });
}
BENCHMARK(BM_ExportCard_zun_vek);

// Import: read the next line of the card file and write it as a record,
// after the converter's own rewrite, as the converters' main loops do.
template <typename Step>
void import_cards(benchmark::State &state, Step step) {
    const files &f = fixture();
    kal_context ctx = bench_context();
    imp_state imp(ctx);
    if (imp_open(imp, f.deck.c_str(), f.out.c_str()) != 0) std::abort();
    imp_line line;
    for (auto _ : state) {
        if (imp_read_card(imp, line, kLineWidth) != 0) {
            state.PauseTiming();
            imp_rewind(imp);
            imp_read_card(imp, line, kLineWidth);
            state.ResumeTiming();
        }
        step(imp, line);
    }
    imp_close(imp, false);
    state.SetItemsProcessed(state.iterations());
}

void BM_ImportCard_lor(benchmark::State &state) {
    import_cards(state, [](imp_state &imp, imp_line &line) { imp_put_card(imp, line); });
}
BENCHMARK(BM_ImportCard_lor);

void BM_ImportCard_dav(benchmark::State &state) {
    import_cards(state, [](imp_state &imp, imp_line &line) {
        if (begins_ci(line.text, "U01")) {
            imp_pad_line(line, kLineWidth);
            imp_dav_u01(line.text);
            imp_put_line(imp, line.text);
        } else {
            imp_put_card(imp, line);
        }
    });
}
BENCHMARK(BM_ImportCard_dav);

void BM_ImportCard_zun(benchmark::State &state) {
    // The zun body writes every card as read; its per-card cost is the kind test.
    import_cards(state, [](imp_state &imp, imp_line &line) {
        benchmark::DoNotOptimize(card_kind(line.text));
        imp_put_card(imp, line);
    });
}
BENCHMARK(BM_ImportCard_zun);

}  // namespace

BENCHMARK_MAIN();
