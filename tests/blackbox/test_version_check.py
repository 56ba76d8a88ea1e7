"""The version gate: refusal below the service's minimum, update warning, cache, commands left alone."""
import json
import time

import pytest

KEY_ARGS = ["reveal-key", "--api-key", "K"]  # a gated command that needs no other service call


def cache_file(home):
    return home / "version-check.json"


def set_version(sim, latest, min_required, changelog_url="https://example.com/changes"):
    sim.admin("PUT", "version", {"latest": latest, "min_required": min_required, "changelog_url": changelog_url})


def test_below_minimum_refuses_every_gated_command_unless_skipped(tw, svc):
    set_version(svc, "0.2.0", "0.2.0")
    for args in (KEY_ARGS, ["balance"], ["proxy", "stop"], ["completion", "zsh"], []):
        r = tw(*args)
        assert (r.returncode, r.stdout) == (1, ""), args
        assert r.stderr == ("✗ This version (0.1.0) is no longer supported. Minimum required: 0.2.0\n"
                            "  Update: npm update -g tarnwick\n"
                            "  Changelog: https://example.com/changes\n"), args
    r = tw(*KEY_ARGS, "--skip-version-check")
    assert (r.returncode, r.stdout, r.stderr) == (0, "K\n", "")


def test_refusal_without_changelog_has_no_changelog_line(tw, svc):
    set_version(svc, "0.2.0", "0.2.0", "")
    r = tw(*KEY_ARGS)
    assert r.returncode == 1 and "Changelog" not in r.stderr and "  Update: npm update -g tarnwick\n" in r.stderr


@pytest.mark.parametrize("latest, min_required, warning", [
    ("0.1.1", "0.1.0", "⚠ Update available: 0.1.1 (you have 0.1.0). Run: npm update -g tarnwick\n"),
    ("v0.1.0-beta", "0.1.0", ""),
    ("0.1.0", "", ""),
    ("", "", ""),
    ("1.10", "0.1", "⚠ Update available: 1.10 (you have 0.1.0). Run: npm update -g tarnwick\n"),
])
def test_update_warning_on_every_run_from_the_cache(tw, svc, latest, min_required, warning):
    set_version(svc, latest, min_required)
    for _ in range(2):
        r = tw(*KEY_ARGS)
        assert (r.returncode, r.stdout, r.stderr) == (0, "K\n", warning)


def test_answer_is_cached_compactly_with_mode_0600(tw, svc, home):
    set_version(svc, "0.1.1", "0.0.1", "https://example.com/c")
    before = int(time.time())
    assert tw(*KEY_ARGS).returncode == 0
    path = cache_file(home)
    text = path.read_text()
    assert path.stat().st_mode & 0o777 == 0o600
    assert "\n" not in text and " " not in text
    entry = json.loads(text)
    assert list(entry) == ["latest", "min_required", "changelog_url", "checked_at"]
    assert entry["latest"] == "0.1.1" and entry["min_required"] == "0.0.1"
    assert before <= entry["checked_at"] <= int(time.time())


def write_cache(home, min_required, checked_at):
    cache_file(home).write_text(json.dumps({"latest": "0.1.0", "min_required": min_required,
                                            "changelog_url": "", "checked_at": checked_at}))


@pytest.mark.parametrize("age_seconds, asks_service", [
    (29 * 60, False), (-3600, False),  # fresh, and dated in the future
    (30 * 60 + 5, True), (10 ** 9, True),
])
def test_fresh_cache_spares_the_call_and_stale_cache_is_refreshed(tw, svc, home, age_seconds, asks_service):
    set_version(svc, "0.2.0", "0.2.0")  # the service would refuse
    write_cache(home, "0.0.1", int(time.time()) - age_seconds)
    r = tw(*KEY_ARGS)
    assert r.returncode == (1 if asks_service else 0)
    assert json.loads(cache_file(home).read_text())["min_required"] == ("0.2.0" if asks_service else "0.0.1")


def test_stale_cache_is_not_used_when_the_refresh_fails(tw, home):
    write_cache(home, "0.2.0", int(time.time()) - 3600)  # stale refusal; the service is unreachable
    r = tw(*KEY_ARGS)
    assert (r.returncode, r.stdout, r.stderr) == (0, "K\n", "")
    assert json.loads(cache_file(home).read_text())["min_required"] == "0.2.0"  # left as it was


@pytest.mark.parametrize("fault", [
    {"kind": "error", "status": 502}, {"kind": "unauthorized"},
])
def test_service_failures_never_block(tw, svc, home, fault):
    svc.fault(path="/v1/version", **fault)
    r = tw(*KEY_ARGS)
    assert (r.returncode, r.stdout, r.stderr) == (0, "K\n", "")
    assert not cache_file(home).exists()


def test_unparsable_cache_is_refetched(tw, svc, home):
    cache_file(home).write_text("{not json")
    set_version(svc, "0.1.0", "0.0.1")
    assert tw(*KEY_ARGS).returncode == 0
    assert json.loads(cache_file(home).read_text())["min_required"] == "0.0.1"


@pytest.mark.parametrize("args", [["help"], ["help", "run"], ["--version"], ["balance", "--help"]])
def test_help_and_version_are_not_gated(tw, svc, home, args):
    set_version(svc, "0.2.0", "0.2.0")
    r = tw(*args)
    assert r.returncode == 0 and "no longer supported" not in r.stderr
    assert not cache_file(home).exists()


def test_unreadable_config_skips_the_gate_and_fails_the_command(tw, svc, home):
    set_version(svc, "0.2.0", "0.2.0")
    (home / "config.toml").write_text("api_url = [broken\n")
    r = tw(*KEY_ARGS)
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr.startswith("✗ cannot parse config: ") and "supported" not in r.stderr
