"""Helpers for the black-box tests of the commands that hold a session (proxy, run)."""
import glob
import json
import os
import pathlib
import signal
import socket
import socketserver
import subprocess
import threading
import time

import pytest

from conftest import TARNWICK

DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"
EMPTY_KEY = "tw_empty000000000000000000000000000000000000000000000000000000000"
ECHO_URL = "http://echo.tarnwick.test/ip"


def gateway_of(sim):
    """The simulator's gateway HOST:PORT (its second line of output)."""
    return sim.gateway


@pytest.fixture
def live(env, svc):
    """The simulator with its gateway, and the tarnwick environment logged in to it."""
    gateway_of(svc)
    env["TARNWICK_API_KEY"] = DEMO_KEY
    env["TARNWICK_IP_ECHO_URLS"] = ECHO_URL
    return svc


def default_signals():
    """Runs in the child before exec: SIGHUP, SIGINT and SIGQUIT act as usual even when the
    tests run under nohup or as a background job of a shell without job control, whose ignored
    signals every child would otherwise inherit."""
    for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)


def start(env, *args, **popen):
    """tarnwick in a session of its own (signals to the test do not reach it)."""
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    popen.setdefault("preexec_fn", default_signals)
    return subprocess.Popen([str(TARNWICK), *args], env=env, text=True, start_new_session=True, **popen)


def read_json(proc):
    """The JSON object a `proxy` prints first on its standard output."""
    lines = []
    for line in proc.stdout:
        lines.append(line)
        if line == "}\n":
            return "".join(lines)
    raise AssertionError("no JSON object; stderr: " + proc.stderr.read())


def finish(proc, sig=signal.SIGINT, timeout=30):
    """Signals a running tarnwick and returns (status, stdout rest, stderr)."""
    proc.send_signal(sig)
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out, err


def registry_files(home):
    return sorted(glob.glob(str(pathlib.Path(home) / "session*.json")))


def active_sessions(sim):
    return [s for s in sim.state()["sessions"] if s["status"] == "active"]


def wait_for(predicate, timeout=20, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def tcp_rows():
    """The rows of /proc/net/tcp, each split into its fields."""
    with open("/proc/net/tcp") as f:
        next(f)
        return [row.split() for row in f]


def socket_owner(local_port, remote_port, likely=()):
    """The pid of the process holding the TCP socket from 127.0.0.1:local_port to
    127.0.0.1:remote_port (Linux /proc). Both ends count: an ephemeral port may be in use
    elsewhere on the machine towards another address. The pids in `likely` are looked at
    first, so that a socket its owner closes soon after is still found."""
    local, remote = "0100007F:%04X" % local_port, "0100007F:%04X" % remote_port
    inodes = {fields[9] for fields in tcp_rows() if fields[1] == local and fields[2] == remote}
    links = {"socket:[%s]" % inode for inode in inodes if inode != "0"}
    for pid in [*map(str, likely), *filter(str.isdigit, os.listdir("/proc"))]:
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) in links:
                    return int(pid)
        except OSError:
            continue
    return None


def only_the_gateway_reached(target, gateway_pid, owned_before_the_cut):
    """Whether every connection `target` saw came from the gateway, and some did before the route
    was cut (when it had seen `owned_before_the_cut`). After the cut, a connection under way may be
    torn down before the target looks up who holds its other end: it has no owner left (None)."""
    before, after = target.owners[:owned_before_the_cut], target.owners[owned_before_the_cut:]
    return (bool(before) and all(owner == gateway_pid for owner in before)
            and all(owner in (gateway_pid, None) for owner in after))


class Target:
    """An HTTP server on loopback that records, for every connection, the pid of the process
    that opened it, and answers every request with `body`. With `linger`, it then reads on until
    the other end closes, and keeps all it was sent on each connection in `received`."""

    def __init__(self, body=b"ok\n", linger=False):
        self.owners = []
        self.likely_owners = []
        self.handled_ports = set()
        self.received = []
        target = self
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                port = self.client_address[1]
                target.owners.append(socket_owner(port, target.port, target.likely_owners))
                target.handled_ports.add(port)
                got = [self.rfile.readline()]
                while got[-1] not in (b"\r\n", b"\n", b""):
                    got.append(self.rfile.readline())
                try:
                    self.wfile.write(head + body)
                    if linger:
                        self.wfile.flush()
                        self.connection.shutdown(socket.SHUT_WR)
                        got.append(self.rfile.read())
                except OSError:
                    pass  # a client cut off in the middle
                target.received.append(b"".join(got))

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def unhandled_connections(self):
        """Open connections to the target whose owner has not been looked up yet."""
        remote = "0100007F:%04X" % self.port
        closing = ("06", "07")  # TIME_WAIT, CLOSE: no owner left to find
        return [fields[1] for fields in tcp_rows() if fields[2] == remote and fields[3] not in closing
                and int(fields[1].split(":")[1], 16) not in self.handled_ports]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def target():
    t = Target()
    yield t
    t.close()


BIG_DOWNLOAD = 32 * 1000 * 1000


@pytest.fixture
def big_target():
    """A target whose answer is far larger than the caps the tests set."""
    t = Target(b"x" * BIG_DOWNLOAD)
    yield t
    t.close()


def busy_port():
    """A listening loopback socket and its port."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen()
    return s, s.getsockname()[1]


def write_config(home, **values):
    """Adds lines to the configuration file."""
    path = pathlib.Path(home) / "config.toml"
    text = path.read_text() if path.exists() else ""
    for key, value in values.items():
        text += "%s = %s\n" % (key, json.dumps(value))
    path.write_text(text)
