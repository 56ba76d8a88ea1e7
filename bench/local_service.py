"""The local service a benchmark of `tarnwick run` needs: the simulator (with its stand-in
gateway), the load client's target server, and an environment logged in to the simulator in
a home directory of its own. Everything it starts is stopped when the block ends."""
import contextlib
import os
import pathlib
import signal
import subprocess
import tempfile

DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"


def start_line(argv, **kwargs):
    """Starts argv in a process group of its own; gives it and its first line of output."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, start_new_session=True, **kwargs)
    return proc, proc.stdout.readline().strip()


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
    proc.wait(timeout=10)


@contextlib.contextmanager
def local_service(build):
    """Yields the environment for `tarnwick` and the target's host:port."""
    load = str(build / "bench" / "tarnwick-bench-load")
    with tempfile.TemporaryDirectory() as home:
        sim, url = start_line([str(build / "tarnwick-sim"), "--port", "0", "--quiet"], stderr=subprocess.DEVNULL)
        serve, target = start_line([load, "serve", "--listen", "127.0.0.1:0"])
        try:
            pathlib.Path(home, "config.toml").write_text('api_url = "%s"\napi_key = "%s"\n' % (url, DEMO_KEY))
            env = {k: v for k, v in os.environ.items() if not k.startswith("TARNWICK_") and "proxy" not in k.lower()}
            env.update(TARNWICK_HOME=home, TARNWICK_IP_ECHO_URLS="http://echo.tarnwick.test/ip")
            yield env, target
        finally:
            stop(serve)
            stop(sim)
