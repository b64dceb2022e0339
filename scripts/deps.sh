#!/usr/bin/env bash
# Make sure the Debian packages named as arguments are installed.  As root
# they are installed (apt-get update first); otherwise the exact apt-get line
# is printed and the script fails.  While another package manager holds
# apt's or dpkg's lock (the unattended upgrades of a freshly booted machine,
# say) the script waits for it, up to KAL_APT_LOCK_TIMEOUT seconds (600),
# instead of failing at once.
set -euo pipefail
missing=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

timeout=${KAL_APT_LOCK_TIMEOUT:-600}
pause=${KAL_APT_LOCK_PAUSE:-10}  # seconds between two tries

# apt-get ARGS..., again while another process holds a lock it needs.
# DPkg::Lock::Timeout makes apt-get wait for the dpkg lock itself; the lock of
# the package lists (apt-get update) and of the download cache are not
# covered by it, so a failure that names a lock is tried again.
apt_get() {
  local start=$SECONDS told=false errors
  while :; do
    if errors=$(apt-get -o DPkg::Lock::Timeout="$timeout" "$@" 2>&1 >/dev/null); then
      [ -z "$errors" ] || printf '%s\n' "$errors" >&2
      return 0
    fi
    if ! grep -qiE "could not get lock|unable to lock|unable to acquire" <<<"$errors" \
       || [ $((SECONDS - start)) -ge "$timeout" ]; then
      printf '%s\n' "$errors" >&2
      return 1
    fi
    if ! $told; then
      echo "another package manager holds its lock; waiting up to $timeout s" >&2
      told=true
    fi
    sleep "$pause"
  done
}

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
