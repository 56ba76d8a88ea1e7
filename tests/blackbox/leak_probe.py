"""Tries to reach things without the proxy, the way a program that ignores the proxy
variables would. Each argument is one attempt, KIND:WHERE; one line per attempt on
standard output: "reached", or "refused <errno name>", or "failed <text>".

  tcp:HOST:PORT     an HTTP request over a direct TCP connection
  udp:HOST:PORT     a datagram, then a wait for the answer
  resolve:NAME      a lookup through the system resolver (getaddrinfo)
  name:NAME:PORT    the same lookup, then an HTTP request to the address it gave
  unix:PATH         a connection to a unix socket
"""
import errno
import socket
import sys


def tcp(host, port):
    with socket.create_connection((host.strip("[]"), int(port))) as s:
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        s.recv(100)


def udp(host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.connect((host, int(port)))
        s.send(b"ping")
        s.recv(100)


def resolve(name):
    socket.getaddrinfo(name, 80)


def name(host, port):
    [(family, kind, proto, _, address)] = socket.getaddrinfo(host, int(port), type=socket.SOCK_STREAM)
    with socket.socket(family, kind, proto) as s:
        s.connect(address)
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        s.recv(100)


def unix(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)


def attempt(spec):
    kind, _, where = spec.partition(":")
    try:
        {"tcp": lambda: tcp(*where.rsplit(":", 1)), "udp": lambda: udp(*where.rsplit(":", 1)),
         "resolve": lambda: resolve(where), "name": lambda: name(*where.rsplit(":", 1)), "unix": lambda: unix(where)}[kind]()
        return "reached"
    except socket.gaierror as e:
        return "failed %s" % e
    except OSError as e:
        return "refused %s" % errno.errorcode.get(e.errno, e.errno)


if __name__ == "__main__":
    for spec in sys.argv[1:]:
        print(spec.partition(":")[0], attempt(spec), flush=True)
