"""Black-box tests of tarnwick-gateway, the service's gateway as a loopback stand-in."""
import base64
import os
import signal
import socket
import socketserver
import subprocess
import threading
import time

import pytest

from conftest import BUILD_DIR
from session_helpers import wait_for

GATEWAY = BUILD_DIR / "sim" / "tarnwick-gateway"
TOKEN = "tok-123"
EXIT_IP = "203.0.113.7"
IO_TIMEOUT = 5


def credentials(user="_", token=TOKEN):
    return "Basic " + base64.b64encode(f"{user}:{token}".encode()).decode()


class Gateway:
    def __init__(self, *extra):
        assert GATEWAY.exists(), f"{GATEWAY} is not built"
        self.proc = subprocess.Popen(
            [str(GATEWAY), "--listen", "127.0.0.1:0", "--token", TOKEN, "--exit-ip", EXIT_IP, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        host, port = line.rsplit(":", 1)
        self.addr = (host, int(port))

    def signal(self, sig):
        self.proc.send_signal(sig)  # the switch is asynchronous: callers wait for its effect

    def open_sockets(self):
        """Sockets the gateway holds (its pipes are pooled on purpose and not counted)."""
        fd_dir = f"/proc/{self.proc.pid}/fd"
        count = 0
        for fd in os.listdir(fd_dir):
            try:
                count += os.readlink(f"{fd_dir}/{fd}").startswith("socket:")
            except FileNotFoundError:  # closed since the listing
                pass
        return count

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        _, err = self.proc.communicate(timeout=20)
        return self.proc.returncode, err


@pytest.fixture
def gateway():
    gw = Gateway()
    yield gw
    code, err = gw.stop()
    # Under the sanitizers a leak or a fault shows here.
    assert code == 0, err
    assert err == "", err


@pytest.fixture
def budget_gateway():
    gw = Gateway("--budget", "100000")
    yield gw
    gw.stop()


class _EchoHandler(socketserver.BaseRequestHandler):
    """Sends back every byte; passes a half-close on after the last one."""

    def handle(self):
        while data := self.request.recv(65536):
            self.request.sendall(data)
        self.request.shutdown(socket.SHUT_WR)


class _HTTPHandler(socketserver.StreamRequestHandler):
    """Answers one request with the request head it saw as the body."""

    def handle(self):
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            line = self.rfile.readline()
            if not line:
                return
            head += line
        self.server.heads.append(head.decode())
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: keep-alive\r\n\r\n" % len(head) + head)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def _serve(handler):
    server = _Server(("127.0.0.1", 0), handler)
    server.heads = []
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    return server


@pytest.fixture
def echo_target():
    server = _serve(_EchoHandler)
    yield server.server_address
    server.shutdown()
    server.server_close()


@pytest.fixture
def http_target():
    server = _serve(_HTTPHandler)
    yield server
    server.shutdown()
    server.server_close()


def connect(gw):
    s = socket.create_connection(gw.addr, timeout=IO_TIMEOUT)
    s.settimeout(IO_TIMEOUT)
    return s


def read_head(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode(), rest


def read_all(s):
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    return data


def status_of(head):
    return int(head.split(" ", 2)[1])


def field(head, name):
    for line in head.split("\r\n")[1:]:
        k, _, v = line.partition(":")
        if k.strip().lower() == name.lower():
            return v.strip()
    return None


def ask(gw, request):
    """Sends raw request bytes; gives the answer's head, and the bytes after it until the gateway closes."""
    with connect(gw) as s:
        s.sendall(request.encode() if isinstance(request, str) else request)
        head, rest = read_head(s)
        return head, rest + read_all(s)


def connect_request(target, auth=None):
    auth = credentials() if auth is None else auth
    lines = [f"CONNECT {target} HTTP/1.1", f"Host: {target}"]
    if auth:
        lines.append(f"Proxy-Authorization: {auth}")
    return "\r\n".join(lines) + "\r\n\r\n"


def tunnel_status(gw, target):
    """The status of a CONNECT to target; the tunnel, if opened, is closed at once."""
    with connect(gw) as s:
        s.sendall(connect_request(target).encode())
        head, _ = read_head(s)
        return status_of(head)


def open_tunnel(gw, target):
    s = connect(gw)
    s.sendall(connect_request(target).encode())
    head, rest = read_head(s)
    assert status_of(head) == 200, head
    assert rest == b""
    return s, head


@pytest.mark.parametrize("auth", [
    "",                                   # no credentials
    credentials(token="wrong"),           # unknown token
    credentials(user="bob"),              # user name other than "_"
    "Basic !!notbase64!!",                # undecodable
    "Bearer " + TOKEN,                    # another scheme
])
def test_requests_without_valid_credentials_get_407(gateway, echo_target, auth):
    target = "%s:%d" % echo_target
    for request in (connect_request(target, auth),
                    f"GET http://{target}/ HTTP/1.1\r\nHost: {target}\r\n"
                    + (f"Proxy-Authorization: {auth}\r\n" if auth else "") + "\r\n"):
        head, _ = ask(gateway, request)
        assert status_of(head) == 407, head
        assert field(head, "Proxy-Authenticate").startswith("Basic")


def test_connect_reports_exit_ip_and_relays_both_ways_with_half_close(gateway, echo_target):
    s, head = open_tunnel(gateway, "%s:%d" % echo_target)
    with s:
        assert head.startswith("HTTP/1.1 200 ")
        assert field(head, "X-Exit-IP") == EXIT_IP
        payload = os.urandom(300_000)
        sender = threading.Thread(target=lambda: (s.sendall(payload), s.shutdown(socket.SHUT_WR)))
        sender.start()
        # The echo target answers everything, then closes: the half-close reached it and came back.
        assert read_all(s) == payload
        sender.join()


def test_plain_http_is_forwarded_in_origin_form_without_proxy_fields(gateway, http_target):
    host, port = http_target.server_address
    head, body = ask(gateway, f"GET http://{host}:{port}/some/path?q=1 HTTP/1.1\r\nHost: {host}:{port}\r\n"
                              f"Proxy-Authorization: {credentials()}\r\nProxy-Connection: keep-alive\r\n"
                              "X-Custom: kept\r\n\r\n")
    assert status_of(head) == 200
    assert field(head, "X-Exit-IP") == EXIT_IP
    assert field(head, "Connection") == "close"
    seen = http_target.heads[0]
    assert seen.startswith("GET /some/path?q=1 HTTP/1.1\r\n")
    assert "x-custom: kept" in seen.lower()
    assert "proxy-" not in seen.lower()
    assert body.decode() == seen


@pytest.mark.parametrize("request_text", [
    "GET http://echo.tarnwick.test/ip HTTP/1.1\r\nHost: echo.tarnwick.test\r\nProxy-Authorization: {auth}\r\n\r\n",
    "GET http://ECHO.tarnwick.test/ HTTP/1.1\r\nProxy-Authorization: {auth}\r\n\r\n",
])
def test_echo_endpoint_answers_with_the_exit_ip(gateway, request_text):
    head, body = ask(gateway, request_text.format(auth=credentials()))
    assert status_of(head) == 200
    assert body.decode().strip() == EXIT_IP


def test_echo_endpoint_inside_a_tunnel_serves_several_requests(gateway):
    s, _ = open_tunnel(gateway, "echo.tarnwick.test:80")
    with s:
        for path in ("/ip", "/"):
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: echo.tarnwick.test\r\n\r\n".encode())
            head, rest = read_head(s)
            assert status_of(head) == 200
            length = int(field(head, "Content-Length"))
            while len(rest) < length:
                rest += s.recv(4096)
            assert rest.decode().strip() == EXIT_IP


@pytest.mark.parametrize("target,status", [
    ("10.0.0.1:80", 403),
    ("8.8.8.8:443", 403),
    ("192.168.1.1:22", 403),
    ("[::1]:80", 403),
    ("example.com:80", 403),
    ("127.0.0.1", 400),  # no port
    ("127.0.0.1:0", 400),
    ("127.0.0.1:99999", 400),
])
def test_connect_targets_off_loopback_or_malformed_are_refused(gateway, target, status):
    head, _ = ask(gateway, connect_request(target))
    assert status_of(head) == status, head


@pytest.mark.parametrize("host", ["203.0.113.5", "198.19.0.7", "[2001:db8::5]", "Target.Test", "a.b.test"])
def test_stand_ins_for_this_machine_reach_loopback_on_the_same_port(gateway, echo_target, host):
    s, _ = open_tunnel(gateway, "%s:%d" % (host, echo_target[1]))
    with s:
        s.sendall(b"ping")
        assert s.recv(4) == b"ping"


@pytest.mark.parametrize("uri,status", [
    ("http://10.0.0.1/", 403),
    ("http://8.8.8.8:8080/x", 403),
    ("http://example.com/", 403),
    ("http://[::1]:80/", 403),
    ("https://127.0.0.1/", 400),
    ("http://user@127.0.0.1/", 400),
    ("/relative", 400),
])
def test_forward_targets_off_loopback_or_malformed_are_refused(gateway, uri, status):
    head, _ = ask(gateway, f"GET {uri} HTTP/1.1\r\nProxy-Authorization: {credentials()}\r\n\r\n")
    assert status_of(head) == status, head


def test_garbage_and_oversized_heads_are_refused(gateway):
    head, _ = ask(gateway, "nonsense\r\n\r\n")
    assert status_of(head) == 400
    head, _ = ask(gateway, "GET http://127.0.0.1:1/ HTTP/1.1\r\nX-Big: " + "a" * 20000 + "\r\n\r\n")
    assert status_of(head) == 431


def test_unreachable_loopback_target_gets_502(gateway):
    with socket.socket() as closed:  # a port with nobody listening
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    head, _ = ask(gateway, connect_request(f"127.0.0.1:{port}"))
    assert status_of(head) == 502


def test_route_switch_gives_503_with_route_dead_and_cuts_open_tunnels(gateway, echo_target):
    target = "%s:%d" % echo_target
    s, _ = open_tunnel(gateway, target)
    with s:
        gateway.signal(signal.SIGUSR1)
        assert read_all(s) == b""  # cut
    for request in (connect_request(target), f"GET http://{target}/ HTTP/1.1\r\nProxy-Authorization: {credentials()}\r\n\r\n"):
        head, _ = ask(gateway, request)
        assert status_of(head) == 503
        assert field(head, "X-Route-Dead") == "true"
    gateway.signal(signal.SIGUSR2)
    wait_for(lambda: tunnel_status(gateway, target) == 200, what="the route to heal")


def test_budget_cuts_the_tunnel_that_exceeds_it_then_new_requests_get_402(budget_gateway, echo_target):
    target = "%s:%d" % echo_target
    s, _ = open_tunnel(budget_gateway, target)
    with s:
        received = b""
        try:
            for _ in range(100):  # 100 x 4 KiB both ways is far beyond the 100000-byte budget
                s.sendall(b"x" * 4096)
                received += s.recv(65536)
        except (BrokenPipeError, ConnectionResetError):
            pass
        received += read_all(s)
        assert len(received) <= 100_000
    for request in (connect_request(target), "GET http://echo.tarnwick.test/ HTTP/1.1\r\nProxy-Authorization: "
                    + credentials() + "\r\n\r\n"):
        head, body = ask(budget_gateway, request)
        assert status_of(head) == 402
        assert body == b"balance_depleted"


def test_connections_leave_no_sockets_behind(gateway, echo_target):
    before = gateway.open_sockets()
    target = "%s:%d" % echo_target
    for _ in range(20):
        s, _ = open_tunnel(gateway, target)
        s.close()
        s, _ = open_tunnel(gateway, target)
        s.sendall(os.urandom(200_000))  # vanishes mid-transfer, the echo still under way
        s.close()
        ask(gateway, connect_request("10.0.0.1:80"))
        with connect(gateway) as idle:
            idle.sendall(b"CONNECT 127.0.0.1:1 HT")  # a head cut off by a vanishing client
    # Until the gateway has noticed every close; the bound only ends a failing run (a
    # loaded machine takes seconds to run the gateway's closes).
    deadline = time.monotonic() + 60
    while gateway.open_sockets() != before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert gateway.open_sockets() == before


@pytest.mark.parametrize("args,message", [
    ([], "--token"),
    (["--token", "t", "--listen", "0.0.0.0:0"], "loopback"),
    (["--token", "t", "--listen", "nonsense"], "--listen"),
    (["--token", ""], "--token"),
])
def test_bad_flags_give_one_line_error_and_nonzero_exit(args, message):
    r = subprocess.run([str(GATEWAY), *args], capture_output=True, text=True, timeout=10)
    assert r.returncode != 0
    assert r.stdout == ""
    assert message in r.stderr
    assert len(r.stderr.strip().splitlines()) == 1


def test_stopping_with_connections_open_is_clean(gateway, echo_target):
    # The fixture stops the gateway while these are open and checks its exit and its error output.
    tunnel, _ = open_tunnel(gateway, "%s:%d" % echo_target)
    idle = connect(gateway)
    partial = connect(gateway)
    partial.sendall(b"CONNECT 127.0.0.1:1 HTTP/1.1\r\n")
    gateway.keep = [tunnel, idle, partial]
