#!/usr/bin/env bash
# Sets the machine up, builds the host for both targets (and the sanitizer build of the native
# one) and runs every test: unit and end-to-end, natively, under ASan+UBSan, and under Wine,
# and a short run of each fuzz target. Every suite runs as on a fresh machine, whatever this
# one holds: HOME is a new empty folder and XDG_RUNTIME_DIR and XDG_CACHE_HOME are unset.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

homes=()
trap 'rm -rf "${homes[@]}"' EXIT
unset XDG_RUNTIME_DIR XDG_CACHE_HOME

jobs=$(nproc)
presets=(native asan win32)
# The fuzz targets' short runs, where clang can build them.
if command -v clang++ >/dev/null 2>&1; then presets+=(fuzz); fi
passed=0
failed=0
status=0
for preset in "${presets[@]}"; do
  echo "== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "== $preset: build failed"
    status=1
    continue
  fi
  echo "== $preset: tests"
  log=$(mktemp)
  home=$(mktemp -d)
  homes+=("$home")
  HOME=$home ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  if [ "$preset" = win32 ]; then
    # The Wine sessions of the build's prefixes end with its suite, whatever a test left running.
    for prefix in build/win32/wineprefix build/win32/wineprefix-display; do
      if [ -d "$prefix" ]; then WINEPREFIX=$PWD/$prefix wineserver -k 2>/dev/null; fi
    done
  fi
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ "$preset" = fuzz ] && [ -z "$line" ] && grep -q 'No tests were found' "$log"; then
    echo "== fuzz: no libFuzzer with this clang, no fuzz runs"
  elif [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
  rm -f "$log"
done
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
