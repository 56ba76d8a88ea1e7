"""ssh's ProxyCommand for /ssh: one CONNECT tunnel through the session's local proxy,
relayed to and from standard input and output.

Usage: python3 tunnel.py HOST PORT (the proxy's port in TARNWICK_PORT).
"""
import os
import select
import socket
import sys

CHUNK = 65536


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def plain_word(text):
    """True for a host or port that cannot change the request line it goes into."""
    return bool(text) and all(33 <= ord(c) < 127 for c in text)


def open_tunnel(host, port):
    """The connection once the proxy has accepted the CONNECT, and the bytes that came with its answer."""
    conn = socket.create_connection(("127.0.0.1", int(os.environ["TARNWICK_PORT"])))
    target = "%s:%s" % (host, port)
    conn.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target)).encode())
    received = b""
    while b"\r\n\r\n" not in received:
        chunk = conn.recv(4096)
        if not chunk:
            sys.exit(1)
        received += chunk
    head, _, early = received.partition(b"\r\n\r\n")
    if b" 200 " not in head.split(b"\r\n", 1)[0]:
        sys.exit(1)
    return conn, early


def relay(conn, early):
    """Until the server ends. A server that speaks first (as SSH servers do) may have sent
    its first bytes together with the proxy's answer: those go out before anything else.
    The end of standard input is passed on as a half-close, and the server's answer to the
    last bytes still comes back."""
    out = sys.stdout.fileno()
    stdin = sys.stdin.fileno()
    write_all(out, early)
    sources = [conn, stdin]
    while True:
        ready, _, _ = select.select(sources, [], [])
        if conn in ready:
            data = conn.recv(CHUNK)
            if not data:
                return
            write_all(out, data)
        if stdin in ready:
            data = os.read(stdin, CHUNK)
            if data:
                conn.sendall(data)
            else:
                conn.shutdown(socket.SHUT_WR)
                sources = [conn]


def main():
    if len(sys.argv) != 3 or not plain_word(sys.argv[1]) or not plain_word(sys.argv[2]):
        sys.exit(1)
    try:
        conn, early = open_tunnel(sys.argv[1], sys.argv[2])
        with conn:
            relay(conn, early)
    except (OSError, KeyError, ValueError):
        sys.exit(1)


if __name__ == "__main__":
    main()
