"""`--isolate` routes the programs that ignore the proxy variables: every TCP connection they
open, by address or by a name looked up through the system resolver, goes out through the
gateway (a name as a name: it is resolved at the exit); other UDP is refused at once; no DNS
query leaves. Each test's outside addresses (203.0.113.0/24, [2001:db8::/32], names under
.test) are mapped back to loopback by the stand-in gateway, which dials nothing else."""
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import TARNWICK
from session_helpers import (Target, active_sessions, live, only_the_gateway_reached, registry_files,  # noqa: F401
                             start, target, wait_for)
from test_isolate import PROBE, namespaces, outside  # noqa: F401
from test_no_leak import budget_spent, cap_reached, gateway_killed, route_dead

ISOLATED_RUN = [str(TARNWICK), "run", "--isolate", "--no-stat", "US", "--"]


@pytest.fixture(scope="module")
def static_probe(tmp_path_factory):
    """static_probe.c, built static: no resolver, no proxy variables, no dynamic loader."""
    cc = shutil.which("cc")
    if cc is None:
        pytest.skip("no C compiler to build the static probe")
    out = tmp_path_factory.mktemp("static") / "static_probe"
    r = subprocess.run([cc, "-static", "-O1", "-o", str(out), str(pathlib.Path(__file__).with_name("static_probe.c"))],
                       capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip("cannot link a static program here: " + r.stderr.strip()[-200:])
    return out


def connect_targets(sim, port):
    """The CONNECT targets the gateway saw for `port`, oldest first."""
    return [t for t in sim.admin("GET", "gateway/connects")["targets"] if t.endswith(":%d" % port)]


def test_programs_that_ignore_the_proxy_reach_the_target_through_the_route(live, env, target, namespaces, outside,
                                                                           static_probe):
    wrap, udp_port, servers = outside
    port = target.port
    script = ('"$0" "$1" tcp:203.0.113.5:{p} name:target.test:{p} tcp:[2001:db8::5]:{p} udp:203.0.113.5:{u} '
              'resolve:other.test; "$2" 203.0.113.7 {p}').format(p=port, u=udp_port)
    r = subprocess.run(wrap + ISOLATED_RUN + ["sh", "-c", script, sys.executable, str(PROBE), str(static_probe)],
                       env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    # The refused datagram's send fails at once (the port-unreachable answer follows it).
    assert r.stdout.splitlines() == ["tcp reached", "name reached", "tcp reached", "udp refused EPERM",
                                     "resolve reached", "static reached"], r.stdout
    assert "refused" not in r.stderr, r.stderr  # no warning that routing is unavailable

    assert target.owners == [live.proc.pid] * 4  # all through the gateway
    assert connect_targets(live, port) == ["203.0.113.5:%d" % port, "target.test:%d" % port,
                                           "[2001:db8::5]:%d" % port, "203.0.113.7:%d" % port]
    assert [s.count for s in servers.values()] == [0, 0, 0]  # the UDP echo, the resolver, the name service


def test_where_the_kernel_refuses_routing_other_programs_are_refused_and_told_once(live, env, target, namespaces):
    env["TARNWICK_TEST_REFUSE_ROUTING"] = "1"
    script = '"$0" "$1" tcp:203.0.113.5:{p}; curl -s {url}'.format(p=target.port, url=target.url)
    r = subprocess.run(ISOLATED_RUN + ["sh", "-c", script, sys.executable, str(PROBE)], env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["tcp refused ENETUNREACH", "ok"]
    assert r.stderr.count("Programs that ignore the proxy settings will be refused") == 1, r.stderr
    assert "Operation not supported" in r.stderr
    assert target.owners == [live.proc.pid]


def test_a_long_transfer_arrives_intact(live, env, namespaces):
    body = os.urandom(16 * 1000 * 1000)
    big = Target(body)
    try:
        script = ('import hashlib, socket\n'
                  's = socket.create_connection(("203.0.113.9", %d))\n'
                  's.sendall(b"GET / HTTP/1.0\\r\\n\\r\\n")\n'
                  'data = b"".join(iter(lambda: s.recv(1 << 16), b""))\n'
                  'print(hashlib.sha256(data.split(b"\\r\\n\\r\\n", 1)[1]).hexdigest())\n') % big.port
        r = subprocess.run(ISOLATED_RUN + [sys.executable, "-c", script], env=env, capture_output=True, text=True,
                           timeout=120)
    finally:
        big.close()
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == hashlib.sha256(body).hexdigest()


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def test_many_short_connections_leave_nothing_behind(live, env, target, namespaces):
    # A few connections first, so that what lives as long as the session exists is there (the
    # relay's pooled pipes of each thread); then many, each with its own lookup; then the
    # process holds what it held after the first few.
    one = ('import socket, sys\n'
           'def get():\n'
           '    [(f, k, p, _, a)] = socket.getaddrinfo("many.test", %d, type=socket.SOCK_STREAM)\n'
           '    with socket.socket(f, k, p) as s:\n'
           '        s.connect(a); s.sendall(b"GET / HTTP/1.0\\r\\n\\r\\n"); s.recv(100)\n'
           'for _ in range(10): get()\n'
           'print("warm", flush=True); sys.stdin.readline()\n'
           'for _ in range(200): get()\n'
           'print("done", flush=True); sys.stdin.readline()\n') % target.port
    env["TARNWICK_GATEWAY_SPARES"] = "0"  # no warm gateway connections coming and going
    proc = start(env, "run", "--isolate", "--no-stat", "US", "--", sys.executable, "-c", one, stdin=subprocess.PIPE)
    try:
        assert proc.stdout.readline() == "warm\n"
        settled = open_descriptors(proc.pid)
        proc.stdin.write("\n")
        proc.stdin.flush()
        assert proc.stdout.readline() == "done\n"
        # At most what it held then (the first tunnel may still have been closing).
        wait_for(lambda: open_descriptors(proc.pid) <= settled, what="the connections' descriptors to close")
        proc.stdin.write("\n")
        proc.stdin.flush()
        assert proc.wait(timeout=30) == 0, proc.stderr.read()
    finally:
        proc.kill()
        proc.wait()
    assert len(target.owners) == 210 and set(target.owners) == {live.proc.pid}
    assert set(connect_targets(live, target.port)) == {"many.test:%d" % target.port}


@pytest.mark.parametrize("kill_route, flags, status", [
    (route_dead, [], 255),
    (budget_spent, [], 255),
    (gateway_killed, [], 255),
    (cap_reached, ["--max-bytes", "8KB"], 122),
])
def test_a_routed_command_is_stopped_and_nothing_bypasses_the_gateway(live, env, home, target, namespaces,
                                                                    kill_route, flags, status):
    # Only connections the program opens by itself, to an outside address.
    loop = "while :; do curl -s --noproxy '*' -o /dev/null http://203.0.113.5:%d/; sleep 0.05; done" % target.port
    proc = start(env, "run", "US", "--isolate", *flags, "--", "sh", "-c", loop)
    wait_for(lambda: len(target.owners) >= 3, what="traffic through the route")
    [session] = active_sessions(live)

    owned_before = len(target.owners)
    kill_route(live, session, target)
    out, err = proc.communicate(timeout=30)

    assert proc.returncode == status, err
    assert "\n  Connection lost during execution. Command killed.\n" in err
    assert only_the_gateway_reached(target, live.proc.pid, owned_before), target.owners
    assert registry_files(home) == []


def test_a_connection_the_route_refuses_is_reset(live, env, target, namespaces):
    # The gateway answers nonsense: the proxy client would get a 502 reply, the routed
    # program gets a reset, and nothing reaches the target.
    live.admin("POST", "gateway/fault", {"mode": "garbage"})
    r = subprocess.run(ISOLATED_RUN + [sys.executable, str(PROBE), "tcp:203.0.113.5:%d" % target.port], env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "tcp refused ECONNRESET\n"
    assert target.owners == []
