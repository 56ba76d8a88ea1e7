"""`login` in its three forms, `logout` and `reveal-key` against the simulator."""
import re

import pexpect
import pytest

from conftest import TARNWICK

DEMO = "demo@example.com"
DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"
KEY = re.compile(r"tw_[0-9a-f]{64}")


def config_text(home):
    return (home / "config.toml").read_text()


def pending_code(sim, email):
    return sim.state()["login_codes"][email]


def test_request_then_verify_stores_the_key_and_reveal_key_prints_it(tw, svc, home):
    r = tw("login", "--email", "new@example.com", "--request-code")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "✓ Code sent to new@example.com\n")
    code = pending_code(svc, "new@example.com")
    r = tw("login", "--email", "new@example.com", "--verify-code", code)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "✓ Logged in successfully\n")
    assert (home / "config.toml").stat().st_mode & 0o777 == 0o600  # as it was
    r = tw("reveal-key")
    key = r.stdout.strip()
    assert r.returncode == 0 and r.stdout == key + "\n" and KEY.fullmatch(key) and len(key) == 67
    # The service knows the key by its 11-character prefix, and the key works.
    account = next(a for a in svc.state()["accounts"] if a["email"] == "new@example.com")
    assert account["key_prefixes"] == [key[:11]]
    r = tw("balance")
    assert r.returncode == 0 and "  Account: new@example.com\n" in r.stderr
    # The environment's URL went into the saved file with the rest of the loaded record.
    assert f'api_url = "{svc.url}"' in config_text(home)


def test_request_code_wins_over_verify_code(tw, svc, home):
    before = config_text(home)
    r = tw("login", "--request-code", "--verify-code", "999999", "--email", DEMO)
    assert (r.returncode, r.stderr) == (0, f"✓ Code sent to {DEMO}\n")
    assert DEMO in svc.state()["login_codes"] and config_text(home) == before


@pytest.mark.parametrize("args, message", [
    (["--request-code"], "--email required with --request-code"),
    (["--verify-code", "123456"], "--email required with --verify-code"),
])
def test_missing_email_fails_before_any_call(tw, home, args, message):
    before = config_text(home)
    r = tw("login", *args)  # the service is unreachable: a call would print another message
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"✗ {message}\n")
    assert config_text(home) == before


def test_wrong_code_is_the_services_message_and_keeps_the_file(tw, svc, home):
    tw("login", "--email", DEMO, "--request-code")
    before = config_text(home)
    r = tw("login", "--email", DEMO, "--verify-code", "000000x")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "✗ Invalid or expired code.\n✗ Invalid or expired code.\n"
    assert config_text(home) == before


@pytest.mark.parametrize("fault, first_line, second_line", [
    ({"kind": "error", "status": 502}, "✗ Something went wrong. Try again.", "✗ API error: HTTP 502"),
    ({"kind": "unauthorized"}, None, None),
])
def test_service_faults_during_verification_keep_the_file(tw, svc, home, fault, first_line, second_line):
    tw("login", "--email", DEMO, "--request-code")
    svc.fault(path="/v1/auth/", **fault)
    before = config_text(home)
    r = tw("login", "--email", DEMO, "--verify-code", pending_code(svc, DEMO))
    assert r.returncode == 1 and len(r.stderr.splitlines()) == 2
    if first_line:
        assert r.stderr.splitlines() == [first_line, second_line]
    assert config_text(home) == before


def test_invalid_email_is_the_services_message(tw, svc):
    r = tw("login", "--email", "not-an-address", "--request-code")
    assert r.returncode == 1
    assert r.stderr == "✗ Enter a valid email address.\n✗ Enter a valid email address.\n"


def test_unreachable_service(tw, home):
    before = config_text(home)
    r = tw("login", "--email", DEMO, "--request-code")
    lines = r.stderr.splitlines()
    assert r.returncode == 1 and lines[0] == "✗ Cannot reach Tarnwick. Check your internet connection."
    assert lines[1].startswith("✗ request failed: ") and len(lines) == 2
    r = tw("login", "--email", DEMO, "--verify-code", "123456")
    lines = r.stderr.splitlines()
    assert r.returncode == 1 and lines[0] == "✗ Verification failed. Try again."
    assert lines[1].startswith("✗ request failed: ") and len(lines) == 2
    assert config_text(home) == before


@pytest.mark.parametrize("args", [[], ["--request-code", "--email", "x@example.com"],
                                  ["--email", "x@example.com", "--verify-code", "1"]])
def test_valid_key_means_already_logged_in(tw, svc, args):
    r = tw("login", "--api-key", DEMO_KEY, *args)
    assert (r.returncode, r.stdout) == (0, "")
    assert r.stderr == ("  Already logged in as demo@example.com\n"
                        "  Run `tarnwick logout` first to switch accounts.\n")
    assert svc.state()["login_codes"] == {}


def test_invalid_key_goes_on_to_log_in(tw, svc):
    r = tw("login", "--api-key", "tw_stale", "--email", DEMO, "--request-code")
    assert (r.returncode, r.stderr) == (0, f"✓ Code sent to {DEMO}\n")


@pytest.mark.parametrize("stdin, stderr", [
    ("", "✗ Email required.\n"),
    ("   \n", "✗ Email required.\n"),
    ("demo@example.com\n", "✗ Code required.\n"),
    ("demo@example.com\n  \n", "✗ Code required.\n"),
])
def test_interactive_missing_answers(tw, svc, home, stdin, stderr):
    before = config_text(home)
    r = tw("login", input=stdin)
    assert (r.returncode, r.stderr) == (1, stderr)
    assert r.stdout.startswith("  Email: ")
    assert config_text(home) == before


def test_interactive_login_at_a_terminal(env, svc, home, tmp_path):
    (tmp_path / ".zshrc").write_text("")
    env["TERM"] = "dumb"
    child = pexpect.spawn(str(TARNWICK), ["login"], env=env, encoding="utf-8", timeout=20)
    child.expect_exact("  Email: ")
    child.sendline("  pex@example.com  ")
    child.expect_exact("  Enter code sent to your email: ")
    child.sendline(pending_code(svc, "pex@example.com"))
    child.expect_exact("Logged in successfully")
    # and on into interactive mode
    child.expect_exact("/connect <country>   Connect and route traffic")
    child.expect_exact("not connected · direct traffic")
    child.sendline("/exit")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert KEY.search(config_text(home))


def test_interactive_login_from_a_pipe_with_a_fixed_code(tw, start_sim, env, home):
    sim = start_sim("--quiet", "--login-code", "424242")
    r = tw("login", input="pipe@example.com\n424242", extra_env={"TARNWICK_API_URL": sim.url})
    assert (r.returncode, r.stderr) == (0, "✓ Logged in successfully\n")
    # Interactive mode follows; its shell finds the end of the input at once.
    assert r.stdout.startswith("  Email:   Enter code sent to your email: \n  tarnwick ")
    assert "  /connect <country>   Connect and route traffic\n" in r.stdout
    assert KEY.search(config_text(home))
