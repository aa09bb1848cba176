#!/usr/bin/env python3
"""What each added TV costs: 1, 2, 4, 8 and 12 TVs of one game playing the VP9 test clip at once
beside the Chromium runtime, natively and with the Windows host under Wine.

Usage: bench/several_tvs.py [--quick] [--runs N] [--skip-win32] [--record] [--json OUT.json] [--markdown OUT.md]

Called by scripts/bench.sh after bench/bench.py, with the same builds. tv-bench-tvs (one process,
as one game) starts the hosts in one folder and asks every TV for the clip at the same moment;
it reads a TV's frame only when that TV's counter has changed, as a game does. Once all play,
this script samples, over windows of WINDOW_S, the CPU of each host, of every Chromium process
(natively below the hosts; under Wine below the runtime's watchdogs), of the watchdogs (under
Wine: the stand-in's relay), of the wineserver, of tv-bench-tvs itself (the harness, reported
apart) and of one ffmpeg decoding the same clip in real time at the same time (the floor, in
the same windows and under the same load), the private memory (USS) of every process of the
TVs, and the machine's CPU pressure (/proc/pressure/cpu) and load. Each TV count runs RUNS
times; every row gives min / median / max over all its runs (n counts the values). The host's
own share comes from each host's runtime account (TV_CHROMIUM_STATS). Nothing here judges a
figure; the knee line says where the worst TV first fell below 23 of 24 frames per second and
what the pressure and the TVs' CPU were there.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the shared harness: tables, targets, servers, /proc sampling)

SECTION = "9 several TVs"
CLIP = "mirqclipvp9"
WINDOW_S = 2.0
COUNTS = (1, 2, 4, 8, 12)
RUNS = 3
# Below this many distinct clip frames per second (of 24) a TV counts as no longer keeping up.
KEEPS_UP = 23.0


def cpu_pressure_total_us():
    """The kernel's total time in which some runnable task waited for a CPU."""
    for line in (bench.read("/proc/pressure/cpu") or "").splitlines():
        if line.startswith("some"):
            return int(line.split("total=")[1])
    return None


def one_run(work, target, tvs, resolver, seconds, windows, idle_loop):
    """Runs tv-bench-tvs once with `tvs` TVs; returns a dict of lists, or a string saying why not."""
    program = target.program("tv-bench-tvs")
    if not os.path.exists(program):
        return "the %s build has no tv-bench-tvs" % target.name
    folder = work.folder(target, "chromium")
    stats = os.path.join(folder, "stats")
    os.makedirs(stats)
    names = work.names()
    env = bench.environment(folder, {"TV_CHROMIUM_ARGS": resolver})
    command = target.command(program, ["--host=" + target.path(os.path.join(folder, target.host)),
                                       "--folder=" + target.path(folder), "--names=" + names, "--stats=" + stats,
                                       "--tvs=%d" % tvs, "--video=" + CLIP, "--seconds=%.1f" % seconds])
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    events = {}
    got = {k: [] for k in ("host", "chromium", "relay", "wineserver", "client", "floor", "uss", "pressure", "load")}
    hosts = []
    for event in bench.json_events(proc.stdout):
        events[event["event"]] = event
        if event["event"] != "playing":
            continue
        wanted = ["--mapping=" + name for name in event["names"]] + ["--names=" + names]
        found = bench.find_processes(wanted)
        hosts = [found[w] for w in wanted[:-1] if w in found]
        client = found.get(wanted[-1])
        marks = (os.path.basename(work.root), os.path.basename(folder))

        def relays():
            return [pid for pid in bench.all_pids() if "tv-chromium-watchdog" in bench.cmdline(pid).split(" ", 1)[0]
                    and all(m in bench.cmdline(pid).split(" ", 1)[0] for m in marks)] if target.win else []

        def chromium():
            if not target.win:
                return [p for h in hosts for p in bench.descendants(h)]
            return [p for r in relays() for p in bench.descendants(r)]

        floor = bench.ffmpeg_decode(CLIP)
        server = bench.wineserver_pid() if target.win else None
        samplers = {"host": [bench.Sampler(lambda h=h: [h]) for h in hosts],
                    "chromium": bench.Sampler(chromium), "relay": bench.Sampler(relays),
                    "wineserver": bench.Sampler(lambda: [server] if server else []),
                    "client": bench.Sampler(lambda: [client] if client else []),
                    "floor": bench.Sampler(lambda: [floor.pid] if floor else [])}
        time.sleep(0.5)  # past the floor's start and the hand-over to the steady state

        def take():
            return ({k: ([s.take() for s in v] if isinstance(v, list) else v.take()) for k, v in samplers.items()},
                    cpu_pressure_total_us(), time.monotonic())

        last = take()
        browsers_at_start = len(chromium())
        for _ in range(windows):
            time.sleep(WINDOW_S)
            now = take()
            browsers = chromium()
            pids = hosts + browsers + relays()
            uss = sum(bench.uss_kib(p) for p in pids) / 1024.0 / tvs if pids else None
            # A window at whose end a host or a browser had gone (the harness stopping them once
            # its time is up; with many TVs reading every process's pages takes a while) measures
            # fewer TVs than it divides by: it is dropped, and so are the ones after it.
            if not all(os.path.exists("/proc/%d" % h) for h in hosts) or \
                    len([p for p in browsers if os.path.exists("/proc/%d" % p)]) < 0.9 * browsers_at_start:
                got["windows_dropped"] = got.get("windows_dropped", 0) + 1
                break
            for a, b in zip(last[0]["host"], now[0]["host"]):
                got["host"].append(bench.Sampler.between(a, b)[0])
            for k in ("chromium", "relay", "wineserver", "client", "floor"):
                value = bench.Sampler.between(last[0][k], now[0][k])[0]
                per_tv = k in ("chromium", "relay")
                got[k].append(value / tvs if value is not None and per_tv else value)
            got["uss"].append(uss)
            if last[1] is not None and now[1] is not None:
                got["pressure"].append(100.0 * (now[1] - last[1]) / 1e6 / (now[2] - last[2]))
            got["load"].append(os.getloadavg()[0])
            last = now
        if floor is not None:
            floor.kill()
            floor.wait()
    proc.wait()
    held = events.get("held")
    if proc.returncode != 0 or not held:
        return "tv-bench-tvs failed: " + (proc.stderr.read().strip()[-200:] or "no output")
    got["hosts_found"] = len(hosts)
    got["distinct"] = held["distinct_per_second"]
    got["worst"] = [min(held["distinct_per_second"])]
    got["reads"] = held.get("reads_per_second", [])
    got["playing"] = events["playing"]["playing_ms"]
    got["own"], got["stand_in"], got["computed"] = [], [], False
    host_median = statistics.median([h for h in got["host"] if h is not None]) if got["host"] else None
    for n in range(1, tvs + 1):
        text = bench.read(os.path.join(stats, "stats-%d.json" % n))
        shares = bench.own_shares_of(json.loads(text), idle_loop, host_median) if text else None
        if isinstance(shares, dict):
            got["own"].append(shares["own"])
            if "stand_in" in shares:
                got["stand_in"].append(shares["stand_in"])
            got["computed"] = shares.get("computed", False)
        else:
            got["own_why"] = shares or "the host's runtime wrote no account (TV_CHROMIUM_STATS)"
    return got


def rows_for(table, target, tvs, runs):
    """The rows of one TV count from its runs (each a dict of lists)."""
    rt = "chromium (default)"
    label = "%d TV%s" % (tvs, "" if tvs == 1 else "s")

    class Values(list):
        """A row's values over every run, which knows them run by run too."""

    def over(key):
        values = Values(v for r in runs for v in r.get(key, []) if v is not None)
        values.runs = [[v for v in r.get(key, []) if v is not None] for r in runs]
        return values

    n_runs = "%d run%s" % (len(runs), "" if len(runs) == 1 else "s")
    what = "%d TV%s of one client process at once, each a host and a Chromium of its own, playing the 24 fps clip " \
           "%s over local HTTPS; %s, windows of %.1f s" % (tvs, "" if tvs == 1 else "s", CLIP, n_runs, WINDOW_S)
    def add(figure, unit, values, text, **kw):
        table.add(SECTION, figure + ", " + label, target.name, rt, unit, values or "not measured: no samples", text,
                  runs=getattr(values, "runs", None), **kw)
    add("worst TV's distinct clip frames/s", "per s", over("worst"),
        "the TV with the fewest distinct clip frame numbers read from its block, one value per run; " + what,
        ratio=("/ 24", [v / 24.0 for v in over("worst")]))
    add("distinct clip frames/s per TV", "per s", over("distinct"),
        "every TV of every run, each until its clip reached its last second or the time was up")
    add("start to playing per TV", "ms", over("playing"), "from each host's start to its state 4, all started at once")
    add("host CPU per TV", "% of a core", over("host"), "each host's process, window by window")
    why_no_share = next((r["own_why"] for r in runs if "own_why" in r), "no samples")
    if any(r.get("computed") for r in runs):
        # Under Wine the runtime cannot read the thread's clock around each call: the figure is a
        # sum of two others, which says nothing of the rest of the process.
        add("idle loop + on_paint per TV (computed)", "% of a core", over("own"),
            text="computed, not measured: the idle host's row of bench.py in this bench.sh run plus on_paint "
                 "from each host's runtime account over its whole run")
    else:
        add("host's own share per TV", "% of a core", over("own") or "not measured: " + why_no_share,
            "the product's part of the host process (its loop and on_paint), from each host's runtime account "
            "over its whole run: the thread's CPU outside cef_do_message_loop_work plus on_paint")
        add("stand-in's share of the host per TV", "% of a core",
            over("stand_in") or "not measured: " + why_no_share,
            "the rest of the host process: the Chromium runtime's DevTools transport and decoding, test equipment")
    add("Chromium CPU per TV", "% of a core", over("chromium"),
        "every Chromium process of the run summed, divided by the TVs, window by window")
    if target.win:
        add("stand-in's relay (watchdog) CPU per TV", "% of a core", over("relay"),
            "the runtime's Linux watchdogs summed, divided by the TVs: test equipment")
        add("wineserver CPU", "% of a core", over("wineserver"), "the prefix's wineserver, for all TVs together")
    add("ffmpeg floor", "% of a core", over("floor"),
        "one ffmpeg decoding the same clip to BGRA in real time in the same windows, beside the TVs")
    ratio = Values()
    ratio.runs = []
    for r in runs:
        # Window by window: the hosts' mean and the Chromium share of one TV over that window's floor.
        ratio.runs.append([])
        found = max(1, r["hosts_found"])
        for w in range(len(r["host"]) // found):
            hosts = [h for h in r["host"][w * found:(w + 1) * found] if h is not None]
            chromium, floor = r["chromium"][w], r["floor"][w] if w < len(r["floor"]) else None
            if hosts and chromium is not None and floor:
                ratio.append((statistics.mean(hosts) + chromium) / floor)
                ratio.runs[-1].append(ratio[-1])
    add("(host + Chromium) per TV / ffmpeg floor", "ratio", ratio,
        "window by window: one TV's host and Chromium over the floor decoded in the same window")
    add("memory per TV (USS)", "MiB", over("uss"),
        "private pages (Private_Clean + Private_Dirty) of every host, Chromium and watchdog process, divided by the "
        "TVs, once per window: the memory that one more TV adds (PSS would share out pages that other programs use too)")
    add("harness CPU", "% of a core", over("client"),
        "tv-bench-tvs itself (the game's part: the counters every 5 ms and a read of each new frame), "
        "apart from every figure above")
    add("harness reads per TV", "per s", over("reads"), "frames the harness copied per TV and second: only new ones")
    add("CPU pressure", "% of the time", over("pressure"),
        "/proc/pressure/cpu \"some\": the share of each window in which a runnable task waited for a CPU")
    add("load average (1 min)", "tasks", over("load"), "at the end of each window")
    worst = over("worst")
    return statistics.median(worst) if worst else None, over("pressure"), over("host"), over("chromium")


def knee_line(target, found):
    """Where the worst TV first fell below KEEPS_UP, with the pressure and the TVs' CPU there."""
    cores = os.cpu_count()
    last_good = None
    for tvs, (worst, pressure, host, chromium) in sorted(found.items()):
        if worst is None:
            continue
        cpu = (statistics.median(host) + statistics.median(chromium)) * tvs / 100.0 if host and chromium else None
        if worst >= KEEPS_UP:
            last_good = (tvs, pressure, cpu)
            continue
        said = "%s: the knee lies between %s and %d TVs: there the worst TV's median fell to %.1f distinct clip " \
               "frames/s, with CPU pressure (some) at %s %% of the time (median)" % (
                   target, last_good[0] if last_good else "0", tvs, worst,
                   bench.fmt(statistics.median(pressure)) if pressure else "?")
        if cpu is not None:
            said += " and the TVs' hosts and Chromiums taking %.1f of the machine's %d cores" % (cpu, cores)
        if last_good and last_good[1]:
            said += " (at %d TVs: pressure %s %%)" % (last_good[0], bench.fmt(statistics.median(last_good[1])))
        return said + "."
    if last_good:
        return "%s: no knee up to %d TVs: every count kept the worst TV at %s distinct clip frames/s or more." % (
            target, last_good[0], bench.fmt(KEEPS_UP))
    return "%s: not measured." % target


def idle_loop_of(target, commit):
    """The idle host's CPU from bench.py's table of this bench.sh run (the same commit), for the
    Windows host's own share."""
    text = bench.read(os.path.join(bench.ROOT, "out", "bench", "bench.json"))
    if not text or json.loads(text).get("machine", {}).get("commit") != commit:
        return None
    for r in json.loads(text).get("rows", []):
        if r["figure"] == "host CPU, browser up, nothing painted" and r["target"] == target.name and "median" in r:
            return r["median"]
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="1, 2 and 4 TVs natively, 1 and 2 under Wine, one run")
    parser.add_argument("--runs", type=int, help="runs of each TV count (default %d, with --quick 1)" % RUNS)
    parser.add_argument("--skip-win32", action="store_true")
    parser.add_argument("--record", action="store_true", help="put the table into docs/bench.md")
    parser.add_argument("--json", default=os.path.join(bench.ROOT, "out", "bench", "several-tvs.json"))
    parser.add_argument("--markdown", default=os.path.join(bench.ROOT, "out", "bench", "several-tvs.md"))
    options, _ = parser.parse_known_args()
    table = bench.Table()
    targets = [bench.Target("native")] + ([] if options.skip_win32 else [bench.Target("win32")])
    # The test clip runs 10 s, and the first TV may play a few seconds before the last: the
    # windows fit in what is left of the clip, and end before the harness stops the hosts.
    windows = 2
    seconds = windows * WINDOW_S + 5.0  # room for reading every process's pages at each window's end
    runs = options.runs or (1 if options.quick else RUNS)
    info = bench.machine()
    started = time.monotonic()
    work = bench.Work()
    servers = bench.Servers(work)
    knees = []
    try:
        resolver = bench.clip_site(work, servers)
        for target in targets:
            counts = COUNTS if not options.quick else ((1, 2, 4) if not target.win else (1, 2))
            missing = target.available()
            if missing is None and not os.path.exists(
                    os.path.join(target.runtimes, "chromium", target.runtime_lib)):
                missing = "the Chromium runtime has no %s build" % target.name
            if missing is None and not resolver.startswith("--host-resolver-rules"):
                missing = resolver
            idle_loop = idle_loop_of(target, info["commit"])
            found = {}
            for tvs in counts:
                if missing:
                    table.not_measured(SECTION, "worst TV's distinct clip frames/s, %d TVs" % tvs, target.name,
                                       "chromium", missing, "")
                    continue
                done, why = [], None
                table.begin()
                for run in range(runs):
                    bench.log("several TVs, %s, %d, run %d of %d" % (target.name, tvs, run + 1, runs))
                    got = one_run(work, target, tvs, resolver, seconds, windows, idle_loop)
                    if isinstance(got, str):
                        why = got
                    else:
                        done.append(got)
                if not done:
                    table.not_measured(SECTION, "worst TV's distinct clip frames/s, %d TVs" % tvs, target.name,
                                       "chromium", why, "")
                    continue
                found[tvs] = rows_for(table, target, tvs, done)
            if not missing:
                knees.append(knee_line(target.name, found))
    finally:
        servers.stop()
        work.remove()
    bench.write_tables(info, started, table.rows, options.json, options.markdown,
                       "several TVs table" if options.record else None, ["Knee, " + k for k in knees])


if __name__ == "__main__":
    main()
