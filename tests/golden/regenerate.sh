#!/bin/sh
# Rewrite the expected files of tests/golden/expected from the sample decks
# in examples/, with the built kal tool and golden_dump.  Check every changed
# file by hand before committing it: these files are what the golden test
# and the Windows host test hold the converters to.
#
# usage: tests/golden/regenerate.sh [BUILD_DIR]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
kal=$build/tools/kal/kal
dump=$build/tests/golden/golden_dump
out=$here/expected
for tool in "$kal" "$dump"; do
    [ -x "$tool" ] || { echo "regenerate.sh: $tool is not built" >&2; exit 1; }
done

# The reference cards come from the sample M_X.IND.
KAL_INSTALL_DIR=$root/examples
KAL_KEY_FILE=$root/data/kal.key
export KAL_INSTALL_DIR KAL_KEY_FILE

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/*

# deck, import layout, import scope
for run in "ge2.dav dav std" "ge2.dav dav w" "deck.lor lor w" "deck.zun zun w"; do
    set -- $run
    name=$1.$3
    "$kal" call kal_imp "-$3" "-$2" -de "$root/examples/$1" "$tmp/$name.enc"
    "$dump" "$tmp/$name.enc" >"$out/$name.cards"
    for scope in std w; do
        for layout in lor dav tavrel zun vek; do
            "$kal" call kal_exp "-$scope" "-$layout" -ed "$tmp/$name.enc" "$out/$name.$scope.$layout"
        done
    done
    for layout in zun vek; do
        "$kal" call kal_exp -std "-$layout" -ee "$tmp/$name.enc" "$tmp/$name.ee.$layout.enc"
        "$dump" "$tmp/$name.ee.$layout.enc" >"$out/$name.ee.$layout.cards"
    done
done
echo "regenerate.sh: $(ls "$out" | wc -l) files in $out"
