#!/usr/bin/env bash
# The host's main job, run for real on this machine: sets the machine up, builds, makes the
# WebM test clip, serves the example player page over local HTTPS, and plays the clip through
# the host as a game does (tv-video-client: a block, the host beside the Chromium runtime,
# frames read for a few seconds). Leaves out/demo/contact-sheet.png.
#
# Usage: scripts/demo.sh [TARGET]
#   native     the Linux host beside the Chromium runtime (default)
#   test-mode  the host's own test mode beside the Chromium runtime: the built-in test page,
#              tv-test.json and the last frame as out/demo/tv-test.png
#   scripted   test mode beside the scripted runtime
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-native}
run=out/demo
seconds=8

# The target: which build, which host and runtime go into the run folder, and how the client
# runs.
case "$target" in
  native | test-mode)
    preset=native
    build=build/native
    host_exe=$build/bin/mirq-tv-host
    runtime_lib=$build/runtimes/chromium/libcef.so
    client=("$build/bin/tv-video-client")
    ;;
  scripted)
    preset=native
    build=build/native
    host_exe=$build/bin/mirq-tv-host
    runtime_lib=$build/runtimes/scripted/libcef.so
    ;;
  *) echo "unknown target '$target' (native, test-mode or scripted)" >&2; exit 2 ;;
esac

bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 4 >/dev/null
[ -f "$runtime_lib" ] || { echo "the runtime was not built ($runtime_lib)" >&2; exit 1; }

if [ "$target" = test-mode ] || [ "$target" = scripted ]; then
  rm -rf "$run"
  mkdir -p "$run"
  cp "$host_exe" "$runtime_lib" "$run/"
  echo "running: $run/mirq-tv-host --test (about 10 s, beside $runtime_lib)"
  mkdir -m 700 "$run/private"
  set +e
  XDG_RUNTIME_DIR="$PWD/$run/private" "$run/mirq-tv-host" --test --mapping=mirq-tv-demo-$$ --mutex=mirq-tv-demo-mutex-$$
  code=$?
  set -e
  echo "exit code: $code"
  rm -rf "$run/private"
  [ -f "$run/tv-test.json" ] || { echo "no test results were written" >&2; exit 1; }
  "$build/bin/tv-frame-to-png" "$run/tv-test.bgra" "$run/tv-test.png"
  echo "summary:   $(cat "$run/tv-test.json")"
  echo "log:       $run/mirq-tv-host.log"
  echo "frame:     $run/tv-test.png"
  exit 0
fi

source scripts/player-run.sh
player_run_start "$run" "$build" "$host_exe" "$runtime_lib"
echo "playing mirqclipvp9 (VP9/Opus WebM) through $run/$(basename "$host_exe") for $seconds s"
set +e
"${client[@]}" "$PWD/$run/$(basename "$host_exe")" --video=mirqclipvp9 --volume=30 --seconds=$seconds \
  --contact-sheet="$run/contact-sheet.png" --json="$run/video.json" --target="$target"
code=$?
set -e
player_run_stop
rm -rf "$run/private"
[ -f "$run/video.json" ] && echo "figures:       $(cat "$run/video.json")"
echo "log:           $run/mirq-tv-host.log"
[ -f "$run/contact-sheet.png" ] && echo "contact sheet: $run/contact-sheet.png"
exit $code
