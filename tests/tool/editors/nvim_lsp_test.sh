#!/usr/bin/env bash
# A real editor against `kal lsp`: headless Neovim (nvim_lsp.lua) opens a
# deck with a tab, gets the diagnostics `kal lint --json` gives, applies the
# code action and saves; the saved deck has blanks where the tab was and no
# control-character finding left.
#
#   nvim_lsp_test.sh KAL_TOOL
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deck="$work/tab deck.lor"
printf '%s\n' 'KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID' \
  'T 1   TITLE' 'T 2' 'T 3' 'T 4' 'T 5' $'B     A\tB' 'C     CURRENCY' >"$deck"
unset KAL_INSTALL_DIR
export KAL_TOOL="$tool" KAL_DECK="$deck" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
timeout 60 nvim --headless --clean -n -u "$here/nvim_lsp.lua" </dev/null || { echo "headless Neovim failed" >&2; exit 1; }
want=$(printf '%s' 'B     A B')
[ "$(sed -n 7p "$deck")" = "$want" ] || { echo "line 7 after the code action: '$(sed -n 7p "$deck")'" >&2; exit 1; }
if "$tool" lint "$deck" | grep -q L001; then echo "the saved deck still has a control character" >&2; exit 1; fi
echo "headless Neovim: diagnostics of kal lint, code action applied and saved"
