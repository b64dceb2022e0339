# The fuzz targets and the input size each needs, sourced by the scripts
# that run them (scripts/check.d/40-fuzz.sh, fuzz/long_run.sh).  The one
# list of the targets: the build reads it too (cmake/fuzz_targets.cmake),
# so keep it on one line.
kal_fuzz_targets="scrambled scrambled_struct import codec deck stream"

# -max_len of a target: a scrambled file's records start at byte 40,320,
# past libFuzzer's default of 4,096; the other targets need a few cards, and
# longer inputs would only make each execution slower.
kal_fuzz_max_len() {
  case $1 in
    scrambled|deck|stream) echo 65536 ;;
    codec) echo 8192 ;;
    *) echo 16384 ;;
  esac
}
