#!/usr/bin/python3
"""What routes named in the proxy user name cost: the first tunnel on a new route (which opens a
session with the service) against one on an open route, and tunnels per second with the load
spread over 4 routes against all of it on one. Everything runs against the local simulator on
loopback, through one `tarnwick proxy`. Run it through bench/routes.sh (release build); prints
one small table.
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys

from local_service import local_service, stop


def tunnels(load, proxy, target, user, concurrency, count, seconds):
    argv = [load, "tunnels", "--proxy", proxy, "--target", target, "--concurrency", str(concurrency),
            "--count", str(count), "--seconds", str(seconds)]
    if user:
        argv += ["--proxy-user", user]
    return subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)


def result(proc):
    out, _ = proc.communicate(timeout=120)
    figures = json.loads(out.splitlines()[-1])
    assert figures["errors"] == 0, figures
    return figures


def first_and_open(load, proxy, target, routes):
    """Setup ms of one tunnel on each new route, then of one on the same, now open, route."""
    first, again = [], []
    for i in range(routes):
        name = "session-bench%d" % i
        first.append(result(tunnels(load, proxy, target, name, 1, 1, 60))["p50_ms"])
        again.append(result(tunnels(load, proxy, target, name, 1, 1, 60))["p50_ms"])
    return first, again


def spread(load, proxy, target, names, seconds, concurrency):
    """Tunnels per second of 4 load clients at once, each naming its route of `names`."""
    procs = [tunnels(load, proxy, target, name, concurrency, 10 ** 9, seconds) for name in names]
    return sum(result(p)["per_second"] for p in procs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--routes", type=int, default=20, help="new routes opened, one tunnel each")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the spread measurement")
    parser.add_argument("--seconds", type=int, default=3, help="length of one spread measurement")
    parser.add_argument("--concurrency", type=int, default=8, help="tunnels under way per load client")
    args = parser.parse_args()
    build = pathlib.Path(args.build_dir).resolve()
    tarnwick, load = str(build / "tarnwick"), str(build / "bench" / "tarnwick-bench-load")

    with local_service(build) as (env, target):
        proxy = subprocess.Popen([tarnwick, "proxy", "--country", "US", "--max-routes", "64", "--route-idle", "1h"],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                 start_new_session=True)
        try:
            lines = []
            for line in proxy.stdout:
                lines.append(line)
                if line == "}\n":
                    break
            address = json.loads("".join(lines))["proxy_url"].removeprefix("http://")
            first, again = first_and_open(load, address, target, args.routes)
            one = ["country-us-type-datacenter"] * 4
            four = ["country-us-type-datacenter", "country-us-type-mix", "session-s1", "session-s2"]
            on_one, on_four = [], []
            for _ in range(args.rounds):
                on_one.append(spread(load, address, target, one, args.seconds, args.concurrency))
                on_four.append(spread(load, address, target, four, args.seconds, args.concurrency))
        finally:
            stop(proxy)

    print("%-52s %12s %12s" % ("", "", ""))
    print("%-52s %12.2f ms" % ("first tunnel on a new route, median of %d" % args.routes, statistics.median(first)))
    print("%-52s %12.2f ms" % ("a tunnel on an open route, median of %d" % args.routes, statistics.median(again)))
    print("%-52s %12.0f /s" % ("tunnels, 4 clients x %d on one route, median of %d" % (args.concurrency, args.rounds),
                               statistics.median(on_one)))
    print("%-52s %12.0f /s" % ("tunnels, 4 clients x %d on 4 routes, median of %d" % (args.concurrency, args.rounds),
                               statistics.median(on_four)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
