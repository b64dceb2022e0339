#!/usr/bin/env bash
# Build and run every test: each step in scripts/check.d runs in order and
# the script stops at the first that fails.  KAL_CHECK_ONLY=NAME runs the
# steps whose file name contains NAME.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export KAL_ROOT="$root"
status=0
passed=0
for step in "$root"/scripts/check.d/*.sh; do
  name=$(basename "$step" .sh)
  if [ -n "${KAL_CHECK_ONLY:-}" ] && [[ "$name" != *"$KAL_CHECK_ONLY"* ]]; then continue; fi
  echo "==== $name"
  start=$(date +%s)
  if bash "$step"; then
    echo "==== $name: ok ($(( $(date +%s) - start )) s)"
    passed=$((passed + 1))
  else
    echo "==== $name: FAILED"
    status=1
    break
  fi
done
echo "checks: $passed passed, $status failed"
exit $status
