"""`balance`: credit and rates, as label lines or JSON."""
import http.server
import json
import threading

import pytest

DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"
AUTH = ["--api-key", DEMO_KEY]


def test_human_lines(tw, svc):
    svc.admin("POST", "accounts", {"email": "demo@example.com", "balance_usd": 12.349,
                                   "rates": {"residential_per_gb": 3.5, "datacenter_per_gb": 0.755}})
    r = tw("balance", *AUTH)
    assert (r.returncode, r.stdout) == (0, "")
    assert r.stderr == ("  Account: demo@example.com\n"
                        "  Balance: $12.34\n"
                        "  Rate: $3.50/GB (residential) | $0.76/GB (datacenter)\n")


def test_json_in_record_order_with_nested_rates(tw, svc):
    r = tw("balance", *AUTH, "--format", "json")
    assert (r.returncode, r.stderr) == (0, "")
    doc = json.loads(r.stdout)
    assert list(doc) == ["balance_usd", "low_balance", "email", "byte_budget", "rates"]
    assert doc["rates"] == {"residential_per_gb": 4, "datacenter_per_gb": 1}
    assert doc["email"] == "demo@example.com" and doc["balance_usd"] == 25 and doc["low_balance"] is False
    assert r.stdout.startswith('{\n  "balance_usd": 25,\n') and r.stdout.endswith("\n}\n")


def test_invalid_format_is_printed_twice(tw, svc):
    r = tw("balance", *AUTH, "--format", "xml")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == '✗ invalid format "xml" — supported: human, json\n'


def test_without_a_key(tw, svc):
    r = tw("balance")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "✗ Not authenticated. Run `tarnwick login` or use `--api-key`.\n"


@pytest.mark.parametrize("fault, second", [
    ({"kind": "unauthorized"}, "✗ Invalid API key"),
    ({"kind": "error", "status": 503}, "✗ API error: HTTP 503"),
])
def test_service_refusals(tw, svc, fault, second):
    svc.fault(path="/v1/account/balance", **fault)
    r = tw("balance", *AUTH)
    assert r.returncode == 1
    assert r.stderr.splitlines() == ["✗ Cannot fetch balance. Check your connection.", second]


def test_unknown_key_and_unreachable_service(tw, svc, closed_url):
    r = tw("balance", "--api-key", "tw_unknown")
    assert r.stderr.splitlines() == ["✗ Cannot fetch balance. Check your connection.", "✗ Invalid API key"]
    r = tw("balance", *AUTH, extra_env={"TARNWICK_API_URL": closed_url})
    lines = r.stderr.splitlines()
    assert r.returncode == 1 and lines[0] == "✗ Cannot fetch balance. Check your connection."
    assert lines[1].startswith("✗ request failed: ")


@pytest.fixture
def canned(env):
    """A loopback server that gives every request one fixed answer; the environment points at it."""
    answer = {"status": 200, "body": b"", "type": "application/json"}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(answer["status"])
            self.send_header("Content-Type", answer["type"])
            self.send_header("Content-Length", str(len(answer["body"])))
            self.end_headers()
            self.wfile.write(answer["body"])

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env["TARNWICK_API_URL"] = "http://127.0.0.1:%d" % server.server_address[1]

    def set_answer(status, body, content_type="application/json"):
        answer.update(status=status, body=body.encode(), type=content_type)

    yield set_answer
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("status, body, content_type, second", [
    (200, '{"balance_usd": ', "application/json", "✗ parse response: "),
    (200, "<html><body>maintenance</body></html>", "text/html", "✗ parse response: "),
    (403, '{"message": "Account suspended.", "code": "forbidden"}', "application/json",
     "✗ Account suspended."),
    (502, "<html><body>Bad Gateway</body></html>", "text/html", "✗ API error: HTTP 502"),
])
def test_broken_and_refused_answers(tw, canned, status, body, content_type, second):
    canned(status, body, content_type)
    r = tw("balance", *AUTH)
    assert (r.returncode, r.stdout) == (1, "")
    lines = r.stderr.splitlines()
    assert lines[0] == "✗ Cannot fetch balance. Check your connection." and len(lines) == 2
    assert lines[1].startswith(second)
