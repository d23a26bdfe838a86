"""Requests to the program's asset server straight from a socket, as the page makes them: a
client may ask and never read, or leave before the answer."""

import socket
import time
import urllib.parse


class AssetClient:
    """Requests to the program's asset server, as the page makes them."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port
        self.token = parts.path.split("/")[1]

    def request(self, path, query="", receive_buffer=0):
        s = socket.socket()
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.connect((self.host, self.port))
        target = "/%s/%s%s" % (self.token, urllib.parse.quote(path, safe=""), query)
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (target, self.host, self.port)).encode())
        return s

    @staticmethod
    def answer(s, timeout=120):
        """The status and the seconds to the whole answer; status 0 when none came."""
        started = time.monotonic()
        s.settimeout(timeout)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                got = s.recv(65536)
                if not got:
                    return 0, time.monotonic() - started
                data += got
            head, body = data.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(body) < length:
                got = s.recv(65536)
                if not got:
                    break
                body += got
            return int(head.split()[1]), time.monotonic() - started
        except OSError:
            return 0, time.monotonic() - started
        finally:
            s.close()
