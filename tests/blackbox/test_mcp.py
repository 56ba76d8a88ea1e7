"""`tarnwick mcp`: driven by the official MCP client, and by raw lines, against the simulator."""
import base64
import json
import subprocess

import pytest

from conftest import REPO, TARNWICK
from session_helpers import (DEMO_KEY, Target, active_sessions, big_target, default_signals, live,  # noqa: F401
                             registry_files)

CLIENT_DIR = REPO / "tests" / "mcp_client"
TEXT_BODY = "Grüße aus dem Ausgang ✓\n".encode() * 50
BINARY_BODY = bytes(range(256)) * 16


@pytest.fixture
def pages():
    text, binary = Target(TEXT_BODY), Target(BINARY_BODY)
    yield text, binary
    text.close()
    binary.close()


def test_the_official_client_connects_fetches_rotates_and_disconnects(live, env, home, pages):
    if not (CLIENT_DIR / "node_modules" / "@modelcontextprotocol" / "sdk").is_dir():
        pytest.fail("the MCP test client is not installed: run `npm ci` in tests/mcp_client (scripts/test.sh does)")
    text, binary = pages
    got = subprocess.run(["node", str(CLIENT_DIR / "drive.mjs"), str(TARNWICK), text.url, binary.url], env=env,
                         capture_output=True, text=True, timeout=180)
    assert got.returncode == 0, got.stderr
    seen = json.loads(got.stdout)
    assert "error" not in seen, seen["error"] + seen["stderr"]

    assert seen["serverVersion"]["name"] == "tarnwick" and "tools" in seen["capabilities"]
    tools = {tool["name"]: tool for tool in seen["tools"]}
    assert set(tools) == {"list_countries", "list_cities", "balance", "connect", "rotate", "status", "disconnect",
                          "fetch"}
    assert all(tool["hasOutputSchema"] for tool in tools.values())
    assert tools["status"]["annotations"]["readOnlyHint"] is True
    assert tools["connect"]["annotations"]["readOnlyHint"] is False and "credit" in tools["connect"]["annotations"]["title"]

    assert seen["fetchWithoutRoute"]["isError"] and "connect" in seen["fetchWithoutRoute"]["text"]
    connected = seen["connect"]["structured"]
    assert connected["country"] == "US" and connected["exit_ip"]
    assert connected["proxy_url"].startswith("http://127.0.0.1:")
    assert connected["socks_url"] == connected["proxy_url"].replace("http://", "socks5h://")

    page = seen["fetchText"]["structured"]
    assert (page["status"], page["body_encoding"], page["truncated"]) == (200, "text", False)
    assert page["body"].encode() == TEXT_BODY and page["body_bytes"] == len(TEXT_BODY)
    blob = seen["fetchBinary"]["structured"]
    assert blob["body_encoding"] == "base64" and base64.b64decode(blob["body"]) == BINARY_BODY

    rotated = seen["rotate"]["structured"]
    assert rotated["previous_exit_ip"] == connected["exit_ip"] and rotated["exit_ip"] != connected["exit_ip"]
    status = seen["status"]["structured"]
    assert (status["route"], status["exit_ip"], status["proxy_url"]) == ("healthy", rotated["exit_ip"],
                                                                          connected["proxy_url"])
    assert status["bytes"] >= len(TEXT_BODY) + len(BINARY_BODY)
    assert status["remaining_bytes"] is None and status["remaining_usd"] is None

    # The figures cover both sessions of the route (the one the rotation replaced too).
    figures = seen["disconnect"]["structured"]
    chain = [s for s in live.state()["sessions"] if s["country"] == "US"]
    assert len(chain) == 2 and all(s["status"] == "ended" for s in chain)
    assert figures["bytes_total"] == sum(s["bytes_up"] + s["bytes_down"] for s in chain)
    assert figures["cost_usd"] == pytest.approx(sum(s["cost_usd"] for s in chain))
    assert seen["statusAfter"]["structured"]["route"] == "none"

    # Closing the client ended the route it left open.
    assert not seen["connectAgain"]["isError"], seen["connectAgain"]["text"]
    assert active_sessions(live) == [] and registry_files(home) == []
    assert "Disconnected." in seen["stderr"]


class RawServer:
    """`tarnwick mcp` spoken to line by line."""

    def __init__(self, env, tmp_path, *args):
        self.err_path = tmp_path / "mcp-stderr.txt"
        self._err = open(self.err_path, "w")
        self.proc = subprocess.Popen([str(TARNWICK), "mcp", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._err, env=env, preexec_fn=default_signals, start_new_session=True)
        self.next_id = 0

    def send(self, raw):
        self.proc.stdin.write(raw)
        self.proc.stdin.flush()

    def answer(self):
        line = self.proc.stdout.readline()
        assert line.endswith(b"\n"), "no answer; stderr: " + self.err_path.read_text()
        return json.loads(line)

    def request(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(json.dumps(message).encode() + b"\n")
        answer = self.answer()
        assert answer["id"] == self.next_id
        return answer

    def call(self, tool, **arguments):
        """(isError, structuredContent, text) of one tool call."""
        result = self.request("tools/call", {"name": tool, "arguments": arguments})["result"]
        return result["isError"], result.get("structuredContent"), result["content"][0]["text"]

    def finish(self, tail=b""):
        """Sends `tail`, closes the input and waits; returns (status, stdout rest, stderr)."""
        self.send(tail)
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        self.proc.wait(timeout=60)
        self._err.close()
        return self.proc.returncode, rest, self.err_path.read_text()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self._err.closed:
            self._err.close()


@pytest.fixture
def mcp(env, tmp_path):
    started = []

    def start(*args):
        server = RawServer(env, tmp_path, *args)
        started.append(server)
        return server

    yield start
    for server in started:
        server.kill()


def ping(id_):
    return {"jsonrpc": "2.0", "id": id_, "method": "ping"}


def call(id_, name, arguments):
    return {"jsonrpc": "2.0", "id": id_, "method": "tools/call", "params": {"name": name, "arguments": arguments}}


OVERSIZED = b'{"jsonrpc":"2.0","id":99,"method":"ping","params":{"pad":"' + b"a" * (1 << 20) + b'"}}'

# Each line, the error it gets: (id, code, data.field); None for no answer at all.
MALFORMED = [
    (b"{not json", (None, -32700, None)),
    (b'{"jsonrpc":"2.0","id":1,"method":"ping"', (None, -32700, None)),
    (json.dumps([ping(2)]).encode(), (None, -32600, None)),
    (json.dumps({**ping(3), "jsonrpc": "1.0"}).encode(), (3, -32600, "jsonrpc")),
    (json.dumps({"id": 4, "method": "ping"}).encode(), (4, -32600, "jsonrpc")),
    (json.dumps({**ping(5), "id": {"a": 1}}).encode(), (None, -32600, "id")),
    (json.dumps({"jsonrpc": "2.0", "id": 6}).encode(), (6, -32600, "method")),
    (json.dumps({"jsonrpc": "2.0", "id": 7, "method": "resources/list"}).encode(), (7, -32601, "method")),
    (json.dumps({**ping(8), "params": [1]}).encode(), (8, -32602, "params")),
    (json.dumps(call(9, "teleport", {})).encode(), (9, -32602, "params.name")),
    (json.dumps(call(10, "list_cities", {})).encode(), (10, -32602, "arguments.country")),
    (json.dumps(call(11, "connect", {"country": 5})).encode(), (11, -32602, "arguments.country")),
    (json.dumps(call(12, "connect", {"country": "DE", "ip_type": "cable"})).encode(), (12, -32602, "arguments.ip_type")),
    (json.dumps(call(13, "fetch", {"url": "http://x/", "verb": "GET"})).encode(), (13, -32602, "arguments.verb")),
    (json.dumps(call(14, "fetch", {"url": "http://x/", "headers": {"A": 1}})).encode(), (14, -32602, "arguments.headers.A")),
    (json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}).encode(), None),
    (json.dumps({"jsonrpc": "2.0", "id": 15, "result": {}}).encode(), None),
    (b'{"jsonrpc":"2.0","id":16,"method":"\xff"}', (None, -32700, None)),
    (OVERSIZED, (None, -32600, None)),
]


def test_malformed_messages_get_protocol_errors_and_leave_the_route_alone(live, env, home, mcp):
    server = mcp()
    init = server.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                         "clientInfo": {"name": "raw", "version": "0"}})
    assert init["result"]["protocolVersion"] == "2025-06-18"
    failed, connected, _ = server.call("connect", country="US")
    assert not failed
    for line, expected in MALFORMED:
        server.send(line + b"\n")
        if expected is None:
            # Nothing comes back: the next answer is the ping's.
            assert server.request("ping")["result"] == {}
            continue
        answer = server.answer()
        id_, code, field = expected
        assert (answer["id"], answer["error"]["code"]) == (id_, code), line[:80]
        assert answer["error"].get("data", {}).get("field") == field, line[:80]
        failed, status, _ = server.call("status")
        assert (failed, status["route"], status["session_id"]) == (False, "healthy", connected["session_id"])
    assert len(active_sessions(live)) == 1

    # A message cut off by the end of the input is not acted on, and the route ends.
    code, rest, err = server.finish(b'{"jsonrpc":"2.0","id":50,"method":"tools/call","params":{"name":"disco')
    assert (code, rest) == (0, b"")
    assert "Disconnected." in err
    assert active_sessions(live) == [] and registry_files(home) == []


@pytest.mark.parametrize("asked, answered", [("2025-11-25", "2025-11-25"), ("2025-06-18", "2025-06-18"),
                                             ("2099-01-01", "2025-11-25")])
def test_protocol_revision_negotiation(env, mcp, asked, answered):
    server = mcp()
    init = server.request("initialize", {"protocolVersion": asked, "capabilities": {},
                                         "clientInfo": {"name": "raw", "version": "0"}})
    assert init["result"]["protocolVersion"] == answered
    assert server.finish()[0] == 0


def test_tool_faults_are_sentences_to_act_on(live, env, mcp):
    server = mcp()
    for tool, arguments, words in [
        ("list_cities", {"country": "ZZ"}, "Unknown country code: ZZ. Call list_countries"),
        ("connect", {"country": "ZZ"}, "Unknown country code: ZZ"),
        ("connect", {"country": "NZ"}, "No residential exit nodes are available in NZ"),
        ("rotate", {}, "No route is open: call connect first"),
        ("disconnect", {}, "No route is open"),
        ("fetch", {"url": "http://127.0.0.1:9/"}, "No route is open"),
    ]:
        failed, _, text = server.call(tool, **arguments)
        assert failed and words in text, text
    failed, _, text = server.call("connect", country="US")
    assert not failed, text
    failed, _, text = server.call("fetch", url="file:///etc/passwd")
    assert failed and "http:// or https://" in text
    failed, _, text = server.call("fetch", url="http://127.0.0.1:9/", headers={"X-A": "1\r\nX-B: 2"})
    assert failed and "line break" in text
    assert server.finish()[0] == 0
    assert active_sessions(live) == []

    env.pop("TARNWICK_API_KEY")
    server = mcp()
    failed, _, text = server.call("balance")
    assert failed and "Not logged in: run `tarnwick login`" in text
    assert server.finish()[0] == 0


def test_a_cap_reached_during_fetch_ends_the_route_and_later_calls_say_why(live, env, home, mcp, big_target):
    server = mcp("--max-bytes", "50KB")
    failed, _, text = server.call("connect", country="US")
    assert not failed, text
    failed, status, _ = server.call("status")
    assert 0 < status["remaining_bytes"] <= 50000

    failed, _, text = server.call("fetch", url=big_target.url)
    assert failed and "Data cap reached (50 KB)" in text, text
    assert active_sessions(live) == [] and registry_files(home) == []
    for tool, arguments in [("fetch", {"url": big_target.url}), ("connect", {"country": "GB"})]:
        failed, _, text = server.call(tool, **arguments)
        assert failed and "Data cap reached (50 KB)" in text, text
    failed, status, _ = server.call("status")
    assert (status["route"], status["remaining_bytes"]) == ("none", 0)
    assert "Data cap reached" in status["reason"]
    code, _, err = server.finish()
    assert code == 0 and "Data cap reached (50 KB)" in err
    assert active_sessions(live) == []


def test_proxy_stop_ends_an_mcp_server_and_its_route(live, env, home, mcp, tw):
    server = mcp()
    failed, connected, _ = server.call("connect", country="US")
    assert not failed
    [record] = [json.loads(open(p).read()) for p in registry_files(home)]
    assert (record["pid"], record["mode"], record["session_id"]) == (server.proc.pid, "mcp",
                                                                     connected["session_id"])
    r = tw("proxy", "stop")
    assert r.returncode == 0 and "Stopped PID %d" % server.proc.pid in r.stderr
    assert server.proc.wait(timeout=60) == 0
    assert active_sessions(live) == [] and registry_files(home) == []


def test_fetch_with_a_country_uses_a_route_of_its_own_and_disconnect_adds_it(live, env, home, mcp, tw):
    server = mcp()
    failed, connected, text = server.call("connect", country="US")
    assert not failed, text
    failed, page, text = server.call("fetch", url="http://echo.tarnwick.test/ip", country="de")
    assert not failed, text
    de_ip = page["body"].strip()
    failed, again, _ = server.call("fetch", url="http://echo.tarnwick.test/ip", country="DE")
    failed, london, _ = server.call("fetch", url="http://echo.tarnwick.test/ip", country="GB", city="london")
    failed, own, _ = server.call("fetch", url="http://echo.tarnwick.test/ip")
    assert again["body"].strip() == de_ip != own["body"].strip() == connected["exit_ip"]
    by_country = {s["country"]: s for s in active_sessions(live)}
    assert sorted(by_country) == ["DE", "GB", "US"] and by_country["DE"]["exit_ip"] == de_ip
    assert (by_country["GB"]["city"], by_country["GB"]["exit_ip"]) == ("London", london["body"].strip())
    r = tw("status", "--format", "json")
    assert r.returncode == 0, r.stderr
    routes = {s["country"]: (s.get("route"), s.get("proxy_pid")) for s in json.loads(r.stdout)["sessions"]}
    assert routes == {"US": (None, None), "DE": ("country-de", server.proc.pid),
                      "GB": ("country-gb-city-london", server.proc.pid)}

    failed, _, text = server.call("fetch", url="http://echo.tarnwick.test/ip", country="DEU")
    assert failed and text.startswith("Bad country or city: country must be a two-letter code"), text
    failed, figures, text = server.call("disconnect")
    assert not failed, text
    billed = live.state()["sessions"]
    assert len(billed) == 3 and active_sessions(live) == []
    assert figures["bytes_total"] == sum(s["bytes_up"] + s["bytes_down"] for s in billed)
    server.finish()
