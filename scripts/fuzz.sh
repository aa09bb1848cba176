#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS]
# Builds the fuzz preset and runs every fuzz target for a while (SECONDS each, default 300),
# one after the other, starting from the seeds in fuzz/corpus/. New inputs collect in
# build/fuzz/fuzz/work/<target>; a crash leaves its input in build/fuzz/fuzz/artifacts/ and
# ends the script with a failure.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
cd "$(dirname "$0")/.."
seconds=${1:-300}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz.sh: '$seconds' is not a number of seconds" >&2; echo "Try 'scripts/fuzz.sh --help'." >&2; exit 2; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 4
status=0
for target in command_line frame_block player console; do
  work=build/fuzz/fuzz/work/$target
  mkdir -p "$work" build/fuzz/fuzz/artifacts
  echo "== fuzz_$target: $seconds s"
  if ! build/fuzz/bin/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/fuzz/artifacts/$target-" "$work" "fuzz/corpus/$target"; then
    echo "== fuzz_$target: FAILED (input in build/fuzz/fuzz/artifacts/)"
    status=1
  fi
done
exit $status
