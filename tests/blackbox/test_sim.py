"""Black-box tests of tarnwick-sim, the local stand-in for the service."""
import json
import signal
import socket
import subprocess

from conftest import BUILD_DIR, SimServer

SIM = BUILD_DIR / "tarnwick-sim"
DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"


def test_prints_its_loopback_url_first_and_stops_cleanly(tmp_path):
    for sig in (signal.SIGINT, signal.SIGTERM):
        s = SimServer(tmp_path / ("sim-%d.log" % sig))
        assert s.url.startswith("http://127.0.0.1:")
        status, _, body = s.request("GET", "/v1/version")
        assert status == 200 and json.loads(body)["min_required"] == "0.0.1"
        assert s.stop(sig) == 0
        assert "stopped" in s.log_text()


def test_help_says_it_is_a_stand_in():
    out = subprocess.run([str(SIM), "--help"], capture_output=True, text=True, timeout=10).stdout
    assert "local stand-in" in out and "tests and demonstrations" in out


def test_flags_seed_accounts_version_and_login_code(tmp_path):
    s = SimServer(tmp_path / "sim.log", "--account", "z@example.com:tw_zzz:3.5", "--latest", "9.9.9", "--login-code", "424242")
    try:
        assert json.loads(s.request("GET", "/v1/version")[2])["latest"] == "9.9.9"
        status, _, body = s.request("GET", "/v1/account/info", key="tw_zzz")
        assert status == 200 and json.loads(body) == {"email": "z@example.com", "balance_usd": 3.5}
        assert s.request("POST", "/v1/auth/email", {"email": "z@example.com", "source": "cli"})[0] == 200
        assert "login code for z@example.com: 424242" in s.log_text()
    finally:
        assert s.stop() == 0


def test_fault_switches(sim):
    assert sim.request("POST", "/_sim/faults", {"kind": "error", "status": 502, "path": "/v1/locations", "count": 1})[0] == 200
    status, ctype, body = sim.request("GET", "/v1/locations", key=DEMO_KEY)
    assert status == 502 and ctype.startswith("text/html") and "<html>" in body
    assert sim.request("GET", "/v1/locations", key=DEMO_KEY)[0] == 200

    sim.request("POST", "/_sim/faults", {"kind": "unauthorized"})
    status, _, body = sim.request("GET", "/v1/account/info", key=DEMO_KEY)
    assert status == 401 and json.loads(body)["code"] == "unauthorized"
    sim.request("DELETE", "/_sim/faults")
    assert sim.request("GET", "/v1/account/info", key=DEMO_KEY)[0] == 200

    assert sim.request("POST", "/_sim/faults", {"kind": "sideways"})[0] == 400


def test_admin_balance_drives_session_refusals(sim):
    create = {"country": "US", "type": "residential"}
    status, _, body = sim.request("POST", "/v1/sessions/create", create, key=DEMO_KEY)
    assert status == 200
    session = json.loads(body)
    assert session["gateway"]["endpoint"] == sim.gateway and session["byte_budget"] > 0
    assert sim.gateway.startswith("127.0.0.1:") and not sim.gateway.endswith(":0")

    sim.request("POST", "/_sim/accounts", {"email": "demo@example.com", "balance_usd": 0})
    status, _, body = sim.request("POST", "/v1/sessions/create", create, key=DEMO_KEY)
    assert status == 402 and json.loads(body)["code"] == "insufficient_balance"
    status, _, body = sim.request("GET", f"/v1/sessions/{session['session_id']}/route-health?probe=0", key=DEMO_KEY)
    assert json.loads(body) == {"healthy": False, "reason": "depleted"}


def test_bad_start_is_one_clear_line(tmp_path):
    bad_seed = tmp_path / "seed.json"
    bad_seed.write_text("{not json")
    run = subprocess.run([str(SIM), "--seed", str(bad_seed)], capture_output=True, text=True, timeout=10)
    assert run.returncode == 1 and run.stdout == ""
    assert run.stderr.count("\n") == 1 and "seed" in run.stderr

    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        run = subprocess.run([str(SIM), "--port", str(port)], capture_output=True, text=True, timeout=10)
    assert run.returncode == 1 and "cannot listen on 127.0.0.1:%d" % port in run.stderr
