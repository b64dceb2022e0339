#!/usr/bin/env bash
# A short libFuzzer run of every fuzz target (clang, address and
# undefined-behaviour sanitizers) from the committed seed corpora.  The
# corpora grow in a scratch copy only.  KAL_FUZZ_SECONDS sets the time per
# target (default 60; fuzz/targets.sh gives some targets less).  A crash
# leaves its input in build/fuzz/findings: keep it in fuzz/regressions/TARGET/ once the fault is mended, so that the
# replay tests run it on every build.  Long runs: docs/reliability.md.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" clang cmake ninja-build libfuzzer-14-dev libclang-rt-14-dev nlohmann-json3-dev
cd "$KAL_ROOT"
. fuzz/targets.sh
build=build/fuzz
cmake --preset fuzz --fresh >/dev/null
cmake --build "$build"
seconds=${KAL_FUZZ_SECONDS:-60}
findings="$build/findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The targets run side by side (each is one process with a time limit of
# its own), so the step takes about as long as its longest target.
run_target() {
  local target=$1 target_seconds
  target_seconds=$(kal_fuzz_seconds "$target" "$seconds")
  mkdir -p "$scratch/$target" "$findings/$target"
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$build/fuzz/fuzz_$target" -max_total_time="$target_seconds" -max_len="$(kal_fuzz_max_len "$target")" -timeout=60 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/$target/" \
      "$scratch/$target" "fuzz/corpus/$target" > "$scratch/$target.log" 2>&1; then
    echo ok > "$scratch/$target.status"
  else
    echo failed > "$scratch/$target.status"
  fi
}
for target in $kal_fuzz_targets; do
  echo "fuzz_$target: $(kal_fuzz_seconds "$target" "$seconds")s"
  run_target "$target" &
done
wait
status=0
for target in $kal_fuzz_targets; do
  if [ "$(cat "$scratch/$target.status" 2>/dev/null)" != ok ]; then
    tail -n 60 "$scratch/$target.log"
    echo "fuzz_$target FAILED; input kept in $findings/$target/"
    status=1
  fi
  echo "fuzz_$target:"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$scratch/$target.log" || true
done
exit $status
