#!/usr/bin/python3
"""What `--isolate` costs: the start-up of `tarnwick run --isolate -- true` against
`tarnwick run -- true`, and CONNECT throughput through the listener inside the isolated
network against the plain one. Everything runs against the local simulator on loopback.
Run it through bench/isolation.sh (release build); prints one small table.
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import time

from local_service import local_service



def timed(argv, env):
    began = time.perf_counter()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - began


def start_up(tarnwick, env, pairs):
    """Wall seconds of each run, the two kinds taken in turn so that the machine's drift falls
    on both alike."""
    plain, isolated = [], []
    base = [tarnwick, "run", "--no-stat", "US"]
    for _ in range(pairs):
        plain.append(timed(base + ["--", "true"], env))
        isolated.append(timed(base + ["--isolate", "--", "true"], env))
    return plain, isolated


def throughput(tarnwick, load, target, env, mib, rounds):
    """MB/s of one CONNECT download per round through run's proxy, plain and isolated in turn."""
    plain, isolated = [], []
    script = ('exec "$0" bulk --mode connect --proxy "${HTTP_PROXY#http://}" --target %s --bytes %d --rounds 1'
              % (target, mib * 1024 * 1024))
    for _ in range(rounds):
        for flags, figures in (([], plain), (["--isolate"], isolated)):
            out = subprocess.run([tarnwick, "run", "--no-stat", "US", *flags, "--", "sh", "-c", script, load],
                                 env=env, check=True, capture_output=True, text=True).stdout
            result = json.loads(out.splitlines()[-1])
            assert not result["error"], result
            figures.append(result["bytes"] / result["seconds"] / 1e6)
    return plain, isolated


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--pairs", type=int, default=20, help="start-up runs of each kind")
    parser.add_argument("--rounds", type=int, default=5, help="downloads of each kind")
    parser.add_argument("--mib", type=int, default=256, help="size of one download")
    args = parser.parse_args()
    build = pathlib.Path(args.build_dir).resolve()
    tarnwick, load = str(build / "tarnwick"), str(build / "bench" / "tarnwick-bench-load")

    with local_service(build) as (env, target):
        plain, isolated = start_up(tarnwick, env, args.pairs)
        mb_plain, mb_isolated = throughput(tarnwick, load, target, env, args.mib, args.rounds)

    ms = [statistics.median(x) * 1000 for x in (plain, isolated)]
    mb = [statistics.median(x) for x in (mb_plain, mb_isolated)]
    print("%-42s %12s %12s %12s" % ("", "plain", "--isolate", "difference"))
    print("%-42s %12.1f %12.1f %+11.1f ms" % ("run -- true, median wall ms (%d each)" % args.pairs, ms[0], ms[1],
                                             ms[1] - ms[0]))
    print("%-42s %12.0f %12.0f %+11.1f %%" % ("CONNECT MB/s, median of %d x %d MiB" % (args.rounds, args.mib), mb[0],
                                             mb[1], (mb[1] / mb[0] - 1) * 100))
    return 0


if __name__ == "__main__":
    sys.exit(main())
