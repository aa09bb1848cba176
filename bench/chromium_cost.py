#!/usr/bin/env python3
"""What the Chromium-backed runtime costs, per host and frame setting.

Usage: bench/chromium_cost.py [--targets native,win32] [--policies due,all] [--formats jpeg,png]
                              [--seconds 10] [--source DIR]

For every combination it runs the host in test mode on an animated player page (a canvas
redrawn on every animation frame, served over local HTTPS by tests/player_server/serve.py)
beside the runtime, waits until frames flow, then measures for --seconds the host process's CPU
and that of Chromium's processes, each in percent of one core. Frames per second reaching the
block come from the runtime's statistics (every painted frame is copied into the block). It prints one JSON object per run:

  {"target":"win32","policy":"due","format":"jpeg","fps":23.9,"host_cpu":4.1,"chromium_cpu":61.0,
   "stats":{...TV_CHROMIUM_STATS...}}

Needs the native build (cmake --build --preset native) and, for win32, the win32 build; both
are looked for under --source/build. Nothing leaves the machine: every name but the player
server's fails to resolve.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PLAYER_PATH = "patcher/mirq-compact-v1/mirq-tv-player.html"
ANIMATED_PAGE = """<!doctype html><html><body style="margin:0;background:#000">
<canvas id="c" width="960" height="540"></canvas><script>
const c = document.getElementById("c").getContext("2d");
let n = 0;
function draw() {
  n++;
  for (let i = 0; i < 24; i++) {
    c.fillStyle = `hsl(${(n * 3 + i * 15) % 360},80%,50%)`;
    c.fillRect((i % 6) * 160, Math.floor(i / 6) * 135, 160, 135);
  }
  c.fillStyle = "#fff"; c.font = "64px sans-serif"; c.fillText("frame " + n, 40 + (n % 400), 300);
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
window.onload = () => console.log("MIRQTV_PLAYING");
</script></body></html>"""
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def group_ticks(pgid):
    total = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) == pgid:
                total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total


def find_pid(needle, program):
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = f.read().decode(errors="replace")
        except OSError:
            continue
        if needle in command and program in command.split("\0")[0].replace("\\", "/"):
            return int(name)
    return None


def chromium_group(folder):
    """Chromium's process group: natively its browser process has its profile in the run folder;
    under Wine it is the child of the watchdog that was started from the run folder."""
    mark = os.path.basename(folder)
    processes = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        processes[int(name)] = (args, int(fields[1]), int(fields[2]))
    watchdogs = {pid for pid, (args, _, _) in processes.items()
                 if "tv-chromium-watchdog" in args[0] and mark in args[0]}
    for pid, (args, parent, group) in processes.items():
        program = os.path.basename(args[0].replace("\\", "/"))
        if "chrom" not in program or "watchdog" in program or any(a.startswith("--type=") for a in args):
            continue
        if parent in watchdogs or any(mark in a for a in args):
            return group
    return None


def run_one(source, target, policy, fmt, seconds, port):
    build = os.path.join(source, "build", "native" if target == "native" else "win32")
    folder = tempfile.mkdtemp(prefix=f"tv-chromium-cost-{os.getpid()}-")
    try:
        xdg = os.path.join(folder, "xdg")
        os.mkdir(xdg, 0o700)
        if target == "native":
            shutil.copy2(os.path.join(build, "bin", "mirq-tv-host"), folder)
            shutil.copy2(os.path.join(build, "runtimes", "chromium", "libcef.so"), folder)
            command = [os.path.join(folder, "mirq-tv-host")]
        else:
            shutil.copy2(os.path.join(build, "bin", "mirq-tv-host.exe"), folder)
            shutil.copy2(os.path.join(build, "runtimes", "chromium", "libcef.dll"), folder)
            shutil.copy2(os.path.join(build, "runtimes", "chromium", "tv-chromium-watchdog"), folder)
            command = [os.path.join(build, "wine-run.sh"), os.path.join(folder, "mirq-tv-host.exe")]
        stats = os.path.join(folder, "stats.json")
        env = dict(os.environ)
        env.update({
            "XDG_RUNTIME_DIR": xdg, "TMP": "Z:" + xdg.replace("/", "\\"), "TEMP": "Z:" + xdg.replace("/", "\\"),
            "TV_CHROMIUM_FRAME_POLICY": policy, "TV_CHROMIUM_FRAME_FORMAT": fmt, "TV_CHROMIUM_STATS": stats,
            "TV_CHROMIUM_ARGS": f"--host-resolver-rules=MAP player.mirq.tv 127.0.0.1:{port}, MAP * ~NOTFOUND, "
                                "EXCLUDE localhost, EXCLUDE 127.0.0.1\n--ignore-certificate-errors",
        })
        name = f"tv-chromium-cost-{os.getpid()}-{target}-{policy}-{fmt}"
        host = subprocess.Popen(command + ["--test-video=aaaaaaaaaaa", f"--mapping={name}", f"--mutex={name}-m"],
                                cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Frames flow once the page has loaded; then the window starts.
        deadline = time.monotonic() + 60
        group = None
        while time.monotonic() < deadline and group is None:
            time.sleep(0.5)
            group = chromium_group(folder)
        time.sleep(4)
        # Under Wine the host's command line names it by its DOS path: its folder's name finds it.
        host_pid = host.pid if target == "native" else find_pid(os.path.basename(folder), "mirq-tv-host.exe")
        t0 = time.monotonic()
        h0, c0 = cpu_ticks(host_pid) if host_pid else None, group_ticks(group) if group else None
        time.sleep(seconds)
        t1 = time.monotonic()
        h1, c1 = cpu_ticks(host_pid) if host_pid else None, group_ticks(group) if group else None
        # Test mode ends by itself; the runtime writes its statistics at shutdown.
        host.wait(timeout=120)
        with open(stats) as f:
            final = json.load(f)
        elapsed = t1 - t0
        result = {
            "target": target, "policy": policy, "format": fmt,
            # Every painted frame reaches the block; paint_span_us runs from the first to the last.
            "fps": round((final["painted_frames"] - 1) * 1e6 / final["paint_span_us"], 1)
            if final.get("paint_span_us", 0) > 0 else None,
            "host_cpu": round(100.0 * (h1 - h0) / TICKS / elapsed, 1) if h0 is not None and h1 is not None else None,
            "chromium_cpu": round(100.0 * (c1 - c0) / TICKS / elapsed, 1) if c0 is not None and c1 is not None else None,
            "stats": final,
        }
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--targets", default="native,win32")
    parser.add_argument("--policies", default="due,all")
    parser.add_argument("--formats", default="jpeg,png")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    www = tempfile.mkdtemp(prefix=f"tv-chromium-cost-www-{os.getpid()}-")
    page = os.path.join(www, "root", PLAYER_PATH)
    os.makedirs(os.path.dirname(page))
    with open(page, "w") as f:
        f.write(ANIMATED_PAGE)
    cert, key = os.path.join(www, "cert.pem"), os.path.join(www, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(source, "tests", "player_server", "serve.py"),
                               os.path.join(www, "root"), cert, key, os.path.join(www, "server-port")])
    try:
        port_file = os.path.join(www, "server-port")
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        port = int(open(port_file).read())
        runs = [(t, p, f) for t in args.targets.split(",") for p in args.policies.split(",")
                for f in args.formats.split(",")]
        # A test-mode run with a video lasts 30 s, and starting and ending the host a few more.
        run_s = 35
        for number, (target, policy, fmt) in enumerate(runs, 1):
            left = (len(runs) - number + 1) * run_s
            print(f"chromium_cost: run {number} of {len(runs)}: {target}, {policy}, {fmt} (about {run_s} s; "
                  f"about {left // 60} min {left % 60} s left)", file=sys.stderr, flush=True)
            print(json.dumps(run_one(source, target, policy, fmt, args.seconds, port)), flush=True)
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(www, ignore_errors=True)


if __name__ == "__main__":
    main()
