#!/usr/bin/env bash
# Usage: scripts/bench.sh [--quick] [--skip-win32] [--record]
#   or:  scripts/bench.sh --only tvs
# Builds both targets' host, stand-in runtimes and benchmark programs, then runs every
# benchmark once (bench/bench.py) and prints one Markdown table; the same figures go to
# out/bench/bench.json (and the table to out/bench/bench.md). A benchmark never fails the
# build on a figure: only a build that fails makes this command fail.
#
#   --record      both tables also go into docs/bench.md, the page every figure of the README
#                 comes from (the one each replaces stays there as the previous)
#   --only tvs    the cost of each added TV alone (bench/several_tvs.py, its own table,
#                 out/bench/several-tvs.md), which also runs last when no --only is given
#   --only waits  one game thread serving four TVs through the library's waits (bench/waits.py,
#                 out/bench/waits.md), also run when no --only is given
set -euo pipefail
for arg in "$@"; do
  case "$arg" in -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
done
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
targets=(mirq-tv-host tv_scripted_runtimes tv-bench-frame-path tv-bench-close tv-bench-host tv-bench-tvs tv-bench-waits)
skip_win32=0
for arg in "$@"; do [ "$arg" = --skip-win32 ] && skip_win32=1; done
bash scripts/build.sh native "${targets[@]}" tv_chromium_runtime tv_benchmarks tv_clip_code
if [ "$skip_win32" = 0 ]; then
  cmake --preset win32 >/dev/null
  win32_targets=("${targets[@]}" tv_clip_code)
  # The Chromium runtime's Windows build, where this tree has one.
  if cmake --build --preset win32 --target help | grep -q '^tv_chromium_watchdog:'; then
    win32_targets+=(tv_chromium_runtime tv_chromium_watchdog)
  fi
  bash scripts/build.sh win32 "${win32_targets[@]}"
fi
# The several-TVs and the waits rows run apart from bench.py's parts: "tvs" or "waits" in --only,
# or no --only at all.
only=""
previous=""
for arg in "$@"; do
  [ "$previous" = --only ] && only=$arg
  case "$arg" in --only=*) only=${arg#--only=} ;; esac
  previous=$arg
done
if [ "$only" != tvs ] && [ "$only" != waits ]; then python3 bench/bench.py "$@"; fi
case ",$only," in
  ,,|*,tvs,*) python3 bench/several_tvs.py "$@" ;;
esac
case ",$only," in
  ,,|*,waits,*) python3 bench/waits.py "$@" ;;
esac
