"""Shared fixtures for the black-box tests of the tarnwick executable."""
import os
import pathlib
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("TARNWICK_BUILD_DIR", REPO / "build"))
TARNWICK = BUILD_DIR / "tarnwick"


@pytest.fixture
def home(tmp_path):
    """A fresh, empty configuration directory."""
    d = tmp_path / "tarnwick-home"
    return d


@pytest.fixture
def env(home, tmp_path):
    """An environment with no inherited tarnwick settings and a fresh home."""
    e = {k: v for k, v in os.environ.items() if not k.startswith("TARNWICK_")}
    for k in ("HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy", "NO_COLOR"):
        e.pop(k, None)
    e["TARNWICK_HOME"] = str(home)
    e["HOME"] = str(tmp_path)
    e["TMPDIR"] = str(tmp_path)
    return e


@pytest.fixture
def tw(env):
    """Runs tarnwick with the given arguments; returns the CompletedProcess."""

    def run(*args, input=None, timeout=30, extra_env=None):
        e = dict(env)
        if extra_env:
            e.update(extra_env)
        return subprocess.run([str(TARNWICK), *args], input=input, capture_output=True,
                              text=True, env=e, timeout=timeout)

    return run
