#!/usr/bin/env python3
"""What each added TV costs: 1, 2 and 4 TVs of one game (natively; 1 and 2 under Wine) playing
the VP9 test clip at once beside the Chromium runtime.

Usage: bench/several_tvs.py [--quick] [--skip-win32] [--json OUT.json] [--markdown OUT.md]

Called by scripts/bench.sh after bench/bench.py, with the same builds. tv-bench-tvs (one process,
as one game) starts the hosts in one folder and asks every TV for the clip at the same moment;
once all play, this script samples for two windows the CPU of each host and of every Chromium
process (natively: below the hosts; under Wine: below the runtime's watchdogs) and their memory
(PSS), while tv-bench-tvs counts each TV's distinct clip frames. Per-TV rows: the distinct clip
frames per second against 24 and the time from the host's start to the state playing (min /
median / max over the TVs); the host's CPU (over the hosts and windows); Chromium's CPU and PSS
(the sum over every TV's Chromium, divided by the TVs). Nothing here judges a figure.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the shared harness: tables, targets, servers, /proc sampling)

SECTION = "8 several TVs"
CLIP = "mirqclipvp9"
WINDOW_S = 2.0


def tv_rows(table, work, target, tvs, resolver, seconds):
    rt = "chromium (default)"
    label = "%d TV%s" % (tvs, "" if tvs == 1 else "s")
    program = target.program("tv-bench-tvs")
    if not os.path.exists(program):
        table.not_measured(SECTION, "distinct clip frames/s per TV, " + label, target.name, "chromium",
                           "the %s build has no tv-bench-tvs" % target.name, "")
        return
    folder = work.folder(target, "chromium")
    names = work.names()
    env = bench.environment(folder, {"TV_CHROMIUM_ARGS": resolver})
    command = target.command(program, ["--host=" + target.path(os.path.join(folder, target.host)),
                                       "--folder=" + target.path(folder), "--names=" + names,
                                       "--tvs=%d" % tvs, "--video=" + CLIP, "--seconds=%.1f" % seconds])
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    events = {}
    host_cpu, browser_cpu, browser_pss = [], [], []
    for event in bench.json_events(proc.stdout):
        events[event["event"]] = event
        if event["event"] != "playing":
            continue
        hosts = [bench.find_process("--mapping=" + name) for name in event["names"]]
        hosts = [h for h in hosts if h is not None]
        if len(hosts) != tvs:
            sys.stderr.write("bench: %d of %d hosts found\n" % (len(hosts), tvs))

        def chromium():
            if not target.win:
                return [p for h in hosts for p in bench.descendants(h)]
            # Below the run's own watchdogs: both the work folder's unique name and the run's
            # name in the program's path, since other runs on the machine may use "runN" too.
            marks = (os.path.basename(work.root), os.path.basename(folder))
            out = []
            for pid in bench.all_pids():
                program = bench.cmdline(pid).split(" ", 1)[0]
                if "tv-chromium-watchdog" in program and all(m in program for m in marks):
                    out += bench.descendants(pid)
            return out

        per_host = [bench.Sampler(lambda h=h: [h]) for h in hosts]
        browsers = bench.Sampler(chromium)
        time.sleep(0.3)
        last = [s.take() for s in per_host], browsers.take()
        windows = max(1, int(seconds / WINDOW_S) - 1)
        for _ in range(windows):
            time.sleep(WINDOW_S)
            now = [s.take() for s in per_host], browsers.take()
            for a, b in zip(last[0], now[0]):
                host_cpu.append(bench.Sampler.between(a, b)[0])
            total = bench.Sampler.between(last[1], now[1])[0]
            browser_cpu.append(total / tvs if total is not None else None)
            pids = chromium()
            browser_pss.append(sum(bench.pss_kib(p) for p in pids) / 1024.0 / tvs if pids else None)
            last = now
    proc.wait()
    held = events.get("held")
    if proc.returncode != 0 or not held:
        why = "not measured: " + (proc.stderr.read().strip()[-200:] or "tv-bench-tvs failed")
        for figure in ("distinct clip frames/s per TV", "start to playing per TV"):
            table.add(SECTION, figure + ", " + label, target.name, rt, "", why, "")
        return
    what = "%d TV%s of one client process at once, each a host and a Chromium of its own, playing the 24 fps " \
           "clip %s over local HTTPS" % (tvs, "" if tvs == 1 else "s", CLIP)
    table.add(SECTION, "distinct clip frames/s per TV, " + label, target.name, rt, "per s",
              held["distinct_per_second"], "distinct clip frame numbers each TV's client read from its block over "
              "%.1f s from the moment all played; min / median / max over the TVs; " % held["seconds"] + what,
              ratio=("/ 24", [v / 24.0 for v in held["distinct_per_second"]]))
    table.add(SECTION, "start to playing per TV, " + label, target.name, rt, "ms", events["playing"]["playing_ms"],
              "from each host's start to its state 4, all started at once; over the TVs")
    table.add(SECTION, "host CPU per TV, " + label, target.name, rt, "% of a core", host_cpu,
              "each host's process while the clips play, windows of %.1f s; over hosts and windows" % WINDOW_S)
    table.add(SECTION, "Chromium CPU per TV, " + label, target.name, rt, "% of a core", browser_cpu,
              "every Chromium process of the run summed, divided by the TVs, windows of %.1f s" % WINDOW_S)
    table.add(SECTION, "Chromium memory (PSS) per TV, " + label, target.name, rt, "MiB", browser_pss,
              "proportional set size summed over every Chromium process of the run, divided by the TVs, "
              "once per window")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--skip-win32", action="store_true")
    parser.add_argument("--json", default=os.path.join(bench.ROOT, "out", "bench", "several-tvs.json"))
    parser.add_argument("--markdown", default=os.path.join(bench.ROOT, "out", "bench", "several-tvs.md"))
    options, _ = parser.parse_known_args()
    table = bench.Table()
    targets = [bench.Target("native")] + ([] if options.skip_win32 else [bench.Target("win32")])
    seconds = 4.5 if options.quick else 6.5
    info = bench.machine()
    started = time.monotonic()
    work = bench.Work()
    servers = bench.Servers(work)
    try:
        resolver = bench.clip_site(work, servers)
        for target in targets:
            counts = (1, 2, 4) if not target.win else (1, 2)
            missing = target.available()
            if missing is None and not os.path.exists(
                    os.path.join(target.runtimes, "chromium", target.runtime_lib)):
                missing = "the Chromium runtime has no %s build" % target.name
            if missing is None and not resolver.startswith("--host-resolver-rules"):
                missing = resolver
            for tvs in counts:
                if missing:
                    table.not_measured(SECTION, "distinct clip frames/s per TV, %d TVs" % tvs, target.name,
                                       "chromium", missing, "")
                    continue
                bench.log("several TVs, %s, %d" % (target.name, tvs))
                tv_rows(table, work, target, tvs, resolver, seconds)
    finally:
        servers.stop()
        work.remove()
    bench.write_tables(info, started, table.rows, options.json, options.markdown)


if __name__ == "__main__":
    main()
