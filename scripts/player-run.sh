# Usage: source scripts/player-run.sh; player_run_start RUN BUILD HOST_EXE RUNTIME_LIB
# Sourced by scripts/demo.sh, scripts/play.sh and bench/video_fps.sh: a run folder with the host
# beside the Chromium runtime, and the example player page with the test clips served over local
# HTTPS, the runtime pointed at that server. Not a command of its own.
#
#   player_run_start RUN BUILD HOST_EXE RUNTIME_LIB
#     RUN          the run folder (made afresh)
#     BUILD        the build tree (its clips/ folder keeps the clips; its CMakeCache.txt names
#                  the player server the host was built for)
#     HOST_EXE     the host executable, copied into RUN
#     RUNTIME_LIB  the runtime library, copied into RUN beside it
#   player_run_stop   ends the server (also done on exit; the server also ends by itself when
#                     the shell that started it has ended)

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "${1:-}" in
    -h | --help) sed -n '1,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  esac
  echo "player-run.sh: not a command: it is sourced by scripts/demo.sh, scripts/play.sh and bench/video_fps.sh" >&2
  echo "Try 'scripts/player-run.sh --help'." >&2
  exit 2
fi

player_run_server_pid=

player_run_start() {
  local run=$1 build=$2 host_exe=$3 runtime_lib=$4
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  rm -rf "$run"
  mkdir -p "$run/www/patcher/mirq-compact-v1"
  run=$(cd "$run" && pwd)
  cp "$host_exe" "$runtime_lib" "$run/"

  bash "$root/scripts/make-clips.sh" "$build/clips" >&2
  cp "$root"/examples/player/*.html "$root"/examples/player/*.vtt "$run/www/patcher/mirq-compact-v1/"
  ln -s "$(cd "$build/clips" && pwd)" "$run/www/media"

  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -keyout "$run/server-key.pem" -out "$run/server-cert.pem" 2>/dev/null
  /usr/bin/python3 "$root/tests/player_server/serve.py" "$run/www" "$run/server-cert.pem" "$run/server-key.pem" \
    "$run/server-port" 2>"$run/server.log" &
  player_run_server_pid=$!
  trap player_run_stop EXIT
  local tries=0
  until [ -s "$run/server-port" ]; do
    if ! kill -0 "$player_run_server_pid" 2>/dev/null || [ $((tries += 1)) -gt 300 ]; then
      echo "the player server did not start:" >&2
      cat "$run/server.log" >&2
      return 1
    fi
    sleep 0.1
  done

  local player_host
  player_host=$(sed -n 's/^TV_PLAYER_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
  player_host=${player_host%%:*}
  # Only the player server's name resolves (to the local server); nothing leaves the machine.
  export TV_CHROMIUM_ARGS="--host-resolver-rules=MAP ${player_host:-player.mirq.tv} 127.0.0.1:$(cat "$run/server-port"), MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1
--ignore-certificate-errors"
  export TV_CHROMIUM_OUTPUT=$run/chromium-output.log
  # The browser's cache goes into a private folder of the run, not the user's own cache folder.
  mkdir -m 700 "$run/private"
  export XDG_RUNTIME_DIR=$run/private
}

player_run_stop() {
  if [ -n "$player_run_server_pid" ]; then
    kill "$player_run_server_pid" 2>/dev/null || true
    wait "$player_run_server_pid" 2>/dev/null || true
    player_run_server_pid=
  fi
}
