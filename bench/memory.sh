#!/usr/bin/env bash
# Peak memory and time of every command that reads a whole deck, at N cards
# (default 10^6), one run each, measured with GNU time (/usr/bin/time -v:
# "Maximum resident set size" and the elapsed time); prints one Markdown
# table.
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

measure() {  # WHAT COMMAND...: one row
    local what=$1 out status
    shift
    status=0
    /usr/bin/time -v -o time.txt "$@" >/dev/null 2>err.txt || status=$?
    awk -v what="$what" -v status="$status" -F': ' '
        /Maximum resident set size/ { kib = $2 }
        /Elapsed \(wall clock\) time/ { n = split($2, t, ":"); s = t[n] + (n > 1 ? 60 * t[n - 1] : 0) }
        END { printf "| %s | %.1f | %.2f | %d |\n", what, kib / 1024, s, status }' time.txt
}
echo "| command ($n cards) | peak MiB | s | exit |"
echo "|---|---:|---:|---:|"
measure "import --part all a.lor" "$kal" import -q --force --part all a.lor out.enc
measure "export --part all --layout lor a.enc" "$kal" export -q --force --part all --layout lor a.enc out.lor
measure "lint --part all a.lor" "$kal" lint --part all a.lor
measure "dump a.enc" "$kal" dump a.enc
measure "textconv a.enc" "$kal" textconv a.enc
measure "info a.enc" "$kal" info a.enc
measure "verify a.enc" "$kal" verify a.enc
measure "diff a.enc b.enc" "$kal" diff a.enc b.enc
measure "diff -u of the cards (GNU diff)" diff -u a.cards b.cards
cp b.enc m.enc
measure "merge-file m.enc a.enc c.enc" "$kal" merge-file m.enc a.enc c.enc
measure "unpack a.enc" "$kal" unpack a.enc
measure "pack --like a.enc b.cards" "$kal" pack -q --force --like a.enc b.cards out.enc
cp a.enc e.enc
measure "edit e.enc (one card changed)" env EDITOR="$work/editor" "$kal" edit -q e.enc
measure "rekey a.enc" "$kal" rekey -q --force --from-key "$KAL_KEY_FILE" --to-key "$KAL_KEY_FILE" a.enc out.enc
