"""`--isolate`: the command, and an interactive shell, reach nothing but the route, whatever
they do; where that cannot be had, nothing starts."""
import os
import pathlib
import random
import select
import signal
import socket
import subprocess
import sys
import threading

import pytest

from conftest import TARNWICK
from session_helpers import DEMO_KEY, active_sessions, live, registry_files, target, write_config  # noqa: F401
from test_interactive import IP, Session, session_env, shell  # noqa: F401

# Nothing goes direct from an isolated shell, and its prompt says so.
NO_ROUTE = "not connected · no route (isolated)"

PROBE = pathlib.Path(__file__).with_name("leak_probe.py")
REFUSE = {"TARNWICK_TEST_REFUSE_ISOLATION": "1"}


@pytest.fixture(scope="module")
def namespaces():
    r = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip("the kernel refuses unprivileged user and network namespaces here: " + r.stderr.strip())


class Counting:
    """A loopback server that counts what reaches it: datagrams (answered), or unix connections."""

    def __init__(self, sock, answer=None):
        self.sock, self.answer, self.count = sock, answer, 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                if self.sock.type == socket.SOCK_DGRAM:
                    data, peer = self.sock.recvfrom(4096)
                    if peer is None:  # shut down
                        return
                    self.count += 1
                    self.sock.sendto(self.answer(data) if self.answer else data, peer)
                else:
                    conn, _ = self.sock.accept()
                    self.count += 1
                    conn.close()
            except OSError:
                return

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the thread, which lets go of the socket
        except OSError:
            pass
        self.sock.close()


def no_such_name(query):
    """The DNS answer "no such name" to `query`, with the question repeated."""
    return query[:2] + b"\x81\x83" + query[4:6] + b"\0\0\0\0\0\0" + query[12:]


@pytest.fixture
def outside(tmp_path, target):
    """What a program could reach without the proxy: the target over TCP, a UDP echo on the
    target's address, a DNS server the system resolver is pointed at, and a socket where
    systemd-resolved keeps its own. Gives the mount wrapper that points the resolver and the
    name service's directory at them (the test's own mount namespace)."""
    if os.geteuid() != 0:
        pytest.skip("pointing the system resolver at a test server needs root (port 53, mounts)")
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns_addr = "127.83.%d.%d" % (random.randrange(1, 255), random.randrange(1, 255))
    dns.bind((dns_addr, 53))
    (tmp_path / "resolv.conf").write_text("nameserver %s\noptions attempts:1\n" % dns_addr)
    (tmp_path / "resolve").mkdir()
    named = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    named.bind(str(tmp_path / "resolve" / "io.systemd.Resolve"))
    named.listen()
    servers = {"udp": Counting(udp), "dns": Counting(dns, no_such_name), "named": Counting(named)}
    mounts = ('mount --bind "$1" /etc/resolv.conf && mount -t tmpfs tarnwick-test /run && '
              'mkdir -p /run/systemd/resolve && mount --bind "$2" /run/systemd/resolve && shift 2 && exec "$@"')
    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c", mounts, "sh",
            str(tmp_path / "resolv.conf"), str(tmp_path / "resolve")]
    yield wrap, udp.getsockname()[1], servers
    for s in servers.values():
        s.close()


@pytest.mark.parametrize("isolate", [True, False])
def test_nothing_but_the_proxy_is_reached(live, env, home, target, namespaces, outside, isolate):
    wrap, udp_port, servers = outside
    script = ('"$0" "$1" tcp:127.0.0.1:{port} udp:127.0.0.1:{udp} resolve:leak.tarnwick.test '
              'unix:/run/systemd/resolve/io.systemd.Resolve; echo "curl $(curl -s {url})"; '
              'cat "$TARNWICK_HOME"/session-*.json').format(port=target.port, udp=udp_port, url=target.url)
    flags = ["--isolate"] if isolate else []
    # Generous limit: a leak that waits for a time-out shows as a slow test, not a passing one.
    r = subprocess.run(wrap + [str(TARNWICK), "run", *flags, "--no-stat", "US", "--", "sh", "-c", script,
                               sys.executable, str(PROBE)], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    got = dict(line.split(" ", 1) for line in lines[:5])
    record = "\n".join(lines[5:])

    gateway = live.proc.pid
    if isolate:
        # 127.0.0.1 inside is the namespace's own loopback; the lookup is answered inside,
        # by tarnwick (test_routing.py follows such names and outside addresses out).
        assert got == {"tcp": "refused ECONNREFUSED", "udp": "refused ECONNREFUSED", "resolve": "reached",
                       "unix": "refused ENOENT", "curl": "ok"}, r.stdout
        assert target.owners == [gateway]
        assert [s.count for s in servers.values()] == [0, 0, 0]
        assert '"isolated": true' in record
    else:  # the same programs do get out: the table can fail
        assert (got["tcp"], got["udp"], got["unix"], got["curl"]) == ("reached", "reached", "reached", "ok"), r.stdout
        assert len(target.owners) == 2 and target.owners[-1] == gateway and target.owners[0] != gateway
        assert all(s.count > 0 for s in servers.values())
        assert "isolated" not in record
    assert registry_files(home) == [] and active_sessions(live) == []


def test_an_isolated_shell_has_the_route_only_while_connected(session_env, live, target, namespaces):
    s = Session(session_env, ["--isolate"], not_connected=NO_ROUTE)
    direct = "curl -s --noproxy '*' %s; echo direct=$?" % target.url
    s.run(direct, "direct=7")  # no network at all before /connect
    s.prompt(NO_ROUTE)
    s.run("/status", "Not connected · no route (isolated).", "  Isolated: yes")
    s.prompt(NO_ROUTE)

    s.connect("/connect US", "US", "United States")
    # NO_PROXY names 127.0.0.1, which inside is the shell's own loopback: the target is reached
    # through the route only.
    s.run("env -u NO_PROXY -u no_proxy curl -s %s; echo routed=$?" % target.url, "ok", "routed=0")
    s.run(direct, "direct=7")
    s.run('"$_TW_SELF" status', "Country:  US", "  Isolated: yes")
    s.run('port=$TARNWICK_PORT; /disconnect', "Disconnected.")
    s.prompt(NO_ROUTE)
    s.run("/status", "Not connected · no route (isolated).")
    s.run("curl -s -x http://127.0.0.1:$port %s; echo after=$?" % target.url, "after=7")
    s.run(direct, "direct=7")
    s.run("/exit")
    assert s.leave() == 0
    assert target.owners == [live.proc.pid]
    assert active_sessions(live) == []


@pytest.mark.parametrize("args, config, message", [
    (["run", "--isolate", "US", "--", "true"], {}, "cannot isolate the command"),
    (["run", "US", "--", "true"], {"isolate": True}, "cannot isolate the command"),
    (["--isolate"], {}, "cannot isolate the command"),
    (["--isolate", "run", "US", "--", "true"], {}, "--isolate and --no-isolate go after the command"),
    (["run", "--isolate", "--no-isolate", "US", "--", "true"], {}, "cannot be used together"),
])
def test_where_isolation_cannot_be_had_nothing_starts(live, env, home, tw, args, config, message):
    write_config(home, **config)
    r = tw(*args, extra_env=REFUSE)
    assert r.returncode == 1
    assert r.stderr.count("\n") == 1 and message in r.stderr, r.stderr
    assert r.stdout == ""
    assert live.state()["sessions"] == []


def test_no_isolate_overrides_the_configuration(live, env, home, tw):
    write_config(home, isolate=True)
    r = tw("run", "--no-isolate", "US", "--", "true", extra_env=REFUSE)
    assert r.returncode == 0, r.stderr


def children_of(pid):
    found = []
    for task in pathlib.Path("/proc/%d/task" % pid).iterdir():
        found += [int(c) for c in (task / "children").read_text().split()]
    return found


def test_the_namespaces_helper_holds_nothing_of_its_owner_and_ends_with_it(session_env, live, namespaces):
    """The process that keeps an isolated shell's namespaces holds no descriptor but its channel
    to tarnwick (one held there would stay open after tarnwick closed it), outlives a Ctrl+C that
    reaches tarnwick's process group (which tarnwick ignores), and ends when tarnwick dies, even
    by SIGKILL, which runs no clean-up."""
    s = Session(session_env, ["--isolate"], not_connected=NO_ROUTE)
    try:
        helpers = [c for c in children_of(s.child.pid)
                   if pathlib.Path("/proc/%d/cmdline" % c).read_bytes().split(b"\0")[0].endswith(b"tarnwick")]
        assert len(helpers) == 1, helpers
        fds = [os.readlink("/proc/%d/fd/%s" % (helpers[0], fd)) for fd in os.listdir("/proc/%d/fd" % helpers[0])]
        assert len(fds) == 1 and fds[0].startswith("socket:"), fds
        ended = os.pidfd_open(helpers[0])
        os.killpg(s.child.pid, signal.SIGINT)
        s.connect("/connect US", "US", "United States")  # the helper opens the session's listeners
    finally:
        s.child.kill(signal.SIGKILL)
        s.child.close()
    try:
        # Readable once the helper has ended; the limit only turns a helper that never ends into a failure.
        assert select.select([ended], [], [], 60)[0], "the helper outlived tarnwick"
    finally:
        os.close(ended)
