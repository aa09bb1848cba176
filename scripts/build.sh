#!/usr/bin/env bash
# Usage: scripts/build.sh PRESET [TARGET...]
# Configures and builds one preset (all of it, or the targets given) with its progress on one
# line: rewritten in place on a terminal, one line per tenth into a file or pipe. The build's
# whole output goes to out/build-PRESET.log; when the build fails its end is shown.
# TV_BUILD_JOBS sets the build's jobs (default 4).
set -euo pipefail
refuse() {
  echo "build.sh: $1" >&2
  echo "Try 'scripts/build.sh --help'." >&2
  exit 2
}
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
# Every argument is looked at before anything is configured or written: no preset and no
# target begins with a dash.
for arg in "$@"; do
  case "$arg" in -*) refuse "unknown option '$arg'" ;; esac
done
[ $# -ge 1 ] || refuse "give a PRESET"
cd "$(dirname "$0")/.."
preset=$1
shift
command -v cmake >/dev/null || { echo "build.sh: cmake is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
presets=$(cmake --list-presets 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
grep -qxF -- "$preset" <<<"$presets" || refuse "unknown preset '$preset' ($(paste -sd, <<<"$presets"))"
mkdir -p out
log=out/build-$preset.log
tty=0
[ -t 2 ] && tty=1
echo "build $preset: configuring (whole output: $log)" >&2
if ! cmake --preset "$preset" >"$log" 2>&1; then
  echo "build $preset: configuring failed; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
start=$SECONDS
set +e
cmake --build --preset "$preset" -j "${TV_BUILD_JOBS:-4}" "${targets[@]}" 2>&1 | tee -a "$log" |
  awk -v tty="$tty" -v name="$preset" '
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), step, "/")
      tenth = int(10 * step[1] / step[2])
      if (tty) { printf "\rbuild %s: %d of %d steps", name, step[1], step[2] > "/dev/stderr"; shown = 1 }
      else if (tenth > last) { printf "build %s: %d of %d steps\n", name, step[1], step[2] > "/dev/stderr"; last = tenth }
      fflush("/dev/stderr")
    }
    END { if (shown) printf "\n" > "/dev/stderr" }'
code=${PIPESTATUS[0]}
set -e
if [ "$code" -ne 0 ]; then
  echo "build $preset: failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "build $preset: done in $((SECONDS - start)) s" >&2
