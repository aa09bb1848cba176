#!/usr/bin/env python3
"""scripts/play.sh as the README gives it: tv-client plays the VP9 test clip through the host
beside the Chromium runtime, from the example page that play.sh serves over local HTTPS, and
saves its last frame; the relative paths of the command line (--folder, --png) count from the
folder the command runs in; the server ends with the command. Then a SIGINT and a SIGTERM sent to
play.sh alone reach the tool, which stops the host in order and ends with 130 or 143.

  play_test.py SOURCE_FOLDER
Exit 77 (skipped) where no Chromium is installed.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PNG = b"\x89PNG\r\n\x1a\n"


def server_runs(deploy):
    with open(os.path.join(deploy, "server-port")) as f:
        port = int(f.read())
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def is_png(path):
    if not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        return f.read(8) == PNG


def main():
    source = sys.argv[1]
    if not shutil.which(os.environ.get("TV_CHROMIUM_PATH", "chromium")):
        print("no Chromium installed: skipped")
        return 77
    folder = tempfile.mkdtemp(prefix="tv-play-")
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=private)
    play = ["bash", os.path.join(source, "scripts", "play.sh"), "--no-build"]
    problems = []
    output = []
    try:
        result = subprocess.run(play + ["--folder=deploy", "tv-client", "--video=mirqclipvp9", "--seconds=4",
                                        "--png=shot.png"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=240)
        out = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        output.append(out)
        deploy = os.path.join(folder, "deploy")
        if result.returncode != 0:
            problems.append(f"exit code {result.returncode}")
        if "playing" not in out:
            problems.append("the clip never played")
        if not is_png(os.path.join(folder, "shot.png")):
            problems.append("no PNG of the last frame in the folder the command ran in")
        if not os.path.isfile(os.path.join(deploy, "server-port")):
            problems.append("no player server was started, or not in the deploy folder given")
        elif server_runs(deploy):
            problems.append("the player server still runs")

        for sig, code in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            name = sig.name
            deploy = os.path.join(folder, "deploy-" + name)
            run = subprocess.Popen(play + [f"--folder={os.path.basename(deploy)}", "tv-client", "--video=mirqclipvp9",
                                           "--seconds=120", f"--png={name}.png"], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            log = os.path.join(deploy, "mirq-tv-host.log")
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and run.poll() is None:
                if os.path.isfile(log) and "MIRQTV_PLAYING" in open(log, errors="replace").read():
                    break
                time.sleep(0.2)
            run.send_signal(sig)
            try:
                out, _ = run.communicate(timeout=90)
            except subprocess.TimeoutExpired:
                run.kill()
                out, _ = run.communicate()
                problems.append(f"{name}: play.sh did not end within 90 s")
            output.append(out.decode(errors="replace"))
            if run.returncode != code:
                problems.append(f"{name}: exit code {run.returncode}, not {code}")
            logged = open(log, errors="replace").read() if os.path.isfile(log) else ""
            if "shutdown complete" not in logged:
                problems.append(f"{name}: the host did not stop in order")
            if not is_png(os.path.join(folder, f"{name}.png")):
                problems.append(f"{name}: the tool did not save its last frame")
            if os.path.isfile(os.path.join(deploy, "server-port")) and server_runs(deploy):
                problems.append(f"{name}: the player server still runs")
        if problems:
            print("FAIL: " + "; ".join(problems) + "\n" + "\n".join(output))
            return 1
        print("\n".join(output))
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
