#!/usr/bin/env python3
"""An HTTP/1.1 server on 127.0.0.1 (Python's http.server) that sets cookies
and echoes the Cookie header, for the cookie jar's end-to-end tests.

Usage: cookie_server.py DIR [CERT KEY]

With CERT and KEY it speaks TLS. The port goes to DIR/port.
  GET /set?c=TEXT[&c=TEXT...]  answers 200 with one Set-Cookie line per c
  GET anything else            answers 200 with the request's Cookie header
                               as the body ("-" when there is none)
"""
import http.server
import os
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        cookies = []
        if url.path == "/set" or url.path.endswith("/set"):
            cookies = urllib.parse.parse_qs(url.query).get("c", [])
        body = (self.headers.get("Cookie") or "-").encode("latin-1")
        self.send_response(200)
        for c in cookies:
            self.send_header("Set-Cookie", c)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
