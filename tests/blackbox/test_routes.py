"""Black-box tests of routes named in the proxy user name: several countries through one
`tarnwick proxy` port, each route a session of its own, against the simulator."""
import base64
import json
import pathlib
import socket
import subprocess
import time

import pytest

from session_helpers import (ECHO_URL, Target, active_sessions, finish, live, read_json, start,  # noqa: F401
                             wait_for)

PORT_OF = "127.0.0.1:{}"


def curl(proxy, *args, user=None):
    """(status code, body) of a GET of the echo endpoint through `proxy` ("http://..." or
    "socks5h://..."), naming `user` as the proxy user name."""
    status = "%{http_connect}" if "-p" in args else "%{http_code}"
    cmd = ["curl", "-s", "-m", "20", "-x", proxy, "-w", "\n" + status, *args]
    if user is not None:
        cmd += ["--proxy-user", user + ":"]
    got = subprocess.run([*cmd, ECHO_URL], capture_output=True, text=True, timeout=30)
    body, _, code = got.stdout.rpartition("\n")
    return got.returncode, int(code or 0), body.strip()


def socks(out):
    return out["socks_url"]


def port_of(out):
    return int(out["proxy_url"].rsplit(":", 1)[1])


def basic(user):
    return base64.b64encode((user + ":").encode()).decode()


def hold(out, user):
    """A tunnel through the route `user` names, kept open: the route does not end idle meanwhile."""
    sock = socket.create_connection(("127.0.0.1", port_of(out)), timeout=20)
    sock.sendall(("CONNECT echo.tarnwick.test:80 HTTP/1.1\r\nHost: echo.tarnwick.test:80\r\n"
                  "Proxy-Authorization: Basic %s\r\n\r\n" % basic(user)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        got = sock.recv(4096)
        assert got, head
        head += got
    assert head.startswith(b"HTTP/1.1 200"), head
    return sock


def routes_recorded(home, proc):
    """The routes the proxy's registry record lists, name by session id."""
    text = (pathlib.Path(home) / ("session-%d.json" % proc.pid)).read_text()
    return {route["session_id"]: route["name"] for route in json.loads(text).get("routes", [])}


def sessions_by_country(sim):
    found = {}
    for session in active_sessions(sim):
        found.setdefault(session["country"], []).append(session)
    return found


@pytest.fixture
def proxy(live, env):
    """A headless proxy in the US with a short route idle time for the tests that want it."""
    procs = []

    def run(*extra):
        proc = start(env, "proxy", "--country", "US", *extra)
        procs.append(proc)
        return proc, json.loads(read_json(proc))

    yield run
    for proc in procs:
        if proc.poll() is None:
            finish(proc)


@pytest.mark.parametrize("how", [[], ["-p"]], ids=["forward", "connect"])
def test_two_countries_through_one_port_each_through_its_own_session(live, proxy, how):
    proc, out = proxy()
    _, code, us_ip = curl(out["proxy_url"], *how)
    _, de_code, de_ip = curl(out["proxy_url"], *how, user="country-de")
    _, jp_code, jp_ip = curl(socks(out), user="country-JP-type-residential")
    assert (code, de_code, jp_code) == (200, 200, 200)
    by_country = sessions_by_country(live)
    assert sorted(by_country) == ["DE", "JP", "US"]
    assert [s["exit_ip"] for s in by_country["DE"]] == [de_ip]
    assert [s["exit_ip"] for s in by_country["JP"]] == [jp_ip]
    assert [s["exit_ip"] for s in by_country["US"]] == [us_ip] == [out["exit_ip"]]
    # The route name went nowhere: the gateway saw only the route's own credentials.
    assert "country-de" not in live.log_text().lower()


def test_requests_after_the_first_on_one_connection_keep_the_route_and_its_name(live, proxy):
    proc, out = proxy()
    # curl would send both requests on one connection: the first one's asks for it to close, so
    # the second comes on a connection of its own, through the route chooser again.
    got = subprocess.run(["curl", "-s", "-m", "20", "-x", out["proxy_url"], "--proxy-user", "country-de:",
                          ECHO_URL, "-w", "\n", ECHO_URL], capture_output=True, text=True, timeout=30)
    first, second = got.stdout.split()
    [de] = sessions_by_country(live)["DE"]
    assert first == second == de["exit_ip"]
    assert "country-de" not in live.log_text().lower()


def read_to_close(sock):
    got = b""
    while True:
        more = sock.recv(65536)
        if not more:
            return got
        got += more


@pytest.fixture
def lingering_target():
    t = Target(linger=True)
    yield t
    t.close()


@pytest.mark.parametrize("method, body", [("GET", b""), ("POST", b"hello")], ids=["get", "post-with-body"])
def test_a_request_behind_a_named_one_on_its_connection_never_leaves_with_the_name(live, proxy, lingering_target,
                                                                                   method, body):
    target = lingering_target
    proc, out = proxy()

    def request(path, method="GET", body=b""):
        length = "Content-Length: %d\r\n" % len(body) if body else ""
        return ("%s %s%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nProxy-Authorization: Basic %s\r\n%s\r\n"
                % (method, target.url, path, target.port, basic("country-de"), length)).encode() + body

    # A client that pipelines sends the second request before the first one's answer.
    sock = socket.create_connection(("127.0.0.1", port_of(out)), timeout=20)
    sock.sendall(request("one", method, body) + request("two"))
    first = read_to_close(sock)
    sock.close()
    # The first is answered through its route; the connection then closes, as the answer says,
    # and such a client sends the second again on a connection of its own: the same route.
    retry = socket.create_connection(("127.0.0.1", port_of(out)), timeout=20)
    retry.sendall(request("two"))
    second = read_to_close(retry)
    retry.close()
    [de] = sessions_by_country(live)["DE"]
    for answer in (first, second):
        assert answer.count(b"HTTP/1.1 200 OK") == 1 and b"\r\nX-Exit-IP: %s\r\n" % de["exit_ip"].encode() in answer

    wait_for(lambda: len(target.received) == 2, what="the target to see both connections close")
    one, two = sorted(target.received, key=lambda got: b"/two" in got)
    assert one.startswith(b"%s /one HTTP/1.1\r\n" % method.encode()) and one.endswith(b"\r\n\r\n" + body)
    assert two.startswith(b"GET /two HTTP/1.1\r\n") and two.endswith(b"\r\n\r\n")
    for got in target.received:
        assert b"proxy-authorization" not in got.lower() and basic("country-de").encode() not in got, got


def test_the_same_name_reuses_its_route_over_http_and_socks5(live, proxy):
    proc, out = proxy()
    first = curl(out["proxy_url"], user="country-gb-city-london")
    again = curl(socks(out), user="COUNTRY-GB-City-London")
    sticky = curl(out["proxy_url"], user="country-gb-city-london-session-a1")
    assert (first[1], again[1], sticky[1]) == (200, 200, 200) and first[2] == again[2] != sticky[2]
    gb = sessions_by_country(live)["GB"]
    assert len(gb) == 2 and {s["city"] for s in gb} == {"London"}


@pytest.mark.parametrize("user, http_status, socks_code, words", [
    ("country-zz1", 400, 97, "Bad route name: country must be a two-letter code"),
    ("type-fast", 400, 97, "Bad route name: type must be residential, datacenter or mix, got \"fast\""),
    ("country-de-colour-red", 400, 97, "Bad route name: unknown key \"colour\""),
])
def test_a_bad_name_is_refused_and_opens_nothing(live, proxy, user, http_status, socks_code, words):
    proc, out = proxy()
    before = live.state()["sessions"]
    rc, code, body = curl(out["proxy_url"], user=user)
    assert code == http_status and body.startswith(words) and "\n" not in body, body
    rc, code, _ = curl(out["proxy_url"], "-p", user=user)
    assert code == http_status
    rc, _, _ = curl(socks(out), user=user)
    assert rc == socks_code  # curl: "connection not allowed by ruleset" and the like
    assert live.state()["sessions"] == before


def test_other_user_names_stay_on_the_proxys_own_route(live, proxy):
    proc, out = proxy()
    _, code, ip = curl(out["proxy_url"], user="alice")
    _, socks_code, socks_ip = curl(socks(out), user="alice")
    assert (code, socks_code) == (200, 200) and ip == socks_ip == out["exit_ip"]
    assert list(sessions_by_country(live)) == ["US"]


def test_one_route_too_many_is_refused_with_words_that_say_so(live, proxy):
    proc, out = proxy("--max-routes", "1")
    assert curl(out["proxy_url"], user="country-de")[1] == 200
    _, code, body = curl(out["proxy_url"], user="country-fr")
    assert code == 503 and "--max-routes 1" in body, body
    assert sorted(sessions_by_country(live)) == ["DE", "US"]


def test_a_dead_route_refuses_only_its_own_connections(live, proxy):
    proc, out = proxy()
    assert curl(out["proxy_url"], user="country-de")[1] == 200
    [de] = sessions_by_country(live)["DE"]
    live.admin("POST", "sessions/%s/route" % de["id"], {"dead": True})
    codes = [curl(out["proxy_url"], user="country-de")[1] for _ in range(2)]
    assert codes[-1] == 503, codes
    assert curl(socks(out), user="country-de")[0] != 0
    assert curl(out["proxy_url"])[1] == 200
    assert curl(out["proxy_url"], user="country-jp")[1] == 200


def test_an_idle_route_ends_and_is_billed_and_the_summary_adds_it(live, proxy):
    proc, out = proxy("--route-idle", "1s")
    assert curl(out["proxy_url"], user="country-de")[1] == 200
    assert curl(out["proxy_url"])[1] == 200

    def ended_de():
        return [s for s in live.state()["sessions"] if s["country"] == "DE" and s["status"] == "ended"]

    [de] = wait_for(ended_de, what="the idle route to end")
    assert de["bytes_up"] + de["bytes_down"] > 0
    code, rest, err = finish(proc)
    assert code == 0, err
    end = json.loads(rest)
    assert list(end) == ["duration_sec", "bytes_total", "cost_usd", "balance_usd", "routes"]
    [route] = end["routes"]
    assert (route["name"], route["country"], route["open"], route["session_id"]) == ("country-de", "DE", False,
                                                                                    de["id"])
    billed = [s for s in live.state()["sessions"]]
    assert end["bytes_total"] == sum(s["bytes_up"] + s["bytes_down"] for s in billed)
    assert active_sessions(live) == []


def test_caps_hold_over_the_sum_of_every_route(live, proxy):
    proc, out = proxy("--max-bytes", "1KB")
    for user in [None, "country-de", "country-jp", "country-fr", "country-gb", None]:
        if proc.poll() is not None:
            break
        curl(out["proxy_url"], user=user)
    rest, err = proc.communicate(timeout=30)
    assert proc.returncode == 122, err
    assert err.rstrip().endswith("⚠ Data cap reached (1 KB)")
    # No route alone came near the cap: it held over their sum.
    routes = json.loads(rest)["routes"]
    assert len(routes) >= 2 and all(0 < route["bytes_measured"] < 600 for route in routes), routes
    assert active_sessions(live) == []


def test_proxy_rotate_takes_a_route_name(live, proxy, tw):
    proc, out = proxy()
    _, _, de_ip = curl(out["proxy_url"], user="country-de")
    r = tw("proxy", "rotate", "Country-DE")
    assert r.returncode == 0, r.stderr
    new_ip = r.stdout.strip()
    assert new_ip != de_ip and curl(out["proxy_url"], user="country-de")[2] == new_ip
    assert curl(out["proxy_url"])[2] == out["exit_ip"]
    r = tw("proxy", "rotate", "country-fr")
    assert (r.returncode, r.stderr) == (1, "✗ No route country-fr is open.\n")
    r = tw("proxy", "rotate", "type-fast")
    assert r.returncode == 1 and r.stderr.startswith("✗ Bad route name: type must be")
    # The summary and the closing JSON count both sessions of the rotated route.
    code, rest, err = finish(proc)
    assert code == 0, err
    end = json.loads(rest)
    billed = live.state()["sessions"]
    assert len([s for s in billed if s["country"] == "DE"]) == 2
    assert end["bytes_total"] == sum(s["bytes_up"] + s["bytes_down"] for s in billed)
    [route] = end["routes"]
    assert route["bytes_total"] == sum(s["bytes_up"] + s["bytes_down"] for s in billed if s["country"] == "DE")


def test_run_gives_its_command_the_routes_too(live, tw):
    command = 'curl -s -x "$HTTP_PROXY" --proxy-user country-jp: %s; echo; curl -s %s' % (ECHO_URL, ECHO_URL)
    r = tw("run", "US", "--", "sh", "-c", command)
    assert r.returncode == 0, r.stderr
    jp_ip, us_ip = r.stdout.split()
    sessions = {s["country"]: s for s in live.state()["sessions"]}
    assert (sessions["JP"]["exit_ip"], sessions["US"]["exit_ip"]) == (jp_ip, us_ip)
    assert active_sessions(live) == []


@pytest.mark.parametrize("args, message", [
    (["--max-routes", "x"], '✗ invalid --max-routes "x": use a number from 0 (no routes) to 64\n'),
    (["--route-idle", "5"], '✗ invalid --route-idle "5": use a duration such as 90s, 10m or 1h\n'),
])
def test_route_flags_are_checked_before_any_session(live, tw, args, message):
    r = tw("proxy", "--country", "US", *args)
    assert (r.returncode, r.stderr) == (1, message)
    assert live.state()["sessions"] == []


def test_status_tells_which_proxy_and_route_a_session_serves_until_the_route_ends(live, proxy, tw, home):
    proc, out = proxy("--route-idle", "1s")
    de_tunnel, jp_tunnel = hold(out, "country-de"), hold(out, "Country-JP")
    by_country = sessions_by_country(live)
    [us], [de], [jp] = by_country["US"], by_country["DE"], by_country["JP"]
    both = {de["id"]: "country-de", jp["id"]: "country-jp"}
    wait_for(lambda: routes_recorded(home, proc) == both, what="both routes in the record")

    r = tw("status", "--format", "json")
    assert r.returncode == 0, r.stderr
    shown = {s["id"]: s for s in json.loads(r.stdout)["sessions"]}
    assert {id: s.get("route") for id, s in shown.items()} == {us["id"]: None, **both}
    assert [shown[id]["proxy_pid"] for id in both] == [proc.pid, proc.pid]
    assert "proxy_pid" not in shown[us["id"]]
    lines = tw("status").stderr.splitlines()
    assert [line for line in lines if line.startswith("  " + de["id"][:8])][0].endswith("  route country-de")

    de_tunnel.close()
    wait_for(lambda: routes_recorded(home, proc) == {jp["id"]: "country-jp"}, what="the idle route to leave")
    shown = {s["id"]: s for s in json.loads(tw("status", "--format", "json").stdout)["sessions"]}
    assert {id: s.get("route") for id, s in shown.items()} == {us["id"]: None, jp["id"]: "country-jp"}
    jp_tunnel.close()
    wait_for(lambda: routes_recorded(home, proc) == {}, what="the last route to leave")
    text = (pathlib.Path(home) / ("session-%d.json" % proc.pid)).read_text()
    assert "routes" not in json.loads(text)


def test_rotate_every_rotates_each_route_a_period_after_its_session_began(live, proxy, home):
    period = 2
    proc, out = proxy("--rotate-every", "%ds" % period)
    opened = time.monotonic()
    assert curl(out["proxy_url"], user="country-de")[1] == 200
    [de] = sessions_by_country(live)["DE"]
    # Each session carries a share of its own, so that leaving one out shows in the sums.
    live.admin("POST", "sessions/%s/usage" % de["id"], {"up": 0, "down": 10**7})

    def rotated():
        return [id for id, name in routes_recorded(home, proc).items() if name == "country-de" and id != de["id"]]

    [successor] = wait_for(rotated, what="the route's timed rotation")
    # Counted from the route's own session, not from the proxy's start.
    assert time.monotonic() - opened >= period
    live.admin("POST", "sessions/%s/usage" % successor, {"up": 0, "down": 3 * 10**7})
    code, rest, err = finish(proc)
    assert code == 0, err
    end = json.loads(rest)
    billed = live.state()["sessions"]
    assert end["bytes_total"] == sum(s["bytes_up"] + s["bytes_down"] for s in billed)
    de_sessions = [s for s in billed if s["country"] == "DE"]
    assert len(de_sessions) >= 2 and {de["id"], successor} <= {s["id"] for s in de_sessions}
    [route] = end["routes"]
    assert route["bytes_total"] == sum(s["bytes_up"] + s["bytes_down"] for s in de_sessions)
    assert active_sessions(live) == []
