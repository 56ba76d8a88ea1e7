"""The command line as a user meets it: version, help, parser errors, exit statuses, completion."""
import re
import shutil
import subprocess

import pexpect
import pytest

from conftest import TARNWICK

COMMANDS = ["balance", "cities", "countries", "help", "login", "logout", "mcp", "proxy", "reveal-key", "run",
            "status"]


def test_version_is_one_line_on_stdout(tw):
    for flag in ("--version", "-v"):
        r = tw(flag)
        assert (r.returncode, r.stdout, r.stderr) == (0, "tarnwick 0.1.0\n", "")


def test_help_lists_commands_sorted_and_hides_completion(tw):
    for args in (["--help"], ["help"], ["-h"]):
        r = tw(*args)
        assert r.returncode == 0 and r.stderr == ""
        listing = r.stdout.split("Available Commands:\n")[1].split("\n\n")[0]
        assert [line.split()[0] for line in listing.splitlines()] == COMMANDS
    r = tw("help", "cities")
    assert r.returncode == 0
    assert "tarnwick cities <country> [flags]" in r.stdout
    assert "  tarnwick cities DE --format json" in r.stdout
    assert re.search(r'--format string +Output format: human, json \(default "human"\)', r.stdout)
    assert re.search(r"--api-key string +API key \(overrides config and env var\)", r.stdout)


@pytest.mark.parametrize("args, error", [
    (["bogus"], 'unknown command "bogus" for "tarnwick"'),
    (["cities"], "accepts 1 arg(s), received 0"),
    (["cities", "US", "DE"], "accepts 1 arg(s), received 2"),
    (["run"], "requires at least 1 arg(s), only received 0"),
    (["run", "--country", "DE", "--no-stat"], "requires at least 1 arg(s), only received 0"),
    (["balance", "--bogus"], "unknown flag: --bogus"),
    (["proxy", "stop", "--country", "US"], "unknown flag: --country"),
])
def test_parser_errors_are_one_red_cross_line_without_usage(tw, args, error):
    r = tw(*args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"✗ {error}\n")


@pytest.mark.parametrize("args, status", [
    (["--help"], 0), (["help", "run"], 0), (["proxy", "stop", "--help"], 0), (["completion", "zsh"], 0),
    ([], 1), (["balance"], 1), (["cities", "US"], 1), (["run", "US", "--", "true"], 1),
])
def test_exit_statuses(tw, args, status):
    assert tw(*args).returncode == status


def test_no_escape_sequences_when_stdout_is_redirected(tw):
    colour_env = {"TERM": "xterm-256color", "COLORTERM": "truecolor"}
    for args in (["bogus"], ["cities"], ["balance"], ["--help"], ["--version"]):
        r = tw(*args, extra_env=colour_env)
        assert "\x1b" not in r.stdout + r.stderr, args


def test_red_cross_only_on_a_colour_terminal(env):
    def on_terminal(extra):
        child = pexpect.spawn(str(TARNWICK), ["bogus"], env={**env, "TERM": "xterm-256color", **extra},
                              encoding="utf-8", timeout=10)
        out = child.read()
        child.close()
        assert child.exitstatus == 1
        return out

    assert "\x1b[" in on_terminal({})
    assert "\x1b" not in on_terminal({"NO_COLOR": "1"})


def completion_script(tw, shell, tmp_path):
    r = tw("completion", shell)
    assert r.returncode == 0 and r.stderr == ""
    path = tmp_path / f"tarnwick.{shell}"
    path.write_text(r.stdout)
    return path


def test_bash_completion(tw, tmp_path):
    script = completion_script(tw, "bash", tmp_path)
    subprocess.run(["bash", "-n", str(script)], check=True)
    probe = f"""source {script}
complete_line() {{ COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _tarnwick; echo "${{COMPREPLY[*]}}"; }}
complete_line tarnwick ''
complete_line tarnwick --api-key K proxy ''
complete_line tarnwick run --c
complete_line tarnwick run US -- ''
complete_line tarnwick proxy --max-
"""
    out = subprocess.run(["bash", "-c", probe], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [" ".join(COMMANDS), "rotate stop", "--city --country", "", "--max-bytes --max-routes --max-spend"]


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
def test_fish_completion(tw, tmp_path, env):
    script = completion_script(tw, "fish", tmp_path)
    subprocess.run(["fish", "-n", str(script)], check=True)

    def complete(line):
        r = subprocess.run(["fish", "--no-config", "-c", f"source {script}; complete -C '{line}'"],
                           capture_output=True, text=True, check=True, env=env)
        return [c.split("\t")[0] for c in r.stdout.splitlines()]

    assert complete("tarnwick ") == COMMANDS
    assert complete("tarnwick proxy ") == ["rotate", "stop"]
    assert complete("tarnwick run --c") == ["--city", "--country"]


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
def test_zsh_completion(tw, tmp_path, env):
    script = completion_script(tw, "zsh", tmp_path)
    subprocess.run(["zsh", "-n", str(script)], check=True)
    shell = pexpect.spawn("zsh", ["-f", "-i"], env={**env, "TERM": "dumb"}, encoding="utf-8", timeout=10,
                          dimensions=(24, 200))
    try:
        shell.sendline(f"PS1='READY> '; autoload -U compinit; compinit -u; source {script}")
        shell.expect("READY> ")
        shell.send("tarnwick pro\t")
        shell.expect("tarnwick proxy ")
        shell.send("st\t")
        shell.expect("stop ")
        shell.send("\x15tarnwick run --no-\t")
        shell.expect("--no-stat ")
        shell.send("\x15exit\r")
        shell.expect(pexpect.EOF)
    finally:
        shell.close(force=True)
