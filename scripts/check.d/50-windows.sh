#!/usr/bin/env bash
# The Windows DLL: cross-build kal.dll with mingw-w64, check its export table
# and imports, then run the host program under Wine.  The host replays
# tests/windows/cases.txt through kal.dll and compares every card file with
# the same calls replayed here through the Linux build; scrambled files made
# on one side are also exported on the other.
set -euo pipefail
# The Linux side needs what the unit step needs, for when this step runs alone.
"$KAL_ROOT/scripts/deps.sh" cmake ninja-build g++ googletest libgtest-dev libgmock-dev libcli11-dev \
  python3 g++-mingw-w64-x86-64 wine
root="$KAL_ROOT"
win_build="${KAL_WINDOWS_BUILD:-$root/build/windows}"
cases="$root/tests/windows/cases.txt"

# The Linux tool gives the reference results; build it unless the unit step
# already did.  (Both build directories can be moved by the environment.)
linux_tool="${KAL_LINUX_TOOL:-$root/build/default/tools/kal/kal}"
if [ ! -x "$linux_tool" ]; then
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target kal_tool)
fi

# The documented one-line build (docs/windows.md), warnings as errors.
cmake -S "$root" -B "$win_build" -G Ninja --fresh \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKAL_BUILD_TESTS=OFF -DKAL_BUILD_TOOLS=OFF -DKAL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$win_build"
dll="$win_build/kal.dll"
[ -f "$win_build/kal.lib" ] || { echo "no import library kal.lib" >&2; exit 1; }

# Exactly the undecorated functions of kal.h and deck.h, and only Windows'
# own DLLs imported.
objdump_out=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$objdump_out" | awk '/\]/ && NR > 1 {print $NF}' | LC_ALL=C sort | tr '\n' ' ')
want=$(cat "$root/include/kal/kal.h" "$root/include/kal/deck.h" | sed -n 's/^KAL_API [^(]*[ *]\(kal_[a-z_]*\)(.*/\1/p' \
  | LC_ALL=C sort | tr '\n' ' ')
if [ "$exports" != "$want" ]; then
  echo "kal.dll exports: $exports" >&2
  echo "expected:        $want" >&2
  exit 1
fi
imports=$(awk '/DLL Name:/ {print $3}' <<<"$objdump_out" | sort -u)
for name in $imports; do
  case "${name,,}" in
    kernel32.dll|user32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
    *) echo "kal.dll imports a non-system DLL: $name" >&2; exit 1 ;;
  esac
done
echo "kal.dll exports: $exports"
echo "kal.dll imports: $(tr '\n' ' ' <<<"$imports")"

tmp=$(mktemp -d /tmp/kal-windows.XXXXXX)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/linux" "$tmp/windows"

# Replay the cases through the Linux build.
(
  cd "$tmp/linux"
  export KAL_KEY_FILE="$root/data/kal.key" KAL_INSTALL_DIR="$root/examples"
  while read -r want func f1 f2 f3 src dst extra; do
    case "$want" in ''|'#'*) continue ;; esac
    [[ "$src" == @* ]] && src="$root/${src#@}"
    args=("$func" "$f1" "$f2" "$f3" "$src" "$dst")
    [ "$func" = kal_export ] && args+=("${extra:-}")
    rc=0
    "$linux_tool" call "${args[@]}" 2>>"$tmp/linux.log" || rc=$?
    if { [ "$want" = 0 ] && [ $rc -ne 0 ]; } || { [ "$want" = -1 ] && [ $rc -ne 1 ]; }; then
      echo "Linux build: '$want $func $f1 $f2 $f3 $src $dst' exited $rc" >&2
      cat "$tmp/linux.log" >&2
      exit 1
    fi
  done <"$cases"
)

# First start of Wine creates the prefix.
wineboot -i >/dev/null 2>&1 || true
w() { winepath -w "$1" 2>/dev/null; }
wine "$win_build/windows-host/kal_host.exe" \
  "$(w "$win_build")" "$(w "$root")" "$(w "$tmp/linux")" "$(w "$tmp/windows")"

# A C program linked through kal.lib (it finds kal.dll on WINEPATH), which
# also makes a deck with the system's entropy and writes it in its folder.
mkdir "$tmp/link"
WINEPATH="$(w "$win_build")" wine "$win_build/windows-host/kal_link_check.exe" "$(w "$tmp/link")"

# The other direction: the Linux build reads the Windows host's scrambled
# files to the same cards.
for deck in ge2 lor zun; do
  KAL_KEY_FILE="$root/data/kal.key" "$linux_tool" call kal_exp -w -lor -ed \
    "$tmp/windows/$deck-w.enc" "$tmp/from-windows-$deck.lor"
  cmp "$tmp/linux/$deck-w.lor" "$tmp/from-windows-$deck.lor"
done
echo "scrambled files read alike on Linux and Windows"
