"""`reveal-key`: the configured key on standard output."""
DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"


def test_prints_the_key_from_file_environment_or_flag(tw, home):
    path = home / "config.toml"
    path.write_text(path.read_text() + f'api_key = "{DEMO_KEY}"\n')
    assert tw("reveal-key").stdout == DEMO_KEY + "\n"
    assert tw("reveal-key", extra_env={"TARNWICK_API_KEY": "E"}).stdout == "E\n"
    r = tw("reveal-key", "--api-key", "K", extra_env={"TARNWICK_API_KEY": "E"})
    assert (r.returncode, r.stdout, r.stderr) == (0, "K\n", "")


def test_without_a_key(tw):
    r = tw("reveal-key")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "✗ Not authenticated. Run `tarnwick login` or use `--api-key`.\n"


def test_unreadable_config(tw, home):
    (home / "config.toml").write_text("= nothing\n")
    r = tw("reveal-key", "--api-key", "K")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith("✗ cannot parse config: ")
