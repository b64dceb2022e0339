# Peak memory and time of every command that reads a whole deck, at N cards
# (default 10^6), one run each, measured with GNU time (/usr/bin/time -v:
# "Maximum resident set size") and date around it; and first the small
# files the host converts every day, a deck of 300 cards imported and the
# file made exported through `kal call`, with their instructions a record
# inside the exported function (bench/instructions.sh, callgrind) beside
# the steady state of a long export; prints one Markdown table.
#
#   bench/memory.sh [BUILD_DIR] [N]
#
# The deck comes from bench/gen_deck.py lor N; b.enc differs from a.enc in
# three scattered cards (one changed, one deleted, one inserted) and c.enc in
# one other card, for diff and merge-file; edit runs an "editor" that changes
# one card.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
n=${2:-1000000}
if [[ ! -x $build/tools/kal/kal ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" >/dev/null
build=$(cd "$build" && pwd)
"$root/scripts/deps.sh" time >/dev/null
kal=$build/tools/kal/kal
export KAL_KEY_FILE=$root/data/kal.key KAL_NO_SYNC=1
unset KAL_INSTALL_DIR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$root/bench/gen_deck.py" lor "$n" a.lor
"$kal" import -q --part all a.lor a.enc
"$kal" unpack a.enc a.cards
awk -v n="$n" 'NR == int(n / 2) { print $0 "X"; next } NR == int(n * 3 / 10) { next }
               NR == int(n * 7 / 10) { print "INSERTED CARD" } { print }' a.cards > b.cards
awk -v n="$n" 'NR == int(n / 5) { print $0 "Y"; next } { print }' a.cards > c.cards
"$kal" pack -q --like a.enc b.cards b.enc
"$kal" pack -q --like a.enc c.cards c.enc
printf '#!/bin/sh\nsed -i "%ds/$/Z/" "$1"\n' $((n / 3)) > editor
chmod +x editor

measure() {  # WHAT CARDS INSTRUCTIONS COMMAND...: one row
    local what=$1 cards=$2 instructions=$3 status start end
    shift 3
    status=0
    # Every row writes a fresh target: replacing the last row's would add
    # the freeing of its blocks.
    rm -f out.enc out.lor
    # GNU time's clock counts hundredths; the wall time comes from date,
    # around it.
    start=$(date +%s%N)
    /usr/bin/time -v -o time.txt "$@" >/dev/null 2>err.txt || status=$?
    end=$(date +%s%N)
    awk -v what="$what" -v cards="$cards" -v ins="$instructions" -v status="$status" -v ns=$((end - start)) -F': ' '
        /Maximum resident set size/ { kib = $2 }
        END { printf "| %s | %s | %.1f | %.3f | %s | %d |\n", what, cards, kib / 1024, ns / 1e9, ins, status }' time.txt
}
# The instructions a record: the steady state of a long export, then the
# 300-card import and export inside kal_imp and kal_exp (the deck of
# bench/gen_deck.py lor 300, as instructions.sh makes it).
"$root/bench/instructions.sh" "$build" lor > instructions.txt
steady=$(awk '/^export/ { print $5 }' instructions.txt)
small_exp=$(awk '/^small export/ { print $8 }' instructions.txt)
small_imp=$(awk '/^small import/ { print $8 }' instructions.txt)
small=$(awk '/^small export/ { print $6 }' instructions.txt)
python3 "$root/bench/gen_deck.py" lor 300 small.lor
"$kal" call kal_imp -w -lor -de small.lor small.enc
echo "| command | cards | peak MiB | s | instructions a record | exit |"
echo "|---|---:|---:|---:|---:|---:|"
measure "call kal_imp -w -lor -de small.lor (inside kal_imp, besides rand())" "$small" "$small_imp" \
    "$kal" call kal_imp -w -lor -de small.lor out.enc
measure "call kal_exp -w -lor -ed small.enc (inside kal_exp)" "$small" "$small_exp" \
    "$kal" call kal_exp -w -lor -ed small.enc out.lor
measure "call kal_exp -w -lor -ed a.enc" "$n" "$steady (steady state)" "$kal" call kal_exp -w -lor -ed a.enc out.lor
measure "import --part all a.lor" "$n" "" "$kal" import -q --force --part all a.lor out.enc
measure "export --part all --layout lor a.enc" "$n" "" "$kal" export -q --force --part all --layout lor a.enc out.lor
measure "lint --part all a.lor" "$n" "" "$kal" lint --part all a.lor
measure "dump a.enc" "$n" "" "$kal" dump a.enc
measure "textconv a.enc" "$n" "" "$kal" textconv a.enc
measure "info a.enc" "$n" "" "$kal" info a.enc
measure "verify a.enc" "$n" "" "$kal" verify a.enc
measure "diff a.enc b.enc" "$n" "" "$kal" diff a.enc b.enc
measure "diff -u of the cards (GNU diff)" "$n" "" diff -u a.cards b.cards
cp b.enc m.enc
measure "merge-file m.enc a.enc c.enc" "$n" "" "$kal" merge-file m.enc a.enc c.enc
measure "unpack a.enc" "$n" "" "$kal" unpack a.enc
measure "pack --like a.enc b.cards" "$n" "" "$kal" pack -q --force --like a.enc b.cards out.enc
cp a.enc e.enc
measure "edit e.enc (one card changed)" "$n" "" env EDITOR="$work/editor" "$kal" edit -q e.enc
measure "rekey a.enc" "$n" "" "$kal" rekey -q --force --from-key "$KAL_KEY_FILE" --to-key "$KAL_KEY_FILE" a.enc out.enc
