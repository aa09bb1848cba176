#!/usr/bin/env python3
"""One game thread serving several TVs through the client library's waits, with the real host
beside the scripted runtime (natively and under Wine).

Usage: bench/waits.py [--quick] [--runs N] [--skip-win32] [--record] [--json OUT.json] [--markdown OUT.md]

Called by scripts/bench.sh after bench/bench.py, with the same builds. tv-bench-waits (one
process, as one game) starts four hosts in one folder and serves them all from one thread with
tv_wait_sessions, copying each new frame out:
  - playing at 24 frames per second (`paint_rate 24`, a close that takes about 1.5 s as
    Chromium's does: `close_delay 300`): the frames each host stored against those the game
    read; the frames the other three TVs lose while one TV stops, with tv_session_stop_host in
    the loop against tv_session_request_stop while the loop goes on; the time until all four
    have ended, with tv_stop_hosts against tv_session_stop_host one after another;
  - idle (`paints off`, every page loaded): the game process's CPU while its thread waits,
    sampled from /proc (for a Windows program under Wine: its Linux process), against a look
    at every block every millisecond as the 2.0 library's wait did.
Nothing here judges a figure.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the shared harness: tables, targets, /proc sampling)

SECTION = "9 waits"
TVS = 4
PLAY_SCENARIO = "paint_rate 24\nclose_delay 300\n"
IDLE_SCENARIO = "paints off\n"
RT = "scripted"


def run(work, target, mode, scenario, args, on_event=None):
    """Runs tv-bench-waits; calls on_event(event, names) for each JSON line. Returns
    (events by name, a list of every event, the reason it failed or None)."""
    folder = work.folder(target, RT, scenario)
    names = work.names()
    command = target.command(target.program("tv-bench-waits"),
                             [mode, "--host=" + target.path(os.path.join(folder, target.host)),
                              "--folder=" + target.path(folder), "--names=" + names,
                              "--tvs=%d" % TVS] + args)
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=bench.environment(folder))
    events, every = {}, []
    for event in bench.json_events(proc.stdout):
        events[event["event"]] = event
        every.append(event)
        if on_event:
            on_event(event, names)
    proc.wait()
    why = None
    if proc.returncode != 0:
        why = "tv-bench-waits %s failed: %s" % (mode, proc.stderr.read().strip()[-300:])
    return events, every, why


def play_rows(table, work, target, seconds, stops):
    events, every, why = run(work, target, "play", PLAY_SCENARIO,
                             ["--seconds=%.1f" % seconds, "--stops=%d" % stops])
    served = events.get("served")
    if served is None:
        table.not_measured(SECTION, "frames lost, %d playing TVs" % TVS, target.name, RT,
                           why or "no figures", "")
        return
    what = ("%d TVs painting 24 frames/s, served by one thread (tv_wait_sessions, then a copy of each new "
            "frame) for %.1f s; per TV: frames its host stored %s, read %s; a frame is lost when a later one "
            "was read first; min / median / max over the TVs"
            % (TVS, served["seconds"], served["stored"], served["read"]))
    table.add(SECTION, "frames lost, %d playing TVs, one thread" % TVS, target.name, RT, "frames",
              served["lost"], what)
    table.add(SECTION, "wait returns per second, %d playing TVs" % TVS, target.name, RT, "per s",
              [served["returns"] / served["seconds"]],
              "tv_wait_sessions calls that returned something (one frame of one TV or more), same run; "
              "%d TVs x 24 frames/s is the most" % TVS)
    ways = {e["way"]: e for e in every if e["event"] == "stopping"}
    texts = {"stop_host": "tv_session_stop_host(TV 1) called in the loop, which then serves nothing until it "
                          "returns (2.0's way)",
             "request": "tv_session_request_stop(TV 1), the loop goes on until TV 1's TV_EVENT_HOST_ENDED"}
    for way, text in texts.items():
        got = ways.get(way)
        if got is None:
            table.not_measured(SECTION, "frames lost by the other TVs while one stops, " + way, target.name, RT,
                               why or "no figures", "")
            continue
        table.add(SECTION, "frames lost by the other %d TVs while one stops, %s" % (TVS - 1, way), target.name, RT,
                  "frames", got["lost"],
                  "%s; frames the other %d TVs lost from the request until 500 ms after the end, summed over them, "
                  "one sample per stop (the stop took %s ms)" % (text, TVS - 1, [round(x) for x in got["stop_ms"]]))
    alls = {e["way"]: e for e in every if e["event"] == "stop_all"}
    for way, text in (("tv_stop_hosts", "tv_stop_hosts on all %d: every host asked at once, one wait for all"),
                      ("one_after_another", "tv_session_stop_host for each of the %d in turn")):
        got = alls.get(way)
        if got is None:
            table.not_measured(SECTION, "stop all, " + way, target.name, RT, why or "no figures", "")
            continue
        table.add(SECTION, "stop all %d TVs, %s" % (TVS, way), target.name, RT, "ms", [got["ms"]],
                  (text % TVS) + ", each host's close taking ~1.5 s (`close_delay 300`)")


def idle_rows(table, work, target, windows, window_s):
    for label, args, what in (
            ("tv_wait_sessions", [],
             "the game's thread in tv_wait_sessions(all %d, 1000 ms) in a loop" % TVS),
            ("a look every 1 ms", ["--poll-ms=1"],
             "for comparison: a look at all %d blocks every 1 ms, as 2.0's tv_session_wait polled" % TVS)):
        samples = []
        table.begin()

        def sample(event, names):
            if event["event"] != "idle":
                return
            game = bench.find_process("--names=" + names)
            if game is None:
                sys.stderr.write("bench: the game's process (--names=%s) was not found\n" % names)
                return
            sampler = bench.Sampler(lambda: [game])
            time.sleep(0.3)
            last = sampler.take()
            for _ in range(windows):
                time.sleep(window_s)
                now = sampler.take()
                samples.append(bench.Sampler.between(last, now))
                last = now

        seconds = windows * window_s + 1.0
        _, _, why = run(work, target, "idle", IDLE_SCENARIO, ["--seconds=%.1f" % seconds] + args, sample)
        cpu = [s[0] for s in samples if s[0] is not None]
        stated = "%d windows of %.1f s, every host up with its page loaded and nothing painted" % (windows, window_s)
        table.add(SECTION, "game CPU, %d idle TVs, %s" % (TVS, label), target.name, RT, "% of a core",
                  cpu or "not measured: " + (why or "no samples"),
                  "the game process (all threads) from /proc; %s; %s" % (what, stated))
        table.add(SECTION, "game wake-ups, %d idle TVs, %s" % (TVS, label), target.name, RT, "per s",
                  [s[1] for s in samples if s[1] is not None] or "not measured: " + (why or "no samples"),
                  "context switches of the game's threads, same windows")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, help="runs of every part (default %d, with --quick 1)" % bench.RUNS)
    parser.add_argument("--skip-win32", action="store_true")
    parser.add_argument("--json", default=os.path.join(bench.ROOT, "out", "bench", "waits.json"))
    parser.add_argument("--markdown", default=os.path.join(bench.ROOT, "out", "bench", "waits.md"))
    parser.add_argument("--record", action="store_true",
                        help="put this table into docs/bench.md, keeping the one it replaces there as the previous")
    options, _ = parser.parse_known_args()
    targets = [bench.Target("native")] + ([] if options.skip_win32 else [bench.Target("win32")])
    seconds, stops = (5.0, 2) if options.quick else (10.0, 3)
    windows, window_s = (2, 1.0) if options.quick else (5, 2.0)
    info = bench.machine()
    started = time.monotonic()
    work = bench.Work()

    def measure(table):
        for target in targets:
            missing = target.available()
            if missing is None and not os.path.exists(target.program("tv-bench-waits")):
                missing = "the %s build has no tv-bench-waits" % target.name
            if missing:
                table.not_measured(SECTION, "waits", target.name, RT, missing, "")
                continue
            bench.log("waits, %d playing TVs, %s" % (TVS, target.name))
            table.begin()
            play_rows(table, work, target, seconds, stops)
            bench.log("waits, %d idle TVs, %s" % (TVS, target.name))
            idle_rows(table, work, target, windows, window_s)

    try:
        rows = bench.run_parts(options.runs or (1 if options.quick else bench.RUNS), measure)
    finally:
        work.remove()
    bench.write_tables(info, started, rows, options.json, options.markdown,
                       "waits table" if options.record else None)


if __name__ == "__main__":
    main()
