"""Black-box tests of `tarnwick run` against the simulator."""
import json
import os
import re
import signal
import subprocess
import time

import pexpect
import pytest

from conftest import TARNWICK
from session_helpers import (BIG_DOWNLOAD, DEMO_KEY, EMPTY_KEY, active_sessions, big_target, default_signals, finish,  # noqa: F401
                             ECHO_URL, gateway_of, live, registry_files, start, target, wait_for, write_config)


def sessions_asked(sim):
    return [(s["country"], s["status"]) for s in sim.state()["sessions"]]


@pytest.mark.parametrize("script, status, failure", [
    ("exit 0", 0, None),
    ("exit 3", 3, "✗ Command failed: sh"),
    ("kill -TERM $$", 255, "✗ Command failed: sh (killed by SIGTERM)"),
    ("kill -KILL $$", 255, "✗ Command failed: sh (killed by SIGKILL)"),
])
def test_exit_status_is_the_commands(live, env, home, tw, script, status, failure):
    r = tw("run", "US", "--", "sh", "-c", script)
    assert r.returncode == status, r.stderr
    assert [line for line in r.stderr.splitlines() if "Command failed" in line] == ([failure] if failure else [])
    assert "tarnwick session ended." in r.stderr
    assert active_sessions(live) == [] and registry_files(home) == []


def test_a_session_the_service_cannot_end_shows_what_was_measured_locally(live, env, home, tw):
    # The command, once its request went through, makes the service fail every session call.
    fault = json.dumps({"kind": "error", "path": "/v1/sessions/", "status": 500})
    script = "curl -s %s >/dev/null && curl -s --noproxy '*' -d '%s' %s/_sim/faults >/dev/null" % (
        ECHO_URL, fault, live.url)
    r = tw("run", "US", "--", "sh", "-c", script)
    assert r.returncode == 0, r.stderr
    lines = r.stderr.splitlines()
    assert lines[0] == "✗ Failed to end session. Try again.", r.stderr
    assert re.fullmatch(r"  Measured locally: \d+s · [1-9]\d* B \(the service bills its own figures\)\.", lines[1])
    assert lines[2:] == ["  Check the session later with `tarnwick status`."]
    live.clear_faults()
    [left] = active_sessions(live)
    assert "Active sessions (1)" in tw("status").stderr and registry_files(home) == []


def test_no_stat_leaves_only_the_commands_output(live, env, tw):
    r = tw("run", "--no-stat", "us", "--", "sh", "-c", "echo out; echo err >&2; exit 3")
    assert (r.returncode, r.stdout, r.stderr) == (3, "out\n", "err\n")
    assert sessions_asked(live) == [("US", "ended")]


def test_child_sees_only_the_sessions_proxy(live, env, tw, target):
    extra = {"HTTP_PROXY": "http://wrong:1", "https_proxy": "http://wrong:2", "ALL_PROXY": "socks5://wrong:3",
             "NO_PROXY": "example.org"}
    r = tw("run", "--country", "DE", "--", "sh", "-c",
           'echo "$HTTP_PROXY $HTTPS_PROXY $http_proxy $https_proxy $ALL_PROXY $all_proxy $NO_PROXY '
           '$NODE_USE_ENV_PROXY"; curl -sf ' + target.url,
           extra_env=extra)
    assert r.returncode == 0, r.stderr
    line, body = r.stdout.splitlines()
    urls = line.split()
    assert urls[0].startswith("http://127.0.0.1:") and urls[:4] == [urls[0]] * 4
    assert urls[4:6] == [urls[0].replace("http://", "socks5h://")] * 2
    assert urls[6:] == ["example.org", "1"]
    assert body == "ok"


def test_curl_through_socks5_with_names_resolved_at_the_exit(live, env, tw, target):
    # The name goes to the gateway as a name: "localhost" is resolved there, not here.
    url = target.url.replace("127.0.0.1", "localhost")
    # Without the HTTP proxy variables, SOCKS is curl's only way to the gateway.
    r = tw("run", "US", "--", "sh", "-c",
           'unset http_proxy HTTP_PROXY; curl -sf --socks5-hostname "${ALL_PROXY#socks5h://}" ' + url)
    assert (r.returncode, r.stdout) == (0, "ok\n"), r.stderr
    assert target.owners and all(owner == live.proc.pid for owner in target.owners), target.owners


def test_a_balance_near_zero_adds_the_depleted_warning(live, env, tw):
    live.admin("POST", "accounts", {"email": "demo@example.com", "balance_usd": 0.0005})
    r = tw("run", "US", "--", "true")
    assert r.returncode == 0, r.stderr
    assert r.stderr.rstrip().endswith(
        "⚠ Balance depleted. Top up at https://tarnwick.com/console, then reconnect.")


# ---- caps ----

@pytest.mark.parametrize("flags, message", [
    (["--max-bytes", "500KB"], r"⚠ Data cap reached \(500 KB\)"),
    # $4/GB residential: a cent buys 2.5 MB. The cost shown is the service's, which also counts
    # what its gateway had sent before the cut.
    (["--max-spend", "0.01"], r"⚠ Spending cap reached \(\$[0-9.]+ of \$0\.01\)"),
])
def test_a_cap_smaller_than_one_download_cuts_it(live, env, home, tw, tmp_path, big_target, flags, message):
    saved = tmp_path / "download"
    r = tw("run", "US", *flags, "--", "curl", "-s", "-o", str(saved), big_target.url)
    assert r.returncode == 122, r.stderr
    # The command may be stopped before it has written anything.
    assert not saved.exists() or saved.stat().st_size < BIG_DOWNLOAD / 4
    assert "tarnwick session ended." in r.stderr
    assert any(re.fullmatch(message, line) for line in r.stderr.splitlines()), r.stderr
    assert active_sessions(live) == [] and registry_files(home) == []


# ---- words after "--" are the command ----

def test_words_after_dashes_are_never_the_country(live, env, home, tw):
    write_config(home, default_country="GB")
    r = tw("run", "--", "ls", "-d", ".")
    assert (r.returncode, r.stdout) == (0, ".\n"), r.stderr
    r = tw("run", "fr", "--", "ls", "-d", ".")
    assert r.returncode == 0, r.stderr
    r = tw("run", "--country", "uk", "--", "ls", "-d", ".")
    assert r.returncode == 0, r.stderr
    # The simulator lists sessions in no particular order.
    assert sorted(sessions_asked(live)) == [("FR", "ended"), ("GB", "ended"), ("GB", "ended")]


def test_without_dashes_a_two_letter_first_word_is_the_country(live, env, tw):
    r = tw("run", "ls")
    assert r.returncode == 1
    assert r.stderr == ("✗ Command required after --. Use: tarnwick run ls -- <command>\n"
                        "✗ command required\n")
    r = tw("run", "--", "ls")
    assert r.returncode == 1
    assert r.stderr == "✗ Country required. Use: tarnwick run US -- <command>\n"
    assert live.state()["sessions"] == []


# ---- interrupts reach the command; the session ends as usual ----

@pytest.mark.parametrize("sig, status", [(signal.SIGINT, 7), (signal.SIGTERM, 255), (signal.SIGHUP, 255)])
def test_interrupts_go_to_the_command_then_the_session_ends(live, env, home, sig, status, tmp_path):
    ready = tmp_path / "ready"
    script = 'trap "echo got INT; exit 7" INT; touch %s; while :; do sleep 0.05; done' % ready
    proc = start(env, "run", "US", "--", "sh", "-c", script)
    wait_for(ready.exists, what="the command")
    code, out, err = finish(proc, sig)
    assert code == status, err
    assert ("got INT" in out) == (sig == signal.SIGINT)
    assert "✗ Command failed: sh" in err and "tarnwick session ended." in err
    assert active_sessions(live) == [] and registry_files(home) == []


def children_of(pid):
    """The pids whose parent is `pid` (Linux /proc)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def running(pid):
    """True while `pid` exists and is not a zombie waiting for its new parent to reap it."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="the parent-death signal is Linux's")
def test_a_killed_tarnwick_takes_its_command_along(live, env):
    proc = start(env, "run", "US", "--", "sleep", "300")
    [child] = wait_for(lambda: children_of(proc.pid), what="the command to start")
    proc.kill()
    proc.wait(timeout=30)
    wait_for(lambda: not running(child), timeout=30, what="the command to end with tarnwick")


def test_interrupt_during_the_start_closes_the_session(start_sim, env, home, closed_url):
    # No exit IP comes while the interrupt arrives: the start ends, and so does the session.
    sim = start_sim("--quiet", "--no-exit-ip")
    gateway_of(sim)
    env.update(TARNWICK_API_URL=sim.url, TARNWICK_API_KEY=DEMO_KEY,
               TARNWICK_IP_ECHO_URLS=closed_url + "/ip")
    proc = start(env, "run", "US", "--", "sh", "-c", "echo started")
    wait_for(lambda: sim.state()["sessions"], what="the session")
    code, out, err = finish(proc, signal.SIGINT)
    assert code == -signal.SIGINT
    assert "started" not in out
    assert [s["status"] for s in sim.state()["sessions"]] == ["ended"]
    assert registry_files(home) == []


# ---- interactive commands get the terminal ----

def spawn_on_terminal(env, *args):
    return pexpect.spawn(str(TARNWICK), list(args), env=env, encoding="utf-8", timeout=30,
                         preexec_fn=default_signals)


def test_a_command_reads_the_terminal(live, env):
    child = spawn_on_terminal(env, "run", "US", "--", "sh", "-c", "read x; echo got $x")
    child.sendline("hello")
    child.expect("got hello")
    child.expect("tarnwick session ended.")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert active_sessions(live) == []


def test_ctrl_c_at_the_terminal_ends_the_command_and_the_session(live, env, home):
    # cat echoing a line proves it runs and reads the terminal. A shell's "echo ready" would
    # not: a Ctrl+C typed before the shell has started its next command is lost on it.
    child = spawn_on_terminal(env, "run", "US", "--", "cat")
    child.sendline("hello")
    child.expect("hello")  # the terminal's echo of what was typed
    child.expect("hello")  # cat's copy
    child.sendintr()
    child.expect("tarnwick session ended.")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 255
    assert active_sessions(live) == [] and registry_files(home) == []


# ---- bad input and faults ----

CHECKS = [
    (["run", "US", "--", "true"], {"TARNWICK_API_KEY": ""},
     "✗ Not authenticated. Run `tarnwick login` or use `--api-key`.\n"),
    (["run", "US"], {}, "✗ Command required after --. Use: tarnwick run US -- <command>\n✗ command required\n"),
    (["run", "--", "true"], {}, "✗ Country required. Use: tarnwick run US -- <command>\n"),
    (["run", "--country", "USA", "--", "true"], {}, None),
    (["run", "US", "--iptype", "fast", "--", "true"], {}, None),
    (["run", "--iptype", "bogus", "US", "--", "true"], {},
     '✗ invalid IP type "bogus" — must be residential, datacenter, or mix\n'),
    (["run", "US", "--city", "a;b", "--", "true"], {}, None),
    (["run", "US", "--max-bytes", "abc", "--", "true"], {},
     '✗ invalid --max-bytes "abc": expected a size such as 500MB, 2GiB or 1048576\n'),
    (["run", "US", "--max-spend=-1", "--", "true"], {}, '✗ invalid --max-spend "-1": must be more than zero\n'),
]


@pytest.mark.parametrize("args, extra, stderr", CHECKS)
def test_bad_input_is_refused_before_the_service_is_asked(live, env, home, tw, args, extra, stderr):
    r = tw(*args, extra_env=extra)
    assert (r.returncode, r.stdout) == (1, "")
    if stderr is not None:
        assert r.stderr == stderr
    else:
        [line] = r.stderr.splitlines()
        assert line.startswith("✗ ")
    assert live.state()["sessions"] == [] and registry_files(home) == []


@pytest.mark.parametrize("args, key, message", [
    (["NZ"], None, "✗ No residential nodes available in NZ. Try --iptype datacenter or a different country."),
    (["ZZ"], None, "✗ Unknown country code: ZZ. Run `tarnwick countries` to see available."),
    (["US"], EMPTY_KEY, "✗ Insufficient balance. Add credits at https://tarnwick.com/console"),
    (["US"], "tw_unknown", "✗ Authentication failed. Run `tarnwick login` to re-authenticate."),
])
def test_refusals_are_explained_and_the_command_never_runs(live, env, home, tw, tmp_path, args, key, message):
    marker = tmp_path / "ran"
    r = tw("run", *args, "--", "touch", str(marker), extra_env={"TARNWICK_API_KEY": key} if key else {})
    assert r.returncode == 1
    assert r.stderr == message + "\n"
    assert not marker.exists()
    assert active_sessions(live) == [] and registry_files(home) == []


def test_a_command_that_cannot_start(live, env, home, tw):
    r = tw("run", "US", "--", "no-such-program-anywhere", "x")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == ('✗ failed to start command: "no-such-program-anywhere": '
                        'executable file not found in $PATH\n')
    assert sessions_asked(live) == [("US", "ended")] and registry_files(home) == []


def test_no_exit_ip_within_the_wait(start_sim, env, home, tw, closed_url, tmp_path):
    sim = start_sim("--quiet", "--no-exit-ip")
    gateway_of(sim)
    marker = tmp_path / "ran"
    r = tw("run", "US", "--", "touch", str(marker), extra_env={
        "TARNWICK_API_URL": sim.url, "TARNWICK_API_KEY": DEMO_KEY,
        "TARNWICK_IP_ECHO_URLS": closed_url + "/ip", "TARNWICK_EXIT_IP_TIMEOUT_MS": "300"})
    assert r.returncode == 1
    assert r.stderr == "✗ Connection failed — no working upstream. Try again.\n✗ no exit IP\n"
    assert not marker.exists()
    assert [s["status"] for s in sim.state()["sessions"]] == ["ended"]
    assert registry_files(home) == []


def test_exit_ip_learnt_through_the_gateway(start_sim, env, tw):
    sim = start_sim("--quiet", "--no-exit-ip")
    gateway_of(sim)
    r = tw("run", "US", "--", "curl", "-s", "http://echo.tarnwick.test/ip", extra_env={
        "TARNWICK_API_URL": sim.url, "TARNWICK_API_KEY": DEMO_KEY,
        "TARNWICK_IP_ECHO_URLS": "http://echo.tarnwick.test/ip"})
    assert r.returncode == 0, r.stderr
    [session] = sim.state()["sessions"]
    assert r.stdout.strip() == session["exit_ip"]
