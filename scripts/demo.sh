#!/usr/bin/env bash
# The host's main job, run for real on this machine: sets the machine up, builds the native
# host, runs it in test mode beside a stand-in browser runtime, and turns the last frame it
# copied into a PNG. Usage: scripts/demo.sh [chromium|scripted]   (default: chromium)
set -euo pipefail
cd "$(dirname "$0")/.."
runtime=${1:-chromium}
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" >/dev/null

build=build/native
case "$runtime" in
  chromium) library=$build/runtimes/chromium/libcef.so ;;
  scripted) library=$build/runtimes/scripted/libcef.so ;;
  *) echo "unknown runtime '$runtime' (chromium or scripted)" >&2; exit 2 ;;
esac
[ -f "$library" ] || { echo "the $runtime runtime was not built ($library)" >&2; exit 1; }

run=out/demo
rm -rf "$run"
mkdir -p "$run"
cp "$build/bin/mirq-tv-host" "$library" "$run/"
echo "running: $run/mirq-tv-host --test (about 10 s, beside the $runtime runtime)"
# The browser's cache goes into a private folder of the run, not the user's own cache folder,
# so that a demo leaves nothing behind outside out/demo.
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
