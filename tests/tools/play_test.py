#!/usr/bin/env python3
"""scripts/play.sh as the README gives it: tv-client plays the VP9 test clip through the host
beside the Chromium runtime, from the example page that play.sh serves over local HTTPS, and
saves its last frame; the server ends with the command.

  play_test.py SOURCE_FOLDER
Exit 77 (skipped) where no Chromium is installed.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile


def main():
    source = sys.argv[1]
    if not shutil.which(os.environ.get("TV_CHROMIUM_PATH", "chromium")):
        print("no Chromium installed: skipped")
        return 77
    folder = tempfile.mkdtemp(prefix="tv-play-")
    deploy = os.path.join(folder, "deploy")
    shot = os.path.join(folder, "shot.png")
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    try:
        result = subprocess.run(["bash", os.path.join(source, "scripts", "play.sh"), "--no-build",
                                 f"--folder={deploy}", "tv-client", "--video=mirqclipvp9", "--seconds=4",
                                 f"--png={shot}"], env=dict(os.environ, XDG_RUNTIME_DIR=private),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        problems = []
        if result.returncode != 0:
            problems.append(f"exit code {result.returncode}")
        if "playing" not in out:
            problems.append("the clip never played")
        if not os.path.isfile(shot) or open(shot, "rb").read(8) != b"\x89PNG\r\n\x1a\n":
            problems.append("no PNG of the last frame")
        # The server ended with the command: its port takes no connection any more.
        port_file = os.path.join(deploy, "server-port")
        if os.path.isfile(port_file):
            with socket.socket() as s:
                s.settimeout(2)
                if s.connect_ex(("127.0.0.1", int(open(port_file).read()))) == 0:
                    problems.append("the player server still runs")
        else:
            problems.append("no player server was started")
        if problems:
            print("FAIL: " + "; ".join(problems) + "\n" + out)
            return 1
        print(out)
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
