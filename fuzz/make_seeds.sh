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
mkdir -p "$corpus"/{scrambled,scrambled_struct,import,codec}

# Scrambled files as the imports write them, a head without records, and
# one with a stray tail.
"$kal" call kal_imp -w -dav -de "$root/examples/ge2.dav" "$corpus/scrambled/ge2.enc"
"$kal" call kal_imp -w -lor -de "$root/examples/deck.lor" "$corpus/scrambled/lor.enc"
"$kal" call kal_imp -w -zun -de "$root/examples/deck.zun" "$corpus/scrambled/zun.enc"
printf 'no area part\n' > "$tmp/empty.lor"
"$kal" call kal_imp -p -lor -de "$tmp/empty.lor" "$corpus/scrambled/head-only.enc"
{ cat "$corpus/scrambled/head-only.enc"; head -c 640 "$corpus/scrambled/lor.enc" | tail -c 319; } \
  > "$corpus/scrambled/tail.enc"

# Card files with their M_X.IND: 2 bytes of its length, a flag byte (1: the
# installation directory is set), M_X.IND, the deck.
ref="$root/examples/M_X.IND"
len=$(stat -c %s "$ref")
for deck in ge2.dav deck.lor deck.zun; do
  { printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $((len >> 8)))\\x01"; cat "$ref" "$root/examples/$deck"; } \
    > "$corpus/import/$deck"
  { printf '\x00\x00\x00'; sed 's/$/\r/' "$root/examples/$deck"; } > "$corpus/import/$deck.crlf"
done

# Structure-aware seeds: 4 seed bytes, flags, 2 parameters, then the cards.
for deck in ge2.dav deck.lor deck.zun; do
  "$kal" call kal_imp -w "-${deck##*.}" -de "$root/examples/$deck" "$tmp/d.enc"
  "$kal" call kal_exp -w -lor -ed "$tmp/d.enc" "$tmp/d.lor"
  { printf '\x11\x22\x33\x44\x00\x00\x00'; cat "$tmp/d.lor"; } > "$corpus/scrambled_struct/$deck"
done
{ printf '\x01\x02\x03\x04\x03\x45\x07'; cat "$tmp/d.lor"; } > "$corpus/scrambled_struct/tail-and-key"

# Codec seeds: 2 seed bytes, then cards separated by NULs.
{ printf '\x05\x00'; tr '\n' '\0' < "$root/examples/ge2.dav"; } > "$corpus/codec/ge2"
{ printf '\x07\x00'; for c in $(seq 32 127); do printf "\\x$(printf %02x "$c")"; done
  printf '\0ABC\n\n\0\t\x80tab\xff\0   \0'; } > "$corpus/codec/all-codes"
# The same through the portable kernels (top bit of the second byte).
{ printf '\x07\x80'; tail -c +3 "$corpus/codec/all-codes"; } > "$corpus/codec/all-codes-portable"
