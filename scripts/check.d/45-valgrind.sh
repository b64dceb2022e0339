#!/usr/bin/env bash
# The command-line tool under valgrind memcheck over a sample round trip
# (import, export, re-scrambling in place, a failing call), and the deck
# API's example program over the result: no memory error and no byte
# definitely lost.  Uses the g++ build of the default preset.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" valgrind cmake ninja-build g++ googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev
cd "$KAL_ROOT"
kal=build/default/tools/kal/kal
if [ ! -x "$kal" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target kal_tool
fi
export KAL_KEY_FILE="$KAL_ROOT/data/kal.key" KAL_INSTALL_DIR="$KAL_ROOT/examples"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
# vg EXPECTED_STATUS ARGS...: run the tool under memcheck.
vg() {
  local want=$1; shift
  local log="$tmp/vg.$#.$RANDOM.log" rc=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite --log-file="$log" "$kal" "$@" >/dev/null 2>&1 || rc=$?
  if [ "$rc" -ne "$want" ] || [ -s "$log" ]; then
    echo "valgrind: FAILED (status $rc, wanted $want): ${kal##*/} $*"
    cat "$log"
    failed=1
  else
    echo "valgrind: clean: ${kal##*/} $*"
  fi
}
vg 0 call kal_imp -w -dav -de examples/ge2.dav "$tmp/a.enc"
vg 0 call kal_exp -w -zun -ed "$tmp/a.enc" "$tmp/a.zun"
vg 0 call kal_exp -w -lor -ed "$tmp/a.enc" "$tmp/a.lor"
vg 0 call kal_export -w -dav -ed "$tmp/a.enc" "$tmp/a.tav" -tavrel
vg 0 call kal_imp -w -lor -de "$tmp/a.lor" "$tmp/b.enc"
vg 0 call kal_exp -std -vek -ee "$tmp/b.enc" "$tmp/b.enc"
vg 1 call kal_exp -w -lor -ed "$tmp/missing.enc" "$tmp/c.lor"

# The deck API through its example program: a deck read, one card changed,
# written back in place; then a card it refuses.
deck_edit=build/default/tests/deck/deck_edit
[ -x "$deck_edit" ] || cmake --build --preset default --target deck_edit
kal="$deck_edit"
vg 0 "$tmp/a.enc" 3 "T 3   CHANGED UNDER VALGRIND"
vg 1 "$tmp/a.enc" 400 "no such card"
exit $failed
