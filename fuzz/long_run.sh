#!/usr/bin/env bash
# A long fuzzing campaign of every target at once, for the runs no CI step
# has time for: fuzz/long_run.sh BUILD_DIR OUT [RUNS] [SECONDS]
# (fuzz/long_run.sh --report OUT reports on a campaign, also while it runs).
#
# Each target gets its own workers (KAL_FUZZ_WORKERS, default below: the
# slower targets get more), a copy of its seed corpus and its logs under
# OUT/TARGET, and runs until its workers have executed RUNS inputs in all
# (default 10,000,000) or SECONDS have passed (default 36,000).  Scratch
# files go to TMPDIR, best a tmpfs.  An input that runs longer than
# KAL_FUZZ_TIMEOUT seconds (default 60) is a finding; libFuzzer measures it
# on the clock, so on a machine busy with other work (or under nice) give it
# more.  Afterwards the script prints, per target, the executions and
# whatever a worker reported; it fails when any worker found something (its
# input is then in OUT/findings/).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/fuzz/targets.sh"

# Per target: the executions (a finished worker's final count, or for one
# still running its latest status line, which libFuzzer prints on new
# coverage and at powers of two, so it lags) and what the workers reported.
report() {
  local status=0 t total found
  for t in $kal_fuzz_targets; do
    [ -d "$1/$t" ] || continue
    total=0
    for log in "$1/$t"/fuzz-*.log; do
      n=$(awk '/^stat::number_of_executed_units/ {d = $2} /^#[0-9]+/ {sub("#", "", $1); s = $1}
               END {print d != "" ? d : s + 0}' "$log")
      total=$((total + n))
    done
    found=$(cat "$1/$t"/fuzz-*.log | grep -c -E 'ERROR: |deadly signal|Timeout|out-of-memory|invariant broken')
    echo "fuzz_$t: $total executions, $found reports"
    [ "$found" -eq 0 ] || status=1
  done
  return $status
}

if [ "${1:-}" = --report ]; then
  report "${2:?usage: fuzz/long_run.sh --report OUT}"
  exit
fi
build=${1:?usage: fuzz/long_run.sh BUILD_DIR OUT [RUNS] [SECONDS]}
out=${2:?usage: fuzz/long_run.sh BUILD_DIR OUT [RUNS] [SECONDS]}
runs=${3:-10000000}
seconds=${4:-36000}
build=$(cd "$build" && pwd)
mkdir -p "$out/findings"
out=$(cd "$out" && pwd)
workers=${KAL_FUZZ_WORKERS:-"scrambled=3 scrambled_struct=5 import=4 codec=1 deck=2 stream=2 lint=2 diff=1 lsp=2"}
# The default runs every target: one that the list above does not name yet
# gets a worker of its own.
if [ -z "${KAL_FUZZ_WORKERS:-}" ]; then
  for t in $kal_fuzz_targets; do
    case " $workers " in *" $t="*) ;; *) workers="$workers $t=1" ;; esac
  done
fi

pids=()
for spec in $workers; do
  t=${spec%=*} n=${spec#*=}
  mkdir -p "$out/$t/corpus"
  cp -n "$root/fuzz/corpus/$t/"* "$out/$t/corpus/"
  (cd "$out/$t" && exec "$build/fuzz/fuzz_$t" -jobs="$n" -workers="$n" -runs=$(((runs + n - 1) / n)) \
    -max_total_time="$seconds" -max_len="$(kal_fuzz_max_len "$t")" -timeout="${KAL_FUZZ_TIMEOUT:-60}" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$t-" corpus > driver.log 2>&1) &
  pids+=($!)
done
wait "${pids[@]}"

report "$out"
