#!/usr/bin/env bash
# Builds the native benchmarks and prints their table: the frame path must stay far below one
# frame interval (about 42 ms at 24 frames per second) and allocate nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target tv_benchmarks >/dev/null
build/native/bin/tv_benchmarks --benchmark_format=console "$@"
