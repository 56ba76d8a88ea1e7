"""The gateway misbehaving on purpose (the simulator's /_sim/gateway/fault switch), seen through
`tarnwick proxy`: each fault ends in the proxy's reply or a clean close within the tunnel idle
limit, the proxy keeps no descriptor of it, its route stays usable, and the target is reached
only through the gateway."""
import collections
import json
import os
import signal
import socket
import sys

import pytest

from session_helpers import (active_sessions, finish, live, read_json, registry_files, start,  # noqa: F401
                             wait_for)
from session_helpers import Target

IDLE_MS = 1500  # the tunnel idle limit the proxy runs with here (TARNWICK_IDLE_TIMEOUT_MS)
AFTER_BYTES = 4096  # what a tunnel passes to the client before a mid-transfer fault
BODY = bytes(range(256)) * 1024  # 256 KiB, far more than AFTER_BYTES
LIMIT = IDLE_MS / 1000 + 10  # the longest any step may take: the idle limit and a margin for slow builds
REPLY_200 = b"HTTP/1.1 200 Connection Established\r\n\r\n"
REPLY_502 = b"HTTP/1.1 502 Bad Gateway\r\n\r\n"


# ------------------------------------------------------------------ descriptors (Linux only)

def linux_descriptor_census(pid):
    """The process's open descriptors by kind ("socket", "pipe", "other"), from Linux's /proc;
    None elsewhere, where the descriptor checks are skipped. A socket counts once however many
    descriptors it has (every serving thread watches the listener through one of its own)."""
    fd_dir = "/proc/%d/fd" % pid
    if not sys.platform.startswith("linux") or not os.path.isdir(fd_dir):
        return None
    census = collections.Counter()
    sockets = set()
    for fd in os.listdir(fd_dir):
        try:
            link = os.readlink("%s/%s" % (fd_dir, fd))
        except FileNotFoundError:  # closed since the listing
            continue
        if link.startswith("socket:"):
            sockets.add(link)
        else:
            census["pipe" if link.startswith("pipe:") else "other"] += 1
    census["socket"] = len(sockets)
    return census


# The proxy's serving threads by default: half the cores, 2 to 4.
SERVING_THREADS = min(4, max(2, (os.cpu_count() or 2) // 2))
# Idle pipes are pooled on purpose, up to 16 per serving thread, two descriptors each.
MOST_POOLED_PIPE_ENDS = SERVING_THREADS * 16 * 2


def idle_census(pid, files=None):
    """Waits until the proxy holds no tunnel: two sockets (its listener and the unix socket on which
    `proxy rotate` reaches it), `files` other descriptors
    (when given) and no more pipes than its pools keep; gives that census."""
    seen = []

    def idle():
        seen.append(linux_descriptor_census(pid))
        now = seen[-1]
        return now if (now["socket"] == 2 and files in (None, now["other"])
                       and now["pipe"] <= MOST_POOLED_PIPE_ENDS) else None
    if linux_descriptor_census(pid) is None:
        return None
    try:
        return wait_for(idle, timeout=LIMIT, what="the proxy to close every tunnel's descriptors")
    except AssertionError as e:
        raise AssertionError("%s: %s other descriptors expected, %s at the end" % (e, files, dict(seen[-1]))) \
            from None


# ------------------------------------------------------------------ a client of the proxy

class Client:
    """A CONNECT tunnel through the local proxy to the target, read as raw bytes."""

    def __init__(self, proxy_port, target_port):
        self.sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=LIMIT)
        where = b"127.0.0.1:%d" % target_port
        self.sock.sendall(b"CONNECT " + where + b" HTTP/1.1\r\nHost: " + where + b"\r\n\r\n")

    def get(self):
        self.sock.sendall(b"GET /big HTTP/1.1\r\nHost: target\r\nConnection: close\r\n\r\n")

    def read_exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            assert chunk, "closed after %r" % data
            data += chunk
        return data

    def read_to_end(self):
        """Everything until the proxy closes; "eof" for a clean close, "reset" otherwise."""
        data = b""
        try:
            while chunk := self.sock.recv(65536):
                data += chunk
        except ConnectionResetError:
            return data, "reset"
        return data, "eof"

    def close(self):
        self.sock.close()


def full_answer():
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(BODY) + BODY


# ------------------------------------------------------------------ the faults

def set_fault(sim, mode):
    sim.admin("POST", "gateway/fault", {"mode": mode, "after_bytes": AFTER_BYTES})


def refused_or_garbled(sim, client, target):
    """Faults before the tunnel: the proxy's 502 reply, then its close."""
    assert client.read_to_end() == (REPLY_502, "eof")


def cut_mid_transfer(exact):
    """Faults inside the tunnel: the start of the answer (all that the gateway passed when `exact`;
    a reset may overtake some of it), then the proxy's clean close."""
    def check(sim, client, target):
        assert client.read_exactly(len(REPLY_200)) == REPLY_200
        client.get()
        data, how = client.read_to_end()
        assert how == "eof"
        assert full_answer().startswith(data)
        if exact:
            assert len(data) == AFTER_BYTES
        else:
            assert len(data) <= AFTER_BYTES
    return check


def killed_with_the_tunnel_open(sim, client, target):
    assert client.read_exactly(len(REPLY_200)) == REPLY_200
    wait_for(lambda: len(target.owners) == 3, what="the target to see who opened the tunnel")
    sim.proc.send_signal(signal.SIGKILL)
    sim.proc.wait(timeout=10)
    assert client.read_to_end() == (b"", "eof")


FAULTS = [
    # mode, what the client sees; every row: the proxy's route state stays healthy
    ("refuse", refused_or_garbled),        # the dial fails at once
    ("silent", refused_or_garbled),        # no answer within the idle limit
    ("garbage", refused_or_garbled),       # an answer that is not HTTP
    ("partial_head", refused_or_garbled),  # half a head, then nothing within the idle limit
    ("reset", cut_mid_transfer(exact=False)),
    ("close", cut_mid_transfer(exact=True)),
    ("stall", cut_mid_transfer(exact=True)),  # closed by the idle limit
    ("kill", killed_with_the_tunnel_open),
]


@pytest.mark.parametrize("mode,client_sees", FAULTS, ids=[row[0] for row in FAULTS])
def test_gateway_fault_ends_cleanly_and_leaves_nothing_behind(live, env, home, mode, client_sees):
    env["TARNWICK_IDLE_TIMEOUT_MS"] = str(IDLE_MS)
    # Warm spares dialled before the fault is switched on would carry a tunnel past it, and
    # their sockets would count in the descriptor census; their own faults have a test of their own.
    env["TARNWICK_GATEWAY_SPARES"] = "0"
    target = Target(BODY)
    proc = start(env, "proxy", "--country", "US")
    try:
        port = int(json.loads(read_json(proc))["proxy_url"].rsplit(":", 1)[1])

        def through_the_proxy():
            client = Client(port, target.port)
            assert client.read_exactly(len(REPLY_200)) == REPLY_200
            client.get()
            assert client.read_to_end() == (full_answer(), "eof")
            client.close()

        through_the_proxy()  # each serving thread sets up its event loop and pools on its first tunnel
        through_the_proxy()
        before = idle_census(proc.pid)
        files = before and before["other"]

        if mode != "kill":
            set_fault(live, mode)
        client = Client(port, target.port)
        client_sees(live, client, target)
        client.close()
        idle_census(proc.pid, files)

        if mode == "kill":
            # Gone with the service: a new tunnel cannot be dialled, which is no verdict on the route.
            late = Client(port, target.port)
            assert late.read_to_end() == (REPLY_502, "eof")
            late.close()
        else:
            live.admin("DELETE", "gateway/fault")
            through_the_proxy()  # still healthy: not marked dead or depleted by the fault
            assert len(active_sessions(live)) == 1
        idle_census(proc.pid, files)
        assert len(registry_files(home)) == 1
        assert target.owners and all(owner == live.proc.pid for owner in target.owners), target.owners

        code, _, err = finish(proc)
        # Under the sanitizer build a leak fails the exit status too.
        assert code == (1 if mode == "kill" else 0), err
        assert ("Failed to disconnect. Try again." in err) == (mode == "kill"), err
        assert "Sanitizer" not in err, err
        assert registry_files(home) == []
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        target.close()
