#!/usr/bin/env python3
"""What Chromium's own switches and the screencast's settings save while a test clip plays.

Usage: bench/chromium_levers.py [--target native|win32] [--clip mirqclipvp9] [--rounds 3]
                                [--seconds 4] [VARIANT ...]

A variant is LABEL=SETTINGS, SETTINGS being ';'-separated Chromium switches (each starting
with --) and runtime variables (NAME=VALUE), e.g. "gpu off=--disable-gpu" or
"q75=TV_CHROMIUM_JPEG_QUALITY=75"; RUNTIME=PATH runs another build of the runtime library
(another branch's, say) in place of this tree's. The runtime's defaults run as "default" in every round; the
variants take turns with it (every other round in the opposite order), so that a machine's
changing load falls on all of them alike. For
every run it prints one JSON object: distinct clip frames per second in the block, the host's
CPU and Chromium's, the latter split by process (bench.py's CHROMIUM_ROLES), in percent of one
core over --seconds after the state playing, and the load average at the start.

Needs the builds that scripts/bench.sh makes.
"""
import argparse
import json
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402


def parse_variant(text):
    label, _, settings = text.partition("=")
    switches, variables = [], {}
    for item in filter(None, (x.strip() for x in settings.split(";"))):
        if item.startswith("--"):
            switches.append(item)
        else:
            name, _, value = item.partition("=")
            variables[name] = value
    return label, switches, variables


def median(values):
    values = [v for v in values if v is not None]
    return round(statistics.median(values), 1) if values else None


def run(work, target, resolver, clip, seconds, label, switches, variables):
    folder = work.folder(target, "chromium")
    variables = dict(variables)
    library = variables.pop("RUNTIME", None)
    if library:
        shutil.copy(library, os.path.join(folder, target.runtime_lib))
    stats = os.path.join(folder, "runtime-stats.json")
    extra = dict(variables, TV_CHROMIUM_ARGS="\n".join([resolver] + switches), TV_CHROMIUM_STATS=stats)
    env = bench.environment(folder, extra)
    load = os.getloadavg()[0]
    events, samples = bench.drive(work, target, folder, "hold",
                                  ["--video=" + clip, "--clip-code", "--seconds=%.1f" % (seconds + 1.0)],
                                  1, seconds, chromium=True, env=env, sample_on="playing")
    held = events.get("held")
    out = {"variant": label, "target": target.name, "clip": clip, "load_1min": round(load, 1)}
    if not held:
        out["failed"] = True
        return out
    out["distinct_per_s"] = round(len(held.get("clip_seen_ms", [])) / held["seconds"], 2)
    out["block_fps"] = held.get("block_fps")
    out["host_cpu"] = median(x[0] for x in samples["host"])
    out["chromium_cpu"] = median(x[0] for x in samples["browser"])
    out["by_process"] = {role: median(x[0] for x in samples.get("chromium " + role, []))
                         for role in bench.CHROMIUM_ROLES}
    text = bench.read(stats)
    if text:
        out["stats"] = json.loads(text)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", default="native")
    parser.add_argument("--clip", default="mirqclipvp9")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("variants", nargs="*")
    options = parser.parse_args()
    target = bench.Target(options.target)
    variants = [("default", [], {})] + [parse_variant(v) for v in options.variants]
    work = bench.Work()
    servers = bench.Servers(work)
    try:
        resolver = bench.clip_site(work, servers)
        if not resolver.startswith("--host-resolver-rules"):
            sys.exit("chromium_levers: " + resolver)
        for round_number in range(options.rounds):
            # Every other round backwards, so that a load that grows or falls over the run
            # does not favour the variants that come early.
            for label, switches, variables in variants if round_number % 2 == 0 else variants[::-1]:
                print(json.dumps(run(work, target, resolver, options.clip, options.seconds, label, switches,
                                     variables)), flush=True)
    finally:
        servers.stop()
        work.remove()


if __name__ == "__main__":
    main()
