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
#include "kal/kal.h"
#include "scrambled/enc.h"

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

// A key text, a key block and a permutation as an opened file has them.
void install_keys() {
    std::string path;
    setenv("KAL_KEY_FILE", KAL_BENCH_KEY_FILE, 0);
    if (enc_load_key_text(path) != 0 || enc_ensure_key_block() != 0) std::abort();
    char *block = enc_key_block();
    for (std::size_t i = 0; i < kKeyBlock; ++i) block[i] = static_cast<char>(32 + (i * 7919) % 96);
    const int perm[10] = {3, 0, 9, 1, 8, 2, 7, 4, 6, 5};
    for (std::size_t i = 0; i < 10; ++i) {
        enc_group_perm()[i] = perm[i];
        block[kPermSlot(i)] = static_cast<char>(perm[i] + 32);
    }
    enc_key_material_changed();
}

void BM_EncodeLine(benchmark::State &state) {
    install_keys();
    const char card[] = "E V-101   CONTACTOR           CS        12.5\n";
    char record[330];
    for (auto _ : state) {
        enc_encode_line(card, record, sizeof record);
        benchmark::DoNotOptimize(record);
    }
    enc_close();
}
BENCHMARK(BM_EncodeLine);

void BM_DecodeRecord(benchmark::State &state) {
    install_keys();
    char record[330], raw[330], text[330];
    enc_encode_line("E V-101   CONTACTOR           CS        12.5\n", record, sizeof record);
    for (auto _ : state) {
        std::memcpy(raw, record, kRecord + 1);
        benchmark::DoNotOptimize(enc_decode_record(raw, text));
    }
    enc_close();
}
BENCHMARK(BM_DecodeRecord);

void BM_NextKeyRow(benchmark::State &state) {
    install_keys();
    char row[kRecord + 1];
    for (auto _ : state) {
        enc_next_key_row(row);
        benchmark::DoNotOptimize(row);
    }
    enc_close();
}
BENCHMARK(BM_NextKeyRow);

// Export: decode the next record and pass it through `step`; `step` writes
// the card (or not) as the converter's loop does.
template <typename Step>
void export_cards(benchmark::State &state, Step step) {
    const files &f = fixture();
    if (exp_open(f.enc.c_str(), f.out.c_str()) != 0) std::abort();
    char buf[kCardBuf];
    for (auto _ : state) {
        if (exp_read_record(buf, 319) != 0) {
            state.PauseTiming();
            exp_close(false);
            if (exp_open(f.enc.c_str(), f.out.c_str()) != 0) std::abort();
            exp_read_record(buf, 319);
            state.ResumeTiming();
        }
        step(buf);
    }
    exp_close(false);
    state.SetItemsProcessed(state.iterations());
}

void BM_ExportCard_lor(benchmark::State &state) {
    export_cards(state, [](char *card) { exp_put_line(card); });
}
BENCHMARK(BM_ExportCard_lor);

void BM_ExportCard_dav(benchmark::State &state) {
    export_cards(state, [](char *card) {
        if (begins_ci(card, "U01")) exp_dav_u01(card);
        if (!begins_ci(card, "X4")) exp_put_line(card);
    });
}
BENCHMARK(BM_ExportCard_dav);

void BM_ExportCard_zun_vek(benchmark::State &state) {
    bool in_area = true;
    export_cards(state, [&](char *card) {
        if (zun_vek_select(card, 2, in_area)) exp_put_line(card);
    });
}
BENCHMARK(BM_ExportCard_zun_vek);

// Import: read the next line of the card file and write it as a record,
// after the converter's own rewrite.
template <typename Step>
void import_cards(benchmark::State &state, Step step) {
    const files &f = fixture();
    if (imp_open(f.deck.c_str(), f.out.c_str()) != 0) std::abort();
    char line[kLineBuf];
    for (auto _ : state) {
        if (imp_read_line(line, kLineWidth) != 0) {
            state.PauseTiming();
            imp_rewind();
            imp_read_line(line, kLineWidth);
            state.ResumeTiming();
        }
        step(line);
    }
    imp_close(false);
    state.SetItemsProcessed(state.iterations());
}

void BM_ImportCard_lor(benchmark::State &state) {
    import_cards(state, [](char *line) { imp_put_line(line); });
}
BENCHMARK(BM_ImportCard_lor);

void BM_ImportCard_dav(benchmark::State &state) {
    import_cards(state, [](char *line) {
        if (begins_ci(line, "U01")) imp_dav_u01(line);
        imp_put_line(line);
    });
}
BENCHMARK(BM_ImportCard_dav);

void BM_ImportCard_zun(benchmark::State &state) {
    // The zun body writes every card as read; its per-card cost is the kind test.
    import_cards(state, [](char *line) {
        benchmark::DoNotOptimize(card_kind(line));
        imp_put_line(line);
    });
}
BENCHMARK(BM_ImportCard_zun);

}  // namespace

BENCHMARK_MAIN();
