#!/usr/bin/env bash
# What putting every target on disk costs: batches of 1,000 small decks (20
# cards) imported, and the files made exported, with the library's syncs
# (the default) and with KAL_NO_SYNC=1, at --jobs 1 and at one job per
# processor, alternately, PAIRS times (default 3), each into a fresh output
# folder; prints the median of each and the cost of the syncs a file.
#
#   bench/sync_cost.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
pairs=${2:-3}
if [[ ! -x $build/tools/kal/kal ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" >/dev/null
build=$(cd "$build" && pwd)
kal=$build/tools/kal/kal
export KAL_KEY_FILE=$root/data/kal.key
unset KAL_INSTALL_DIR KAL_NO_SYNC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
mkdir -p "$work/src"
python3 "$root/bench/gen_deck.py" lor 20 "$work/d.lor"
for i in $(seq 1 1000); do cp "$work/d.lor" "$work/src/s$i.lor"; done
KAL_NO_SYNC=1 "$kal" import -q --part all --output-dir "$work/enc" "$work/src"/*.lor
seconds() {
    local s e
    s=$(date +%s.%N)
    "$@"
    e=$(date +%s.%N)
    awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '| batch of 1,000 x 20 cards | jobs | synced s | KAL_NO_SYNC=1 s | the syncs, a file |\n|---|---:|---:|---:|---:|\n'
for what in import export; do
    for jobs in 1 "$cores"; do
        synced=() unsynced=()
        for ((i = 0; i < pairs; i++)); do
            for ns in 0 1; do
                rm -rf "$work/out"
                if [[ $what == import ]]; then
                    set -- import -q --part all --jobs "$jobs" --output-dir "$work/out" "$work/src"/*.lor
                else
                    set -- export -q --part all --layout lor --jobs "$jobs" --output-dir "$work/out" "$work/enc"/*.enc
                fi
                t=$(KAL_NO_SYNC=$ns seconds "$kal" "$@")
                if ((ns == 0)); then synced+=("$t"); else unsynced+=("$t"); fi
            done
        done
        a=$(printf '%s\n' "${synced[@]}" | median)
        b=$(printf '%s\n' "${unsynced[@]}" | median)
        awk -v w="$what" -v j="$jobs" -v a="$a" -v b="$b" \
            'BEGIN { printf "| %s | %d | %.3f | %.3f | %.0f us |\n", w, j, a, b, (a - b) * 1000 }'
    done
done
