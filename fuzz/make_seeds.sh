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
