#!/usr/bin/env bash
# How far one batch of small imports on N processors can be N times as fast
# as on one, and what stops it: 1,000 decks of 20 cards imported by
# `kal import --jobs 1` and `--jobs N` (N: the processors), with KAL_NO_SYNC=1
# and with the library's syncs, beside the same work without kal
# (bench/fs_batch.cpp): the draws of their key material alone, and the
# files made as the library makes them (unnamed temporary, reservation,
# writes, link) into the one output folder, into a folder per process, and
# with the library's syncs.  Each row alternates 1 and N processes PAIRS times
# (default 5), each into a fresh folder; the medians and their ratio.  The
# load average before and after says how busy the machine was.
#
#   bench/batch_limits.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
pairs=${2:-5}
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
"${CXX:-c++}" -O2 -std=c++17 -o "$work/fs_batch" "$root/bench/fs_batch.cpp"
cores=$(nproc)
mkdir -p "$work/src"
python3 "$root/bench/gen_deck.py" lor 20 "$work/d.lor"
for i in $(seq 1 1000); do cp "$work/d.lor" "$work/src/s$i.lor"; done
sources=("$work/src"/*.lor)

seconds() {
    local s e
    s=$(date +%s.%N)
    "$@"
    e=$(date +%s.%N)
    awk -v s="$s" -v e="$e" 'BEGIN { printf "%.4f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One run of a row on P processes into the fresh folder $work/out: seconds.
run() {
    local row=$1 p=$2
    rm -rf "$work/out"
    mkdir "$work/out"
    case $row in
        kal-nosync) KAL_NO_SYNC=1 seconds "$kal" import -q --part all --jobs "$p" --output-dir "$work/out" "${sources[@]}" ;;
        kal-synced) seconds "$kal" import -q --part all --jobs "$p" --output-dir "$work/out" "${sources[@]}" ;;
        *) "$work/fs_batch" "$row" "$p" "$work/out" ;;
    esac
}

declare -A words=(
    [rand]="the draws alone: 41,000 values of rand() a file"
    [random_r]="the same values from random_r, no lock a value"
    [files]="the files alone, as the library makes them, into one folder"
    [own]="the same, into a folder of each process's own"
    [synced]="the files alone into one folder, with the library's syncs"
    [kal-nosync]="kal import, KAL_NO_SYNC=1"
    [kal-synced]="kal import, synced (the default)"
)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| 1,000 small imports | 1 process s | %d processes s | as fast by |\n|---|---:|---:|---:|\n' "$cores"
for row in rand random_r files own synced kal-nosync kal-synced; do
    one=() many=()
    run "$row" "$cores" >/dev/null  # warm-up
    for ((i = 0; i < pairs; i++)); do
        one+=("$(run "$row" 1)")
        many+=("$(run "$row" "$cores")")
    done
    a=$(printf '%s\n' "${one[@]}" | median)
    b=$(printf '%s\n' "${many[@]}" | median)
    awk -v w="${words[$row]}" -v a="$a" -v b="$b" 'BEGIN { printf "| %s | %.3f | %.3f | %.1f x |\n", w, a, b, a / b }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
