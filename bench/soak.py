#!/usr/bin/python3
"""Soak of `tarnwick proxy`: thousands of held tunnels and a steady churn of short ones, for a set time.

Runs, on loopback ports, the service simulator (with its gateway), the benchmark's target server and
the real `tarnwick proxy`; opens --hold tunnels through the proxy and keeps them (each asks for a
16-byte answer every --ping-seconds, so that the proxy's 60 s idle limit never closes them), while
short tunnels churn beside them at --churn-rate per second. Every --sample-seconds it samples the
proxy's descriptors, resident memory and CPU. It fails when a tunnel fails that should not (a held
one lost, a short one refused or cut, fewer than --hold opened) or when a sample grows without
bound (see `judge`). Stops everything it started on every way out. See bench/README.md.
"""
import argparse
import json
import os
import pathlib
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from run import Processes, cpu_seconds, open_fds, raise_descriptor_limit, read_line, rss_kib  # noqa: E402

API_KEY = "tw_soak0000000000000000000000000000000000000000000000000000000000"
ECHO_URL = "http://echo.tarnwick.test/ip"
OPEN_LIMIT_S = 300  # for opening the held tunnels, and for every start-up


class Failure(Exception):
    """A tunnel that failed, a process that died, or a sample that grew."""


# ---------------------------------------------------------------- the load

class Hold:
    """The held tunnels: `tarnwick-bench-load hold --ping-seconds`, its reports read as they come."""

    def __init__(self, procs, load, proxy, target, args):
        argv = [load, "hold", "--proxy", proxy, "--target", target, "--count", str(args.hold),
                "--parallel", "100", "--seconds", str(int(args.minutes * 60) + OPEN_LIMIT_S),
                "--ping-seconds", str(args.ping_seconds)]
        self.proc = procs.start("hold", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        opened = json.loads(read_line(self.proc, OPEN_LIMIT_S))
        if opened["open"] != args.hold or opened["errors"]:
            raise Failure(f"held tunnels: {opened['open']} of {args.hold} opened, {opened['errors']} failed "
                          f"({opened['first_error']})")
        self.opened = opened
        self.last = {"held": args.hold, "lost": 0, "pings": 0, "first_loss": ""}
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.last = json.loads(line)

    def check(self):
        if self.last["lost"]:
            raise Failure(f"{self.last['lost']} held tunnels lost ({self.last['first_loss']})")
        if self.proc.poll() is not None:
            raise Failure(f"the holding client ended early with status {self.proc.returncode}")

    def release(self):
        """Ends the hold; its last report tells whether every tunnel lasted."""
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.reader.join(timeout=10)
        self.check_final()

    def check_final(self):
        if self.last["lost"] or self.proc.returncode != 0:
            raise Failure(f"held tunnels: {self.last['lost']} lost, status {self.proc.returncode} "
                          f"({self.last['first_loss']})")


class Churn:
    """Short tunnels beside the held ones, in rounds of at most a minute until `until`."""

    def __init__(self, procs, load, proxy, target, args, until):
        self.argv = [load, "tunnels", "--proxy", proxy, "--target", target, "--concurrency",
                     str(args.churn_concurrency), "--rate", str(args.churn_rate)]
        self.rate = args.churn_rate
        self.procs, self.until = procs, until
        self.tunnels = self.errors = 0
        self.first_error = ""
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            seconds = min(60, int(self.until - time.monotonic()))
            if seconds < 1:
                return
            count = int(self.rate * seconds) + 1  # the rate paces them; the count only bounds the round
            proc = self.procs.start("churn", [*self.argv, "--seconds", str(seconds), "--count", str(count)],
                                    stdout=subprocess.PIPE, text=True)
            try:
                out, _ = proc.communicate(timeout=seconds + 60)
                row = json.loads(out.splitlines()[0])
            except (IndexError, ValueError, subprocess.TimeoutExpired):
                self.procs.stop(proc)
                row = {"tunnels": 0, "errors": 1, "first_error": f"no result, status {proc.returncode}"}
            self.tunnels += row["tunnels"]
            if row["errors"] and not self.first_error:
                self.first_error = row["first_error"]
            self.errors += row["errors"]

    def check(self):
        if self.errors:
            raise Failure(f"{self.errors} short tunnels failed ({self.first_error})")

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=130)


# ---------------------------------------------------------------- samples

def sample(pid, previous):
    """One sample of the proxy: descriptors, resident KiB and CPU % since the previous sample."""
    now, cpu = time.monotonic(), cpu_seconds(pid)
    row = {"t": now, "cpu_s": cpu, "fds": open_fds(pid), "rss_kib": rss_kib(pid), "cpu_pct": 0.0}
    if previous:
        row["cpu_pct"] = 100 * (cpu - previous["cpu_s"]) / max(now - previous["t"], 1e-9)
    return row


def judge(samples, args):
    """The growth rule. Samples taken during the first --warmup-seconds after the held tunnels
    opened are left out; the rest are cut into thirds. Fails when the last third's maximum
    exceeds the first third's maximum by more than the tolerance: descriptors by 2 per
    concurrent short tunnel and 32 more (tunnels in flight), resident memory by 10 % and 16 MiB;
    or when the last third's median CPU exceeds 1.5 times the first third's and 10 points more
    (the machine is shared, so CPU is judged loosely)."""
    settled = [s for s in samples if s["t"] >= samples[0]["t"] + args.warmup_seconds]
    if len(settled) < 6:
        return [f"too few samples after the warm-up to judge growth ({len(settled)})"]
    third = len(settled) // 3
    first, last = settled[:third], settled[-third:]
    problems = []
    fd_slack = 2 * args.churn_concurrency + 32
    if max(s["fds"] for s in last) > max(s["fds"] for s in first) + fd_slack:
        problems.append("descriptors grew: %d at most in the first third, %d in the last"
                        % (max(s["fds"] for s in first), max(s["fds"] for s in last)))
    rss_first, rss_last = max(s["rss_kib"] for s in first), max(s["rss_kib"] for s in last)
    if rss_last > rss_first * 1.10 + 16 * 1024:
        problems.append(f"resident memory grew: {rss_first} KiB at most in the first third, {rss_last} in the last")
    cpu_first = statistics.median(s["cpu_pct"] for s in first)
    cpu_last = statistics.median(s["cpu_pct"] for s in last)
    if cpu_last > 1.5 * cpu_first + 10:
        problems.append(f"CPU grew: median {cpu_first:.1f} % in the first third, {cpu_last:.1f} % in the last")
    return problems


def summary(samples):
    """Start, end and maximum of each sampled figure (CPU from the second sample on: it is a rate)."""
    out = {}
    for key in ("fds", "rss_kib", "cpu_pct"):
        rows = samples[1:] if key == "cpu_pct" and len(samples) > 1 else samples
        out[key] = {"start": rows[0][key], "end": rows[-1][key], "max": max(r[key] for r in rows)}
    return out


# ---------------------------------------------------------------- set-up

def start_sim(procs, build):
    proc = procs.start("sim", [str(build / "tarnwick-sim"), "--port", "0", "--quiet",
                               "--account", f"soak@example.com:{API_KEY}:1000000"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, read_line(proc, 30)


def start_proxy(procs, build, work, api_url):
    home = work / "home"
    home.mkdir(mode=0o700)
    (home / "config.toml").write_text(f'api_url = "{api_url}"\n')
    (home / "config.toml").chmod(0o600)
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNWICK_") and "proxy" not in k.lower()}
    env.update(TARNWICK_HOME=str(home), TARNWICK_API_URL=api_url, TARNWICK_API_KEY=API_KEY,
               TARNWICK_IP_ECHO_URLS=ECHO_URL, HOME=str(work), TMPDIR=str(work))
    with open(work / "proxy.log", "w") as log:
        proc = procs.start("proxy", [str(build / "tarnwick"), "proxy", "--country", "US"], env=env,
                           stdout=subprocess.PIPE, stderr=log)
    return proc, int(json.loads(read_json_object(proc, 60))["proxy_url"].rsplit(":", 1)[1])


def read_json_object(proc, timeout):
    """The JSON object the process prints first (unbuffered, so that select sees every byte)."""
    deadline, text = time.monotonic() + timeout, b""
    while not text.endswith(b"}\n"):
        ready, _, _ = select.select([proc.stdout], [], [], max(deadline - time.monotonic(), 0))
        chunk = os.read(proc.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            raise Failure(f"no JSON object from {proc.args[0]} within {timeout} s")
        text += chunk
    return text.decode()


def stop_proxy(proc, work):
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise Failure("the proxy did not stop within 60 s of SIGINT")
    if proc.returncode != 0:
        raise Failure(f"the proxy exited with status {proc.returncode}: {(work / 'proxy.log').read_text()[-2000:]}")


# ---------------------------------------------------------------- main

def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default="build-bench", help="where tarnwick, tarnwick-sim and bench/ were built")
    p.add_argument("--minutes", type=float, default=60, help="how long the tunnels are held and churned")
    p.add_argument("--hold", type=int, default=9000, help="tunnels held for the whole run")
    p.add_argument("--ping-seconds", type=float, default=30, help="how often each held tunnel asks for an answer")
    p.add_argument("--churn-rate", type=float, default=50, help="short tunnels per second beside the held ones")
    p.add_argument("--churn-concurrency", type=int, default=4)
    p.add_argument("--sample-seconds", type=float, default=10)
    p.add_argument("--warmup-seconds", type=float, default=60, help="left out of the growth rule")
    p.add_argument("--json", help="also write every sample and the verdict to this file")
    return p.parse_args()


def run(args, procs, work):
    build = pathlib.Path(args.build_dir).resolve()
    load = str(build / "bench" / "tarnwick-bench-load")
    limit = raise_descriptor_limit()
    if args.hold * 2 + 500 > limit:
        raise Failure(f"{args.hold} tunnels need {args.hold * 2 + 500} descriptors, the limit is {limit}")
    sim, api_url = start_sim(procs, build)
    target_proc = procs.start("target", [load, "serve", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                              text=True)
    target = read_line(target_proc, 30)
    proxy, port = start_proxy(procs, build, work, api_url)
    proxy_addr = f"127.0.0.1:{port}"
    print(f"soak: proxy pid {proxy.pid} on {proxy_addr}; opening {args.hold} tunnels ...", file=sys.stderr)

    hold = Hold(procs, load, proxy_addr, target, args)
    print(f"soak: {args.hold} tunnels open in {hold.opened['seconds']:.1f} s; holding and churning for "
          f"{args.minutes:g} min", file=sys.stderr)
    started = time.monotonic()
    until = started + args.minutes * 60
    churn = Churn(procs, load, proxy_addr, target, args, until)
    samples = [sample(proxy.pid, None)]
    try:
        while time.monotonic() < until:
            time.sleep(min(args.sample_seconds, max(until - time.monotonic(), 0)))
            samples.append(sample(proxy.pid, samples[-1]))
            s = samples[-1]
            print(f"soak: {s['t'] - started:6.0f} s  fds {s['fds']}  rss {s['rss_kib']} KiB  cpu {s['cpu_pct']:.1f} %"
                  f"  held {hold.last['held']}  churned {churn.tunnels} (finished rounds)", file=sys.stderr)
            if proxy.poll() is not None:
                raise Failure(f"the proxy ended with status {proxy.returncode}")
            hold.check()
            churn.check()
    finally:
        churn.stop()
    churn.check()
    hold.release()
    stop_proxy(proxy, work)
    verdict = {"samples": samples, "summary": summary(samples), "held": args.hold, "pings": hold.last["pings"],
               "churned": churn.tunnels, "problems": judge(samples, args)}
    return verdict


def main():
    args = parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    procs = Processes()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarnwick-soak-"))
    verdict = {"problems": []}
    try:
        verdict = run(args, procs, work)
    except Failure as e:
        verdict["problems"] = [str(e)]
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    if "summary" in verdict:
        print(json.dumps({k: v for k, v in verdict.items() if k != "samples"}, indent=2))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(verdict, indent=2) + "\n")
    for problem in verdict["problems"]:
        print(f"soak: FAILED: {problem}", file=sys.stderr)
    if not verdict["problems"]:
        print("soak: passed", file=sys.stderr)
    return 1 if verdict["problems"] else 0


if __name__ == "__main__":
    sys.exit(main())
