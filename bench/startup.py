#!/usr/bin/python3
"""Start-up of two commands, paired: A and B run in turn (A B A B ...) so that the
machine's drift falls on both alike, each as a whole process; prints the median wall
time and CPU time (user + system, as the kernel accounted the finished process) of each
and the median of the A/B ratios pair by pair.

    bench/startup.py [--pairs 40] 'A COMMAND' 'B COMMAND'
e.g. the self-contained program against a plain Release build:
    bench/startup.py 'build-sc/tarnwick --version' 'build/tarnwick --version'
"""
import argparse
import os
import shlex
import statistics
import subprocess
import time


def once(argv):
    """(wall seconds, CPU seconds) of one run."""
    began = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - began
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("%s exited %d" % (shlex.join(argv), proc.returncode))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("a")
    parser.add_argument("b")
    args = parser.parse_args()
    a, b = shlex.split(args.a), shlex.split(args.b)
    once(a), once(b)  # warm-up: the files in the page cache
    runs = [(once(a), once(b)) for _ in range(args.pairs)]
    ms = lambda values: "%.1f ms" % (1000 * statistics.median(values))
    print("%d pairs | median wall | median CPU" % args.pairs)
    print("A %s | %s | %s" % (args.a, ms([r[0][0] for r in runs]), ms([r[0][1] for r in runs])))
    print("B %s | %s | %s" % (args.b, ms([r[1][0] for r in runs]), ms([r[1][1] for r in runs])))
    print("A/B wall %.2f, CPU %.2f (medians of the pairs' ratios)" % (
        statistics.median(r[0][0] / r[1][0] for r in runs),
        statistics.median(r[0][1] / max(r[1][1], 1e-6) for r in runs)))


if __name__ == "__main__":
    main()
