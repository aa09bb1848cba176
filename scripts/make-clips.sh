#!/usr/bin/env bash
# Usage: scripts/make-clips.sh OUTDIR
# Makes the test clips with ffmpeg into OUTDIR: 960 x 540, 24 fps, 10 s, a 440 Hz tone, every
# video frame carrying its own frame number as the cell code of tools/clip_code.h (drawn here
# with the same geometry) and as text.
#   mirqclipvp9.webm  VP9 / Opus
#   mirqcliph64.mp4   H.264 / AAC
#   mirqclipbad.webm  the start of the WebM clip followed by junk: a clip no player can play
# Idempotent: a clip that exists and is newer than this script is kept. Several callers may run
# it at once on the same folder (the tests do): they take turns.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  -?*) echo "make-clips.sh: unknown option '$1'" >&2; echo "Try 'scripts/make-clips.sh --help'." >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { echo "make-clips.sh: give one OUTDIR" >&2; echo "Try 'scripts/make-clips.sh --help'." >&2; exit 2; }
out=$1
script=$(readlink -f "$0")
command -v ffmpeg >/dev/null || { echo "make-clips: ffmpeg is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
[ -f "$font" ] || { echo "make-clips: no $font (Debian package fonts-dejavu-core)" >&2; exit 1; }
mkdir -p "$out"
trap 'rm -f "$out"/*.part-$$*' EXIT
exec 9>"$out/.make-clips.lock"
flock 9

up_to_date() { [ -s "$1" ] && [ "$1" -nt "$script" ]; }

# The cell code: a black backdrop, the guards, then per bit a white cell in the first (bit 1) or
# second (bit 0) place of its pair; 12 bits of the frame number n, then their even parity.
bits=12
cell_left=60 cell_top=20 cell_width=28 cell_height=40
cell() { echo "drawbox=x=$((cell_left + $1 * cell_width)):y=$cell_top:w=$cell_width:h=$cell_height:color=white:t=fill${2:-}"; }
filters=("drawbox=x=40:y=8:w=880:h=64:color=black:t=fill" "$(cell 0)" "$(cell $((2 * bits + 5)))")
parity=""
for ((k = 0; k < bits; k++)); do
  bit="mod(floor(n/$((1 << (bits - 1 - k)))),2)"
  parity+="${parity:++}$bit"
  filters+=("$(cell $((2 + 2 * k)) ":enable='$bit'")" "$(cell $((3 + 2 * k)) ":enable='1-$bit'")")
done
filters+=("$(cell $((2 + 2 * bits)) ":enable='mod($parity,2)'")" "$(cell $((3 + 2 * bits)) ":enable='1-mod($parity,2)'")")

make_clip() {  # name label video-and-audio-options...
  local target=$out/$1 label=$2
  shift 2
  up_to_date "$target" && return 0
  local graph
  graph=$(mktemp)
  {
    printf '%s,\n' "${filters[@]}"
    printf "drawtext=fontfile=%s:fontsize=36:fontcolor=white:box=1:boxcolor=black@0.7:boxborderw=8:x=48:y=96:" "$font"
    printf "text='%s  frame %%{frame_num}  %%{pts\\\\:hms}'\n" "$label"
  } >"$graph"
  local part="$target.part-$$.${target##*.}"
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=960x540:rate=24:duration=10" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
    -filter_script:v "$graph" "$@" -shortest "$part"
  rm -f "$graph"
  mv -f "$part" "$target"
  echo "make-clips: made $target"
}

make_clip mirqclipvp9.webm "VP9/Opus" \
  -c:v libvpx-vp9 -pix_fmt yuv420p -b:v 1500k -deadline realtime -cpu-used 8 -row-mt 1 -g 24 \
  -c:a libopus -b:a 64k
make_clip mirqcliph64.mp4 "H.264/AAC" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast -crf 23 -g 24 -movflags +faststart \
  -c:a aac -b:a 96k

bad=$out/mirqclipbad.webm
if ! up_to_date "$bad"; then
  # A real header, so the player starts on it, and then bytes that are no WebM at all.
  { head -c 4096 "$out/mirqclipvp9.webm"; head -c 262144 < <(yes "not a webm cluster"); } >"$bad.part-$$"
  mv -f "$bad.part-$$" "$bad"
  echo "make-clips: made $bad"
fi
