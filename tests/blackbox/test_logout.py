"""`logout`: removes the stored key and nothing else."""
import pytest

DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"


def test_removes_the_key_and_keeps_the_rest(tw, home):
    path = home / "config.toml"
    path.write_text(path.read_text() + f'api_key = "{DEMO_KEY}"\ndefault_country = "DE"\n')
    r = tw("logout")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "✓ Logged out. Credentials removed.\n")
    text = path.read_text()
    assert DEMO_KEY not in text and 'default_country = "DE"' in text
    r = tw("logout")
    assert (r.returncode, r.stderr) == (0, "  Not logged in.\n")


@pytest.mark.parametrize("with_file", [False, True])
def test_not_logged_in(tw, home, with_file):
    if not with_file:
        (home / "config.toml").unlink()
    r = tw("logout", "--api-key", "K", "--skip-version-check")  # without a file the real service is named
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "  Not logged in.\n")


def test_environment_key_is_written_empty_and_still_authenticates(tw, svc, home):
    r = tw("logout", extra_env={"TARNWICK_API_KEY": DEMO_KEY})
    assert (r.returncode, r.stderr) == (0, "✓ Logged out. Credentials removed.\n")
    assert 'api_key = ""' in (home / "config.toml").read_text()
    r = tw("reveal-key", extra_env={"TARNWICK_API_KEY": DEMO_KEY})
    assert (r.returncode, r.stdout) == (0, DEMO_KEY + "\n")


def test_unreadable_config(tw, home):
    (home / "config.toml").write_text("api_key = [\n")
    r = tw("logout")
    lines = r.stderr.splitlines()
    assert r.returncode == 1 and lines[0] == "✗ Failed to load config."
    assert lines[1].startswith("✗ cannot parse config: ")
    assert (home / "config.toml").read_text() == "api_key = [\n"


def test_unwritable_directory_keeps_the_file(tw, home):
    path = home / "config.toml"
    path.write_text(path.read_text() + f'api_key = "{DEMO_KEY}"\n')
    before = path.read_text()
    home.chmod(0o500)
    try:
        r = tw("logout")
    finally:
        home.chmod(0o700)
    if r.returncode == 0:
        pytest.skip("running as a user that ignores directory permissions")
    lines = r.stderr.splitlines()
    assert lines[0] == "✗ Failed to save config." and lines[1].startswith("✗ cannot write config: ")
    assert path.read_text() == before
