#!/usr/bin/env bash
# Windows: cross-build kal.dll, kal.exe and the test suite with mingw-w64,
# check the export table, the imports and the version resources, then under
# Wine: the host program (it replays tests/windows/cases.txt through kal.dll
# and compares every card file with the same calls replayed here through the
# Linux build; scrambled files made on one side are also exported on the
# other), the whole GoogleTest suite with the golden files, the fault
# injection and the fuzz replays, and the CLI tests against kal.exe.
set -euo pipefail
# The Linux side needs what the unit step needs, for when this step runs alone.
"$KAL_ROOT/scripts/deps.sh" cmake ninja-build g++ googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev \
  python3 g++-mingw-w64-x86-64 wine
root="$KAL_ROOT"
win_build="${KAL_WINDOWS_BUILD:-$root/build/windows}"
cases="$root/tests/windows/cases.txt"

# The Linux tool gives the reference results and the CLI test programs run
# from Linux; build them unless the unit step already did.  (Both build
# directories can be moved by the environment.)
linux_build="${KAL_LINUX_BUILD:-$root/build/default}"
linux_tool="${KAL_LINUX_TOOL:-$linux_build/tools/kal/kal}"
cli_tests="cli_test cli_safety_test cli_messages_test cli_completion_test cli_friction_test cli_pack_test
  cli_edit_test cli_diff_test cli_git_test cli_lint_test cli_lsp_test"
missing=
for t in $cli_tests; do [ -x "$linux_build/tests/tool/cli/$t" ] || missing=1; done
if [ ! -x "$linux_tool" ] || [ -n "$missing" ]; then
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target kal_tool $cli_tests)
fi

# The documented build (docs/windows.md) with the test suite, warnings as
# errors.
(cd "$root" && cmake --preset mingw -B "$win_build" --fresh >/dev/null)
cmake --build "$win_build"
dll="$win_build/kal.dll"
exe="$win_build/kal.exe"
[ -f "$win_build/kal.lib" ] || { echo "no import library kal.lib" >&2; exit 1; }

# Exactly the undecorated functions of kal.h, deck.h and plan.h, and only Windows'
# own DLLs imported.
objdump_out=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$objdump_out" | awk '/\]/ && NR > 1 {print $NF}' | LC_ALL=C sort | tr '\n' ' ')
want=$(cat "$root/include/kal/kal.h" "$root/include/kal/deck.h" "$root/include/kal/plan.h" | sed -n 's/^KAL_API [^(]*[ *]\(kal_[a-z_]*\)(.*/\1/p' \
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

# kal.exe is linked statically: only Windows' own DLLs and kal.dll.
exe_imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | sort -u)
for name in $exe_imports; do
  case "${name,,}" in
    kernel32.dll|user32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll|kal.dll) ;;
    *) echo "kal.exe imports a DLL that does not ship beside it: $name" >&2; exit 1 ;;
  esac
done
echo "kal.exe imports: $(tr '\n' ' ' <<<"$exe_imports")"

# The version resources, read back from the files: the version of kal.h.
version=$(sed -n 's/^#define KAL_VERSION_STRING "\([0-9.]*\)"/\1/p' "$root/include/kal/kal.h")
for file in "$dll" "$exe"; do
  name=$(basename "$file")
  rc=$(x86_64-w64-mingw32-windres -i "$file" -O rc)
  for want in "FILEVERSION ${version//./, }, 0" "PRODUCTVERSION ${version//./, }, 0" \
              "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
              "VALUE \"OriginalFilename\", \"$name\"" "VALUE \"ProductName\", \"kal\""; do
    grep -qF "$want" <<<"$rc" || { echo "$name: no '$want' in its version resource:" >&2; echo "$rc" >&2; exit 1; }
  done
  for key in FileDescription LegalCopyright CompanyName; do
    grep -qE "VALUE \"$key\", \"[^\"]+\"" <<<"$rc" || { echo "$name: no $key in its version resource" >&2; exit 1; }
  done
  echo "$name: version $version, $(sed -n 's/.*VALUE "LegalCopyright", "\(.*\)"/\1/p' <<<"$rc")"
done
# kal.exe asks for long paths and for no elevation in its manifest.
exe_rc=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
for want in '<ws2:longPathAware>true</ws2:longPathAware>' 'asInvoker'; do
  grep -qF "$want" <<<"$exe_rc" || { echo "kal.exe: no $want in its manifest" >&2; exit 1; }
done
echo "kal.exe: manifest asks for long paths, runs as the invoker"

tmp=$(mktemp -d /tmp/kal-windows.XXXXXX)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
# Two programs at a time, on two processors: the locks of Wine's threads spin,
# so the threads test takes 6 seconds on two processors, 14 on four and
# minutes on fifteen.  (CI machines with two have nothing to pin.)
jobs="${KAL_WINDOWS_JOBS:-2}"
on_two_cpus=()
if command -v taskset >/dev/null && [ "$(nproc)" -gt 2 ]; then
  on_two_cpus=(taskset -c "$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')")
fi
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

# The GoogleTest suite, the golden files and the fuzz replays, each program
# run under Wine by CTest (the emulator of the toolchain file); every
# program leaves a report of its tests.
mkdir "$tmp/gtest"
(
  cd "$win_build"
  export WINEPATH="$(w "$win_build")" GTEST_OUTPUT="xml:$(w "$tmp/gtest")\\"
  # Under a heavily loaded machine Wine now and then fails to start a
  # program (a DLL not found, an exit with no output); a test that fails
  # again when run once more is a failure.
  "${on_two_cpus[@]}" ctest -j "$jobs" --timeout 300 --repeat until-pass:2 --output-on-failure >"$tmp/ctest.log" 2>&1 \
    || { cat "$tmp/ctest.log" >&2; exit 1; }
)
tail -n 1 "$tmp/ctest.log" | sed 's/^/Windows CTest: /'

# The CLI tests, built for Linux, against kal.exe under Wine.  Wine keeps
# files of its own in $TMPDIR; the Windows tool takes TMP or TEMP.
mkdir "$tmp/cli" "$tmp/cli-again"
cat >"$tmp/kal-wine" <<WRAP
#!/bin/sh
unset TMPDIR
exec wine "$exe" "\$@"
WRAP
chmod +x "$tmp/kal-wine"
# The edit tests' editor is a program of the Windows build (no shell scripts
# run there).
editor="$(w "$win_build/tests/tool/cli/kal_edit_helper.exe")"
# As for CTest above: the tests that failed are run once more, alone, and
# fail the step only when they fail again.
for t in $cli_tests; do
  cli_run() {  # XML_FOLDER [GTEST_ARGS...]
    local folder=$1
    shift
    KAL_CLI_TOOL="$tmp/kal-wine" KAL_CLI_EDITOR="$editor" KAL_KEY_FILE="$root/data/kal.key" \
      GTEST_OUTPUT="xml:$folder/$t.xml" "${on_two_cpus[@]}" "$linux_build/tests/tool/cli/$t" "$@"
  }
  cli_run "$tmp/cli" >"$tmp/cli/$t.log" 2>&1 && continue
  failed=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\)\( (.*\)\?$/\1/p' "$tmp/cli/$t.log" | sort -u | paste -sd: -)
  if [ -n "$failed" ] && cli_run "$tmp/cli-again" --gtest_filter="$failed" >"$tmp/cli/$t.again.log" 2>&1; then
    echo "$t: $failed failed once under Wine and passed when run again"
    continue
  fi
  cat "$tmp/cli/$t.log" >&2
  [ -f "$tmp/cli/$t.again.log" ] && cat "$tmp/cli/$t.again.log" >&2
  echo "$t failed against kal.exe" >&2
  exit 1
done

# Nothing of the tool's is left in Wine's temporary folder.
left=$(find "$WINEPREFIX/drive_c" \( -name 'kal-spool-*' -o -name 'kal-edit-*' -o -name '.kal-*.tmp' \) -print)
[ -z "$left" ] || { echo "left behind under Wine: $left" >&2; exit 1; }

# The figures: tests run under Wine, those that are POSIX only, the fault
# points failed through the Windows platform layer, the CLI cases.
python3 - "$tmp/gtest" "$tmp/cli" "$tmp/cli-again" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
def cases(folder):
    for f in glob.glob(folder + "/*.xml"):
        yield from ET.parse(f).getroot().iter("testcase")
# The CLI tests that failed once and passed when run again.
again = {(c.get("classname"), c.get("name")) for c in cases(sys.argv[3]) if c.find("failure") is None}
def tally(folder):
    run = skipped = posix = failed = points = 0
    for case in cases(folder):
        run += 1
        skip = case.find("skipped")
        if skip is not None:
            skipped += 1
            if "POSIX only" in (skip.get("message") or "") + (skip.text or ""):
                posix += 1
        if case.find("failure") is not None and (case.get("classname"), case.get("name")) not in again:
            failed += 1
        for prop in case.iter("property"):
            if prop.get("name", "").startswith("points_"):
                points += int(prop.get("value"))
    return run, skipped, posix, failed, points
run, skipped, posix, failed, points = tally(sys.argv[1])
print(f"GoogleTest under Wine: {run} tests, {run - skipped} run, {posix} POSIX only, {failed} failed")
print(f"fault points failed through platform_win32.cpp: {points}, each once and from then on")
run, skipped, posix, failed, _ = tally(sys.argv[2])
print(f"CLI tests against kal.exe: {run - skipped - failed} of {run} passed, {posix} POSIX only, "
      f"{skipped - posix} skipped for want of a shell, {failed} failed")
sys.exit(1 if failed else 0)
PY
