"""`status`: the account's active sessions and balance, or inside a session its control server's reply."""
import http.server
import json
import re
import threading

import pytest

DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"
AUTH = ["--api-key", DEMO_KEY]


def create_session(sim, country="US"):
    status, body = sim.call("POST", "/v1/sessions/create", {"country": country, "type": "residential"},
                            key=DEMO_KEY)
    assert status == 200, body
    return json.loads(body)["session_id"]


def end_session(sim, session_id):
    status, body = sim.call("DELETE", "/v1/sessions/" + session_id, key=DEMO_KEY)
    assert status == 200, body


def test_active_sessions_only_with_the_balance(tw, svc):
    ended = create_session(svc, "GB")
    end_session(svc, ended)
    live = create_session(svc, "US")
    svc.admin("POST", f"sessions/{live}/usage", {"up": 1000, "down": 1048})
    r = tw("status", *AUTH)
    assert (r.returncode, r.stdout) == (0, "")
    lines = r.stderr.splitlines()
    assert lines[0] == "Active sessions (1):"
    assert re.fullmatch(re.escape(f"  {live[:8]}  US    2 KB  $") + r"[0-9.]+  up \d+s", lines[1])
    assert lines[2].startswith("  Balance: $")
    assert len(lines) == 3 and ended[:8] not in r.stderr


def test_only_inactive_sessions(tw, svc):
    end_session(svc, create_session(svc))
    r = tw("status", *AUTH)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "  No active sessions.\n  Balance: $25.00\n")
    r = tw("status", *AUTH, "--format", "json")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == '{\n  "balance": {\n    "low_balance": false,\n    "usd": 25\n  },\n  "sessions": null\n}\n'


def test_json_lists_active_sessions_with_their_own_members(tw, svc):
    first, second = create_session(svc), create_session(svc, "GB")
    doc = json.loads(tw("status", *AUTH, "--format", "json").stdout)
    assert [s["id"] for s in doc["sessions"]] == [first, second]
    assert list(doc["sessions"][0]) == ["id", "country", "type", "status", "bytes_up", "bytes_down", "cost_usd",
                                        "started_at"]


def test_balance_left_out_when_it_cannot_be_fetched(tw, svc):
    create_session(svc)
    svc.fault("error", path="/v1/account/balance", status=500)
    r = tw("status", *AUTH)
    assert r.returncode == 0 and "Balance" not in r.stderr and r.stderr.startswith("Active sessions (1):\n")
    doc = json.loads(tw("status", *AUTH, "--format", "json").stdout)
    assert doc["balance"] is None and len(doc["sessions"]) == 1


@pytest.mark.parametrize("fault, second", [
    ({"kind": "unauthorized"}, "✗ Invalid API key"),
    ({"kind": "error", "status": 502}, "✗ API error: HTTP 502"),
])
def test_sessions_call_fails(tw, svc, fault, second):
    svc.fault(path="/v1/sessions", **fault)
    r = tw("status", *AUTH)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.splitlines() == ["✗ Cannot fetch sessions. Check your connection.", second]


def test_broken_config_counts_as_not_authenticated(tw, home):
    (home / "config.toml").write_text("api_key = [\n")
    for args in ([], AUTH):
        r = tw("status", *args)
        assert (r.returncode, r.stdout) == (1, "")
        assert r.stderr == "✗ Not authenticated. Run `tarnwick login` or use `--api-key`.\n"


class ControlServer:
    """A stand-in for the interactive session's control server: answers /status with a fixed text."""

    def __init__(self, reply, status=200):
        paths = self.paths = []
        secrets = self.secrets = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                secrets.append(self.headers.get("X-Tarnwick-Secret"))
                body = reply.encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.port = str(self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.mark.parametrize("fmt", ["human", "json"])
def test_in_session_prints_the_control_servers_reply(tw, fmt):
    ctrl = ControlServer("\n  Session: US via 203.0.113.7\n  Up: 5m\n\n", status=500)
    try:
        r = tw("status", "--format", fmt, extra_env={"TARNWICK_CTRL": ctrl.port})
    finally:
        ctrl.close()
    assert (r.returncode, r.stdout, r.stderr) == (0, "Session: US via 203.0.113.7\n  Up: 5m\n", "")
    assert ctrl.paths == ["/status"]


def test_in_session_sends_the_sessions_secret(tw):
    ctrl = ControlServer("  Country:  US\n")
    secret = "0123456789abcdef" * 4
    try:
        r = tw("status", extra_env={"TARNWICK_CTRL": ctrl.port, "TARNWICK_CTRL_SECRET": secret})
        bare = tw("status", extra_env={"TARNWICK_CTRL": ctrl.port})
    finally:
        ctrl.close()
    assert (r.returncode, r.stdout, bare.returncode) == (0, "Country:  US\n", 0)
    assert ctrl.secrets == [secret, None]


def test_in_session_format_is_still_checked(tw):
    r = tw("status", "--format", "xml", extra_env={"TARNWICK_CTRL": "1"})
    assert r.returncode == 1 and r.stderr == '✗ invalid format "xml" — supported: human, json\n'


@pytest.mark.parametrize("ctrl", ["closed", "80/../x", "1:2", "70000"])
def test_in_session_unreachable_control_server(tw, closed_url, ctrl):
    port = closed_url.rsplit(":", 1)[1] if ctrl == "closed" else ctrl
    r = tw("status", extra_env={"TARNWICK_CTRL": port})
    assert (r.returncode, r.stdout) == (1, "")
    lines = r.stderr.splitlines()
    assert lines[0] == "✗ Cannot reach session." and len(lines) == 2
