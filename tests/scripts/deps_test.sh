#!/usr/bin/env bash
# scripts/deps.sh against a package manager that is busy: fake dpkg-query,
# id and apt-get on PATH, an apt-get that reports a held lock a given number
# of times before it works.  The script must wait and try again for a lock,
# fail at once for anything else, and give up after its time limit.
set -euo pipefail
deps=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
echo 0
FAKE
# apt-get: logs its arguments; fails with $FAKE_ERROR while the count in
# $FAKE_BUSY is above 0, counting it down.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/bash
echo "$*" >>"$FAKE_LOG"
busy=$(cat "$FAKE_BUSY")
if [ "$busy" -gt 0 ]; then
  echo $((busy - 1)) >"$FAKE_BUSY"
  echo "$FAKE_ERROR" >&2
  exit 100
fi
echo "done"
FAKE
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" FAKE_LOG="$work/log" FAKE_BUSY="$work/busy" KAL_APT_LOCK_PAUSE=0
lists_lock="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; cat "$work/log" "$work/err" 2>/dev/null; failed=1; fi
}

# The lists lock is held for two tries: update is tried three times, then
# install once, both with the dpkg lock timeout.
: >"$work/log"; echo 2 >"$work/busy"
status=0
FAKE_ERROR=$lists_lock KAL_APT_LOCK_TIMEOUT=60 bash "$deps" pkg-a pkg-b 2>"$work/err" || status=$?
check "waits for a held lock" [ $status -eq 0 ]
check "update tried until the lock is free" [ "$(grep -c ' update' "$work/log")" -eq 3 ]
check "install after update" [ "$(tail -n 1 "$work/log")" = \
  "-o DPkg::Lock::Timeout=60 install -y -qq --no-install-recommends pkg-a pkg-b" ]
check "says once that it waits" [ "$(grep -c 'waiting up to 60 s' "$work/err")" -eq 1 ]

# Another failure is not waited for.
: >"$work/log"; echo 5 >"$work/busy"
status=0
FAKE_ERROR="E: Failed to fetch http://deb.example/dists/x/InRelease" KAL_APT_LOCK_TIMEOUT=60 \
  bash "$deps" pkg-a 2>"$work/err" || status=$?
check "other failures fail at once" test $status -ne 0 -a "$(wc -l <"$work/log")" -eq 1
check "and are shown" grep -q "Failed to fetch" "$work/err"

# A lock held longer than the limit: give up with apt-get's message.
: >"$work/log"; echo 1000000 >"$work/busy"
status=0
FAKE_ERROR=$lists_lock KAL_APT_LOCK_TIMEOUT=0 bash "$deps" pkg-a 2>"$work/err" || status=$?
check "gives up after the limit" [ $status -ne 0 ]
check "with the lock message" grep -q "Could not get lock" "$work/err"
exit $failed
