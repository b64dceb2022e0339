// Batches of small conversions in one process, as a host converts many
// small files one after another: the cost of a call's fixed work (the key
// file, opening the files, the key block and the first key rows), which the
// per-card benchmarks of micro.cpp do not see.  Only the exported functions
// are used, so the same program measures any build of the library.  The
// targets are /dev/null, written in place, so that no fsync or rename of a
// replaced file is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kal/kal.h"

namespace {

struct files {
    std::string deck, enc;
};

// A deck of `cards` cards in the lor layout and its scrambled file.
files make_files(int cards) {
    char tmpl[] = "/tmp/kal_batch_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    files f{dir + "/deck" + std::to_string(cards) + ".lor", dir + "/deck" + std::to_string(cards) + ".enc"};
    std::string text = "KELTA PROJ DX+ARCH\nT 1   BATCH\nT 2\nT 3\nT 4\nT 5\nG 1   GENERAL\n";
    for (int i = 0; i < cards; ++i) text += "E V-" + std::to_string(i) + "   CONTACTOR           CS        12.5\n";
    FILE *fp = std::fopen(f.deck.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    setenv("KAL_KEY_FILE", KAL_BENCH_KEY_FILE, 0);
    kal_set_message_handler([](const char *) {});
    if (kal_imp("-w", "-lor", "-de", f.deck.c_str(), f.enc.c_str()) != 0) std::abort();
    return f;
}

const files &small_files(int cards) {
    static const files twenty = make_files(20), two_hundred = make_files(200);
    return cards == 20 ? twenty : two_hundred;
}

void BM_BatchImport(benchmark::State &state) {
    const files &f = small_files(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (kal_imp("-w", "-lor", "-de", f.deck.c_str(), "/dev/null") != 0) std::abort();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BatchImport)->Arg(20)->Arg(200);

void BM_BatchExport(benchmark::State &state) {
    const files &f = small_files(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (kal_exp("-w", "-lor", "-ed", f.enc.c_str(), "/dev/null") != 0) std::abort();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BatchExport)->Arg(20)->Arg(200);

void BM_BatchRescramble(benchmark::State &state) {
    const files &f = small_files(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (kal_exp("-std", "-zun", "-ee", f.enc.c_str(), "/dev/null") != 0) std::abort();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BatchRescramble)->Arg(20)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
