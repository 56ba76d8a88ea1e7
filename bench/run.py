#!/usr/bin/python3
"""Benchmark of tarnwick's local proxy against the proxies a user could chain instead.

Starts, on loopback ports, the target server, the gateway stand-in, tarnwick's
proxy and each peer proxy (tinyproxy, haproxy, privoxy, squid) chained to the
same gateway, and the SOCKS5 servers (microsocks, dante) straight to the target
since they cannot chain to it; measures every setup with the C++ load clients; prints one table
with each figure as a ratio to the client-straight-to-the-gateway row; and
stops everything it started, also on failure. Run it through bench/run.sh.
"""
import argparse
import base64
import ctypes
import json
import os
import pathlib
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOKEN = "bench-token"
DESCRIPTOR_WISH = 20000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- processes

def _end_with_parent():
    """Should the driver itself be killed outright, its children get SIGTERM (Linux only)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Processes:
    """Everything the benchmark starts, each in a process group of its own."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        proc = subprocess.Popen(argv, start_new_session=True, preexec_fn=_end_with_parent, **kwargs)
        self.started.append((name, proc))
        return proc

    def stop(self, proc, timeout=10):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait(timeout=5)

    def stop_all(self):
        for _, proc in reversed(self.started):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for _, proc in reversed(self.started):
            self.stop(proc)


def read_line(proc, timeout):
    """The first line the process prints, within `timeout` seconds."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        raise RuntimeError(f"no output within {timeout} s: {proc.args[0]}")
    line = proc.stdout.readline()
    if isinstance(line, bytes):
        line = line.decode()
    if not line:
        raise RuntimeError(f"ended before printing its address: {proc.args[0]}")
    return line.strip()


def wait_for_port(port, proc, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} exited with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"port {port} not open within {timeout} s")


def installed(program):
    """Whether a peer proxy is installed: Debian puts some daemons in /usr/sbin, which a user's PATH may lack."""
    return bool(shutil.which(program)) or pathlib.Path(f"/usr/sbin/{program}").exists()


def program_path(program):
    return shutil.which(program) or f"/usr/sbin/{program}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_tree(pid):
    """The process and all its descendants."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry.name))
            except (OSError, IndexError):
                pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def cpu_seconds(pid):
    total = 0
    for p in process_tree(pid):
        try:
            fields = pathlib.Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / CLOCK_TICKS


def rss_kib(pid):
    total = 0
    for p in process_tree(pid):
        try:
            for line in pathlib.Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def open_fds(pid):
    total = 0
    for p in process_tree(pid):
        try:
            total += len(os.listdir(f"/proc/{p}/fd"))
        except OSError:
            pass
    return total


# ---------------------------------------------------------------- setups

class Setup:
    """One way for the client to reach the target; `pid` is the process whose costs are measured."""

    def __init__(self, name, label, addr=None, pid=None, mode_override=None, token="", note=None):
        self.name, self.label, self.addr, self.pid = name, label, addr, pid
        self.mode_override, self.token = mode_override, token
        self.error = None
        self.note = note

    @property
    def socks(self):
        """A SOCKS5 setup: it has CONNECT figures only."""
        return self.mode_override == "socks"

    def route_args(self, mode, target):
        args = ["--mode", self.mode_override or mode, "--target", target]
        if self.addr:
            args += ["--proxy", self.addr]
        if self.token:
            args += ["--token", self.token]
        return args


def basic_auth():
    return base64.b64encode(f"_:{TOKEN}".encode()).decode()


def start_tinyproxy(procs, work, gateway):
    port = free_port()
    conf = work / "tinyproxy.conf"
    conf.write_text(f"""Port {port}
Listen 127.0.0.1
Timeout 600
MaxClients {DESCRIPTOR_WISH}
LogLevel Error
LogFile "{work}/tinyproxy.log"
PidFile "{work}/tinyproxy.pid"
DisableViaHeader Yes
Upstream http _:{TOKEN}@{gateway}
""")
    proc = procs.start("tinyproxy", ["tinyproxy", "-d", "-c", str(conf)],
                       stdout=subprocess.DEVNULL, stderr=(work / "tinyproxy.err").open("w"))
    return port, proc


def start_haproxy(procs, work, gateway):
    port = free_port()
    conf = work / "haproxy.cfg"
    # maxconn leaves room for two descriptors per tunnel within the descriptor limit.
    conf.write_text(f"""global
  maxconn 9950
defaults
  mode http
  maxconn 9950
  timeout connect 10s
  timeout client 600s
  timeout server 600s
  timeout tunnel 600s
frontend bench
  bind 127.0.0.1:{port}
  default_backend gateway
backend gateway
  http-request set-header Proxy-Authorization "Basic {basic_auth()}"
  server gateway {gateway}
""")
    proc = procs.start("haproxy", ["haproxy", "-db", "-f", str(conf)],
                       stdout=subprocess.DEVNULL, stderr=(work / "haproxy.err").open("w"))
    return port, proc


def start_privoxy(procs, work, gateway):
    port = free_port()
    (work / "bench.action").write_text(f"{{+add-header{{Proxy-Authorization: Basic {basic_auth()}}}}}\n/\n")
    conf = work / "privoxy.conf"
    conf.write_text(f"""confdir {work}
logdir {work}
actionsfile bench.action
listen-address 127.0.0.1:{port}
forward / {gateway}
max-client-connections {DESCRIPTOR_WISH // 2}
socket-timeout 600
enable-remote-toggle 0
enable-edit-actions 0
""")
    proc = procs.start("privoxy", ["privoxy", "--no-daemon", str(conf)],
                       stdout=subprocess.DEVNULL, stderr=(work / "privoxy.err").open("w"))
    return port, proc


def start_squid(procs, work, gateway):
    port = free_port()
    host, gateway_port = gateway.rsplit(":", 1)
    squid_dir = work / "squid"
    squid_dir.mkdir()
    squid_dir.chmod(0o777)  # squid drops to its own user and writes its log here
    conf = squid_dir / "squid.conf"
    user = "proxy" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
    conf.write_text(f"""http_port 127.0.0.1:{port}
http_access allow all
cache_peer {host} parent {gateway_port} 0 no-query no-digest default login=_:{TOKEN} connect-timeout=10
never_direct allow all
cache deny all
cache_mem 0 MB
access_log none
cache_store_log none
cache_log {squid_dir}/cache.log
pid_filename {squid_dir}/squid.pid
coredump_dir {squid_dir}
max_filedescriptors {DESCRIPTOR_WISH}
workers 1
pinger_enable off
shutdown_lifetime 0 seconds
visible_hostname tarnwick-bench
cache_effective_user {user}
dns_nameservers 127.0.0.1
""")
    proc = procs.start("squid", ["squid", "-N", "-f", str(conf)],
                       stdout=subprocess.DEVNULL, stderr=(work / "squid.err").open("w"))
    return port, proc


def start_microsocks(procs, work, gateway):
    port = free_port()
    proc = procs.start("microsocks", [program_path("microsocks"), "-i", "127.0.0.1", "-p", str(port)],
                       stdout=subprocess.DEVNULL, stderr=(work / "microsocks.err").open("w"))
    return port, proc


def start_dante(procs, work, gateway):
    port = free_port()
    conf = work / "sockd.conf"
    user = "nobody" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
    conf.write_text(f"""logoutput: {work}/sockd.log
errorlog: {work}/sockd.err
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: {user}
user.unprivileged: {user}
timeout.io: 600
client pass {{
  from: 127.0.0.0/8 to: 0.0.0.0/0
}}
socks pass {{
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
}}
""")
    proc = procs.start("dante", [program_path("danted"), "-f", str(conf), "-p", str(work / "sockd.pid")],
                       stdout=subprocess.DEVNULL, stderr=(work / "dante.err").open("w"))
    return port, proc


PEERS = {
    "tinyproxy": start_tinyproxy,
    "haproxy": start_haproxy,
    "privoxy": start_privoxy,
    "squid": start_squid,
}

# SOCKS5 servers: neither can send the gateway its Basic credentials (microsocks has no upstream at
# all, dante chains to HTTP proxies only without credentials), so they reach the target straight:
# their figures are a ceiling for a SOCKS5 hop, not a chained peer's.
SOCKS_PEERS = {
    "microsocks": ("microsocks", start_microsocks),
    "dante": ("danted", start_dante),
}
SOCKS_NOTE = "SOCKS5 straight to the target (it cannot chain to the gateway): a ceiling, not a chained peer"


# ---------------------------------------------------------------- measurements

class Bench:
    def __init__(self, args, procs, work):
        self.args, self.procs, self.work = args, procs, work
        self.load = str(pathlib.Path(args.build_dir) / "bench" / "tarnwick-bench-load")
        self.target = None
        self.gateway_pid = None

    def run_load(self, command, setup, mode, *extra, timeout=120):
        argv = [self.load, command, *setup.route_args(mode, self.target), *extra]
        r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
        lines = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
        if r.returncode != 0 or not lines:
            detail = r.stderr.strip() or (lines[-1] if lines else "no output")
            raise RuntimeError(f"{command} via {setup.name} ({mode}) failed: {detail}")
        return lines

    def probe(self, setup):
        """One small download in each mode, so that a broken setup is found before the measurements."""
        for mode in ("connect",) if setup.socks else ("connect", "http"):
            self.run_load("bulk", setup, mode, "--bytes", "100000", "--rounds", "1", "--seconds", "10", timeout=20)

    def bulk(self, setups, mode):
        """Throughput (median MB/s over the rounds) and the measured process's CPU seconds per GiB."""
        speeds = {s.name: [] for s in setups}
        cpu = {s.name: 0.0 for s in setups}
        moved = {s.name: 0 for s in setups}
        size = self.args.bulk_mib << 20
        for _ in range(self.args.rounds):
            for s in setups:  # interleaved, so that a busy moment hurts every setup alike
                if s.error or (s.socks and mode == "http"):
                    continue
                before = cpu_seconds(s.pid) if s.pid else 0
                try:
                    row = self.run_load("bulk", s, mode, "--bytes", str(size), "--rounds", "1", "--seconds", "120",
                                        timeout=140)[0]
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    s.error = str(e)
                    continue
                if s.pid:
                    cpu[s.name] += cpu_seconds(s.pid) - before
                moved[s.name] += row["bytes"]
                speeds[s.name].append(row["bytes"] / row["seconds"] / 1e6)
        result = {}
        for s in setups:
            if speeds[s.name]:
                result[s.name] = {
                    "mb_per_s": statistics.median(speeds[s.name]),
                    "rounds_mb_per_s": [round(v, 1) for v in speeds[s.name]],
                    "cpu_s_per_gib": cpu[s.name] / (moved[s.name] / (1 << 30)) if s.pid else None,
                }
        return result

    def tunnels(self, setups):
        runs = {s.name: [] for s in setups}
        for _ in range(self.args.tunnel_rounds):
            for s in setups:
                if s.error:
                    continue
                try:
                    row = self.run_load("tunnels", s, "connect", "--concurrency", "50", "--count", "100000",
                                        "--seconds", str(self.args.tunnel_seconds),
                                        timeout=self.args.tunnel_seconds + 30)[0]
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    s.error = str(e)
                    continue
                runs[s.name].append(row)
        result = {}
        for s in setups:
            if runs[s.name]:
                rows = runs[s.name]
                result[s.name] = {
                    "per_second": statistics.median(r["per_second"] for r in rows),
                    "p50_ms": statistics.median(r["p50_ms"] for r in rows),
                    "p99_ms": statistics.median(r["p99_ms"] for r in rows),
                    "errors": sum(r["errors"] for r in rows),
                    "first_error": next((r["first_error"] for r in rows if r["first_error"]), ""),
                }
        return result

    def hold(self, setup, count):
        """Memory of the measured process per idle open tunnel, over its memory before."""
        self.wait_for_idle(setup.pid)
        base = rss_kib(setup.pid)
        argv = [self.load, "hold", *setup.route_args("connect", self.target), "--count", str(count),
                "--parallel", "100", "--seconds", "90"]
        holder = self.procs.start(f"hold-{setup.name}", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        try:
            row = json.loads(read_line(holder, 100))
            time.sleep(1)  # let the proxy settle its books
            used = rss_kib(setup.pid)
        finally:
            holder.stdin.close()
            self.procs.stop(holder, timeout=30)
        return {
            "open": row["open"],
            "errors": row["errors"],
            "first_error": row["first_error"],
            "kib_per_tunnel": (used - base) / row["open"] if row["open"] else None,
            "rss_before_kib": base,
            "rss_open_kib": used,
        }

    def wait_for_idle(self, pid, timeout=30):
        """Waits until the process's descriptors stop falling (the last tunnels closed)."""
        deadline, last = time.monotonic() + timeout, None
        while time.monotonic() < deadline:
            now = open_fds(pid)
            if now == last:
                return
            last = now
            time.sleep(0.5)


# ---------------------------------------------------------------- table

def ratio(value, reference):
    if value is None or not reference:
        return ""
    return f"({value / reference:.2f})"


def cell(value, reference, fmt):
    if value is None:
        return "-"
    return f"{fmt.format(value)} {ratio(value, reference)}".strip()


def print_table(setups, results, holds, out):
    bulk_c, bulk_h = results["bulk_connect"], results["bulk_http"]
    tun, mem = results["tunnels"], results["memory"]
    ref = "direct"

    def get(table, name, key):
        return table.get(name, {}).get(key)

    most = str(max(holds)) if holds else None
    headers = ["setup", "CONNECT MB/s", "HTTP MB/s", "CPU s/GiB CONNECT", "CPU s/GiB HTTP", "tunnels/s",
               "p50 ms", "p99 ms", *[f"KiB/tunnel @{n}" for n in holds], f"open/errors @{most}"]
    rows = []
    for s in setups:
        n = s.name
        p50, p99 = get(tun, n, "p50_ms"), get(tun, n, "p99_ms")
        ref_p50 = get(tun, ref, "p50_ms")
        held = mem.get(n, {})
        ref_held = mem.get(ref, {})
        largest = held.get(most, {})
        rows.append([
            s.label,
            cell(get(bulk_c, n, "mb_per_s"), get(bulk_c, ref, "mb_per_s"), "{:.0f}"),
            cell(get(bulk_h, n, "mb_per_s"), get(bulk_h, ref, "mb_per_s"), "{:.0f}"),
            cell(get(bulk_c, n, "cpu_s_per_gib"), get(bulk_c, ref, "cpu_s_per_gib"), "{:.2f}"),
            cell(get(bulk_h, n, "cpu_s_per_gib"), get(bulk_h, ref, "cpu_s_per_gib"), "{:.2f}"),
            cell(get(tun, n, "per_second"), get(tun, ref, "per_second"), "{:.0f}"),
            "-" if p50 is None else f"{p50:.2f}" + ("" if ref_p50 is None or n == ref else f" ({p50 - ref_p50:+.2f})"),
            "-" if p99 is None else f"{p99:.2f}",
            *[cell(held.get(str(c), {}).get("kib_per_tunnel"),
                   ref_held.get(str(c), {}).get("kib_per_tunnel"), "{:.1f}") for c in holds],
            f"{largest['open']}/{largest['errors']}" if largest else "-",
        ])
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
    line = lambda r: "  ".join(str(v).ljust(w) for v, w in zip(r, widths)).rstrip()
    print(line(headers), file=out)
    print(line(["-" * w for w in widths]), file=out)
    for r in rows:
        print(line(r), file=out)
    for s in setups:
        if s.error:
            print(f"note: {s.label}: {s.error}", file=out)
        elif s.note:
            print(f"note: {s.label}: {s.note}", file=out)


# ---------------------------------------------------------------- main

def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = DESCRIPTOR_WISH if hard == resource.RLIM_INFINITY else min(DESCRIPTOR_WISH, hard)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default="build-bench")
    p.add_argument("--tarnwick-proxy", help="program for the tarnwick row (default: BUILD/bench/tarnwick-bench-proxy); "
                                            "it gets --gateway HOST:PORT --token T and prints its address first")
    p.add_argument("--tarnwick-args", default="", help="extra arguments for it, e.g. \"--threads 2\"")
    p.add_argument("--setups", default="target,direct,tarnwick,tinyproxy,haproxy,privoxy,squid,"
                                       "tarnwick-socks,microsocks,dante")
    p.add_argument("--rounds", type=int, default=5, help="bulk rounds per setup and mode")
    p.add_argument("--bulk-mib", type=int, default=512, help="MiB per bulk round")
    p.add_argument("--tunnel-seconds", type=int, default=3)
    p.add_argument("--tunnel-rounds", type=int, default=3)
    p.add_argument("--hold", default="1000,9000", help="idle tunnel counts for the memory figures")
    p.add_argument("--phases", default="bulk,tunnels,memory", help="which measurements to run")
    p.add_argument("--json", help="also write every figure to this file")
    return p.parse_args()


def main():
    args = parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    limit = raise_descriptor_limit()
    wanted = args.setups.split(",")
    holds = [int(n) for n in args.hold.split(",") if n]
    if max(holds, default=0) * 2 + 100 > limit:
        sys.exit(f"run.py: {max(holds)} tunnels need {max(holds) * 2 + 100} descriptors, the limit is {limit}")
    build = pathlib.Path(args.build_dir)
    procs = Processes()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarnwick-bench-"))
    work.chmod(0o755)
    load_before = os.getloadavg()
    try:
        bench = Bench(args, procs, work)
        serve = procs.start("target", [bench.load, "serve"], stdout=subprocess.PIPE, text=True)
        bench.target = read_line(serve, 10)
        gw = procs.start("gateway", [str(build / "sim" / "tarnwick-gateway"), "--token", TOKEN],
                         stdout=subprocess.PIPE, stderr=(work / "gateway.err").open("w"), text=True)
        gateway = read_line(gw, 10)

        setups = []
        if "target" in wanted:
            setups.append(Setup("target", "no gateway (target alone)", pid=None, mode_override="direct"))
        if "direct" in wanted:
            setups.append(Setup("direct", "direct to gateway", addr=gateway, pid=gw.pid, token=TOKEN))
        if "tarnwick" in wanted:
            program = args.tarnwick_proxy or str(build / "bench" / "tarnwick-bench-proxy")
            s = Setup("tarnwick", "tarnwick")
            if shutil.which(program) or pathlib.Path(program).exists():
                proc = procs.start("tarnwick", [program, "--gateway", gateway, "--token", TOKEN,
                                                *args.tarnwick_args.split()],
                                   stdout=subprocess.PIPE, stderr=(work / "tarnwick.err").open("w"), text=True)
                try:
                    s.addr, s.pid = read_line(proc, 10), proc.pid
                except RuntimeError as e:
                    s.error = str(e)
            else:
                s.error = f"{program} is not built (the proxy package is not in this checkout)"
            setups.append(s)
            if "tarnwick-socks" in wanted:
                socks = Setup("tarnwick-socks", "tarnwick SOCKS5", addr=s.addr, pid=s.pid, mode_override="socks")
                socks.error = s.error
                setups.append(socks)
        for name, start in PEERS.items():
            if name not in wanted:
                continue
            s = Setup(name, name)
            if not installed(name):
                s.error = f"{name} is not installed (scripts/install-deps.sh --bench)"
            else:
                port, proc = start(procs, work, gateway)
                try:
                    wait_for_port(port, proc)
                    s.addr, s.pid = f"127.0.0.1:{port}", proc.pid
                except RuntimeError as e:
                    s.error = str(e)
            setups.append(s)

        for name, (program, start) in SOCKS_PEERS.items():
            if name not in wanted:
                continue
            s = Setup(name, f"{name} (no gateway)", mode_override="socks", note=SOCKS_NOTE)
            if not installed(program):
                s.error = f"{program} is not installed (scripts/install-deps.sh --bench)"
            else:
                port, proc = start(procs, work, gateway)
                try:
                    wait_for_port(port, proc)
                    s.addr, s.pid = f"127.0.0.1:{port}", proc.pid
                except RuntimeError as e:
                    s.error = str(e)
            setups.append(s)

        for s in setups:
            if not s.error:
                try:
                    bench.probe(s)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    s.error = str(e)

        results = {"load_average_before": load_before, "gateway": gateway, "target": bench.target,
                   "bulk_connect": {}, "bulk_http": {}, "tunnels": {}, "memory": {}}
        phases = args.phases.split(",")
        if "bulk" in phases:
            print(f"bulk CONNECT: {args.rounds} rounds of {args.bulk_mib} MiB per setup ...", file=sys.stderr)
            results["bulk_connect"] = bench.bulk(setups, "connect")
            print(f"bulk HTTP: {args.rounds} rounds of {args.bulk_mib} MiB per setup ...", file=sys.stderr)
            results["bulk_http"] = bench.bulk(setups, "http")
        if "tunnels" in phases:
            print(f"short tunnels: {args.tunnel_rounds} x {args.tunnel_seconds} s per setup, 50 clients ...",
                  file=sys.stderr)
            results["tunnels"] = bench.tunnels(setups)
        for s in setups if "memory" in phases else []:
            if s.error or not s.pid:
                continue
            for count in holds:
                print(f"memory: {count} idle tunnels through {s.name} ...", file=sys.stderr)
                try:
                    results["memory"].setdefault(s.name, {})[str(count)] = bench.hold(s, count)
                except (RuntimeError, subprocess.TimeoutExpired, ValueError) as e:
                    s.error = f"holding {count} tunnels: {e}"
                    break
        results["load_average_after"] = os.getloadavg()
        results["errors"] = {s.name: s.error for s in setups if s.error}

        print(f"\ntarnwick benchmark, {time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, "
              f"load average {load_before[0]:.2f} before, {results['load_average_after'][0]:.2f} after; "
              f"ratios to 'direct to gateway' in parentheses")
        print_table(setups, results, holds, sys.stdout)
        if args.json:
            pathlib.Path(args.json).write_text(json.dumps(results, indent=2))
        return 0 if not results["errors"] else 1
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
