#!/usr/bin/env bash
# Instructions a record of a whole export, in the steady state, and of the
# small files the host converts every day.
#
#   bench/instructions.sh [BUILD_DIR] [LAYOUT]
#
# Counts (callgrind) the instructions of `kal call kal_exp -w -LAYOUT -ed` of
# two decks of bench/gen_deck.py, 20,000 and 40,000 cards, imported with
# "-lor", and prints the difference divided by the 20,000 extra records.
# Both files are long enough to need every key row of their schedule (600
# rows with the default key text), each computed once when it is first
# needed, so the difference holds the decoding and writing of a record and
# nothing of the start, the key rows or the end.  (Against a file of a few
# records, as once measured, the 600 rows of the longer file would count as
# per-record work.)
#
# Then the small files: a deck of 300 cards (bench/gen_deck.py, the same
# layout) imported, and the file made exported, each counted inside the
# exported function alone (callgrind --toggle-collect), over the file's
# records; the import's figure leaves out its draws from rand(), which the
# format asks for (the inclusive cost of the library's random source), and
# prints them beside it.  Here every key row is computed once, for one
# record, so the figure holds the key rows' cost as well as the start.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
layout=${2:-lor}
if [[ ! -x $build/tools/kal/kal ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" >/dev/null
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
kal=$build/tools/kal/kal
export KAL_KEY_FILE=$root/data/kal.key
unset KAL_INSTALL_DIR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # instructions of one export of $1
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$kal" call kal_exp -w "-$layout" -ed "$1" "$work/out.txt" \
        2>&1 >/dev/null | awk '/Collected/ {print $NF}'
    rm -f "$work/out.txt"
}
for n in 20000 40000; do
    python3 "$root/bench/gen_deck.py" lor "$n" "$work/d$n.lor"
    "$kal" call kal_imp -w -lor -de "$work/d$n.lor" "$work/d$n.enc"
done
a=$(count "$work/d20000.enc")
b=$(count "$work/d40000.enc")
records=$(( ($(stat -c %s "$work/d40000.enc") - $(stat -c %s "$work/d20000.enc")) / 320 ))
awk -v a="$a" -v b="$b" -v r="$records" -v l="$layout" \
    'BEGIN { printf "export -w -%s -ed: %.1f instructions a record (%d - %d over %d records)\n", l, (b - a) / r, b, a, r }'

# Inside one exported function: its instructions, and the inclusive ones of
# the library's random source within it.
inside() {  # FUNCTION ARGS...
    local fn=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/small.out" --toggle-collect="$fn" "$kal" call "$fn" "$@" \
        >/dev/null 2>&1
    callgrind_annotate --inclusive=yes "$work/small.out" 2>/dev/null | awk -v fn="$fn" '
        { gsub(",", "", $1) }
        $0 ~ "PROGRAM TOTALS" { total = $1 }
        $0 ~ "draw_rand" { draws = $1 }
        END { printf "%d %d\n", total, draws }'
}
python3 "$root/bench/gen_deck.py" "$layout" 300 "$work/small.deck"
read -r imp imp_draws < <(inside kal_imp -w "-$layout" -de "$work/small.deck" "$work/small.enc")
small=$(( ($(stat -c %s "$work/small.enc") - 40320) / 320 ))
read -r exp _ < <(inside kal_exp -w "-$layout" -ed "$work/small.enc" "$work/small.txt")
awk -v e="$exp" -v i="$imp" -v d="$imp_draws" -v r="$small" -v l="$layout" 'BEGIN {
    printf "small export -w -%s -ed, %d records: %.1f instructions a record inside kal_exp (%d)\n", l, r, e / r, e
    printf "small import -w -%s -de, %d records: %.1f instructions a record inside kal_imp besides its draws (%d - %d of rand())\n", l, r, (i - d) / r, i, d
}'
