"""The progress line on standard error while a command waits for the service: shown on a
terminal, erased before anything else is printed, and never anywhere else."""
import json
import re
import subprocess

import pexpect
import pytest

from conftest import TARNWICK
from session_helpers import live  # noqa: F401 (fixture)

SLOW_MS = 1500  # long enough for the spinner to show its first frames
FRAME = re.compile(r"\r\S+ (Connecting to US|Checking balance) · \d+s\x1b\[K")


def screen_lines(transcript):
    """What stays on a terminal of each line: the text after its last carriage return."""
    return [line.rsplit("\r", 1)[-1].replace("\x1b[K", "") for line in transcript.replace("\r\n", "\n").split("\n")]


def on_terminal(env, command, term="xterm-256color"):
    """Runs a shell command line on a pseudo-terminal; returns its whole output and exit status."""
    child = pexpect.spawn("/bin/sh", ["-c", command], env={**env, "TERM": term, "NO_COLOR": "1"},
                          encoding="utf-8", timeout=60, dimensions=(24, 100))
    out = child.read()
    child.close()
    return out, child.exitstatus


@pytest.mark.parametrize("slow_path, args, waiting_for, screen", [
    ("/v1/sessions/create", "run US -- echo through", "Connecting to US", "through"),
    ("/v1/account/balance", "balance", "Checking balance", "  Balance: $25.00"),
])
def test_spinner_shows_on_a_terminal_and_is_erased_before_the_output(env, live, slow_path, args, waiting_for,
                                                                     screen):
    live.fault("slow", path=slow_path, delay_ms=SLOW_MS)
    out, status = on_terminal(env, f"{TARNWICK} {args}")
    assert status == 0, out
    assert re.search(re.escape(waiting_for) + r" · \d+s", out), out
    lines = screen_lines(out)
    assert screen in lines, lines
    assert not any(waiting_for in line for line in lines), lines


def test_spinner_stays_off_a_dumb_terminal(env, live):
    live.fault("slow", path="/v1/sessions/create", delay_ms=SLOW_MS)
    out, status = on_terminal(env, f"{TARNWICK} run US -- echo through", term="dumb")
    assert status == 0
    assert "Connecting" not in out and "\x1b" not in out and "\r" not in out.replace("\r\n", "\n")


def test_json_redirected_from_a_terminal_holds_no_spinner(env, live, tmp_path):
    live.fault("slow", path="/v1/account/balance", delay_ms=SLOW_MS)
    out, status = on_terminal(env, f"{TARNWICK} balance --format json > {tmp_path}/balance.json")
    assert status == 0 and "Checking balance" in out  # standard error is still the terminal
    text = (tmp_path / "balance.json").read_text()
    assert json.loads(text)["balance_usd"] == 25 and "\x1b" not in text and "\r" not in text


@pytest.mark.parametrize("args", [["run", "US", "--", "echo", "through"], ["balance", "--format", "json"]])
def test_no_spinner_when_standard_error_is_a_pipe(env, live, args):
    live.fault("slow", path="/v1/", delay_ms=SLOW_MS)
    r = subprocess.run([str(TARNWICK), *args], capture_output=True, text=True, timeout=60,
                       env={**env, "TERM": "xterm-256color"})
    assert r.returncode == 0, r.stderr
    assert not FRAME.search(r.stderr) and "\r" not in r.stderr and "\x1b" not in r.stderr + r.stdout
    assert "Connecting" not in r.stderr and "Checking" not in r.stderr
