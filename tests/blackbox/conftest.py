"""Shared fixtures for the black-box tests of the tarnwick executable."""
import json
import os
import pathlib
import signal
import socket
import subprocess
import urllib.error
import urllib.request

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("TARNWICK_BUILD_DIR", REPO / "build"))
TARNWICK = BUILD_DIR / "tarnwick"
TARNWICK_SIM = BUILD_DIR / "tarnwick-sim"


@pytest.fixture(scope="session")
def closed_url():
    """A loopback URL where every connection is refused at once (a bound socket that never listens)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    yield "http://127.0.0.1:%d" % s.getsockname()[1]
    s.close()


@pytest.fixture
def home(tmp_path, closed_url):
    """A fresh configuration directory whose config.toml only points the service at a closed
    loopback port, so that no test reaches the network (TARNWICK_API_URL overrides it)."""
    d = tmp_path / "tarnwick-home"
    d.mkdir(mode=0o700)
    (d / "config.toml").write_text('api_url = "%s"\n' % closed_url)
    (d / "config.toml").chmod(0o600)
    return d


@pytest.fixture
def env(home, tmp_path):
    """An environment with no inherited tarnwick settings and a fresh home."""
    e = {k: v for k, v in os.environ.items() if not k.startswith("TARNWICK_")}
    for k in ("HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy", "NO_COLOR"):
        e.pop(k, None)
    e["TARNWICK_HOME"] = str(home)
    e["HOME"] = str(tmp_path)
    e["TMPDIR"] = str(tmp_path)
    return e


@pytest.fixture
def tw(env):
    """Runs tarnwick with the given arguments; returns the CompletedProcess."""

    def run(*args, input=None, timeout=30, extra_env=None):
        e = dict(env)
        if extra_env:
            e.update(extra_env)
        return subprocess.run([str(TARNWICK), *args], input=input, capture_output=True,
                              text=True, env=e, timeout=timeout)

    return run


class SimServer:
    """A running tarnwick-sim on 127.0.0.1: its URL, its /_sim/ switches and its log."""

    def __init__(self, log_path, *args):
        self.log_path = log_path
        self._log = open(log_path, "w")
        self.proc = subprocess.Popen([str(TARNWICK_SIM), "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=self._log, text=True)
        self.url = self.proc.stdout.readline().strip()
        assert self.url.startswith("http://127.0.0.1:"), "tarnwick-sim did not start"
        self.gateway = self.proc.stdout.readline().strip()

    def request(self, method, path, body=None, key=None):
        """Any request; returns (status, Content-Type, body text)."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        if key:
            req.add_header("Authorization", "Bearer " + key)
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                return resp.status, resp.headers.get("Content-Type"), resp.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read().decode()

    def call(self, method, path, body=None, key=None):
        """Any request; returns (status, body text)."""
        status, _, text = self.request(method, path, body, key)
        return status, text

    def admin(self, method, path, body=None):
        """A /_sim/ switch (path without the prefix); fails the test unless it answers 200."""
        status, text = self.call(method, "/_sim/" + path.lstrip("/"), body)
        assert status == 200, text
        return json.loads(text)

    def state(self):
        return self.admin("GET", "state")

    def fault(self, kind, path="/v1/", **fields):
        """kind: "slow" (delay_ms), "error" (status, HTML body) or "unauthorized"; count: 0 for all."""
        return self.admin("POST", "faults", {"kind": kind, "path": path, **fields})

    def clear_faults(self):
        return self.admin("DELETE", "faults")

    def log_text(self):
        if not self._log.closed:
            self._log.flush()
        return self.log_path.read_text()

    def stop(self, sig=signal.SIGTERM):
        """Stops it (if still running) with `sig`; returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=10)
        if not self._log.closed:
            self.proc.stdout.close()
            self._log.close()
        return self.proc.returncode


@pytest.fixture
def start_sim(tmp_path):
    """Starts tarnwick-sim with extra flags; every one started is stopped at teardown."""
    started = []

    def start(*args):
        s = SimServer(tmp_path / ("sim-%d.log" % len(started)), *args)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


@pytest.fixture
def sim(start_sim):
    """A simulator with the seed data, logging only login codes and errors."""
    return start_sim("--quiet")


@pytest.fixture
def svc(env, sim):
    """The simulator, with the tarnwick environment pointed at it."""
    env["TARNWICK_API_URL"] = sim.url
    return sim
