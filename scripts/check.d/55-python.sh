#!/usr/bin/env bash
# The kal Python package: its tests (pytest) against the library freshly
# built in build/default, named by KAL_LIBRARY, then an offline pip install
# of a copy of python/ into a temporary folder, imported from there.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" python3 python3-pytest python3-setuptools python3-pip python3-hypothesis
cd "$KAL_ROOT"
library="$KAL_ROOT/build/default/libkal.so.1"
[ -e "$library" ] || { cmake --preset default >/dev/null && cmake --build --preset default; }
export KAL_LIBRARY="$library"
# Debian's interpreter, which has the packages just installed.
/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r python "$work/source"
PIP_ROOT_USER_ACTION=ignore /usr/bin/python3 -m pip install -q --no-build-isolation --no-deps --no-index --target "$work/site" "$work/source"
version=$(sed -n 's/^#define KAL_VERSION_STRING "\(.*\)"$/\1/p' include/kal/kal.h)
(cd "$work" && PYTHONPATH="$work/site" /usr/bin/python3 -c '
import sys, kal
assert kal.__version__ == sys.argv[1], kal.__version__
assert kal.__file__.startswith(sys.argv[2]), kal.__file__
assert len(kal.Deck.from_cards(["T 1   PIP"])) == 1
' "$version" "$work/site")
ls "$work/site/kal/py.typed" >/dev/null
echo "python checks passed"
