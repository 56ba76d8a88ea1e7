"""Black-box tests of the gateway that tarnwick-sim runs for its sessions."""
import base64
import json
import socket
import subprocess

from conftest import TARNWICK_SIM, SimServer
from test_sim import DEMO_KEY


def through_gateway(gateway, token=None):
    """GET of the echo host through the gateway: (status line, headers and body text)."""
    host, port = gateway.rsplit(":", 1)
    head = "GET http://echo.tarnwick.test/ip HTTP/1.1\r\nHost: echo.tarnwick.test\r\n"
    if token is not None:
        head += "Proxy-Authorization: Basic " + base64.b64encode(("_:" + token).encode()).decode() + "\r\n"
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall((head + "\r\n").encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    text = answer.decode()
    return text.split("\r\n", 1)[0], text


def test_sessions_created_through_the_api_tunnel_at_once(tmp_path):
    sim = SimServer(tmp_path / "sim.log", "--quiet")
    try:
        assert sim.gateway.startswith("127.0.0.1:") and not sim.gateway.endswith(":0")
        status, _, body = sim.request("POST", "/v1/sessions/create", {"country": "US", "type": "residential"}, key=DEMO_KEY)
        assert status == 200
        session = json.loads(body)
        assert session["gateway"]["endpoint"] == sim.gateway
        token = session["gateway"]["token"]

        line, text = through_gateway(sim.gateway, token)
        assert line.endswith(" 200 OK") and text.endswith("\r\n\r\n" + session["exit_ip"] + "\n")
        state = json.loads(sim.request("GET", "/_sim/state")[2])
        assert state["sessions"][0]["bytes_down"] > 0, "the gateway charges the session"

        assert " 407 " in through_gateway(sim.gateway)[0]
        assert " 407 " in through_gateway(sim.gateway, "wrong")[0]

        sim.request("POST", f"/_sim/sessions/{session['session_id']}/route", {"dead": True})
        line, text = through_gateway(sim.gateway, token)
        assert " 503 " in line and "X-Route-Dead: true" in text

        sim.request("DELETE", f"/v1/sessions/{session['session_id']}", key=DEMO_KEY)
        assert " 407 " in through_gateway(sim.gateway, token)[0], "an ended session's token is refused"
    finally:
        assert sim.stop() == 0


def test_a_busy_gateway_port_is_one_clear_line(tmp_path):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        run = subprocess.run([str(TARNWICK_SIM), "--gateway", "127.0.0.1:%d" % port], capture_output=True,
                             text=True, timeout=10)
        assert run.returncode == 1 and run.stdout == ""
        log = run.stderr
        assert log.count("\n") == 1 and "gateway" in log and str(port) in log


def test_no_gateway_hands_out_the_endpoint_as_given(tmp_path):
    sim = SimServer(tmp_path / "sim.log", "--quiet", "--no-gateway", "--gateway", "127.0.0.1:41990")
    try:
        assert sim.gateway == "127.0.0.1:41990"
        status, _, body = sim.request("POST", "/v1/sessions/create", {"country": "US", "type": "residential"}, key=DEMO_KEY)
        assert status == 200 and json.loads(body)["gateway"]["endpoint"] == "127.0.0.1:41990"
    finally:
        assert sim.stop() == 0
