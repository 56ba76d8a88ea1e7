#!/usr/bin/python3
"""Benchmark of tarnwick's local proxy against the proxies a user could chain instead.

Starts, on loopback ports, the target server, the gateway stand-in, tarnwick's
proxy and each peer proxy (tinyproxy, haproxy, privoxy, squid) chained to the
same gateway, the same gateway behind a TLS front (test certificate, trusted
through the tests' CA) with tarnwick, haproxy and squid chained to it over TLS,
and the SOCKS5 servers (microsocks, dante) straight to the target since they
cannot chain to it; measures every setup with the C++ load clients in
interleaved rounds; prints the tables with each figure's median, its ratio to
the client-straight-to-the-gateway row of its group (plain or TLS) and the
rounds' spread; and stops everything it started, also on failure. Run it
through bench/run.sh.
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
ROOT = pathlib.Path(__file__).resolve().parent.parent
CERTS = ROOT / "tests" / "proxy" / "data"
CA = CERTS / "ca.pem"
TLS_HOST = "127.0.0.2"  # the address the test certificate carries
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

    def __init__(self, name, label, addr=None, pid=None, mode_override=None, token="", note=None,
                 ref="direct", tls=False, cpu_pids=()):
        self.name, self.label, self.addr, self.pid = name, label, addr, pid
        self.mode_override, self.token = mode_override, token
        self.error = None
        self.note = note
        self.ref = ref  # the row its ratios are taken to
        self.tls = tls  # the client speaks TLS to it (the TLS gateway reached straight)
        self.cpu_pids = cpu_pids  # more processes whose CPU counts as this setup's

    def cpu(self):
        return sum(cpu_seconds(p) for p in (self.pid, *self.cpu_pids) if p)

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
        if self.tls:
            args += ["--tls-ca", str(CA)]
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


def start_haproxy(procs, work, gateway, server_options=""):
    port = free_port()
    conf = work / f"haproxy-{port}.cfg"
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
  server gateway {gateway} {server_options}
""")
    proc = procs.start("haproxy", ["haproxy", "-db", "-f", str(conf)],
                       stdout=subprocess.DEVNULL, stderr=(work / f"haproxy-{port}.err").open("w"))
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


def start_squid(procs, work, gateway, peer_options=""):
    port = free_port()
    host, gateway_port = gateway.rsplit(":", 1)
    squid_dir = work / f"squid-{port}"
    squid_dir.mkdir()
    squid_dir.chmod(0o777)  # squid drops to its own user and writes its log here
    conf = squid_dir / "squid.conf"
    user = "proxy" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
    conf.write_text(f"""http_port 127.0.0.1:{port}
http_access allow all
cache_peer {host} parent {gateway_port} 0 no-query no-digest default login=_:{TOKEN} connect-timeout=10 {peer_options}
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
                       stdout=subprocess.DEVNULL, stderr=(work / f"squid-{port}.err").open("w"))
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


def start_haproxy_tls(procs, work, gateway):
    """haproxy reaching the gateway over TLS and verifying it against the test CA.

    haproxy checks a certificate's DNS names only, so it verifies the test certificate's other
    name, localhost, while connecting to 127.0.0.2."""
    return start_haproxy(procs, work, gateway,
                         f"ssl verify required ca-file {CA} sni str(localhost) verifyhost localhost")


def start_squid_tls(procs, work, gateway):
    """squid with the gateway as its TLS parent, verified against the test CA (as localhost).

    Held to TLS 1.2: Debian's squid 5.7, built with GnuTLS, completes a TLS 1.3 handshake with
    this gateway and then fails reading the answer to its CONNECT ("TCP connection ... failed"),
    after the gateway's post-handshake session tickets. A TLS 1.2 handshake costs it one more
    round trip than the others pay."""
    return start_squid(procs, work, gateway,
                       f"tls tls-cafile={CA} tls-domain=localhost tls-options=NORMAL:-VERS-TLS1.3")


PEERS = {
    "tinyproxy": start_tinyproxy,
    "haproxy": start_haproxy,
    "privoxy": start_privoxy,
    "squid": start_squid,
}

# The peers that can reach a TLS gateway, as they would the service's: (program, starter).
TLS_PEERS = {
    "haproxy-tls": ("haproxy", start_haproxy_tls),
    "squid-tls": ("squid", start_squid_tls),
}
TLS_SETUPS = ("direct-tls", "tarnwick-tls", *TLS_PEERS)

# SOCKS5 servers: neither can send the gateway its Basic credentials (microsocks has no upstream at
# all, dante chains to HTTP proxies only without credentials), so they reach the target straight:
# their figures are a ceiling for a SOCKS5 hop, not a chained peer's.
SOCKS_PEERS = {
    "microsocks": ("microsocks", start_microsocks),
    "dante": ("danted", start_dante),
}
SOCKS_NOTE = "SOCKS5 straight to the target (it cannot chain to the gateway): a ceiling, not a chained peer"


# ---------------------------------------------------------------- measurements

def summarize(rows, keys=None):
    """For each figure of the rounds: the median, the rounds' values, and their minimum and maximum."""
    keys = keys or rows[0].keys()
    out = {}
    for key in keys:
        values = [r[key] for r in rows if r.get(key) is not None]
        if values:
            out[key] = statistics.median(values)
            out[f"{key}_rounds"] = [round(v, 4) for v in values]
            out[f"{key}_spread"] = [min(values), max(values)]
    return out


class Bench:
    def __init__(self, args, procs, work):
        self.args, self.procs, self.work = args, procs, work
        self.load = str(pathlib.Path(args.build_dir) / "bench" / "tarnwick-bench-load")
        self.target = None
        self.gateway_pid = None

    def start_tarnwick(self, name, label, gateway, tls=False):
        """The tarnwick row: the benchmark's proxy program (or --tarnwick-proxy) with the gateway fixed."""
        args, build = self.args, pathlib.Path(self.args.build_dir)
        program = args.tarnwick_proxy or str(build / "bench" / "tarnwick-bench-proxy")
        s = Setup(name, label, ref="direct-tls" if tls else "direct")
        if not (shutil.which(program) or pathlib.Path(program).exists()):
            s.error = f"{program} is not built (the proxy package is not in this checkout)"
            return s
        env = dict(os.environ, SSL_CERT_FILE=str(CA)) if tls else None
        proc = self.procs.start(name, [program, "--gateway", gateway, "--token", TOKEN, *(["--tls"] if tls else []),
                                       *args.tarnwick_args.split()], env=env,
                                stdout=subprocess.PIPE, stderr=(self.work / f"{name}.err").open("w"), text=True)
        try:
            s.addr, s.pid = read_line(proc, 10), proc.pid
        except RuntimeError as e:
            s.error = str(e)
        return s

    def start_peer(self, s, program, start, gateway):
        """A peer proxy chained to `gateway`, when it is installed."""
        if not installed(program):
            s.error = f"{program} is not installed (scripts/install-deps.sh --bench)"
            return s
        port, proc = start(self.procs, self.work, gateway)
        try:
            wait_for_port(port, proc)
            s.addr, s.pid = f"127.0.0.1:{port}", proc.pid
        except RuntimeError as e:
            s.error = str(e)
        return s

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
        """Throughput (MB/s) and the measured process's CPU seconds per GiB, each round."""
        rounds = {s.name: [] for s in setups}
        size = self.args.bulk_mib << 20
        for _ in range(self.args.rounds):
            for s in setups:  # interleaved, so that a busy moment hurts every setup alike
                if s.error or (s.socks and mode == "http"):
                    continue
                before = s.cpu()
                try:
                    row = self.run_load("bulk", s, mode, "--bytes", str(size), "--rounds", "1", "--seconds", "120",
                                        timeout=140)[0]
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    s.error = str(e)
                    continue
                gib = row["bytes"] / (1 << 30)
                rounds[s.name].append({
                    "mb_per_s": row["bytes"] / row["seconds"] / 1e6,
                    "cpu_s_per_gib": (s.cpu() - before) / gib if s.pid else None,
                })
        return {name: summarize(rows) for name, rows in rounds.items() if rows}

    def tunnels(self, setups):
        """Short tunnels per second, setup latencies and the measured process's CPU per 1,000 tunnels."""
        runs = {s.name: [] for s in setups}
        for _ in range(self.args.tunnel_rounds):
            for s in setups:
                if s.error:
                    continue
                before = s.cpu()
                try:
                    row = self.run_load("tunnels", s, "connect", "--concurrency", "50", "--count", "100000",
                                        "--seconds", str(self.args.tunnel_seconds),
                                        timeout=self.args.tunnel_seconds + 30)[0]
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    s.error = str(e)
                    continue
                spent = s.cpu() - before
                row["cpu_s_per_1000"] = spent / row["tunnels"] * 1000 if s.pid and row["tunnels"] else None
                runs[s.name].append(row)
        result = {}
        for name, rows in runs.items():
            if rows:
                result[name] = summarize(rows, ("per_second", "p50_ms", "p99_ms", "cpu_s_per_1000"))
                result[name]["errors"] = sum(r["errors"] for r in rows)
                result[name]["first_error"] = next((r["first_error"] for r in rows if r["first_error"]), "")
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


def cell(table, name, ref, key, fmt, spread=True):
    """The median, its ratio to the reference row's median, and the rounds' range."""
    row = table.get(name, {})
    value = row.get(key)
    if value is None:
        return "-"
    text = f"{fmt.format(value)} {ratio(value, table.get(ref, {}).get(key))}".strip()
    low_high = row.get(f"{key}_spread")
    if spread and low_high and len(row.get(f"{key}_rounds", [])) > 1:
        text += f" [{fmt.format(low_high[0])}-{fmt.format(low_high[1])}]"
    return text


def single_cell(value, reference, fmt):
    """A figure measured once, with its ratio to the reference."""
    if value is None:
        return "-"
    return f"{fmt.format(value)} {ratio(value, reference)}".strip()


def print_rows(headers, rows, out):
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
    line = lambda r: "  ".join(str(v).ljust(w) for v, w in zip(r, widths)).rstrip()
    print(line(headers), file=out)
    print(line(["-" * w for w in widths]), file=out)
    for r in rows:
        print(line(r), file=out)


def print_table(setups, results, holds, out):
    bulk_c, bulk_h = results["bulk_connect"], results["bulk_http"]
    tun, mem = results["tunnels"], results["memory"]
    most = str(max(holds)) if holds else None

    if bulk_c or bulk_h:
        print("\ndownloads: median (ratio to its group's direct row) [lowest-highest round]", file=out)
        print_rows(["setup", "CONNECT MB/s", "HTTP MB/s", "CPU s/GiB CONNECT", "CPU s/GiB HTTP"], [[
            s.label,
            cell(bulk_c, s.name, s.ref, "mb_per_s", "{:.0f}"),
            cell(bulk_h, s.name, s.ref, "mb_per_s", "{:.0f}"),
            cell(bulk_c, s.name, s.ref, "cpu_s_per_gib", "{:.2f}"),
            cell(bulk_h, s.name, s.ref, "cpu_s_per_gib", "{:.2f}"),
        ] for s in setups], out)

    if not mem:
        holds, most = [], None
    if tun or mem:
        print("\ntunnels: median (ratio to its group's direct row) [lowest-highest round]", file=out)
        rows = []
        for s in setups:
            n = s.name
            p50, ref_p50 = tun.get(n, {}).get("p50_ms"), tun.get(s.ref, {}).get("p50_ms")
            held, ref_held = mem.get(n, {}), mem.get(s.ref, {})
            largest = held.get(most, {})
            rows.append([
                s.label,
                cell(tun, n, s.ref, "per_second", "{:.0f}"),
                cell(tun, n, s.ref, "cpu_s_per_1000", "{:.2f}"),
                "-" if p50 is None else f"{p50:.2f}" + ("" if ref_p50 is None or n == s.ref else f" ({p50 - ref_p50:+.2f})"),
                single_cell(tun.get(n, {}).get("p99_ms"), None, "{:.2f}"),
                *[single_cell(held.get(str(c), {}).get("kib_per_tunnel"),
                              ref_held.get(str(c), {}).get("kib_per_tunnel"), "{:.1f}") for c in holds],
                *([f"{largest['open']}/{largest['errors']}" if largest else "-"] if most else []),
            ])
        print_rows(["setup", "tunnels/s", "CPU s/1000 tunnels", "p50 ms", "p99 ms",
                    *[f"KiB/tunnel @{n}" for n in holds], *([f"open/errors @{most}"] if most else [])], rows, out)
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
                                       "direct-tls,tarnwick-tls,haproxy-tls,squid-tls,"
                                       "tarnwick-socks,microsocks,dante")
    p.add_argument("--rounds", type=int, default=5, help="bulk rounds per setup and mode")
    p.add_argument("--bulk-mib", type=int, default=512, help="MiB per bulk round")
    p.add_argument("--tunnel-seconds", type=int, default=3)
    p.add_argument("--tunnel-rounds", type=int, default=5)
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
            s = bench.start_tarnwick("tarnwick", "tarnwick", gateway)
            setups.append(s)
            if "tarnwick-socks" in wanted:
                socks = Setup("tarnwick-socks", "tarnwick SOCKS5", addr=s.addr, pid=s.pid, mode_override="socks")
                socks.error = s.error
                setups.append(socks)
        for name, start in PEERS.items():
            if name in wanted:
                setups.append(bench.start_peer(Setup(name, name), name, start, gateway))

        if any(name in wanted for name in TLS_SETUPS):
            front = procs.start("tls-front", [bench.load, "tls-front", "--listen", f"{TLS_HOST}:0",
                                              "--upstream", gateway, "--cert", str(CERTS / "gateway.pem"),
                                              "--key", str(CERTS / "gateway.key")],
                                stdout=subprocess.PIPE, stderr=(work / "tls-front.err").open("w"), text=True)
            tls_gateway = read_line(front, 10)
            if "direct-tls" in wanted:
                setups.append(Setup("direct-tls", "TLS gateway: direct", addr=tls_gateway, pid=front.pid,
                                    cpu_pids=(gw.pid,), token=TOKEN, tls=True, ref="direct-tls",
                                    note="its CPU is the TLS front's and the gateway's"))
            if "tarnwick-tls" in wanted:
                setups.append(bench.start_tarnwick("tarnwick-tls", "TLS gateway: tarnwick", tls_gateway, tls=True))
            for name, (program, start) in TLS_PEERS.items():
                if name in wanted:
                    label = f"TLS gateway: {program}" + (" (TLS 1.2)" if program == "squid" else "")
                    setups.append(bench.start_peer(Setup(name, label, ref="direct-tls"), program, start, tls_gateway))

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
            if s.error or not s.pid or s.ref != "direct":  # the plain group only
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
              f"ratios to the direct row of each group (plain, TLS) in parentheses")
        print_table(setups, results, holds, sys.stdout)
        if args.json:
            pathlib.Path(args.json).write_text(json.dumps(results, indent=2))
        return 0 if not results["errors"] else 1
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
