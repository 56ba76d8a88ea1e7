#!/usr/bin/env python3
"""Medians of an anchor run: the anchor's own log (run-tarnwick.sh keeps it as bench.log) or the
output of bench/anchor_rate.sh. One line per configuration and test: median [lowest-highest],
the ratio to the gateway row where the log has one, and CPU seconds per 1,000 tunnels where the
rate test recorded the proxy's CPU.

    bench/anchor_summary.py /tmp/tw-anchors.XXXXXX/bench.log
    bench/anchor_rate.sh build-release/tarnwick:0 | tee rate.log; bench/anchor_summary.py rate.log
"""
import collections
import re
import statistics
import sys

FIELDS = {"rate": "tunnels_per_s", "tput_connect": "MBps", "tput_http": "MBps", "idle": "KiB_per_tunnel"}


def readings(lines):
    for line in lines:
        match = re.search(r"cfg=(\S+)(?: test=(\S+))? (.*)", line)
        if not match:
            continue
        cfg, test, rest = match.groups()
        values = dict(re.findall(r"(\w+)=([-\d.]+)", rest))
        if test is None:  # anchor_rate.sh: "round=R cfg=..." or "idle=N cfg=..."
            idle = re.match(r"idle=(\d+)", line)
            test = f"idle{idle.group(1)}" if idle else "rate"
        field = FIELDS.get("idle" if test.startswith("idle") else test)
        if field and field in values:
            tunnels = float(values.get("ok", 0))
            cpu = float(values["cpu_ticks"]) / 100 / tunnels * 1000 if "cpu_ticks" in values and tunnels else None
            yield cfg, test, float(values[field]), cpu


def main():
    figures = collections.defaultdict(list)
    cpus = collections.defaultdict(list)
    with open(sys.argv[1], encoding="utf-8") as log:
        for cfg, test, value, cpu in readings(log):
            figures[(cfg, test)].append(value)
            if cpu is not None:
                cpus[(cfg, test)].append(cpu)
    for (cfg, test), values in sorted(figures.items(), key=lambda item: (item[0][1], item[0][0])):
        median = statistics.median(values)
        line = f"{test:13} {cfg:16} {median:10.2f} [{min(values):.2f}-{max(values):.2f}] n={len(values)}"
        gateway = figures.get(("gateway", test))
        if gateway and not test.startswith("idle"):
            line += f"  ({median / statistics.median(gateway):.2f} of the gateway)"
        if cpus.get((cfg, test)):
            line += f"  CPU {statistics.median(cpus[(cfg, test)]):.3f} s/1000"
        print(line)


if __name__ == "__main__":
    main()
