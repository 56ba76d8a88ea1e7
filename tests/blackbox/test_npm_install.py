"""The npm packages as users install them: packed from a self-contained build by
scripts/npm-pack.sh, published to a local registry (verdaccio, from tests/npm_registry's
lockfile, on a loopback port, with no uplink: nothing leaves the machine), installed with
`npm install -g tarnwick` into an empty prefix, updated with `npm update -g tarnwick` (the
version gate's advice) and removed with `npm uninstall -g tarnwick`."""
import json
import os
import pathlib
import socket
import subprocess
import urllib.request

import pytest

from conftest import BUILD_DIR, REPO
from session_helpers import live  # noqa: F401

VERDACCIO = REPO / "tests/npm_registry/node_modules/.bin/verdaccio"
PLATFORM = "%s-%s" % ({"Linux": "linux", "Darwin": "darwin"}.get(os.uname().sysname, "other"),
                      {"x86_64": "x64", "aarch64": "arm64", "arm64": "arm64"}.get(os.uname().machine, "other"))
NATIVE_PACKAGE = "@tarnwick/" + PLATFORM


def self_contained(build_dir):
    cache = build_dir / "CMakeCache.txt"
    return cache.exists() and "TARNWICK_SELF_CONTAINED:BOOL=ON" in cache.read_text().splitlines()


pytestmark = [
    pytest.mark.skipif(not self_contained(BUILD_DIR),
                       reason="needs a self-contained build (-DTARNWICK_SELF_CONTAINED=ON): CI's release build"),
    pytest.mark.skipif(not VERDACCIO.exists(), reason="needs `npm ci --prefix tests/npm_registry`"),
]


def pack(out, version=None):
    """The two tarballs of scripts/npm-pack.sh (main package first)."""
    args = [str(REPO / "scripts/npm-pack.sh")] + (["--version", version] if version else []) + [str(BUILD_DIR), str(out)]
    r = subprocess.run(args, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return [pathlib.Path(line) for line in r.stdout.split()]


class Registry:
    """verdaccio on 127.0.0.1 with its storage, one user and an npm set up to use only it."""

    CONFIG = """storage: {storage}
auth:
  htpasswd:
    file: {htpasswd}
    max_users: 1
uplinks: {{}}
packages:
  '**':
    access: $all
    publish: $authenticated
    unpublish: $authenticated
log: {{type: stdout, format: pretty, level: warn}}
"""

    def __init__(self, root):
        root.mkdir()
        config = root / "config.yaml"
        config.write_text(self.CONFIG.format(storage=root / "storage", htpasswd=root / "htpasswd"))
        self.log = root / "verdaccio.log"
        # A free port, asked of the kernel; another program taking it first makes verdaccio
        # exit, and the next port is tried.
        for _ in range(3):
            port = free_port()
            self.url = "http://127.0.0.1:%d/" % port
            self.proc = subprocess.Popen([str(VERDACCIO), "--config", str(config), "--listen", "127.0.0.1:%d" % port],
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if self._listening():
                break
            self.proc.wait(timeout=30)
        else:
            pytest.fail("verdaccio did not start: " + self.log.read_text())
        self.npmrc = root / "npmrc"
        self.npmrc.write_text("registry=%s\n//127.0.0.1:%d/:_authToken=%s\n" % (self.url, port, self._user_token()))
        self.cache = root / "npm-cache"

    def _listening(self):
        with open(self.log, "a") as log:
            for line in self.proc.stdout:
                log.write(line)
                if "http address" in line:
                    return True
        return False

    def _user_token(self):
        body = json.dumps({"name": "publisher", "password": "publisher-password"}).encode()
        req = urllib.request.Request(self.url + "-/user/org.couchdb.user:publisher", data=body, method="PUT",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as resp:
            return json.load(resp)["token"]

    def env(self, base, prefix):
        """`base` with npm set to this registry alone, the prefix `prefix` and its bin first on the PATH."""
        e = {k: v for k, v in base.items() if not k.lower().startswith("npm_config_")}
        e.update({
            "NPM_CONFIG_USERCONFIG": str(self.npmrc), "NPM_CONFIG_GLOBALCONFIG": "/dev/null",
            "NPM_CONFIG_PREFIX": str(prefix), "NPM_CONFIG_CACHE": str(self.cache),
            "NPM_CONFIG_UPDATE_NOTIFIER": "false", "NPM_CONFIG_AUDIT": "false", "NPM_CONFIG_FUND": "false",
            "PATH": "%s:%s" % (prefix / "bin", base.get("PATH", "/usr/bin:/bin")),
        })
        e.pop("MANPATH", None)
        return e

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def registry(tmp_path_factory):
    r = Registry(tmp_path_factory.mktemp("npm") / "registry")
    yield r
    r.stop()


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    """Tarballs of version 0.1.0 and of an update 0.1.1 (the same program)."""
    out = tmp_path_factory.mktemp("tarballs")
    return {"0.1.0": pack(out), "0.1.1": pack(out, "0.1.1")}


@pytest.fixture
def npm(registry, env, tmp_path):
    """Runs npm against the registry with an empty global prefix; `.env` runs programs as its user."""
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    npm_env = registry.env(env, prefix)

    def run(*args):
        r = subprocess.run(["npm", *args], capture_output=True, text=True, env=npm_env, timeout=300)
        assert r.returncode == 0, "npm %s: %s%s" % (" ".join(args), r.stdout, r.stderr)
        return r

    run.prefix = prefix
    run.env = npm_env
    return run


def publish(npm, tarballs):
    """The platform's package first, as a release does: the main package depends on it."""
    for tarball in reversed(tarballs):
        npm("publish", str(tarball))


def installed_versions(npm):
    tree = json.loads(npm("ls", "-g", "--all", "--json").stdout)
    main = tree.get("dependencies", {}).get("tarnwick", {})
    return main.get("version"), main.get("dependencies", {}).get(NATIVE_PACKAGE, {}).get("version")


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir() or p.is_symlink())


def test_install_run_update_and_uninstall_as_users_do(registry, releases, npm, live, env, home):
    publish_once(npm, releases["0.1.0"])
    npm("install", "-g", "tarnwick")
    command = npm.prefix / "bin/tarnwick"
    assert installed_versions(npm) == ("0.1.0", "0.1.0")

    # The command leads to the native program itself: no Node process in between.
    native = pathlib.Path(os.path.realpath(command))
    assert native.parts[-4:] == (*NATIVE_PACKAGE.split("/"), "bin", "tarnwick"), native
    assert native.read_bytes()[:4] in (b"\x7fELF", b"\xcf\xfa\xed\xfe")

    def tarnwick(*args):
        return subprocess.run(["tarnwick", *args], capture_output=True, text=True, env={**npm.env, **env_of(npm, env)},
                              timeout=60)

    assert tarnwick("--version").stdout == "tarnwick 0.1.0\n"
    r = tarnwick("run", "US", "--", "curl", "-s", "http://echo.tarnwick.test/ip")
    assert r.returncode == 0, r.stderr
    [session] = live.state()["sessions"]
    assert r.stdout.strip() == session["exit_ip"] and session["status"] == "ended"

    # man finds the page through the PATH (PREFIX/bin gives PREFIX/share/man); the completions
    # lie beside the program, where bash-completion 2.12 and later look for a command's.
    page = subprocess.run(["man", "-w", "tarnwick"], capture_output=True, text=True, env=npm.env, timeout=30)
    assert page.returncode == 0 and page.stdout.strip().startswith(str(npm.prefix)), page.stdout + page.stderr
    share = native.parents[1] / "share"
    assert (share / "man/man1/tarnwick.1").read_text() == tarnwick("man-page").stdout
    for shell, path in (("bash", "bash-completion/completions/tarnwick"), ("zsh", "zsh/site-functions/_tarnwick"),
                        ("fish", "fish/vendor_completions.d/tarnwick.fish")):
        assert (share / path).read_text() == tarnwick("completion", shell, "--skip-version-check").stdout, shell
    probe = subprocess.run(["bash", "-c", 'source "$1"; complete -p tarnwick', "-", share / "bash-completion/completions/tarnwick"],
                           capture_output=True, text=True, timeout=30)
    assert probe.stdout.strip() == "complete -o default -F _tarnwick tarnwick", probe.stderr

    # What the version gate tells users to run moves the install to the new release.
    publish(npm, releases["0.1.1"])
    live.admin("PUT", "version", {"latest": "0.1.1", "min_required": "0.1.0", "changelog_url": ""})
    (home / "version-check.json").unlink(missing_ok=True)
    r = tarnwick("balance")
    assert r.returncode == 0 and "Update available: 0.1.1 (you have 0.1.0). Run: npm update -g tarnwick" in r.stderr, r.stderr
    npm("update", "-g", "tarnwick")
    assert installed_versions(npm) == ("0.1.1", "0.1.1")
    assert pathlib.Path(os.path.realpath(command)) == native
    assert tarnwick("--version").returncode == 0

    npm("uninstall", "-g", "tarnwick")
    assert files_under(npm.prefix) == []


def env_of(npm, env):
    """The tarnwick settings of the test's environment (the simulator, the key), with npm's PATH."""
    return {k: v for k, v in env.items() if k.startswith("TARNWICK_")} | {"PATH": npm.env["PATH"]}


def test_without_its_install_step_the_launcher_starts_the_program(registry, releases, npm, env):
    publish_once(npm, releases["0.1.0"])
    npm("install", "-g", "--ignore-scripts", "tarnwick@0.1.0")
    command = npm.prefix / "bin/tarnwick"
    assert pathlib.Path(os.path.realpath(command)).read_bytes()[:2] == b"#!"
    e = {**npm.env, **env_of(npm, env)}
    r = subprocess.run(["tarnwick", "--version"], capture_output=True, text=True, env=e, timeout=60)
    assert (r.returncode, r.stdout) == (0, "tarnwick 0.1.0\n"), r.stderr
    # Its exit status passes through the launcher.
    r = subprocess.run(["tarnwick", "cities"], capture_output=True, text=True, env=e, timeout=60)
    assert r.returncode == 1 and "accepts 1 arg(s), received 0" in r.stderr, r.stderr
    npm("uninstall", "-g", "tarnwick")
    assert files_under(npm.prefix) == []


def publish_once(npm, tarballs):
    """Publishes the release 0.1.0 unless an earlier test of the module did (each may run alone)."""
    view = subprocess.run(["npm", "view", "tarnwick@0.1.0", "version"], capture_output=True, text=True, env=npm.env,
                          timeout=60)
    if view.stdout.strip() != "0.1.0":
        publish(npm, tarballs)

