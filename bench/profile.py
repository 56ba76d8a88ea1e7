#!/usr/bin/python3
"""Where a proxy under test spends its CPU: perf profiles of the benchmark's loads.

Starts the benchmark's target, gateway and TLS gateway (as bench/run.py does),
then for each setup (tarnwick, haproxy, at the plain or the TLS gateway) and
each load (a bulk CONNECT download, the short-tunnel rate test) samples the
proxy's threads with `perf record` while the load runs, and prints the top
entries of `perf report` by symbol, with the proxy's CPU seconds beside them.
Needs linux-perf and a kernel that lets this user profile its own processes
(kernel.perf_event_paranoid at 2 or lower). Loopback only; everything started
is stopped at the end.
"""
import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as base  # noqa: E402  (the setups and process helpers)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default="build-bench")
    p.add_argument("--setups", default="tarnwick,haproxy,tarnwick-tls,haproxy-tls")
    p.add_argument("--loads", default="bulk,tunnels", help="bulk (CONNECT download) and/or tunnels (rate test)")
    p.add_argument("--bulk-mib", type=int, default=2048)
    p.add_argument("--tunnel-seconds", type=int, default=5)
    p.add_argument("--top", type=int, default=15, help="entries to print per profile")
    p.add_argument("--call-graph", action="store_true", help="record call chains (perf -g)")
    p.add_argument("--keep", help="keep the perf data files in this directory")
    p.add_argument("--tarnwick-proxy")
    p.add_argument("--tarnwick-args", default="")
    return p.parse_args()


def report(data, sort, top):
    """The top entries of a profile, one line each: share, then what (padding squeezed out)."""
    r = subprocess.run(["perf", "report", "-i", str(data), "--no-children", "--sort", sort, "--stdio",
                        "--percent-limit", "0.5"], capture_output=True, text=True, timeout=300)
    lines = [" ".join(line.split()).removesuffix(" - -") for line in r.stdout.splitlines()
             if line.strip() and not line.startswith("#")]
    return [line for line in lines if line.split()[0].endswith("%")][:top]


def profile(bench, setup, load, args, out_dir):
    data = out_dir / f"{setup.name}-{load}.data"
    perf = subprocess.Popen(["perf", "record", "-F", "1999", *(["-g"] if args.call_graph else []), "-o", str(data),
                             "-p", str(setup.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    before = setup.cpu()
    try:
        if load == "bulk":
            rows = bench.run_load("bulk", setup, "connect", "--bytes", str(args.bulk_mib << 20), "--rounds", "1",
                                  "--seconds", "120", timeout=140)
            amount = f"{rows[0]['bytes'] / rows[0]['seconds'] / 1e6:.0f} MB/s"
            per = f"{(setup.cpu() - before) / (rows[0]['bytes'] / (1 << 30)):.2f} CPU s/GiB"
        else:
            rows = bench.run_load("tunnels", setup, "connect", "--concurrency", "50", "--count", "1000000",
                                  "--seconds", str(args.tunnel_seconds), timeout=args.tunnel_seconds + 30)
            amount = f"{rows[0]['per_second']:.0f} tunnels/s"
            per = f"{(setup.cpu() - before) / rows[0]['tunnels'] * 1000:.2f} CPU s/1000 tunnels"
    finally:
        perf.send_signal(signal.SIGINT)
        perf.wait(timeout=60)
    print(f"\n{setup.label}, {load}: {amount}, {per}")
    print("  by object: " + "; ".join(report(data, "dso", 6)))
    for line in report(data, "dso,symbol", args.top):
        print("  " + line[:160])


def main():
    args = parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    base.raise_descriptor_limit()
    procs = base.Processes()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarnwick-profile-"))
    work.chmod(0o755)
    out_dir = pathlib.Path(args.keep) if args.keep else work
    out_dir.mkdir(parents=True, exist_ok=True)
    print(f"load average before: {os.getloadavg()[0]:.2f}")
    try:
        bench = base.Bench(args, procs, work)
        serve = procs.start("target", [bench.load, "serve"], stdout=subprocess.PIPE, text=True)
        bench.target = base.read_line(serve, 10)
        gw = procs.start("gateway", [str(pathlib.Path(args.build_dir) / "sim" / "tarnwick-gateway"),
                                     "--token", base.TOKEN], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
        gateway = base.read_line(gw, 10)
        front = procs.start("tls-front", [bench.load, "tls-front", "--listen", f"{base.TLS_HOST}:0",
                                          "--upstream", gateway, "--cert", str(base.CERTS / "gateway.pem"),
                                          "--key", str(base.CERTS / "gateway.key")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        tls_gateway = base.read_line(front, 10)
        for name in args.setups.split(","):
            tls = name.endswith("-tls")
            upstream = tls_gateway if tls else gateway
            if name.startswith("tarnwick"):
                setup = bench.start_tarnwick(name, name, upstream, tls=tls)
            else:
                program = name.removesuffix("-tls")
                start = base.TLS_PEERS[name][1] if tls else base.PEERS[name]
                setup = bench.start_peer(base.Setup(name, name), program, start, upstream)
            if setup.error:
                print(f"\n{name}: {setup.error}")
                continue
            bench.probe(setup)
            for load in args.loads.split(","):
                profile(bench, setup, load, args, out_dir)
            procs.stop(procs.started[-1][1])
        print(f"\nload average after: {os.getloadavg()[0]:.2f}")
    finally:
        procs.stop_all()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
