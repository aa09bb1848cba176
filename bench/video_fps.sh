#!/usr/bin/env bash
# Usage: bench/video_fps.sh [TARGET [CLIP]]
# A measurement, not a test: plays a test clip through the real host beside the Chromium
# runtime for 10 s from the moment the state is "playing" and prints one JSON object on stdout:
#   {"target":"native","clip":"mirqclipvp9","seconds":10.00,"block_frames":...,
#    "distinct_clip_frames":...,"clip_fps":24,"distinct_per_second":...,"first_playing_ms":...,
#    "presentation_to_block_ms_median":...,"presentation_to_block_ms_p95":...}
# block_frames counts every frame the host copied, distinct_clip_frames the different video
# frames among them (read back by their frame numbers), first_playing_ms the time from the
# host's start to state 4, and presentation_to_block the time from a frame's presentation in
# the page (the page's MIRQTV_CLOCK line) to its first reading from the block.
# Expects a native build (cmake --preset native && cmake --build --preset native).
#   TARGET  native (default)
#   CLIP    mirqclipvp9 (default) or mirqcliph64
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
for arg in "$@"; do
  case "$arg" in
    -?*) echo "video_fps.sh: unknown option '$arg'" >&2; echo "Try 'bench/video_fps.sh --help'." >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
target=${1:-native}
clip=${2:-mirqclipvp9}

case "$target" in
  native)
    build=build/native
    host_exe=$build/bin/mirq-tv-host
    runtime_lib=$build/runtimes/chromium/libcef.so
    client=("$build/bin/tv-video-client")
    ;;
  *) echo "unknown target '$target' (native)" >&2; exit 2 ;;
esac
for f in "$host_exe" "$runtime_lib" "${client[0]}"; do
  [ -f "$f" ] || { echo "video_fps: $f is not built" >&2; exit 1; }
done

run=$(mktemp -d "${TMPDIR:-/tmp}/tv-video-fps-XXXXXX")
source scripts/player-run.sh
cleanup() { player_run_stop; rm -rf "$run"; }
player_run_start "$run" "$build" "$host_exe" "$runtime_lib"
trap cleanup EXIT
"${client[@]}" "$run/$(basename "$host_exe")" --video="$clip" --seconds=10 --json=- --target="$target" 2>"$run/progress.log" || {
  echo "video_fps: the clip did not play:" >&2
  tr '\r' '\n' <"$run/progress.log" | tail -n 5 >&2
  exit 1
}
