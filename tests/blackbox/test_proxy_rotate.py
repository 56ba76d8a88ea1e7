"""Black-box tests of `tarnwick proxy rotate` and `tarnwick proxy --rotate-every` against the
simulator."""
import json
import pathlib
import signal
import stat
import subprocess
import threading
import urllib.request

import pytest

from conftest import TARNWICK
from session_helpers import active_sessions, finish, live, read_json, registry_files, start, wait_for  # noqa: F401

ECHO = "http://echo.tarnwick.test/ip"


def through(proxy_url, url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": proxy_url}))
    with opener.open(url, timeout=10) as resp:
        return resp.read().decode().strip()


def record(home):
    [path] = registry_files(home)
    return json.loads(pathlib.Path(path).read_text())


@pytest.fixture
def proxy(live, env):
    """A running headless proxy in the US and its JSON output; ended at teardown."""
    proc = start(env, "proxy", "--country", "US")
    out = json.loads(read_json(proc))
    yield proc, out
    if proc.poll() is None:
        finish(proc)


def test_rotate_gives_a_new_exit_ip_on_the_same_port(live, env, home, tw, proxy):
    proc, out = proxy
    sock = home / ("proxy-%d.sock" % proc.pid)
    assert stat.S_ISSOCK(sock.stat().st_mode) and stat.S_IMODE(sock.stat().st_mode) == 0o600

    r = tw("proxy", "rotate")
    assert r.returncode == 0, r.stderr
    new_ip = r.stdout.strip()
    assert r.stdout == new_ip + "\n" and new_ip != out["exit_ip"]
    assert through(out["proxy_url"], ECHO) == new_ip
    [session] = active_sessions(live)
    assert (record(home)["session_id"], record(home)["exit_ip"]) == (session["id"], new_ip)

    r = tw("proxy", "rotate", "--pid", str(proc.pid), "--format", "json")
    assert r.returncode == 0, r.stderr
    answer = json.loads(r.stdout)
    assert list(answer) == ["old_exit_ip", "new_exit_ip", "old_session_id", "new_session_id"]
    assert (answer["old_exit_ip"], answer["old_session_id"]) == (new_ip, session["id"])
    assert answer["new_session_id"] == record(home)["session_id"] != session["id"]
    assert through(out["proxy_url"], ECHO) == answer["new_exit_ip"]

    code, _, err = finish(proc)
    assert code == 0 and "Disconnected." in err, err
    assert active_sessions(live) == [] and registry_files(home) == [] and not sock.exists()


@pytest.mark.parametrize("refuse, status, words", [
    ({"rotation": {"refuse": "no_alternatives"}}, 3, "⚠ No other IPs available in US. Still connected.\n"),
    ({"rotation": {"refuse": "not_found"}}, 4, "✗ Session expired. Restart the proxy to reconnect.\n"),
    ({"fault": 500}, 1, "✗ Failed to rotate. Try again.\n"),
])
def test_refusals_have_their_own_words_and_statuses(live, env, home, tw, proxy, refuse, status, words):
    proc, out = proxy
    [session] = active_sessions(live)
    if "rotation" in refuse:
        live.admin("POST", "sessions/%s/rotation" % session["id"], refuse["rotation"])
    else:
        live.fault("error", path="/v1/sessions/%s/rotate" % session["id"], status=refuse["fault"], count=1)
    r = tw("proxy", "rotate")
    assert (r.returncode, r.stdout, r.stderr) == (status, "", words)
    assert record(home)["exit_ip"] == out["exit_ip"]
    assert through(out["proxy_url"], ECHO) == out["exit_ip"]


def test_a_second_request_during_a_rotation_is_asked_to_try_again(live, env, home, tw, proxy):
    proc, out = proxy
    [session] = active_sessions(live)
    live.fault("hold", path="/v1/sessions/%s/rotate" % session["id"], count=1)
    first = subprocess.Popen([str(TARNWICK), "proxy", "rotate"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: live.admin("GET", "faults/held")["held"] == 1, what="the rotation to be under way")
        second = tw("proxy", "rotate")
        assert (second.returncode, second.stderr) == (5, "✗ A rotation is already in progress. Try again.\n")
    finally:
        live.admin("POST", "faults/release")
    rest, err = first.communicate(timeout=60)
    assert first.returncode == 0, err
    assert rest.strip() == record(home)["exit_ip"] != out["exit_ip"]


@pytest.mark.parametrize("args, message", [
    ([], "✗ No running proxy sessions. Start one with `tarnwick proxy`.\n"),
    (["--pid", "x1"], "✗ Invalid --pid \"x1\": use the process id of a running proxy.\n"),
])
def test_without_a_proxy_to_ask(live, env, tw, args, message):
    r = tw("proxy", "rotate", *args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", message)


def shown_bytes(n):
    """A byte count as the session summary shows it."""
    if n >= 1 << 30:
        return "%.2f GB" % (n / (1 << 30))
    if n >= 1 << 20:
        return "%.1f MB" % (n / (1 << 20))
    return "%d B" % n if n < 1024 else "%.0f KB" % (n / 1024)


def shown_usd(x):
    return "$%.4f" % x if 0 < x < 0.01 else "$%.2f" % x


def summary_of(err):
    """The data and cost lines of the session summary on standard error."""
    figures = {}
    for line in err.splitlines():
        label, sep, value = line.strip().partition(": ")
        if sep and label in ("Data used", "Cost"):
            figures[label] = value
    return figures


def billed(sim):
    """How many sessions the service ended, and their data and cost as the summary shows them."""
    sessions = sim.state()["sessions"]
    assert all(s["status"] == "ended" for s in sessions), sessions
    return len(sessions), {"Data used": shown_bytes(sum(s["bytes_up"] + s["bytes_down"] for s in sessions)),
                           "Cost": shown_usd(sum(s["cost_usd"] for s in sessions))}


def test_the_summary_adds_up_every_session_that_proxy_rotate_went_through(live, env, home, tw, proxy):
    proc, out = proxy
    # Each session carries a share of its own, so that leaving any out shows in the sums.
    for megabytes in (100, 200, 400):
        [session] = active_sessions(live)
        through(out["proxy_url"], ECHO)
        live.admin("POST", "sessions/%s/usage" % session["id"], {"up": 0, "down": megabytes * 10**6})
        if megabytes != 400:
            r = tw("proxy", "rotate")
            assert r.returncode == 0, r.stderr
    code, _, err = finish(proc)
    assert code == 0, err
    assert billed(live) == (3, summary_of(err)), err


def test_the_summary_adds_up_every_session_of_timed_rotations(live, env, home):
    proc = start(env, "proxy", "--country", "US", "--rotate-every", "1s")
    read_json(proc)

    def use_the_route_until_rotated_twice():
        for session in active_sessions(live):
            live.call("POST", "/_sim/sessions/%s/usage" % session["id"], {"up": 0, "down": 10**7})
        return len(live.state()["sessions"]) >= 3

    wait_for(use_the_route_until_rotated_twice, timeout=60, what="two timed rotations")
    code, _, err = finish(proc)
    assert code == 0, err
    count, figures = billed(live)
    assert count >= 3 and figures == summary_of(err), err


def test_rotate_every_rotates_on_a_timer_and_says_when_it_cannot(live, env, home):
    proc = start(env, "proxy", "--country", "US", "--rotate-every", "1s")
    read_json(proc)
    first_id = record(home)["session_id"]
    errors = []

    def read_errors():
        for line in proc.stderr:
            errors.append(line)

    reader = threading.Thread(target=read_errors, daemon=True)
    reader.start()
    wait_for(lambda: record(home)["session_id"] != first_id, what="a timed rotation")
    live.fault("error", path="/v1/sessions/", status=500)
    refused = "⚠ Scheduled rotation: Failed to rotate. Try again. Keeping the current route.\n"
    wait_for(lambda: refused in errors, what="the failed rotation's warning")
    [session] = active_sessions(live)
    assert record(home)["session_id"] == session["id"]
    live.clear_faults()
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=30)
    reader.join(timeout=30)
    assert proc.returncode == 0, "".join(errors)
    assert "Disconnected.\n" in "".join(errors)
    assert active_sessions(live) == []


def test_rotate_every_needs_a_duration(live, env, tw):
    r = tw("proxy", "--country", "US", "--rotate-every", "5x")
    assert r.returncode == 1
    assert r.stderr.startswith('✗ invalid --rotate-every "5x": use a duration such as 90s, 10m or 1h\n')
    assert live.state()["sessions"] == []
