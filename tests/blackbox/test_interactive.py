"""Black-box tests of interactive mode (`tarnwick` without a subcommand) against the simulator,
driven through a pseudo-terminal in zsh and in bash."""
import os
import pathlib
import re
import signal
import socket
import threading

import pexpect
import pytest

from conftest import TARNWICK
from session_helpers import DEMO_KEY, active_sessions, live, wait_for, write_config  # noqa: F401

SHELLS = ["zsh", "bash"]
NOT_CONNECTED = "not connected · direct traffic"
IP = r"(\d+\.\d+\.\d+\.\d+)"


@pytest.fixture(params=SHELLS)
def shell(request):
    return request.param


@pytest.fixture
def session_env(env, live, tmp_path, shell):
    """Interactive mode against the simulator in the chosen shell, with a fresh HOME whose own
    startup files are empty. TMPDIR is tmp_path too, where the temporary files appear."""
    for name in (".zshenv", ".zshrc", ".bashrc"):
        (tmp_path / name).write_text("")
    env.update(TERM="dumb", LC_ALL="C.UTF-8", TARNWICK_PROBE_HOST="echo.tarnwick.test", TARNWICK_MONITOR_PERIOD_MS="200",
               TARNWICK_EXIT_IP_TIMEOUT_MS="5000")
    if shell == "bash":
        env.update(TARNWICK_ZSH_PATH=str(tmp_path / "no-zsh"), SHELL="/bin/bash")
    return env


def temp_files(tmp_path):
    """The temporary files and directories of interactive mode under TMPDIR."""
    return sorted(p.name for p in pathlib.Path(tmp_path).iterdir()
                  if re.match(r"tarnwick-(zsh|rc|ssh)-", p.name))


class Session:
    """tarnwick in interactive mode on a pseudo-terminal."""

    def __init__(self, env, args=(), not_connected=NOT_CONNECTED):
        self.child = pexpect.spawn(str(TARNWICK), list(args), env=env, encoding="utf-8", timeout=30,
                                   dimensions=(50, 250))
        if os.environ.get("TARNWICK_TEST_LOG"):
            self.child.logfile_read = open(os.environ["TARNWICK_TEST_LOG"], "a")
        self.child.expect_exact("/connect <country>   Connect and route traffic")
        self.prompt(not_connected)

    def prompt(self, state):
        """The two-line prompt whose first line ends with `state`."""
        self.child.expect_exact(state)
        self.child.expect_exact("❯")

    def run(self, line, *expected):
        self.child.sendline(line)
        for text in expected:
            self.child.expect_exact(text)

    def connect(self, line, country, name):
        """A /connect that succeeds; returns the exit IP after the prompt showing it."""
        self.child.sendline(line)
        return self.connected(country, name)

    def connected(self, country, name):
        self.child.expect_exact("✓ Connected to %s (%s) — New IP: " % (country, name))
        self.child.expect(IP)
        ip = self.child.match.group(1)
        self.prompt("%s · %s" % (country.lower(), ip))
        return ip

    def leave(self):
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus


class SpeaksFirst:
    """A loopback server that greets first, as an SSH server does, then upper-cases what it gets
    until its input ends."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.sendall(b"SSH-2.0-test\r\n")
            for line in conn.makefile("rb"):
                conn.sendall(line.upper())


def test_the_slash_commands_against_the_simulator(session_env, live, tmp_path):
    s = Session(session_env)
    s.run("/help", "  Session commands:", "  tarnwick cities <country>                   List cities in a country")
    s.prompt(NOT_CONNECTED)
    s.run("/countries", "United States")
    s.prompt(NOT_CONNECTED)
    s.run("/cities uk", "Available cities in United Kingdom (GB):", "Manchester")
    s.prompt(NOT_CONNECTED)
    s.run("/iptype foo", "Usage: /iptype residential|datacenter|mix")
    s.run("/iptype", "IP type: residential", "Options: residential | datacenter | mix")
    s.run("/sticky", "Sticky: off")
    s.run("/connect USA", "Country must be a 2-letter code (e.g. US, GB, DE).")
    s.prompt(NOT_CONNECTED)

    ip = s.connect("/connect us New York", "US", "United States")
    assert [(x["country"], x["city"]) for x in active_sessions(live)] == [("US", "New York")]
    s.run("curl -s http://echo.tarnwick.test/ip; echo", ip)
    s.run("/status", "  Country:  US", "  Health:   healthy")
    s.run('"$_TW_SELF" status', "Country:  US")
    s.run('"$_TW_SELF"; echo "nested=$?"', "Already inside a tarnwick session. Use /help for commands.", "nested=1")
    s.run("/balance", "  Account: demo@example.com")

    # The /ssh tunnel through the session's proxy, to a server that speaks first.
    server = SpeaksFirst()
    s.run('echo hello | sh -c "$_TW_PROXY_CMD 127.0.0.1 %d"' % server.port, "SSH-2.0-test", "HELLO")

    s.run("/rotate", "Rotating to US, New York (residential)...")
    s.connected("US", "United States")
    s.run("/iptype datacenter", "IP type set to: datacenter")
    s.run("/sticky on", "Sticky set to: on")
    s.run("/connect gb", "Switching from US to GB...", "Connecting to GB (datacenter) (sticky)...")
    s.connected("GB", "United Kingdom")
    assert [(x["country"], x["type"]) for x in active_sessions(live)] == [("GB", "datacenter")]
    s.run("/disconnect", "Disconnected.", "Cost:")
    s.prompt(NOT_CONNECTED)
    assert active_sessions(live) == []
    s.run("echo \"[$TARNWICK_SESSION_ID/$HTTP_PROXY]\"", "[/]")
    s.run("/exit")
    assert s.leave() == 0
    assert temp_files(tmp_path) == []


def test_leaving_ends_the_session_and_prints_the_summary(session_env, live, tmp_path):
    s = Session(session_env)
    s.connect("/connect DE", "DE", "Germany")
    s.run("exit", "Disconnected.")
    assert s.leave() == 0
    assert active_sessions(live) == []
    assert temp_files(tmp_path) == []


def test_the_route_dies_is_refused_and_is_repaired(session_env, live, shell):
    s = Session(session_env)
    s.connect("/connect US", "US", "United States")
    sid = active_sessions(live)[0]["id"]
    live.admin("POST", "sessions/%s/route" % sid, {"dead": True})
    # The proxy refuses; nothing goes out directly.
    s.run("curl -s -o /dev/null -w 'code=%{http_code}\\n' http://echo.tarnwick.test/ip", "code=503")
    if shell == "zsh":  # the prompt tells; the next command repairs the route, then runs
        s.child.expect_exact("✗ Connection lost. Run /connect.")
        s.prompt("connection lost")
        s.run("echo ran", "⟳ Reconnecting...", "✓ Reconnected — IP: ")
    else:  # the prompt repairs the route at once
        s.child.expect_exact("⟳ Reconnecting...")
        s.child.expect_exact("✓ Reconnected — IP: ")
    s.child.expect(IP)
    new_ip = s.child.match.group(1)
    if shell == "zsh":
        s.child.expect_exact("\nran")
    s.prompt("us · " + new_ip)
    assert [x["id"] for x in active_sessions(live)] != [sid]
    s.run("curl -s http://echo.tarnwick.test/ip; echo", new_ip)
    s.run("/exit")
    assert s.leave() == 0


def test_the_guard_holds_commands_while_the_route_is_dead(session_env, live, shell, tmp_path):
    s = Session(session_env)
    s.connect("/connect US", "US", "United States")
    sid = active_sessions(live)[0]["id"]
    live.admin("POST", "sessions/%s/rotation" % sid, {"refuse": "no_alternatives"})
    live.admin("POST", "sessions/%s/route" % sid, {"dead": True})
    s.run("curl -s -o /dev/null -w 'code=%{http_code}\\n' http://echo.tarnwick.test/ip", "code=503")
    held = tmp_path / "held"
    if shell == "zsh":
        s.prompt("connection lost")
        s.run("touch '%s'" % held, "⟳ Reconnecting...", "✗ Reconnect failed. Run /connect.")
        s.child.sendcontrol("u")  # the held line stays in the editor
    else:
        s.child.expect_exact("✗ Reconnect failed. Run /connect.")
        s.prompt("connection lost")
        s.run("touch '%s'" % held, "✗ Reconnect failed. Run /connect.")
        s.prompt("connection lost")
    assert not held.exists()
    s.connect("/connect GB", "GB", "United Kingdom")
    s.run("touch '%s'" % held)
    wait_for(held.exists, what="the command to run once connected")
    s.run("/exit")
    assert s.leave() == 0


def test_a_depleted_balance_shows_and_holds(session_env, live, shell, tmp_path):
    s = Session(session_env)
    s.connect("/connect US", "US", "United States")
    live.admin("POST", "accounts", {"email": "demo@example.com", "balance_usd": 0})
    s.run("curl -s -o /dev/null -w 'code=%{http_code}\\n' http://echo.tarnwick.test/ip", "code=402")
    s.child.expect_exact("✗ Balance depleted. Top up, then run /connect to reconnect.")
    s.prompt("balance depleted")
    held = tmp_path / "held"
    s.run("touch '%s'" % held)
    s.prompt("balance depleted")
    # bash holds every command; zsh, having shown the state, lets it run into the refusing proxy
    assert held.exists() == (shell == "zsh")
    s.run("/disconnect", "Disconnected.")
    s.prompt(NOT_CONNECTED)
    s.run("/exit")
    assert s.leave() == 0


def test_ctrl_c_twice_at_the_zsh_prompt_leaves(session_env, live, shell, tmp_path):
    if shell != "zsh":
        pytest.skip("double Ctrl+C is zsh's")
    s = Session(session_env)
    s.connect("/connect US", "US", "United States")
    s.run("sh -c 'echo started; exec sleep 30'", "\nstarted")
    s.child.sendintr()  # interrupts the command, does not count
    s.prompt("us · ")
    s.child.sendintr()
    s.child.expect_exact("Press Ctrl+C again to exit.")
    s.prompt("us · ")
    s.child.sendintr()
    s.child.expect_exact("Disconnected.")
    assert s.leave() == 0
    assert active_sessions(live) == []
    assert temp_files(tmp_path) == []


@pytest.mark.parametrize("sig", [signal.SIGHUP, signal.SIGTERM])
def test_a_hangup_or_terminate_ends_the_session(session_env, live, tmp_path, sig):
    s = Session(session_env)
    s.connect("/connect US", "US", "United States")
    assert len(temp_files(tmp_path)) == 2
    s.child.kill(sig)
    s.child.expect(pexpect.EOF)
    s.child.close()
    assert active_sessions(live) == []
    assert temp_files(tmp_path) == []


def test_a_shell_that_ignores_the_hangup_is_ended_all_the_same(session_env, live, tmp_path, shell):
    (tmp_path / (".zshrc" if shell == "zsh" else ".bashrc")).write_text("trap '' HUP\n")
    s = Session(session_env)
    s.connect("/connect US", "US", "United States")
    s.child.kill(signal.SIGHUP)
    s.child.expect_exact("Disconnected.")
    s.child.expect(pexpect.EOF)
    s.child.close()
    assert active_sessions(live) == []
    assert temp_files(tmp_path) == []


def test_logout_clears_the_key_of_the_configuration_in_use(session_env, live, home, tmp_path):
    del session_env["TARNWICK_API_KEY"]
    write_config(home, api_key=DEMO_KEY)
    s = Session(session_env)
    s.connect("/connect US", "US", "United States")
    s.run("/logout", "✓ Logged out. Credentials removed.", "Disconnected.")
    assert s.leave() == 0
    assert 'api_key = ""' in (home / "config.toml").read_text()
    assert not (tmp_path / ".tarnwick").exists()
    assert active_sessions(live) == []


def test_login_leaves_to_switch_account(session_env, live):
    s = Session(session_env)
    s.run("/login", "Exiting to switch account...")
    assert s.leave() == 0


# ---- the gate ----

@pytest.mark.parametrize("args, extra, message", [
    ([], {"TARNWICK_CTRL": "1234"}, "✗ Already inside a tarnwick session. Use /help for commands.\n"),
    (["--api-key", DEMO_KEY], {}, "✗ --api-key is for direct commands (e.g. tarnwick run --api-key ... US -- cmd).\n"
                                  "  For interactive mode, run `tarnwick login`.\n"),
    ([], {}, "✗ Not authenticated. Run `tarnwick login`.\n"),
])
def test_the_gate_refuses(tw, svc, args, extra, message):
    r = tw(*args, extra_env=extra)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", message)


def test_a_shell_that_cannot_start_ends_interactive_mode(tw, live, tmp_path):
    r = tw(extra_env={"TARNWICK_ZSH_PATH": str(tmp_path / "no-zsh"), "SHELL": str(tmp_path / "no-shell")})
    assert r.returncode == 0, r.stderr
    assert "/connect <country>" in r.stdout
