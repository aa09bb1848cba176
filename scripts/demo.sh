#!/usr/bin/env bash
# Usage: scripts/demo.sh [--folder=DIR] [--no-build] [TARGET]
# The host's main job, run for real on this machine: sets the machine up, builds, makes the
# WebM test clip, serves the example player page over local HTTPS, and plays the clip through
# the host as a game does (tv-video-client: a block, the host beside the Chromium runtime,
# frames read for a few seconds). Leaves out/demo/contact-sheet.png.
#
#   --folder=DIR  the run folder (default out/demo; made afresh; a relative one counts from
#                 the folder the command is run in)
#   --no-build    take the build as it is: no set-up, no build
#   win32      the product: the Windows executable under Wine beside the Windows build of the
#              Chromium runtime, played to by the Windows build of the client (default)
#   native     the Linux host beside the Chromium runtime
#   test-mode  the host's own test mode beside the Chromium runtime: the built-in test page,
#              tv-test.json and the last frame as out/demo/tv-test.png
#   scripted   test mode beside the scripted runtime
#
# A first run builds the target (a few minutes, its progress shown); later runs take about
# half a minute. The Windows target runs in a Wine prefix of its own (build/win32/wineprefix-demo,
# made on first use), whose session ends with the demo.
set -euo pipefail
run=out/demo
build_first=1
target=
for arg in "$@"; do
  case "$arg" in
    -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --folder=?*) run=${arg#--folder=}; [ "${run#/}" != "$run" ] || run=$PWD/$run ;;
    --no-build) build_first=0 ;;
    -*) echo "demo.sh: unknown option '$arg'" >&2; echo "Try 'scripts/demo.sh --help'." >&2; exit 2 ;;
    *)
      [ -z "$target" ] || { echo "demo.sh: one target at most (win32, native, test-mode or scripted)" >&2; exit 2; }
      target=$arg
      ;;
  esac
done
target=${target:-win32}
seconds=8
cd "$(dirname "$0")/.."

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
  win32)
    preset=win32
    build=build/win32
    host_exe=$build/bin/mirq-tv-host.exe
    runtime_lib=$build/runtimes/chromium/libcef.dll
    client=("$build/wine-run.sh" "$build/bin/tv-video-client.exe")
    ;;
  scripted)
    preset=native
    build=build/native
    host_exe=$build/bin/mirq-tv-host
    runtime_lib=$build/runtimes/scripted/libcef.so
    ;;
  *) echo "demo.sh: unknown target '$target' (win32, native, test-mode or scripted)" >&2
     echo "Try 'scripts/demo.sh --help'." >&2; exit 2 ;;
esac

if [ "$build_first" = 1 ]; then
  bash scripts/setup.sh
  bash scripts/build.sh "$preset"
fi
[ -f "$runtime_lib" ] || { echo "the runtime was not built ($runtime_lib)" >&2; exit 1; }

if [ "$target" = test-mode ] || [ "$target" = scripted ]; then
  rm -rf "$run"
  mkdir -p "$run"
  cp "$host_exe" "$runtime_lib" "$run/"
  echo "running: $run/mirq-tv-host --test (about 10 s, beside $runtime_lib)"
  mkdir -m 700 "$run/private"
  set +e
  XDG_RUNTIME_DIR="$(cd "$run/private" && pwd)" "$run/mirq-tv-host" --test --mapping=mirq-tv-demo-$$ --mutex=mirq-tv-demo-mutex-$$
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
# Paths as the client sees them: the Windows client gets them on Wine's drive Z:.
where() {
  local path=$1
  [ "${path#/}" != "$path" ] || path=$PWD/$path
  if [ "$target" = win32 ]; then echo "Z:$path" | tr / '\\'; else echo "$path"; fi
}
if [ "$target" = win32 ]; then
  # Beside the DLL: the Linux program that ends Chromium when the host's process goes.
  cp -p "$build/runtimes/chromium/tv-chromium-watchdog" "$run/"
  # The demo's own Wine session, ended with the demo: a session that lives on would keep
  # whatever it was started with, and holds up nothing of the caller's.
  export TV_WINEPREFIX=${TV_WINEPREFIX:-$PWD/$build/wineprefix-demo}
  end_wine() { WINEPREFIX=$TV_WINEPREFIX wineserver -k 2>/dev/null || true; }
  trap 'player_run_stop; end_wine' EXIT
fi
echo "playing mirqclipvp9 (VP9/Opus WebM) through $run/$(basename "$host_exe") for $seconds s"
set +e
"${client[@]}" "$(where "$run/$(basename "$host_exe")")" --video=mirqclipvp9 --volume=30 --seconds=$seconds \
  --contact-sheet="$(where "$run/contact-sheet.png")" --json="$(where "$run/video.json")" --target="$target"
code=$?
set -e
player_run_stop
if [ "$target" = win32 ]; then end_wine; fi
rm -rf "$run/private"
[ -f "$run/video.json" ] && echo "figures:       $(cat "$run/video.json")"
# What the machine did meanwhile: on a busy one the figures say more about it than the host.
read -r load1 load5 _ </proc/loadavg
cores=$(nproc)
echo "machine load:  $load1 (1 min), $load5 (5 min) on $cores cores$(awk -v l="$load1" -v c="$cores" \
  'BEGIN { if (l >= c * 0.75) print ": busy, the figures may be far below what the host can do" }')"
echo "log:           $run/mirq-tv-host.log"
[ -f "$run/contact-sheet.png" ] && echo "contact sheet: $run/contact-sheet.png"
exit $code
