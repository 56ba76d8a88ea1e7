"""The promise of `run`: when the route dies while the command runs, the command is stopped
and nothing it sends leaves other than through the gateway."""
import signal

import pytest

from session_helpers import (DEMO_KEY, active_sessions, live, only_the_gateway_reached, registry_files,  # noqa: F401
                             start, target, wait_for)


def route_dead(sim, session, target):
    sim.admin("POST", "sessions/%s/route" % session["id"], {"dead": True})


def budget_spent(sim, session, target):
    sim.admin("POST", "sessions/%s/usage" % session["id"], {"up": session["byte_budget"], "down": 0})


def token_refused(sim, session, target):
    # A session the service has ended: its gateway token is no longer accepted (407).
    status, body = sim.call("DELETE", "/v1/sessions/%s" % session["id"], key=DEMO_KEY)
    assert status == 200, body


def gateway_killed(sim, session, target):
    # Held first, so that every connection it made to the target is still open, and so
    # attributed to it, when the target looks up its owner; then killed.
    sim.proc.send_signal(signal.SIGSTOP)
    wait_for(lambda: not target.unhandled_connections(), what="the target to see every connection")
    sim.proc.send_signal(signal.SIGKILL)
    sim.proc.wait(timeout=10)


def cap_reached(sim, session, target):
    pass  # the command's own traffic reaches the --max-bytes of its run


# The command's client: an HTTP CONNECT through HTTP_PROXY, or SOCKS5 with the name resolved at the
# exit (without the HTTP proxy variables, so that SOCKS is its only way out through the proxy).
HTTP_CLIENT = "curl -s -p -o /dev/null %s"
SOCKS_CLIENT = 'unset http_proxy HTTP_PROXY; curl -s --socks5-hostname "${ALL_PROXY#socks5h://}" -o /dev/null %s'


@pytest.mark.parametrize("client", [HTTP_CLIENT, SOCKS_CLIENT], ids=["http", "socks5"])
@pytest.mark.parametrize("isolate", [False, True], ids=["plain", "isolated"])
@pytest.mark.parametrize("kill_route, flags, status", [
    (route_dead, [], 255),
    (budget_spent, [], 255),
    (token_refused, [], 255),
    (gateway_killed, [], 255),
    (cap_reached, ["--max-bytes", "8KB"], 122),
])
def test_the_command_is_stopped_and_nothing_bypasses_the_gateway(live, env, home, tw, target, kill_route, flags,
                                                                status, isolate, client):
    # The command keeps opening connections to the target, through the proxy while it can;
    # an isolated one also tries to go straight there, which never gets out.
    direct = "curl -s --noproxy '*' -o /dev/null %s; " % target.url if isolate else ""
    loop = "while :; do %s%s; sleep 0.05; done" % (direct, client % target.url)
    target.likely_owners.append(live.proc.pid)
    proc = start(env, "run", "US", *flags, *(["--isolate"] if isolate else []), "--", "sh", "-c", loop)
    wait_for(lambda: len(target.owners) >= 3, what="traffic through the route")
    [session] = active_sessions(live)
    if isolate and kill_route is not cap_reached:  # status tells which sessions are isolated
        assert "isolated" in tw("status").stderr

    owned_before = len(target.owners)
    kill_route(live, session, target)
    out, err = proc.communicate(timeout=30)

    assert proc.returncode == status, err
    assert "\n  Connection lost during execution. Command killed.\n" in err
    assert "✗ Command failed: sh" in err
    assert only_the_gateway_reached(target, live.proc.pid, owned_before), target.owners
    assert registry_files(home) == []
