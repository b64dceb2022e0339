#!/usr/bin/env bash
# The Windows Installer package under Wine, as an administrator deploys it:
#
#   msi_test.sh NEW.msi OLD.msi LINUX_TOOL
#
# NEW.msi is the package of this version, OLD.msi one of a lower version
# made from the same build.  In a fresh Wine prefix: the old package
# installed silently, the new one over it (one product left, the PATH entry
# once, at the front), the old refused over the new; kal --version and conversions through
# the PATH from cmd.exe, with the key file the installed library finds
# beside itself; the Start-menu entry and the installed programs' record;
# then a silent uninstall by product code, after which no file, registry key
# or value the installation made is left and PATH is as before.
set -euo pipefail
new_msi=$(realpath "$1") old_msi=$(realpath "$2") linux_tool=$(realpath "$3")
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^#define KAL_VERSION_STRING "\(.*\)"$/\1/p' "$root/include/kal/kal.h")

tmp=$(mktemp -d /tmp/kal-msi.XXXXXX)
# winemenubuilder would put the Start-menu entry into this machine's own
# desktop menus; the test reads it from the prefix instead.
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset KAL_KEY_FILE KAL_INSTALL_DIR WINEPATH
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "msi test: $*" >&2; exit 1; }

wineboot -i >/dev/null 2>&1 || true
wineserver -w
drive="$WINEPREFIX/drive_c"
install_dir="$drive/Program Files/kal"

# The registry as "[key]|value" lines and the prefix's files, to compare
# before and after.  wineserver writes the registry files when it exits.
registry() {
  wineserver -w
  cat "$WINEPREFIX"/*.reg | awk '
    /^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); print key; next }
    /^[#;]/ || /^$/ { next }
    { print key "|" $0 }' | LC_ALL=C sort -u
}
files() { (cd "$drive" && find . | LC_ALL=C sort); }
property() { msiinfo export "$1" Property | awk -F '\t' -v name="$2" '$1 == name { print $2 }' | tr -d '\r'; }
# A command line of cmd.exe in the prefix, its output without CRs.
cmd() { wine cmd /d /c "$1" 2>&1 | tr -d '\r'; }
uninstall_key() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; }
arp() { wine reg query "$(uninstall_key "$1")" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = $2 = ""; sub(/^ +/, ""); print }'; }
system_path() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH | tr -d '\r' \
    | awk '$1 == "PATH" { $1 = $2 = ""; sub(/^ +/, ""); print }'
}

registry_before=$(registry)
files_before=$(files)
path_before=$(system_path)
old_code=$(property "$old_msi" ProductCode) new_code=$(property "$new_msi" ProductCode)
old_version=$(property "$old_msi" ProductVersion)
[ "$(property "$new_msi" ProductVersion)" = "$version" ] || fail "the package's ProductVersion is not $version"
[ "$old_code" != "$new_code" ] || fail "the old and the new package have the same product code"
[ "$(property "$new_msi" UpgradeCode)" = "$(property "$old_msi" UpgradeCode)" ] || fail "the packages' upgrade codes differ"

# The older version, then this one over it.
wine msiexec /i "$(winepath -w "$old_msi")" /qn || fail "the silent install of $old_version failed"
[ "$(arp "$old_code" DisplayVersion)" = "$old_version" ] || fail "no record of $old_version in the installed programs"
wine msiexec /i "$(winepath -w "$new_msi")" /qn || fail "the silent install of $version over $old_version failed"
wine reg query "$(uninstall_key "$old_code")" >/dev/null 2>&1 && fail "$old_version is still installed after the upgrade"
registry_installed=$(registry)
files_installed=$(files)

# The installed programs' record: one kal, this version.
for want in "DisplayName=kal" "DisplayVersion=$version" "Publisher=kal project" \
            'InstallLocation=C:\Program Files\kal\' "UninstallString=MsiExec.exe /X$new_code" "NoModify=0x1"; do
  got=$(arp "$new_code" "${want%%=*}")
  [ "$got" = "${want#*=}" ] || fail "the uninstall record's ${want%%=*} is '$got', not '${want#*=}'"
done
records=$(grep -c '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\[^]]*\]|"DisplayName"="kal"$' \
  <<<"$registry_installed" || true)
[ "$records" = 1 ] || fail "$records entries named kal in the installed programs"

# The files, and the bin folder once at the front of the system PATH.
for want in bin/kal.exe bin/kal.dll bin/kal.key share/kal/completions/kal.ps1 share/kal/web/index.html \
            share/kal/web/kal-worker.js share/doc/kal/README.md share/doc/kal/docs/windows.md include/kal/kal.h lib/kal.lib \
            python/kal-$version-py3-none-win_amd64.whl; do
  [ -f "$install_dir/$want" ] || fail "the installation lacks $want"
done
path_installed=$(system_path)
[ "$path_installed" = "C:\\Program Files\\kal\\bin\\;$path_before" ] \
  || fail "the system PATH after the upgrade is '$path_installed'"

# kal from cmd.exe through the PATH, from another folder, with the key file
# beside the installed library.
mkdir "$tmp/work"
cd "$tmp/work"
got=$(cmd "kal --version")
[ "$got" = "kal $version" ] || fail "kal --version through the PATH says '$got'"
cp "$root/examples/deck.lor" "$root/examples/ge2.dav" .
cmd "kal import --part all deck.lor deck.enc" >/dev/null
cmd "kal export --part all deck.enc deck.zun" >/dev/null
KAL_KEY_FILE="$root/data/kal.key" "$linux_tool" call kal_exp -w -zun -ed deck.enc linux.zun 2>/dev/null
tr -d '\r' <deck.zun | cmp - linux.zun || fail "the installed kal's export differs from the Linux tool's"
KAL_KEY_FILE="$root/data/kal.key" "$linux_tool" call kal_imp -std -dav -de ge2.dav linux.enc 2>/dev/null
cmd "kal export --layout lor linux.enc ge2.lor" >/dev/null
KAL_KEY_FILE="$root/data/kal.key" "$linux_tool" call kal_exp -std -lor -ed linux.enc linux.lor 2>/dev/null
tr -d '\r' <ge2.lor | cmp - linux.lor || fail "the installed kal reads the Linux tool's file differently"

# The Start-menu entry opens the installed page.  (Wine keeps the common
# Start menu in the user's folder.)
lnk=$(find "$drive" -path '*/Start Menu/Programs/kal/kal web page.lnk' | head -n 1)
[ -n "$lnk" ] || fail "no Start-menu entry 'kal\\kal web page'"
strings -a "$lnk" | grep -qxF 'C:\Program Files\kal\share\kal\web\index.html' \
  || fail "the Start-menu entry does not open share\\kal\\web\\index.html: $(strings -a "$lnk" | tr '\n' ' ')"

# The old version is refused over the new one, which stays.
if wine msiexec /i "$(winepath -w "$old_msi")" /qn; then fail "$old_version installed over $version"; fi
[ "$(arp "$new_code" DisplayVersion)" = "$version" ] && [ -f "$install_dir/bin/kal.exe" ] \
  || fail "the refused downgrade changed the installation"

# The silent uninstall, by product code: nothing of kal is left.
cd "$tmp"
wine msiexec /x "$new_code" /qn || fail "the silent uninstall failed"
registry_after=$(registry)
files_after=$(files)
[ ! -e "$install_dir" ] || fail "left behind: $(find "$install_dir" | tr '\n' ' ')"
[ "$(system_path)" = "$path_before" ] || fail "the system PATH after the uninstall is '$(system_path)'"
# What the installation added (keys and values), still there afterwards;
# and whatever new names kal.
added=$(LC_ALL=C comm -13 <(echo "$registry_before") <(echo "$registry_installed"))
left=$(LC_ALL=C comm -12 <(echo "$added") <(echo "$registry_after"))
new_after=$(LC_ALL=C comm -13 <(echo "$registry_before") <(echo "$registry_after"))
named=$(grep -i -E '\bkal\b|\\\\kal\\\\|Program Files\\\\kal' <<<"$new_after" || true)
[ -z "$left$named" ] || fail "left in the registry after the uninstall:"$'\n'"$left"$'\n'"$named"
added_files=$(LC_ALL=C comm -13 <(echo "$files_before") <(echo "$files_installed"))
left_files=$(LC_ALL=C comm -12 <(echo "$added_files") <(echo "$files_after") | grep -v -x './windows/Installer' || true)
[ -z "$left_files" ] || fail "files left after the uninstall:"$'\n'"$left_files"
echo "msi: $old_version -> $version upgrade, PATH, Start menu, installed programs and a clean uninstall under Wine"
