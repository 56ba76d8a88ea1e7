"""Black-box tests of `tarnwick proxy` and `tarnwick proxy stop` against the simulator."""
import json
import os
import pathlib
import resource
import signal
import subprocess
import urllib.request

import pytest

from conftest import TARNWICK
from session_helpers import (BIG_DOWNLOAD, DEMO_KEY, EMPTY_KEY, active_sessions, big_target, busy_port,  # noqa: F401
                             finish, live, read_json, registry_files, start, target, wait_for, write_config)


def through(proxy_url, url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": proxy_url}))
    with opener.open(url, timeout=10) as resp:
        return resp.read().decode()


def test_json_output_serves_and_ends_the_session_on_interrupt(live, env, home, target):
    proc = start(env, "proxy", "--country", "uk")
    text = read_json(proc)
    out = json.loads(text)
    assert list(out) == ["city", "country", "exit_ip", "proxy_url", "socks_url", "type"]
    assert out["country"] == "GB" and out["type"] == "residential" and out["exit_ip"]
    assert out["proxy_url"].startswith("http://127.0.0.1:")
    assert out["socks_url"] == out["proxy_url"].replace("http://", "socks5h://")
    assert text.startswith('{\n  "city": ')
    assert through(out["proxy_url"], target.url) == "ok\n"

    [record] = [json.loads(pathlib.Path(p).read_text()) for p in registry_files(home)]
    assert record["pid"] == proc.pid and record["mode"] == "proxy"
    assert len(active_sessions(live)) == 1

    code, rest, err = finish(proc, signal.SIGINT)
    assert code == 0, err
    assert rest == ""
    assert "Disconnected." in err
    assert registry_files(home) == []
    assert active_sessions(live) == []


def test_a_cap_ends_the_session_with_its_own_status(live, env, home, big_target):
    # Both caps: the tighter one (1 MiB; $5 buys 1.25 GB) is enforced and reported.
    proc = start(env, "proxy", "--country", "US", "--max-bytes", "1MiB", "--max-spend", "5")
    out = json.loads(read_json(proc))
    assert list(out) == ["city", "country", "exit_ip", "max_bytes", "max_spend_usd", "proxy_url", "socks_url",
                         "type"]
    assert (out["max_bytes"], out["max_spend_usd"]) == (1048576, 5)

    got = subprocess.run(["curl", "-s", "-x", out["proxy_url"], "-o", "/dev/null", "-w", "%{size_download}",
                          big_target.url], capture_output=True, text=True, timeout=30)
    assert int(got.stdout) < BIG_DOWNLOAD / 4
    rest, err = proc.communicate(timeout=30)
    assert proc.returncode == 122, err
    assert rest == ""
    assert "Disconnected." in err and err.rstrip().endswith("⚠ Data cap reached (1 MiB)")
    assert registry_files(home) == [] and active_sessions(live) == []


@pytest.mark.parametrize("break_rates, message", [
    (lambda sim: sim.admin("POST", "accounts", {"email": "demo@example.com",
                                                "rates": {"residential_per_gb": 0, "datacenter_per_gb": 1}}),
     "✗ cannot apply --max-spend: the service gave no rate for residential traffic"),
    (lambda sim: sim.fault("error", path="/v1/account/balance", status=500),
     "✗ cannot apply --max-spend: the rates could not be read: "),
])
def test_a_spending_cap_without_a_rate_opens_no_session(live, env, home, tw, break_rates, message):
    break_rates(live)
    r = tw("proxy", "--country", "US", "--max-spend", "0.50")
    assert (r.returncode, r.stdout) == (1, "")
    [line] = r.stderr.splitlines()
    assert line.startswith(message), line
    assert live.state()["sessions"] == [] and registry_files(home) == []


def test_env_output_is_three_export_lines_and_the_summary_goes_to_stderr(live, env, home):
    proc = start(env, "proxy", "--country", "US", "--format", "env")
    first = proc.stdout.readline()
    second = proc.stdout.readline()
    third = proc.stdout.readline()
    assert first.startswith("export HTTP_PROXY=http://127.0.0.1:")
    assert second == first.replace("HTTP_PROXY", "HTTPS_PROXY")
    assert third == first.replace("HTTP_PROXY=http", "ALL_PROXY=socks5h")
    code, rest, err = finish(proc, signal.SIGTERM)
    assert (code, rest) == (0, "")
    assert "Disconnected." in err and "export" not in err
    assert active_sessions(live) == []


def test_busy_configured_port_gives_another_port(live, env, home):
    sock, port = busy_port()
    with sock:
        write_config(home, default_port=port)
        proc = start(env, "proxy", "--country", "US")
        out = json.loads(read_json(proc))
        assert out["proxy_url"].startswith("http://127.0.0.1:")
        assert out["proxy_url"] != "http://127.0.0.1:%d" % port
        assert finish(proc)[0] == 0


def test_one_headless_proxy_per_directory_and_a_run_does_not_count(live, env, home, tw):
    runner = start(env, "run", "US", "--", "sleep", "30")
    wait_for(lambda: registry_files(home), what="the run's registry file")
    first = start(env, "proxy", "--country", "US")
    out = json.loads(read_json(first))
    sessions_before = len(live.state()["sessions"])

    second = tw("proxy", "--country", "DE")
    assert second.returncode == 1
    port = out["proxy_url"].rsplit(":", 1)[1]
    lines = second.stderr.splitlines()
    assert lines[0] == "✗ Another proxy session is already running:"
    assert lines[1].startswith("✗   PID %d · US · %s · port %s · " % (first.pid, out["exit_ip"], port))
    assert lines[2:] == ["✗ Run `tarnwick proxy stop` first."]
    assert second.stdout == ""
    assert len(live.state()["sessions"]) == sessions_before  # the service was not asked

    assert finish(first)[0] == 0
    assert finish(runner, signal.SIGTERM)[0] == 255


def test_proxy_stop_signals_every_headless_proxy(live, env, home, tmp_path, tw):
    # A second proxy can only run beside the first from another directory; its registry
    # file copied here makes it one of this directory's proxies.
    other_home = tmp_path / "other-home"
    other_home.mkdir(mode=0o700)
    (other_home / "config.toml").write_text((home / "config.toml").read_text())
    first = start(env, "proxy", "--country", "US")
    read_json(first)
    second = start(dict(env, TARNWICK_HOME=str(other_home)), "proxy", "--country", "GB", "--format", "env")
    second.stdout.readline()
    [copied] = registry_files(other_home)
    (home / os.path.basename(copied)).write_text(pathlib.Path(copied).read_text())

    stop = tw("proxy", "stop")
    assert stop.returncode == 0, stop.stderr
    lines = stop.stderr.splitlines()
    assert len(lines) == 2 and all(line.startswith("  Stopped PID ") for line in lines), lines
    assert {int(line.split()[2]) for line in lines} == {first.pid, second.pid}
    for proc in (first, second):
        _, err = proc.communicate(timeout=30)
        assert proc.returncode == 0 and "Disconnected." in err
    assert active_sessions(live) == []

    stop = tw("proxy", "stop")
    assert (stop.returncode, stop.stderr) == (0, "  No running proxy sessions.\n")


@pytest.mark.parametrize("identity, listed", [("0/0", False), (None, True)])
def test_proxy_stop_never_signals_a_process_it_cannot_confirm(env, home, tw, identity, listed):
    # A registry file whose pid now belongs to another program: a stale start identity is
    # dropped by the listing; a file without one is listed, not signalled, and named with
    # what the user can do about it.
    bystander = subprocess.Popen(["sleep", "30"])
    try:
        record = {"pid": bystander.pid, "session_id": "s1", "country": "US", "city": "", "type": "residential",
                  "exit_ip": "203.0.113.9", "port": 41900, "start_time": "2025-03-04T10:20:30Z", "mode": "proxy"}
        if identity:
            record["proc_start"] = identity
        record_file = home / ("session-%d.json" % bystander.pid)
        record_file.write_text(json.dumps(record, indent=2))
        stop = tw("proxy", "stop")
        if listed:
            assert stop.returncode == 1
            assert stop.stderr.splitlines() == [
                "⚠ Not stopped: PID %d · US · port 41900: its record carries no start identity, "
                "so it cannot be confirmed as a tarnwick proxy." % bystander.pid,
                "⚠   End that process yourself if it is yours, or remove %s." % record_file,
            ]
            # The advice works: without the file, a new proxy is no longer refused.
            record_file.unlink()
            assert tw("proxy", "stop").stderr == "  No running proxy sessions.\n"
        else:
            assert (stop.returncode, stop.stderr) == (0, "  No running proxy sessions.\n")
        assert bystander.poll() is None, "proxy stop signalled an unrelated process"
    finally:
        bystander.kill()
        bystander.wait()


def test_proxy_stop_with_nothing_running(env, tw):
    r = tw("proxy", "stop")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "  No running proxy sessions.\n")


CHECKS = [
    # (arguments, extra environment, status, standard error)
    (["proxy", "--country", "US"], {"TARNWICK_API_KEY": ""}, 1,
     "✗ Not authenticated. Run `tarnwick login` or use `--api-key`.\n"),
    (["proxy", "--country", "US", "--format", "yaml"], {}, 1,
     "✗ invalid format \"yaml\" — supported: json, env\n"),
    (["proxy", "--country", "US", "--rotate-every", "0s"], {}, 1,
     '✗ invalid --rotate-every "0s": use a duration such as 90s, 10m or 1h\n'),
    (["proxy"], {}, 1, "✗ Country required. Use --country US or set default_country in config.\n"),
    (["proxy", "--country", "USA"], {}, 1, None),
    (["proxy", "--country", "US", "--iptype", "fast"], {}, 1, None),
    (["proxy", "--country", "US", "--city", "a<b"], {}, 1, None),
    (["proxy", "--country", "US", "--max-bytes", "5XB"], {}, 1,
     '✗ invalid --max-bytes "5XB": unknown unit "XB" (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)\n'),
    (["proxy", "--country", "US", "--max-bytes", "0"], {}, 1, '✗ invalid --max-bytes "0": must be more than zero\n'),
    (["proxy", "--country", "US", "--max-bytes="], {}, 1,
     '✗ invalid --max-bytes "": expected a size such as 500MB, 2GiB or 1048576\n'),
    (["proxy", "--country", "US", "--max-spend", "abc"], {}, 1,
     '✗ invalid --max-spend "abc": expected an amount in US dollars such as 0.50\n'),
]


@pytest.mark.parametrize("args, extra, status, stderr", CHECKS)
def test_bad_input_is_refused_before_the_service_is_asked(live, env, tw, args, extra, status, stderr, home):
    r = tw(*args, extra_env=extra)
    assert r.returncode == status
    assert r.stdout == ""
    if stderr is not None:
        assert r.stderr == stderr
    else:
        # the validation text, once
        [line] = r.stderr.splitlines()
        assert line.startswith("✗ ")
    assert live.state()["sessions"] == []
    assert registry_files(home) == []


REFUSALS = [
    # (arguments, key, fault, message)
    (["--country", "NZ"], None, None,
     "✗ No residential nodes available in NZ. Try --iptype datacenter or a different country."),
    (["--country", "XX", "--iptype", "datacenter"], None, None,
     "✗ Unknown country code: XX. Run `tarnwick countries` to see available."),
    (["--country", "US"], EMPTY_KEY, None, "✗ Insufficient balance. Add credits at https://tarnwick.com/console"),
    (["--country", "US"], "tw_unknown", None,
     "✗ Authentication failed. Run `tarnwick login` to re-authenticate."),
    (["--country", "US"], None, {"kind": "error", "status": 500},
     None),
]


@pytest.mark.parametrize("args, key, fault, message", REFUSALS)
def test_service_refusals_are_explained(live, env, home, tw, args, key, fault, message):
    if fault:
        live.fault(path="/v1/sessions/create", **fault)
    extra = {"TARNWICK_API_KEY": key} if key else {}
    r = tw("proxy", *args, extra_env=extra)
    assert r.returncode == 1
    # The refusal in one line: nothing repeats it.
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("✗ "), lines
    if message:
        assert lines[0] == message
    assert active_sessions(live) == []
    assert registry_files(home) == []


def test_a_default_country_and_type_name_the_no_nodes_refusal(live, env, home, tw):
    write_config(home, default_country="nz", default_type="datacenter")
    r = tw("proxy")
    assert r.returncode == 1
    assert r.stderr.splitlines()[0] == \
        "✗ No datacenter nodes available in NZ. Try --iptype datacenter or a different country."


def test_connection_failure_to_the_service(env, tw, closed_url):
    r = tw("proxy", "--country", "US", extra_env={"TARNWICK_API_KEY": "tw_x", "TARNWICK_API_URL": closed_url})
    assert r.returncode == 1
    assert r.stderr.splitlines()[0] == "✗ Connection failed. Check your connection and try again."


def test_no_exit_ip_ends_the_session(start_sim, env, home, tw, closed_url):
    sim = start_sim("--quiet", "--no-exit-ip")
    r = tw("proxy", "--country", "US", extra_env={
        "TARNWICK_API_URL": sim.url, "TARNWICK_API_KEY": DEMO_KEY,
        "TARNWICK_IP_ECHO_URLS": closed_url + "/ip", "TARNWICK_EXIT_IP_TIMEOUT_MS": "300"})
    assert r.returncode == 1
    assert r.stderr == "✗ Connection failed — no working upstream. Try again.\n✗ no exit IP\n"
    assert [s["status"] for s in sim.state()["sessions"]] == ["ended"]
    assert registry_files(home) == []


def no_file_writes():
    """Runs in the child before exec: every write of file data fails with EFBIG (also for root)."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))


def test_unwritable_configuration_directory(live, env, home):
    r = subprocess.run([str(TARNWICK), "proxy", "--country", "US"], env=env, capture_output=True, text=True,
                       timeout=30, preexec_fn=no_file_writes)
    assert r.returncode == 1
    lines = r.stderr.splitlines()
    assert lines[0] == "✗ Connection failed. Check your connection and try again."
    assert lines[1].startswith("✗ write session file: ")
    assert registry_files(home) == []
    assert active_sessions(live) == []
