#!/usr/bin/python3
"""Tunnel setup across a distance: tarnwick against going straight to a TLS gateway and against peers.

Puts a delay line (a round-trip time as a parameter) between the proxy under
test and a TLS gateway (the gateway stand-in behind a TLS front with the test
certificate for 127.0.0.2, trusted through the test CA), then times short
tunnels: setup (the client's connect to the 200), time to the first byte of
the target's answer, tunnels per second. The peers that speak only plain HTTP
to an upstream proxy (tinyproxy, privoxy) get rows at the plain gateway behind
its own delay line, beside tarnwick and the client there. Loopback only; every
run is bounded in count and time; everything started is stopped at the end.
Run it through bench/run.sh's build (build-bench) or give --build-dir.
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as base  # noqa: E402  (the process helpers and the peers' common settings)

CERTS, CA, TLS_HOST = base.CERTS, base.CA, base.TLS_HOST

# haproxy and squid reach the TLS gateway as in run.py's TLS rows (squid held to TLS 1.2; see there).
PEERS = {"haproxy": base.start_haproxy_tls, "squid": base.start_squid_tls,
         "tinyproxy": base.start_tinyproxy, "privoxy": base.start_privoxy}  # the last two speak plain only


class Distance:
    def __init__(self, args, procs, work):
        self.args, self.procs, self.work = args, procs, work
        build = pathlib.Path(args.build_dir)
        self.load = str(build / "bench" / "tarnwick-bench-load")
        self.proxy = str(build / "bench" / "tarnwick-bench-proxy")
        self.gateway_program = str(build / "sim" / "tarnwick-gateway")

    def start_line(self, name, argv, env=None):
        proc = self.procs.start(name, argv, stdout=subprocess.PIPE, text=True, env=env,
                                stderr=(self.work / f"{name}.err").open("w"))
        return base.read_line(proc, 10), proc

    def reach(self, proxy, target, concurrency, tls=False, token=""):
        argv = [self.load, "reach", "--proxy", proxy, "--target", target, "--concurrency", str(concurrency),
                "--count", str(self.args.count), "--seconds", str(self.args.seconds)]
        if tls:
            argv += ["--tls-ca", str(CA)]
        if token:
            argv += ["--token", token]
        r = subprocess.run(argv, capture_output=True, text=True, timeout=self.args.seconds + 30)
        lines = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
        if not lines:
            raise RuntimeError(f"reach failed: {r.stderr.strip()}")
        return lines[-1]


PLAIN_ROWS = {"direct-plain", "tarnwick-plain", "tinyproxy", "privoxy"}  # at the plain gateway


def measure_rtt(d, rtt, target, gateways, rows):
    """One round-trip time: a delay line before each gateway, then every row through it."""
    started = []
    delays = {}

    def delay_to(kind):
        if kind not in delays:
            name = f"delay{rtt}-{kind}"
            delays[kind], proc = d.start_line(name, [d.load, "delay", "--listen", f"{TLS_HOST}:0",
                                                     "--upstream", gateways[kind], "--rtt-ms", str(rtt)])
            started.append(proc)
        return delays[kind]

    results = {}
    try:
        for row in rows:
            delay = delay_to("plain" if row in PLAIN_ROWS else "tls")
            proc = None
            if row in ("direct", "direct-plain"):
                where, tls, token = delay, row == "direct", base.TOKEN
            elif row.startswith("tarnwick"):
                spares = "0" if row == "tarnwick-nospares" else str(d.args.spares)
                tls_flag = [] if row == "tarnwick-plain" else ["--tls"]
                env = dict(os.environ, SSL_CERT_FILE=str(CA))
                where, proc = d.start_line(row, [d.proxy, "--gateway", delay, "--token", base.TOKEN, *tls_flag,
                                                 "--spares", spares], env=env)
                tls, token = False, ""
            else:
                if not base.installed(row):
                    results[row] = {"error": f"{row} is not installed"}
                    continue
                port, proc = PEERS[row](d.procs, d.work, delay)
                base.wait_for_port(port, proc)
                where, tls, token = f"127.0.0.1:{port}", False, ""
            try:
                d.reach(where, target, 1, tls, token)  # warm-up: the first tunnel finds nothing warm
                single = d.reach(where, target, 1, tls, token)
                many = d.reach(where, target, d.args.concurrency, tls, token)
                results[row] = {"single": single, "many": many}
            finally:
                if proc is not None:
                    d.procs.stop(proc)
    finally:
        for proc in started:
            d.procs.stop(proc)
    return results


LABELS = {
    "direct": "direct to gateway (TLS)",
    "tarnwick": "tarnwick (warm spares)",
    "tarnwick-nospares": "tarnwick, TARNWICK_GATEWAY_SPARES=0",
    "haproxy": "haproxy `server ... ssl`",
    "squid": "squid `cache_peer ... tls` (TLS 1.2)",
    "direct-plain": "plain gateway: direct",
    "tarnwick-plain": "plain gateway: tarnwick (warm spares)",
    "tinyproxy": "plain gateway: tinyproxy",
    "privoxy": "plain gateway: privoxy",
}


def table(all_results, concurrency):
    out = [f"| RTT | row | setup p50 ms | setup p99 ms | first byte p50 ms | tunnels/s (1 client) "
           f"| tunnels/s ({concurrency} clients) |",
           "|---|---|---|---|---|---|---|"]
    for rtt, results in all_results.items():
        for row, r in results.items():
            if "error" in r:
                out.append(f"| {rtt} ms | {LABELS.get(row, row)} | {r['error']} | | | | |")
                continue
            s, m = r["single"], r["many"]
            errors = s["errors"] + m["errors"]
            note = f" ({errors} errors)" if errors else ""
            out.append(f"| {rtt} ms | {LABELS.get(row, row)}{note} | {s['p50_ms']:.1f} | {s['p99_ms']:.1f} "
                       f"| {s['ttfb_p50_ms']:.1f} | {s['per_second']:.1f} | {m['per_second']:.1f} |")
    return "\n".join(out)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default="build-bench")
    p.add_argument("--rtts", default="0,20,80", help="round-trip times in ms")
    p.add_argument("--rows", default="direct,tarnwick,tarnwick-nospares,haproxy,squid,"
                                     "direct-plain,tarnwick-plain,tinyproxy,privoxy",
                   help="any of these, comma-separated")
    p.add_argument("--spares", type=int, default=4, help="tarnwick's warm connections")
    p.add_argument("--seconds", type=int, default=3, help="limit of each run")
    p.add_argument("--count", type=int, default=40, help="tunnels per run at most")
    p.add_argument("--concurrency", type=int, default=8)
    p.add_argument("--json", help="also write the figures here")
    return p.parse_args()


def main():
    args = parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    procs = base.Processes()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarnwick-distance-"))
    work.chmod(0o755)
    load_before = os.getloadavg()
    try:
        d = Distance(args, procs, work)
        target, _ = d.start_line("target", [d.load, "serve"])
        gateway, _ = d.start_line("gateway", [d.gateway_program, "--token", base.TOKEN])
        tls_front, _ = d.start_line("tls-front", [d.load, "tls-front", "--upstream", gateway,
                                                  "--cert", str(CERTS / "gateway.pem"),
                                                  "--key", str(CERTS / "gateway.key")])
        gateways = {"tls": tls_front, "plain": gateway}
        rows = args.rows.split(",")
        all_results = {}
        for rtt in [int(x) for x in args.rtts.split(",")]:
            all_results[rtt] = measure_rtt(d, rtt, target, gateways, rows)
            print(f"RTT {rtt} ms done", file=sys.stderr)
        print(table(all_results, args.concurrency))
        print(f"\nload average before/after: {load_before[0]:.1f} / {os.getloadavg()[0]:.1f}")
        if args.json:
            pathlib.Path(args.json).write_text(json.dumps(all_results, indent=1))
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
