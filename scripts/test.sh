#!/usr/bin/env bash
# Usage: scripts/test.sh
# Sets the machine up, builds the host for both targets (and the sanitizer build of the native
# one) and runs every test: unit and end-to-end, natively, under ASan+UBSan, and under Wine,
# and a short run of each fuzz target. Every suite runs as on a fresh machine, whatever this
# one holds: HOME and TMPDIR are new empty folders and XDG_RUNTIME_DIR and XDG_CACHE_HOME are
# unset. The native build also shows that the product builds alone (without tests and tools).
#
# Interrupted (Ctrl+C, SIGINT, SIGTERM, SIGHUP), it passes the signal to the step that runs,
# waits a while for its processes to end in order and then kills what is left of them, ends
# the Wine sessions of the build's prefixes, and removes what the tests made: the suites'
# folders and, run as root, their shared-memory names (each run has a /dev/shm of its own).
set -uo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  ?*) echo "test.sh: takes no arguments" >&2; echo "Try 'scripts/test.sh --help'." >&2; exit 2 ;;
esac
script=$(readlink -f "$0")
cd "$(dirname "$script")/.."

if [ -z "${TV_TEST_OWN_SHM:-}" ]; then
  bash scripts/setup.sh || exit 1
  # Shared-memory names live in /dev/shm, which every process of the machine shares: what a test
  # that was killed made cannot be told apart there from what others make. In a mount namespace
  # of its own the run has a /dev/shm of its own, gone with the run. The same process goes on
  # (no fork), so signals sent to it still reach this script.
  if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    exec env TV_TEST_OWN_SHM=1 unshare --mount --propagation private bash "$script" "$@"
  fi
  echo "== not root: the tests share /dev/shm with the machine; an interrupted run may leave names there"
elif ! mount -t tmpfs -o mode=1777,nosuid,nodev tv-test-shm /dev/shm; then
  echo "== no /dev/shm of its own; an interrupted run may leave names there"
fi
unset TV_TEST_OWN_SHM
# How long an interrupted step's processes have to end in order before they are killed.
grace_seconds=${TV_TEST_GRACE_SECONDS:-30}

work=$(mktemp -d "${TMPDIR:-/tmp}/tv-test-run-XXXXXX")
unset XDG_RUNTIME_DIR XDG_CACHE_HOME
step_pid=
status=0

# The Wine sessions of the build's prefixes: a session lives on after its programs and keeps
# what they were started with.
end_wine_sessions() {
  local prefix
  for prefix in build/win32/wineprefix build/win32/wineprefix-*; do
    if [ -d "$prefix" ]; then WINEPREFIX=$PWD/$prefix wineserver -k 2>/dev/null; fi
  done
}

# Runs a step in a process group of its own and waits for it; a signal to this script goes to
# the whole group, as a Ctrl+C would.
run_step() {
  # A command started in the background ignores Ctrl+C; this one must not.
  (
    trap - INT QUIT
    exec setsid "$@"
  ) &
  step_pid=$!
  local code
  while :; do
    wait "$step_pid"
    code=$?
    kill -0 "$step_pid" 2>/dev/null || break
  done
  step_pid=
  return "$code"
}

interrupted() {
  local signal=$1 code=$2
  trap '' INT TERM HUP
  echo
  echo "== interrupted ($signal): stopping the tests"
  if [ -n "$step_pid" ]; then
    kill -"$signal" -- -"$step_pid" 2>/dev/null
    # Hosts stop in order when their clients stop them; a test whose client was killed leaves
    # hosts that end with their owner.
    local waited=0
    while kill -0 -- -"$step_pid" 2>/dev/null && [ "$waited" -lt $((2 * grace_seconds)) ]; do
      sleep 0.5
      waited=$((waited + 1))
    done
    kill -KILL -- -"$step_pid" 2>/dev/null
  fi
  end_wine_sessions
  exit "$code"
}
trap 'interrupted INT 130' INT
trap 'interrupted TERM 143' TERM
trap 'interrupted HUP 129' HUP
trap 'rm -rf "$work"' EXIT

jobs=$(nproc)
presets=(native asan win32)
# The fuzz targets' short runs, where clang can build them.
if command -v clang++ >/dev/null 2>&1; then presets+=(fuzz); fi
passed=0
failed=0
for preset in "${presets[@]}"; do
  echo "== $preset: configure and build"
  if ! run_step cmake --preset "$preset" >/dev/null || ! run_step cmake --build --preset "$preset" -j "$jobs"; then
    echo "== $preset: build failed"
    status=1
    continue
  fi
  echo "== $preset: tests"
  suite=$work/$preset
  mkdir -p "$suite/home" "$suite/tmp"
  [ "$preset" = win32 ] && end_wine_sessions
  HOME=$suite/home TMPDIR=$suite/tmp run_step bash -o pipefail -c 'ctest --preset "$1" -j "$2" 2>&1 | tee "$0"' \
    "$suite/log" "$preset" "$jobs" || status=1
  # The Wine sessions of the build's prefixes end with its suite, whatever a test left running.
  [ "$preset" = win32 ] && end_wine_sessions
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$suite/log" | tail -n 1)
  if [ "$preset" = fuzz ] && [ -z "$line" ] && grep -q 'No tests were found' "$suite/log"; then
    echo "== fuzz: no libFuzzer with this clang, no fuzz runs"
  elif [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
  rm -rf "$suite"
done
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
