"""The interactive shell's scripts (src/shell/scripts/): lint, the reply parser of the
slash commands in zsh and bash, and the /ssh tunnel script."""
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import threading

import pytest

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "src" / "shell" / "scripts"
SHELLS = ["bash", "zsh"]


# ---- lint ----

@pytest.mark.parametrize("shell, files", [
    ("bash", ["prompt.bash", "functions.sh"]),
    ("zsh", ["prompt.zsh", "functions.sh"]),
])
def test_scripts_parse(shell, files):
    for name in files:
        r = subprocess.run([shell, "-n", str(SCRIPTS / name)], capture_output=True, text=True)
        assert r.returncode == 0, name + ": " + r.stderr


def test_bash_scripts_pass_shellcheck():
    if shutil.which("shellcheck") is None:
        pytest.skip("shellcheck is not installed (scripts/install-deps.sh installs it)")
    r = subprocess.run(["shellcheck", "prompt.bash", "functions.sh"], cwd=SCRIPTS, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout


def test_tunnel_script_compiles():
    source = (SCRIPTS / "tunnel.py").read_text()
    compile(source, "tunnel.py", "exec")


# ---- the reply parser of the slash commands ----

SHOWN = ["HTTP_PROXY", "ALL_PROXY", "NO_PROXY", "TARNWICK_SESSION_ID", "TARNWICK_CITY", "TARNWICK_COUNTRY_NAME",
         "TARNWICK_EXIT_IP", "TARNWICK_PORT", "PATH"]


def apply_exports(shell, reply, tmp_path):
    """Runs _tw_apply_exports on reply; returns the variables of SHOWN as the shell sees them."""
    script = ". '%s'\n_tw_apply_exports \"$REPLY_TEXT\"\n" % (SCRIPTS / "functions.sh")
    script += "".join('printf "%%s\\0" "${%s-<unset>}"\n' % name for name in SHOWN)
    env = {"PATH": os.environ["PATH"], "REPLY_TEXT": reply, "HOME": str(tmp_path)}
    r = subprocess.run([shell, "-c", script], capture_output=True, env=env, cwd=tmp_path, timeout=10)
    assert r.returncode == 0, r.stderr
    values = r.stdout.decode().split("\0")[:-1]
    return dict(zip(SHOWN, values))


@pytest.mark.parametrize("shell", SHELLS)
def test_only_export_lines_of_the_session_variables_are_taken(shell, tmp_path):
    reply = "\n".join([
        "export HTTP_PROXY=http://127.0.0.1:4567",
        "export ALL_PROXY=socks5h://127.0.0.1:4567",
        "export NO_PROXY=localhost,127.0.0.1",
        "export TARNWICK_SESSION_ID='a'\\''b; $(touch pwned) `touch pwned`'",
        "export TARNWICK_CITY='New\nYork'",
        "export TARNWICK_COUNTRY_NAME=''",
        "export TARNWICK_EXIT_IP='1.2.3.4'; touch pwned",
        "export PATH=/evil",
        "export TARNWICK_PORT=$(touch pwned)",
        "touch pwned",
        "LOW_BALANCE=0.42",
        "export TARNWICK_PORT=4567",
    ]) + "\n"
    values = apply_exports(shell, reply, tmp_path)
    assert values == {
        "HTTP_PROXY": "http://127.0.0.1:4567",
        "ALL_PROXY": "socks5h://127.0.0.1:4567",
        "NO_PROXY": "localhost,127.0.0.1",
        "TARNWICK_SESSION_ID": "a'b; $(touch pwned) `touch pwned`",
        "TARNWICK_CITY": "New\nYork",
        "TARNWICK_COUNTRY_NAME": "",
        "TARNWICK_EXIT_IP": "<unset>",
        "TARNWICK_PORT": "4567",
        "PATH": os.environ["PATH"],
    }
    assert not (tmp_path / "pwned").exists()


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("reply", [
    "export TARNWICK_CITY='unterminated\n",
    "export TARNWICK_CITY=bare word\n",
    "export TARNWICK_CITY='a'b\n",
])
def test_a_malformed_value_sets_nothing(shell, reply, tmp_path):
    assert apply_exports(shell, reply, tmp_path)["TARNWICK_CITY"] == "<unset>"


# ---- the /ssh tunnel ----

class FakeProxy:
    """Accepts one CONNECT and answers 200 together with the first bytes of a server that
    speaks first; then echoes what it gets. Records the request."""

    def __init__(self, status_line=b"HTTP/1.1 200 Connection established"):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.request = b""
        self.status_line = status_line
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            while b"\r\n\r\n" not in self.request:
                self.request += conn.recv(4096)
            conn.sendall(self.status_line + b"\r\n\r\nSSH-2.0-fake\r\n")
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                conn.sendall(data.upper())


def run_tunnel(proxy, stdin_bytes, *args):
    env = dict(os.environ, TARNWICK_PORT=str(proxy.port))
    return subprocess.run([sys.executable, str(SCRIPTS / "tunnel.py"), *args], input=stdin_bytes,
                          capture_output=True, env=env, timeout=10)


def test_tunnel_relays_a_server_that_speaks_first():
    proxy = FakeProxy()
    r = subprocess.Popen([sys.executable, str(SCRIPTS / "tunnel.py"), "example.org", "22"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         env=dict(os.environ, TARNWICK_PORT=str(proxy.port)))
    assert r.stdout.readline() == b"SSH-2.0-fake\r\n"
    r.stdin.write(b"hello\n")
    r.stdin.flush()
    assert r.stdout.readline() == b"HELLO\n"
    r.stdin.close()
    assert r.wait(timeout=10) == 0
    assert proxy.request == b"CONNECT example.org:22 HTTP/1.1\r\nHost: example.org:22\r\n\r\n"


def test_tunnel_passes_the_end_of_input_on_and_still_gives_the_answer():
    # Standard input ends at once; the server's answer to its last line must not be lost.
    r = run_tunnel(FakeProxy(), b"hello\n", "example.org", "22")
    assert (r.returncode, r.stdout) == (0, b"SSH-2.0-fake\r\nHELLO\n")


@pytest.mark.parametrize("status_line, args", [
    (b"HTTP/1.1 503 Service Unavailable", ["example.org", "22"]),
    (b"HTTP/1.1 200 Connection established", ["evil\r\nX-Injected: 1", "22"]),
])
def test_tunnel_refused_or_bad_target_exits_1(status_line, args):
    proxy = FakeProxy(status_line)
    r = run_tunnel(proxy, b"", *args)
    assert r.returncode == 1
    assert r.stdout == b""


# ---- what the slash commands send ----

FAKE_CURL = """#!/bin/sh
printf '%s\\n' "$@" > "$CURL_LOG.args"
cat > "$CURL_LOG.stdin"
[ -n "$CURL_EXIT" ] && exit "$CURL_EXIT"
printf '%s' "$CURL_REPLY"
"""


def slash_command(shell, tmp_path, command, reply="", curl_exit=""):
    """Runs a slash command in `shell` with a fake curl that records its arguments and standard
    input; returns (status, output, curl's arguments, curl's standard input)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    (bin_dir / "curl").write_text(FAKE_CURL)
    (bin_dir / "curl").chmod(0o755)
    script = ". '%s'\n%s\nrc=$?\nprintf '[%%s|%%s]\\n' \"$TARNWICK_SESSION_ID\" \"$TARNWICK_CITY\"\nexit $rc\n" % (
        SCRIPTS / "functions.sh", command)
    env = {"PATH": "%s:%s" % (bin_dir, os.environ["PATH"]), "HOME": str(tmp_path), "TARNWICK_CTRL": "4321",
           "TARNWICK_CTRL_SECRET": "5ec" * 8, "TARNWICK_SESSION_ID": "old", "TARNWICK_CITY": "Old Town",
           "CURL_LOG": str(tmp_path / "curl"), "CURL_REPLY": reply, "CURL_EXIT": curl_exit}
    r = subprocess.run([shell, "-c", script], capture_output=True, text=True, env=env, timeout=10)
    args = (tmp_path / "curl.args").read_text().splitlines()
    return r.returncode, r.stdout, args, (tmp_path / "curl.stdin").read_text()


@pytest.mark.parametrize("shell", SHELLS)
def test_connect_sends_the_secret_on_stdin_and_the_city_encoded(shell, tmp_path):
    reply = "export TARNWICK_SESSION_ID='s2'\nexport TARNWICK_CITY='New York & Co'\n"
    status, out, args, stdin = slash_command(shell, tmp_path, "/connect de New York '&' Co", reply)
    assert status == 0, out
    assert stdin == 'header = "X-Tarnwick-Secret: %s"\n' % ("5ec" * 8)
    assert not any("5ec" * 8 in a for a in args)
    assert args[-1] == "http://127.0.0.1:4321/connect"
    assert "-G" in args
    for value in ("country=DE", "iptype=residential", "city=New York & Co"):
        assert args[args.index(value) - 1] == "--data-urlencode"
    assert out.endswith("[s2|New York & Co]\n")


@pytest.mark.parametrize("shell", SHELLS)
def test_disconnect_without_an_answer_keeps_the_session(shell, tmp_path):
    status, out, _, _ = slash_command(shell, tmp_path, "/disconnect", curl_exit="7")
    assert status == 1
    assert out == "  ✗ Cannot reach the session's control server. Still connected.\n[old|Old Town]\n"


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("message", ["No other IPs available in US.", "No other IPs available in US"])
def test_rotate_without_other_ips_says_so_in_one_sentence(shell, tmp_path, message):
    status, out, _, _ = slash_command(shell, tmp_path, "/rotate", "NO_OTHER_IPS=%s\n" % message)
    assert status == 0, out
    assert "⚠ No other IPs available in US. Still connected.\x1b[0m\n[old|Old Town]\n" in out, out
