#!/usr/bin/env bash
# Rebuild the seed corpora of the fuzz targets from the sample decks, using a
# built kal tool: fuzz/make_seeds.sh BUILD_DIR.  The seeds are small and
# committed; rerun this only when the sample decks change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kal="$1/tools/kal/kal"
corpus="$root/fuzz/corpus"
export KAL_KEY_FILE="$root/data/kal.key" KAL_INSTALL_DIR="$root/examples"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$corpus"
mkdir -p "$corpus"/{scrambled,scrambled_struct,import,codec,deck}

# Scrambled files as the imports write them, a head without records, and
# one with a stray tail, each after a selector byte that picks a different
# operation (0..9 the card layouts, 10..13 re-scrambling).
seed() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$corpus/scrambled/$3"; }
"$kal" call kal_imp -w -dav -de "$root/examples/ge2.dav" "$tmp/ge2.enc"
"$kal" call kal_imp -w -lor -de "$root/examples/deck.lor" "$tmp/lor.enc"
"$kal" call kal_imp -w -zun -de "$root/examples/deck.zun" "$tmp/zun.enc"
printf 'no area part\n' > "$tmp/empty.lor"
"$kal" call kal_imp -p -lor -de "$tmp/empty.lor" "$tmp/head-only.enc"
{ cat "$tmp/head-only.enc"; head -c 640 "$tmp/lor.enc" | tail -c 319; } > "$tmp/tail.enc"
seed 6 "$tmp/ge2.enc" ge2.enc
seed 5 "$tmp/lor.enc" lor.enc
seed 13 "$tmp/zun.enc" zun.enc
seed 10 "$tmp/head-only.enc" head-only.enc
seed 8 "$tmp/tail.enc" tail.enc

# The same files for the deck target, after a selector byte (0 set, 1 insert
# and erase, 3 fresh key material, 4..13 the exports) and a parameter byte.
deck_seed() { { printf "\\x$(printf %02x "$1")\\x$(printf %02x "$2")"; cat "$3"; } > "$corpus/deck/$4"; }
deck_seed 0 5 "$tmp/ge2.enc" ge2.enc
deck_seed 1 200 "$tmp/lor.enc" lor.enc
deck_seed 4 3 "$tmp/zun.enc" zun.enc
deck_seed 1 0 "$tmp/head-only.enc" head-only.enc
deck_seed 3 9 "$tmp/tail.enc" tail.enc

# Card files with their M_X.IND: 2 bytes of its length, a flag byte (bit 0:
# the installation directory is set; the rest: the layout and scope, 0..8 as
# dav, lor, zun under -std, -w, -p), M_X.IND, the deck.
ref="$root/examples/M_X.IND"
len=$(stat -c %s "$ref")
set -- ge2.dav 1 0 deck.lor 4 5 deck.zun 6 8
while [ $# -gt 0 ]; do
  deck=$1 op=$2 crlf_op=$3
  shift 3
  { printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $((len >> 8)))\\x$(printf %02x $((op << 1 | 1)))"
    cat "$ref" "$root/examples/$deck"; } > "$corpus/import/$deck"
  { printf "\\x00\\x00\\x$(printf %02x $((crlf_op << 1)))"; sed 's/$/\r/' "$root/examples/$deck"; } \
    > "$corpus/import/$deck.crlf"
done

# Structure-aware seeds: 4 seed bytes, flags (the top six bits select the
# operation), 2 parameters, then the cards.
set -- ge2.dav 0x04 deck.lor 0x14 deck.zun 0x2c
while [ $# -gt 0 ]; do
  deck=$1 flags=$2
  shift 2
  "$kal" call kal_imp -w "-${deck##*.}" -de "$root/examples/$deck" "$tmp/d.enc"
  "$kal" call kal_exp -w -lor -ed "$tmp/d.enc" "$tmp/d.lor"
  { printf "\\x11\\x22\\x33\\x44\\x$(printf %02x $((flags)))\\x00\\x00"; cat "$tmp/d.lor"; } \
    > "$corpus/scrambled_struct/$deck"
done
{ printf '\x01\x02\x03\x04\x03\x45\x07'; cat "$tmp/d.lor"; } > "$corpus/scrambled_struct/tail-and-key"

# Codec seeds: 2 seed bytes, then cards separated by NULs.
{ printf '\x05\x00'; tr '\n' '\0' < "$root/examples/ge2.dav"; } > "$corpus/codec/ge2"
{ printf '\x07\x00'; for c in $(seq 32 127); do printf "\\x$(printf %02x "$c")"; done
  printf '\0ABC\n\n\0\t\x80tab\xff\0   \0'; } > "$corpus/codec/all-codes"
# The same through the portable kernels (top bit of the second byte).
{ printf '\x07\x80'; tail -c +3 "$corpus/codec/all-codes"; } > "$corpus/codec/all-codes-portable"

# Lint seeds, in the import target's form (2 bytes of the M_X.IND length, a
# flag byte: bit 0 the reference folder, then the layout and part, 0..8 as
# dav, lor, zun under project, all, area, and by ninths the layout the name
# names): the sample decks, the golden card files of the three import
# layouts and the small decks that show each kind of finding.
mkdir -p "$corpus/lint"
lint_seed() {  # FLAGS REFERENCE|- DECK-FILE NAME
  local len=0
  [ "$2" = - ] || len=$(stat -c %s "$2")
  { printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $((len >> 8)))\\x$(printf %02x "$1")"
    [ "$2" = - ] || cat "$2"
    cat "$3"; } > "$corpus/lint/$4"
}
layout_op() { case $1 in dav) echo 0 ;; lor) echo 3 ;; zun) echo 6 ;; esac; }
for deck in ge2.dav deck.lor deck.zun; do
  op=$(layout_op "${deck##*.}")
  lint_seed $(((op + 1) << 1 | 1)) "$ref" "$root/examples/$deck" "$deck"
  lint_seed $(((op + 2) << 1)) - "$root/examples/$deck" "$deck.area"
done
for golden in "$root"/tests/golden/expected/*.w.dav "$root"/tests/golden/expected/*.w.lor \
              "$root"/tests/golden/expected/*.w.zun "$root"/tests/golden/expected/*.std.lor; do
  op=$(layout_op "${golden##*.}")
  lint_seed $(((op + 1) << 1 | 1)) "$ref" "$golden" "golden-$(basename "$golden")"
done
lor_head='KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\nT 1   TITLE\nT 2\nT 3\nT 4\nT 5\n'
lint_case() {  # FLAGS REFERENCE|- NAME TEXT (printf escapes)
  printf "$4" > "$tmp/case"
  lint_seed "$1" "$2" "$tmp/case" "case-$3"
}
lint_case 6 - controls "${lor_head}B     A\\tB\\x1b\\rC\\nB     BASIS\\xe9\\nB\\x7f  \\nB  \\0REST\\n"
lint_case 8 - long-lines "${lor_head}B$(printf 'x%.0s' $(seq 405))\\nB$(printf 'x%.0s' $(seq 317))\\n"
lint_case 7 "$ref" reference "${lor_head}X2    REF INDEX GULF                    1.00\\nB\\nR$(printf 'r%.0s' $(seq 200))\\n"
lint_case 7 "$ref" ends-in-reference "${lor_head}"
lint_case 6 - lor-cards "${lor_head}B\\nCD1 01  MINE\\nC\\nQ     QUOTE\\nSD    DATA\\nG 1   GENERAL\\nM     MATERIAL\\nU01TITLE AREA\\nE\\n"
lint_case 10 - lor-area "${lor_head}U01TITLE AREA\\nB\\n"
lint_case 0 - dav-cards "FIRST\\nT 1   TITLE\\nT 2\\nT 3\\nT 4\\nPC 12     PIPE\\nSD 9      STEEL\\nU01TITLE AREA\\n"
lint_case 2 - dav-all "FIRST LINE\\nT 1   TITLE                                                          121\\nT 2\\nT 3\\nT 4\\nU01TITLE AREA\\n"
lint_case 14 - zun-cards "ZP1     TITLE\\nZP2\\nZP3\\nZP4\\nZP5\\nZP6\\nQ     AREA\\nB\\tX\\n"
lint_case 24 - named-dav "${lor_head}B\\n"
lint_case 6 - looks-zun "ZP1\\r\\nZP2\\r\\n"

# Diff seeds: a flag byte (bit 0: cards are lines, else bytes of an
# alphabet of 2 + (flags >> 1) % 30 cards), then BASE, A and B separated by
# bytes 0xff.
mkdir -p "$corpus/diff"
diff_seed() {  # FLAGS NAME BASE A B
  { printf "\\x$(printf %02x "$1")"; cat "$3"; printf '\xff'; cat "$4"; printf '\xff'; cat "$5"; } > "$corpus/diff/$2"
}
lor="$tmp/base.lor"
head -n 36 "$root/examples/deck.lor" > "$lor"
sed '3s/.*/B     CHANGED/' "$lor" > "$tmp/a.lor"
sed -e '8d' -e '12a\
P     INSERTED' "$lor" > "$tmp/b.lor"
sed '3s/.*/B     OTHER/' "$lor" > "$tmp/c.lor"
diff_seed 1 lor-clean "$lor" "$tmp/a.lor" "$tmp/b.lor"
diff_seed 1 lor-conflict "$lor" "$tmp/a.lor" "$tmp/c.lor"
head -n 30 "$root/examples/ge2.dav" > "$tmp/ge2.dav"
diff_seed 1 unrelated "$lor" "$tmp/ge2.dav" "$root/examples/deck.zun"
printf 'ABCABBA' > "$tmp/x"; printf 'CBABAC' > "$tmp/y"; printf 'ABCBDAB' > "$tmp/z"
diff_seed 4 letters "$tmp/x" "$tmp/y" "$tmp/z"
head -c 1200 /dev/zero | tr '\0' 'A' > "$tmp/long"
awk 'BEGIN { srand(7); for (i = 0; i < 1300; i++) printf "%c", 65 + int(rand() * 4) }' > "$tmp/r1"
awk 'BEGIN { srand(8); for (i = 0; i < 1300; i++) printf "%c", 65 + int(rand() * 4) }' > "$tmp/r2"
diff_seed 6 past-the-bound "$tmp/r1" "$tmp/r2" "$tmp/long"
