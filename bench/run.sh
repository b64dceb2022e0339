#!/usr/bin/env bash
# Whole conversions against cat of the same bytes, in one run on one machine.
#
#   bench/run.sh [--quick] [BUILD_DIR]
#
# For each N (10^4, 10^5, 10^6; --quick: 10^4 and 10^5 with fewer pairs) it
# generates the decks with bench/gen_deck.py, then times each conversion A
# against its cat B alternately (A B A B ...), after one warm-up pair, and
# prints the median of the per-pair ratios A/B, the median time per card and
# the peak resident memory of the conversion (GNU time).  Every run writes a
# fresh target (removed first); replacing an existing target, which adds the
# fsync of a safe replacement, is measured once on its own at the largest N.
#
# cat B copies the bytes the conversion writes: for an export the scrambled
# source (the yardstick for "-ed"), for an import a file of the size
# of the import's output, for "-ee" the source.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
if [[ ${1:-} == --quick ]]; then quick=1; shift; fi
build=${1:-$root/build-bench}

"$root/scripts/deps.sh" time python3 >/dev/null
if [[ ! -x $build/tools/kal/kal ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" >/dev/null
kal=$build/tools/kal/kal
export KAL_INSTALL_DIR=$root/examples
export KAL_KEY_FILE=$root/data/kal.key

if ((quick)); then sizes=(10000 100000); pairs=5; else sizes=(10000 100000 1000000); pairs=7; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall seconds of one command (stdout to /dev/null).
seconds() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    calc "$t1 - $t0"
}
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}'; }

# run_case NAME N TARGET CAT_SOURCE -- CONVERSION...
run_case() {
    local name=$1 n=$2 target=$3 cat_src=$4
    shift 5
    local ratios=() times=() i a b
    sync  # no writeback of earlier cases' files during this one
    for ((i = 0; i <= pairs; i++)); do
        rm -f "$target" "$work/cat.out"
        a=$(seconds "$@")
        rm -f "$work/cat.out"
        b=$(seconds sh -c 'cat "$1" > "$2"' sh "$cat_src" "$work/cat.out")
        if ((i > 0)); then  # the first pair warms the caches
            ratios+=("$(calc "$a / $b")")
            times+=("$a")
        fi
    done
    rm -f "$target"
    local ratio t rss
    ratio=$(printf '%s\n' "${ratios[@]}" | median)
    t=$(printf '%s\n' "${times[@]}" | median)
    rss=$(peak_kib "$@")
    rm -f "$target"
    printf '| %-22s | %8d | %6.2f | %8.3f | %7.1f | %8.1f |\n' "$name" "$n" "$ratio" "$t" \
        "$(calc "$t * 1000000000 / $n")" "$(calc "$rss / 1024")"
}

# A file of exactly the size of `file`, for the cat of an import's output.
same_size() { head -c "$(stat -c %s "$1")" /dev/zero | tr '\0' 'x' > "$2"; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cpus, $(uname -sr)"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC'), $pairs pairs after a warm-up, medians"
echo
echo "| conversion             |        N | x cat  | median s | ns/card | peak MiB |"
echo "|---|---:|---:|---:|---:|---:|"
for n in "${sizes[@]}"; do
    for layout in dav lor zun; do
        python3 "$root/bench/gen_deck.py" "$layout" "$n" "$work/deck.$layout"
        "$kal" call kal_imp -w "-$layout" -de "$work/deck.$layout" "$work/deck.$layout.enc"
        same_size "$work/deck.$layout.enc" "$work/size.$layout"
        run_case "import -w -$layout -de" "$n" "$work/out.enc" "$work/size.$layout" -- \
            "$kal" call kal_imp -w "-$layout" -de "$work/deck.$layout" "$work/out.enc"
    done
    src=$work/deck.dav.enc
    for layout in lor zun vek dav tavrel; do
        run_case "export -w -$layout -ed" "$n" "$work/out.txt" "$src" -- \
            "$kal" call kal_exp -w "-$layout" -ed "$src" "$work/out.txt"
    done
    # The card-line round trip beside the lor export of the same file: each
    # streams, so its time and memory should stay within twice the export's.
    run_case "unpack" "$n" "$work/out.cards" "$src" -- "$kal" unpack "$src" "$work/out.cards"
    "$kal" unpack "$src" "$work/deck.cards"
    run_case "pack --like" "$n" "$work/out.enc" "$src" -- \
        "$kal" pack "$work/deck.cards" "$work/out.enc" --like "$src"
    run_case "pack" "$n" "$work/out.enc" "$src" -- "$kal" pack "$work/deck.cards" "$work/out.enc"
    rm -f "$work/deck.cards"
    python3 "$root/bench/gen_deck.py" lor "$n" "$work/project.lor" --project "$n"
    "$kal" call kal_imp -w -lor -de "$work/project.lor" "$work/project.enc"
    run_case "-std -zun -ee" "$n" "$work/out.ee" "$work/project.enc" -- \
        "$kal" call kal_exp -std -zun -ee "$work/project.enc" "$work/out.ee"
    rm -f "$work"/deck.* "$work"/size.* "$work"/project.*
done

# Replacing an existing target: the same export, once into a fresh target and
# once over an existing one (temporary file, fsync, rename).
n=${sizes[-1]}
python3 "$root/bench/gen_deck.py" dav "$n" "$work/deck.dav"
"$kal" call kal_imp -w -dav -de "$work/deck.dav" "$work/deck.enc"
rm -f "$work/out.lor"
fresh=$(seconds "$kal" call kal_exp -w -lor -ed "$work/deck.enc" "$work/out.lor")
replace=$(seconds "$kal" call kal_exp -w -lor -ed "$work/deck.enc" "$work/out.lor")
rm -f "$work/out.enc"
fresh_imp=$(seconds "$kal" call kal_imp -w -dav -de "$work/deck.dav" "$work/out.enc")
replace_imp=$(seconds "$kal" call kal_imp -w -dav -de "$work/deck.dav" "$work/out.enc")
echo
printf 'replacing an existing target, N=%d: export -lor %.3f s (fresh %.3f s), import -dav %.3f s (fresh %.3f s)\n' \
    "$n" "$replace" "$fresh" "$replace_imp" "$fresh_imp"

# kal diff of two decks of N cards that differ in three scattered cards (one
# changed, one deleted, one inserted), against the lor export of one of them:
# the diff decodes both sides and compares them.
python3 "$root/bench/gen_deck.py" lor "$n" "$work/diff-a.lor"
awk -v n="$n" 'NR == 10 { $0 = "CHANGED CARD" } NR == int(n / 2) { next } NR == n - 1000 { print "INSERTED CARD" } { print }' \
    "$work/diff-a.lor" > "$work/diff-b.lor"
"$kal" call kal_imp -w -lor -de "$work/diff-a.lor" "$work/diff-a.enc"
"$kal" call kal_imp -w -lor -de "$work/diff-b.lor" "$work/diff-b.enc"
diff_times=() export_times=()
for ((i = 0; i <= pairs; i++)); do
    rm -f "$work/out.lor"
    e=$(seconds "$kal" export --layout lor --part all "$work/diff-a.enc" "$work/out.lor")
    d=$(seconds sh -c '"$1" diff "$2" "$3"; test $? -eq 1' sh "$kal" "$work/diff-a.enc" "$work/diff-b.enc")
    if ((i > 0)); then diff_times+=("$d"); export_times+=("$e"); fi
done
d=$(printf '%s\n' "${diff_times[@]}" | median)
e=$(printf '%s\n' "${export_times[@]}" | median)
rss=$(peak_kib sh -c '"$1" diff "$2" "$3" || true' sh "$kal" "$work/diff-a.enc" "$work/diff-b.enc")
printf 'diff of two decks, N=%d, 3 cards apart: %.3f s (%.2f x the lor export, %.3f s), peak %.1f MiB\n' \
    "$n" "$d" "$(calc "$d / $e")" "$e" "$(calc "$rss / 1024")"
# Batches: 1,000 small decks (20 cards) through the tool, one file after
# another (--jobs 1) against one per processor (--jobs N), alternately, each
# run into a fresh output directory; then the export of the 1,000 files.
cores=$(nproc)
mkdir -p "$work/small/src"
python3 "$root/bench/gen_deck.py" lor 20 "$work/small/d.lor"
for i in $(seq 1 1000); do cp "$work/small/d.lor" "$work/small/src/s$i.lor"; done
"$kal" import -q --part all --output-dir "$work/small/enc" "$work/small/src"/*.lor
# batch_case WHAT SOURCE_DIR EXT -- COMMAND_AND_OPTIONS...
batch_case() {
    local what=$1 dir=$2 ext=$3 ratios=() ones=() i a b t
    shift 4
    for ((i = 0; i <= pairs; i++)); do
        rm -rf "$work/b1" "$work/bn"
        a=$(seconds "$kal" "$@" -q --jobs 1 --output-dir "$work/b1" "$dir"/*"$ext")
        b=$(seconds "$kal" "$@" -q --jobs "$cores" --output-dir "$work/bn" "$dir"/*"$ext")
        if ((i > 0)); then ratios+=("$(calc "$a / $b")"); ones+=("$a"); fi
    done
    rm -rf "$work/b1" "$work/bn"
    t=$(printf '%s\n' "${ones[@]}" | median)
    printf 'batch %s, 1000 files of 20 cards: --jobs 1 %.3f s (%.0f us a file), --jobs %d %.2f x as fast\n' \
        "$what" "$t" "$(calc "$t * 1000")" "$cores" "$(printf '%s\n' "${ratios[@]}" | median)"
}
echo
batch_case import "$work/small/src" .lor -- import --part all
batch_case "export -lor" "$work/small/enc" .enc -- export --part all --layout lor
