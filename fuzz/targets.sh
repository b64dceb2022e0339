# The fuzz targets and the input size each needs, sourced by the scripts
# that run them (scripts/check.d/40-fuzz.sh, fuzz/long_run.sh).  The one
# list of the targets: the build reads it too (cmake/fuzz_targets.cmake),
# so keep it on one line.
kal_fuzz_targets="scrambled scrambled_struct import codec deck stream lint diff lsp"

# -max_len of a target: a scrambled file's records start at byte 40,320,
# past libFuzzer's default of 4,096; the other targets need a few cards, and
# longer inputs would only make each execution slower (the comparison's
# inputs reach past its step bound well within 4,096 cards).
kal_fuzz_max_len() {
  case $1 in
    scrambled|deck|stream) echo 65536 ;;
    codec) echo 8192 ;;
    diff) echo 4096 ;;
    *) echo 16384 ;;
  esac
}

# Seconds of a target in the CI fuzz step, given the step's time per target
# (KAL_FUZZ_SECONDS, default 60): the tool's lint model, card comparison
# and language server get half of it, as they find their paths in far fewer
# executions than the file conversions need.
kal_fuzz_seconds() {
  case $1 in
    lint|diff|lsp) echo $((($2 + 1) / 2)) ;;
    *) echo "$2" ;;
  esac
}
