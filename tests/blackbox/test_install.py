"""`cmake --install` of the build tree into a fresh prefix: the program, its shell completions
where each shell looks for them, and its manual page, which man renders without a warning."""
import os
import re
import shutil
import subprocess

import pytest

from conftest import BUILD_DIR, REPO

COMPLETIONS = {
    "bash": "share/bash-completion/completions/tarnwick",
    "zsh": "share/zsh/site-functions/_tarnwick",
    "fish": "share/fish/vendor_completions.d/tarnwick.fish",
}
MAN_PAGE = "share/man/man1/tarnwick.1"


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The build tree installed into a fresh prefix (the generated files are built first if missing)."""
    subprocess.run(["cmake", "--build", str(BUILD_DIR), "--target", "tarnwick_docs"], check=True,
                   capture_output=True)
    p = tmp_path_factory.mktemp("prefix")
    r = subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(p)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    return p


@pytest.fixture
def installed(prefix, env):
    """Runs the installed program; returns the CompletedProcess."""
    def run(*args):
        return subprocess.run([str(prefix / "bin/tarnwick"), *args], capture_output=True, text=True, env=env,
                              timeout=30)
    return run


def test_program_and_completions_are_installed_as_the_program_prints_them(prefix, installed):
    assert installed("--version").stdout == "tarnwick 0.1.0\n"
    for shell, path in COMPLETIONS.items():
        printed = installed("completion", shell, "--skip-version-check")
        assert printed.returncode == 0
        assert (prefix / path).read_text() == printed.stdout, shell
    assert (prefix / MAN_PAGE).read_text() == installed("man-page").stdout


@pytest.mark.parametrize("shell, probe, expected", [
    ("bash", 'source "$P/share/bash-completion/completions/tarnwick"; complete -p tarnwick',
     "complete -o default -F _tarnwick tarnwick"),
    ("zsh", 'fpath=("$P/share/zsh/site-functions" $fpath); autoload -U compinit; compinit -u -D; '
            'print -r -- $_comps[tarnwick]', "_tarnwick"),
    ("fish", "complete --do-complete='tarnwick proxy '", "stop"),
])
def test_each_shell_finds_the_installed_completion(prefix, env, shell, probe, expected):
    if shutil.which(shell) is None:
        pytest.skip(shell + " is not installed")
    # fish loads a command's completion from its vendor folders only for a command on the PATH.
    e = {**env, "P": str(prefix), "XDG_DATA_DIRS": str(prefix / "share"),
         "PATH": str(prefix / "bin") + os.pathsep + env["PATH"]}
    args = {"bash": ["bash", "--norc", "-c"], "zsh": ["zsh", "-f", "-c"], "fish": ["fish", "-c"]}
    r = subprocess.run([*args[shell], probe], capture_output=True, text=True, env=e, timeout=30)
    assert r.returncode == 0, r.stderr
    assert any(expected in line.split("\t")[0] for line in r.stdout.splitlines()), r.stdout


@pytest.fixture(scope="module")
def rendered(prefix):
    """The installed manual page as `man -l` shows it, after checking that groff had nothing to warn about."""
    if shutil.which("man") is None:
        pytest.skip("man is not installed")
    e = {**os.environ, "MANWIDTH": "100", "MANPAGER": "cat", "PAGER": "cat", "LANG": "C.UTF-8"}
    r = subprocess.run(["man", "--warnings", "-l", str(prefix / MAN_PAGE)], capture_output=True, text=True,
                       env=e, timeout=60)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    return r.stdout


def help_commands(installed, *path):
    """The commands that the help of path lists, with their own subcommands."""
    text = installed("help", *path).stdout
    if "Available Commands:\n" not in text:
        return []
    listing = text.split("Available Commands:\n")[1].split("\n\n")[0]
    commands = []
    for name in (line.split()[0] for line in listing.splitlines()):
        commands.append((*path, name))
        commands += help_commands(installed, *path, name)
    return commands


def test_manual_page_has_every_command_and_flag_of_the_help(installed, rendered):
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                    "FILES"):
        assert re.search("^" + section + "$", rendered, re.M), section
    assert "tarnwick - Residential proxy access from your terminal" in rendered
    commands = help_commands(installed)
    assert ("proxy", "stop") in commands and ("proxy", "rotate") in commands and len(commands) == 13
    for command in commands:
        assert re.search(r"^\s+tarnwick " + " ".join(command) + "$", rendered, re.M), command
        flags = re.findall(r"^\s+(?:-\w, )?(--[\w-]+)", installed("help", *command).stdout, re.M)
        for flag in flags:
            assert flag in rendered, (command, flag)
    assert "completion" not in [c[0] for c in commands] and "tarnwick completion SHELL (bash, zsh, fish)" in rendered


def test_manual_page_names_the_readme_settings_and_the_configuration_files(rendered):
    readme = (REPO / "README.md").read_text()
    settings = readme.split("## Endpoint settings")[1].split("\n## ")[0]
    variables = re.findall(r"^\| `(TARNWICK_\w+)`", settings, re.M)
    assert len(variables) >= 7  # the table was found
    for name in variables + ["TARNWICK_HOME", "TARNWICK_API_KEY", "TARNWICK_API_URL"]:
        assert re.search(r"^\s+" + name + "$", rendered, re.M), name
    for name in ("config.toml", "session-PID.json", "version-check.json", "~/.tarnwick"):
        assert name in rendered, name
    for status in ("0", "1", "122"):
        assert re.search(r"^\s+" + status + r"\s+\S", rendered, re.M), status
