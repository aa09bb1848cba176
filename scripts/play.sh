#!/usr/bin/env bash
# Usage: scripts/play.sh [--win32] [--folder=DIR] [--no-build] [TOOL [ARGUMENT...]]
# Plays the test clips with the tools, in one step: builds the host and the Chromium runtime,
# makes a deploy folder, out/play/ (the host beside the runtime), serves the example player page
# and the test clips from it over local HTTPS (with a certificate made for this run), and points
# the runtime at that server. Then it runs the tool given, with the deploy folder's host as its
# host argument, and stops the server when the tool ends; without a tool it prints what to
# export to use the server from another terminal, and serves until Ctrl+C.
#
#   --win32       the Windows host, runtime and tool under Wine (default: the Linux ones)
#   --folder=DIR  the deploy folder (default out/play in the source tree; made afresh)
#   --no-build    take the build as it is: no set-up, no build
#   TOOL      tv-client or tv-viewer; its arguments follow, for instance --video=mirqclipvp9
#             (VP9/Opus WebM) or --video=mirqcliph64 (H.264/AAC MP4)
#
# The tool runs in the folder the command is run in, so relative paths (--folder, --png) count
# from there. Ctrl+C, or a SIGINT or SIGTERM sent to this command, goes to the tool, which stops
# the host in order; the server ends with the command.
#
# Examples:
#   scripts/play.sh tv-viewer --video=mirqclipvp9
#   scripts/play.sh tv-client --video=mirqcliph64 --seconds=10 --png=out/shot.png
#   scripts/play.sh --win32 tv-viewer --video=mirqclipvp9
set -euo pipefail
caller=$PWD

usage() { sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; }
target=native
run=out/play
build_first=1
while [ $# -gt 0 ]; do
  case "$1" in
    --win32) target=win32 ;;
    --native) target=native ;;
    --folder=?*) run=${1#--folder=}; [ "${run#/}" != "$run" ] || run=$caller/$run ;;
    --no-build) build_first=0 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "play.sh: unknown option '$1'" >&2; echo "Try 'scripts/play.sh --help'." >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
tool=${1:-}
[ $# -gt 0 ] && shift
case "$tool" in
  "" | tv-client | tv-viewer) ;;
  *) echo "play.sh: '$tool' is not a tool this can run (tv-client or tv-viewer)" >&2
     echo "Try 'scripts/play.sh --help'." >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
root=$PWD
build=build/$target
if [ "$target" = win32 ]; then
  host_exe=$build/bin/mirq-tv-host.exe
  runtime_lib=$build/runtimes/chromium/libcef.dll
  build_targets=(mirq-tv-host tv-client tv-viewer tv_chromium_runtime tv_chromium_watchdog)
else
  host_exe=$build/bin/mirq-tv-host
  runtime_lib=$build/runtimes/chromium/libcef.so
  build_targets=(mirq-tv-host tv-client tv-viewer tv_chromium_runtime)
fi

if [ "$build_first" = 1 ]; then
  bash scripts/setup.sh >&2
  bash scripts/build.sh "$target" "${build_targets[@]}"
fi
for built in "$host_exe" "$runtime_lib" "$build/bin/tv-client"*; do
  [ -f "$built" ] || { echo "play.sh: $built is not built" >&2; exit 1; }
done

# The tools' own terminal settings and cache folder stay the user's own: only the player
# server's environment is taken from the run.
user_runtime_dir=${XDG_RUNTIME_DIR-}
had_runtime_dir=${XDG_RUNTIME_DIR+yes}
source scripts/player-run.sh
player_run_start "$run" "$build" "$host_exe" "$runtime_lib"
rm -rf "$run/private"
if [ "$had_runtime_dir" = yes ]; then export XDG_RUNTIME_DIR=$user_runtime_dir; else unset XDG_RUNTIME_DIR; fi
unset TV_CHROMIUM_OUTPUT
host=$(cd "$run" && pwd)/$(basename "$host_exe")
tool_cmd=("$root/$build/bin/$tool")
if [ "$target" = win32 ]; then
  # Beside the DLL: the Linux program that ends Chromium when the host's process goes.
  cp -p "$build/runtimes/chromium/tv-chromium-watchdog" "$run/"
  host=$(echo "Z:$host" | tr / '\\')
  # A Wine session of its own, started with this terminal's display (a session started
  # without one cannot open windows) and ended with this command.
  export TV_WINEPREFIX=$PWD/$build/wineprefix-play
  tool_cmd=("$root/$build/wine-run.sh" "$root/$build/bin/$tool.exe")
  end_wine() { WINEPREFIX=$TV_WINEPREFIX wineserver -k 2>/dev/null || true; }
  trap 'player_run_stop; end_wine' EXIT
fi

if [ -z "$tool" ]; then
  port=$(cat "$run/server-port")
  echo
  echo "The player server runs on 127.0.0.1:$port (the host's player server name maps onto it)."
  echo "In another terminal, in $PWD:"
  echo
  printf '  export TV_CHROMIUM_ARGS=%q\n' "$TV_CHROMIUM_ARGS"
  if [ "$target" = win32 ]; then
    printf '  export TV_WINEPREFIX=%q\n' "$TV_WINEPREFIX"
    printf "  %s %s/bin/tv-viewer.exe '%s' --video=mirqclipvp9\n" "$build/wine-run.sh" "$build" "$host"
    printf "  %s %s/bin/tv-client.exe '%s' --video=mirqcliph64 --seconds=10\n" "$build/wine-run.sh" "$build" "$host"
  else
    echo "  $build/bin/tv-viewer $run/$(basename "$host_exe") --video=mirqclipvp9"
    echo "  $build/bin/tv-client $run/$(basename "$host_exe") --video=mirqcliph64 --seconds=10"
  fi
  echo
  echo "Serving until Ctrl+C."
  trap 'exit 0' INT TERM
  set +e
  wait "$player_run_server_pid"
  echo "play.sh: the player server ended:" >&2
  cat "$run/server.log" >&2
  exit 1
fi

echo "play.sh: $tool $(basename "$host_exe") $*" >&2
# The tool runs apart, with Ctrl+C its own (a background command would ignore it), so that a
# signal sent to this command alone reaches it as well; it stops the host, then this command
# ends with the tool's code.
cd "$caller"
set +e
(
  trap - INT TERM
  exec "${tool_cmd[@]}" "$host" "$@"
) &
tool_pid=$!
pass_on() { kill -"$1" "$tool_pid" 2>/dev/null; }
trap 'pass_on INT' INT
trap 'pass_on TERM' TERM
while :; do
  wait "$tool_pid"
  code=$?
  # A wait that a trapped signal ended returns above 128 while the tool still runs.
  kill -0 "$tool_pid" 2>/dev/null || break
done
exit $code
