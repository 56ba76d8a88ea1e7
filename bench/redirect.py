#!/usr/bin/python3
"""What routing costs under `--isolate`: a program that ignores the proxy variables (its
connections redirected inside the namespace to the local proxy) against one that uses them
(CONNECT to the local proxy), in one `tarnwick run --isolate`, taken in turn: download
throughput (MB/s of one connection) and short connections per second (connect, one small
request, close; one at a time). Both paths end at the same relay and the same gateway; the
target's address, 203.0.113.10, is mapped back to loopback by the stand-in gateway.
Run it through bench/redirect.sh (release build); prints one small table with the ratios.
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys

from local_service import local_service

# Runs inside the isolated command: both paths in turn, one JSON line of figures.
INSIDE = r'''
import json, os, socket, subprocess, sys, time
load, target, mib, rounds, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
proxy = os.environ["HTTP_PROXY"].split("//", 1)[1].rstrip("/")
host, port = target.rsplit(":", 1)
px_host, px_port = proxy.rsplit(":", 1)

def bulk(mode):
    args = [load, "bulk", "--mode", mode, "--target", target, "--bytes", str(mib << 20), "--rounds", "1"]
    if mode == "connect":
        args += ["--proxy", proxy]
    r = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines()[-1])
    assert not r["error"], r
    return r["bytes"] / r["seconds"] / 1e6

def one(routed):
    if routed:
        s = socket.create_connection((host, int(port)))
    else:
        s = socket.create_connection((px_host, int(px_port)))
        s.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(4096)
    s.sendall(b"GET /bytes/2 HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
    while s.recv(4096):
        pass
    s.close()

def rate(routed):
    n, began = 0, time.perf_counter()
    while time.perf_counter() - began < seconds:
        one(routed)
        n += 1
    return n / (time.perf_counter() - began)

out = {"mb_proxy": [], "mb_routed": [], "cps_proxy": [], "cps_routed": []}
for _ in range(rounds):
    out["mb_proxy"].append(bulk("connect"))
    out["mb_routed"].append(bulk("direct"))
    out["cps_proxy"].append(rate(False))
    out["cps_routed"].append(rate(True))
print(json.dumps(out))
'''



def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--rounds", type=int, default=5, help="measurements of each kind")
    parser.add_argument("--mib", type=int, default=256, help="size of one download")
    parser.add_argument("--seconds", type=float, default=3, help="length of one connections-per-second round")
    args = parser.parse_args()
    build = pathlib.Path(args.build_dir).resolve()
    tarnwick, load = str(build / "tarnwick"), str(build / "bench" / "tarnwick-bench-load")

    with local_service(build) as (env, served):
        target = "203.0.113.10:" + served.rsplit(":", 1)[1]
        run = subprocess.run([tarnwick, "run", "--isolate", "--no-stat", "US", "--", sys.executable, "-c", INSIDE,
                              load, target, str(args.mib), str(args.rounds), str(args.seconds)],
                             env=env, check=True, capture_output=True, text=True)
        figures = json.loads(run.stdout.splitlines()[-1])

    med = {k: statistics.median(v) for k, v in figures.items()}
    print("%-44s %12s %12s %10s" % ("", "proxy", "routed", "ratio"))
    print("%-44s %12.0f %12.0f %10.2f" % ("download MB/s, median of %d x %d MiB" % (args.rounds, args.mib),
                                          med["mb_proxy"], med["mb_routed"], med["mb_routed"] / med["mb_proxy"]))
    print("%-44s %12.0f %12.0f %10.2f" % ("connections/s, median of %d x %g s" % (args.rounds, args.seconds),
                                          med["cps_proxy"], med["cps_routed"], med["cps_routed"] / med["cps_proxy"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
