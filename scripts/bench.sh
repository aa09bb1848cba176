#!/usr/bin/env bash
# Usage: scripts/bench.sh [--quick] [--runs N] [--skip-win32] [--record] [--only PARTS]
# Builds both targets' host, stand-in runtimes and benchmark programs, then runs every
# benchmark (bench/bench.py) and prints one Markdown table; the same figures, with every
# repetition's value, go to out/bench/bench.json (and the table to out/bench/bench.md). A
# benchmark never fails the build on a figure: only a build that fails makes this command fail.
#
#   --record      each table also goes into docs/bench.json and docs/bench.md, the page every
#                 figure of the README comes from (the one each replaces stays there as the
#                 previous), and every figure that the README and docs/ quote is written anew
#                 from its row (bench/figures.py)
#   --quick       fewer repetitions and shorter windows
#   --skip-win32  the native target alone
#   --only PARTS  some parts, comma-separated (also --only=PARTS): frame, lifetime, host, latency,
#                 chromium, startup (bench/bench.py's), tvs, waits, firstrun
#   --only lifetime  what a host folder costs to lay out and remove, and the time from a game's
#                 crash to nothing of it left, alone and with the next copy started at once
#   --only tvs    the cost of each added TV alone (bench/several_tvs.py, its own table,
#                 out/bench/several-tvs.md), which also runs last when no --only is given
#   --only waits  one game thread serving four TVs through the library's waits (bench/waits.py,
#                 out/bench/waits.md), also run when no --only is given
#   --only firstrun  the two commands' times on fresh clones (bench/first_run.py: the demo's
#                 first and later run on each target, scripts/test.sh), run only when asked for
#   --runs N      every part N times (default 3, with --quick 1); each row gives its values over
#                 all runs and each run's median
set -euo pipefail
parts=frame,lifetime,host,latency,chromium,startup,tvs,waits,firstrun
refuse() {
  echo "bench.sh: $1" >&2
  echo "Try 'scripts/bench.sh --help'." >&2
  exit 2
}
# Every argument is looked at before anything is set up or built.
check_parts() {
  local part asked
  [ -n "$1" ] || refuse "--only needs parts ($parts)"
  IFS=, read -ra asked <<<"$1,"
  for part in "${asked[@]}"; do
    case ",$parts," in *",$part,"*) ;; *) refuse "--only: unknown part '$part' ($parts)" ;; esac
  done
}
check_runs() {
  [[ $1 =~ ^[1-9][0-9]*$ ]] || refuse "--runs needs a whole number of runs, not '$1'"
}
wants_parts=0
wants_runs=0
for arg in "$@"; do
  if [ "$wants_parts" = 1 ]; then
    check_parts "$arg"
    wants_parts=0
    continue
  fi
  if [ "$wants_runs" = 1 ]; then
    check_runs "$arg"
    wants_runs=0
    continue
  fi
  case "$arg" in
    -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --quick | --skip-win32 | --record) ;;
    --only) wants_parts=1 ;;
    --only=*) check_parts "${arg#--only=}" ;;
    --runs) wants_runs=1 ;;
    --runs=*) check_runs "${arg#--runs=}" ;;
    -*) refuse "unknown option '$arg'" ;;
    *) refuse "takes no operands, not '$arg'" ;;
  esac
done
[ "$wants_parts" = 0 ] || refuse "--only needs parts ($parts)"
[ "$wants_runs" = 0 ] || refuse "--runs needs a whole number of runs"
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
targets=(mirq-tv-host tv_scripted_runtimes tv-bench-frame-path tv-bench-close tv-bench-host-folder tv-bench-crash
  tv-bench-host tv-bench-tvs tv-bench-waits)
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
# bench.py's own parts: any of them in --only, or no --only at all.
bench_parts=$(tr ',' '\n' <<<"$only" | grep -vxE 'tvs|waits|firstrun' | paste -sd, || true)
if [ -z "$only" ]; then
  python3 bench/bench.py "$@"
elif [ -n "$bench_parts" ]; then
  python3 bench/bench.py "$@" --only "$bench_parts"
fi
case ",$only," in
  ,,|*,tvs,*) python3 bench/several_tvs.py "$@" ;;
esac
case ",$only," in
  ,,|*,waits,*) python3 bench/waits.py "$@" ;;
esac
case ",$only," in
  *,firstrun,*) python3 bench/first_run.py "$@" ;;
esac
