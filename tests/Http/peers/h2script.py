#!/usr/bin/env python3
"""A scripted HTTP/2 server on 127.0.0.1 for the client's tests.

Usage: h2script.py DIR CASE [CERT KEY]

With CERT and KEY it speaks TLS with ALPN "h2"; without, HTTP/2 with prior
knowledge over plain TCP. The chosen port goes to DIR/port. Every frame
received is logged to DIR/log, one line each:
  HEADERS <stream> <flags> <name>=<value> ...   (the decoded request head)
  DATA <stream> <flags> <length>
  RST_STREAM <stream> <code>
  GOAWAY <last> <code> <debug text>
  SETTINGS <flags> <id>=<value> ...
  WINDOW_UPDATE <stream> <increment>
  PING <flags> / PRIORITY / CONTINUATION / OTHER <type>
and "CONN <n>" when a connection is accepted, "MAXOPEN <n>" whenever more
request streams are open at once than before, "EOF" when the client closed.

Frames are packed with struct (RFC 9113 section 4.1) and header blocks made
by python3-hpack. CASE says what the server does once a request is complete:
  serve      answer every request: 200, the body is the request body (POST)
             or, for GET /size/N, N bytes of "0123456789" repeated; response
             fields x-method, x-path and x-cookie echo the request; for
             GET /set/TEXT the answer carries set-cookie: TEXT (%-decoded)
  nosettings as serve, but never sends its SETTINGS frame
  rstflood   300 RST_STREAM frames on stream 101
  contflood  HEADERS without END_HEADERS, then empty CONTINUATION frames
  winconn    WINDOW_UPDATE on stream 0 by 2^31-1
  winstream  WINDOW_UPDATE on the request's stream by 2^31-1
  initwin    SETTINGS with INITIAL_WINDOW_SIZE 2^31
  maxframe   SETTINGS with MAX_FRAME_SIZE 16383
  bigframe   a DATA frame of 16385 bytes
  goaway0    200 with content-length 10 and 4 bytes, then GOAWAY(NO_ERROR)
  rst0       200 with 4 bytes of data, then RST_STREAM(NO_ERROR)
  early      103 (link: </a>) then 200 with x-final: 1 and "ok"
  short      200 with content-length 10, 8 bytes, END_STREAM
  push       PUSH_PROMISE of stream 2, then as serve
  trailers   200, "ok", then a trailer block x-t: 1 with END_STREAM
  bigbody    200 with 200000 bytes in frames of 16384 (for a rejecting
             header callback: the client resets the stream)
  interim    40 interim 103 blocks, then 200 with "ok"
  file       200 with the bytes of DIR/body and a content-encoding of the
             text of DIR/encoding
"""
import os
import select
import socket
import ssl
import struct
import sys
import threading
import urllib.parse

import hpack

DATA, HEADERS, PRIORITY, RST, SETTINGS, PUSH, PING, GOAWAY, WINDOW, CONT = range(10)
NAMES = {0: "DATA", 1: "HEADERS", 2: "PRIORITY", 3: "RST_STREAM", 4: "SETTINGS", 5: "PUSH_PROMISE", 6: "PING",
         7: "GOAWAY", 8: "WINDOW_UPDATE", 9: "CONTINUATION"}
END_STREAM, ACK, END_HEADERS, PADDED, PRIO = 1, 1, 4, 8, 0x20
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, line):
        with self.lock:
            with open(self.path, "a") as f:
                f.write(line + "\n")


class Conn:
    def __init__(self, sock, log, case, folder=""):
        self.folder = folder
        self.s = sock
        self.log = log
        self.case = case
        self.buf = b""
        self.enc = hpack.Encoder()
        self.dec = hpack.Decoder()
        self.streams = {}  # id -> {"headers": [...], "body": b"", "block": b""}
        self.open = 0
        self.maxopen = 0
        self.block_stream = 0
        self.ready = []

    def readable(self):
        if isinstance(self.s, ssl.SSLSocket) and self.s.pending():
            return True
        r, _, _ = select.select([self.s], [], [], 0.05)
        return bool(r)

    def send(self, data):
        try:
            self.s.sendall(data)
        except OSError:
            pass

    def read(self, n):
        while len(self.buf) < n:
            more = self.s.recv(65536)
            if not more:
                return None
            self.buf += more
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def headers(self, stream, fields, end_stream):
        block = self.enc.encode(fields)
        self.send(frame(HEADERS, END_HEADERS | (END_STREAM if end_stream else 0), stream, block))

    def data(self, stream, payload, end_stream):
        pos = 0
        while True:
            part = payload[pos:pos + 16384]
            pos += len(part)
            last = pos >= len(payload)
            self.send(frame(DATA, END_STREAM if (last and end_stream) else 0, stream, part))
            if last:
                break

    def closed_stream(self):
        self.open -= 1

    def respond(self, stream, req):
        h = dict((k, v) for k, v in req["headers"])
        case = self.case
        if case == "rstflood":
            # On a stream the client never opened: only the count matters.
            self.send(b"".join(frame(RST, 0, 101, struct.pack(">I", 8)) for _ in range(300)))
            return
        if case == "contflood":
            self.send(frame(HEADERS, 0, stream, b""))
            self.send(b"".join(frame(CONT, 0, stream, b"") for _ in range(100)))
            return
        if case == "winconn":
            self.send(frame(WINDOW, 0, 0, struct.pack(">I", 0x7FFFFFFF)))
            return
        if case == "winstream":
            self.send(frame(WINDOW, 0, stream, struct.pack(">I", 0x7FFFFFFF)))
            return
        if case == "initwin":
            self.send(frame(SETTINGS, 0, 0, struct.pack(">HI", 4, 0x80000000)))
            return
        if case == "maxframe":
            self.send(frame(SETTINGS, 0, 0, struct.pack(">HI", 5, 16383)))
            return
        if case == "bigframe":
            self.send(frame(DATA, 0, stream, b"x" * 16385))
            return
        if case == "goaway0":
            self.headers(stream, [(":status", "200"), ("content-length", "10")], False)
            self.data(stream, b"abcd", False)
            self.send(frame(GOAWAY, 0, 0, struct.pack(">II", stream, 0)))
            return
        if case == "rst0":
            self.headers(stream, [(":status", "200")], False)
            self.data(stream, b"abcd", False)
            self.send(frame(RST, 0, stream, struct.pack(">I", 0)))
            self.closed_stream()
            return
        if case == "early":
            self.headers(stream, [(":status", "103"), ("link", "</a>")], False)
            self.headers(stream, [(":status", "200"), ("x-final", "1")], False)
            self.data(stream, b"ok", True)
            self.closed_stream()
            return
        if case == "interim":
            for _ in range(40):
                self.headers(stream, [(":status", "103"), ("link", "</a>")], False)
            self.headers(stream, [(":status", "200")], False)
            self.data(stream, b"ok", True)
            self.closed_stream()
            return
        if case == "file":
            with open(os.path.join(self.folder, "body"), "rb") as f:
                body = f.read()
            with open(os.path.join(self.folder, "encoding")) as f:
                coding = f.read().strip()
            self.headers(stream, [(":status", "200"), ("content-length", str(len(body))),
                                  ("content-encoding", coding)], False)
            self.data(stream, body, True)
            self.closed_stream()
            return
        if case == "short":
            self.headers(stream, [(":status", "200"), ("content-length", "10")], False)
            self.data(stream, b"12345678", True)
            self.closed_stream()
            return
        if case == "trailers":
            self.headers(stream, [(":status", "200")], False)
            self.data(stream, b"ok", False)
            self.headers(stream, [("x-t", "1")], True)
            self.closed_stream()
            return
        if case == "bigbody":
            self.headers(stream, [(":status", "200"), ("content-length", "200000")], False)
            self.data(stream, b"b" * 200000, True)
            self.closed_stream()
            return
        if case == "push":
            self.send(frame(PUSH, END_HEADERS, stream,
                            struct.pack(">I", 2) + self.enc.encode([(":method", "GET"), (":scheme", "https"),
                                                                    (":path", "/pushed"),
                                                                    (":authority", "localhost")])))
        path = h.get(":path", "/")
        if req["body"]:
            body = req["body"]
        elif path.startswith("/size/"):
            n = int(path[6:])
            body = (b"0123456789" * (n // 10 + 1))[:n]
        else:
            body = b"hello"
        fields = [(":status", "200"), ("content-length", str(len(body))), ("x-method", h.get(":method", "")),
                  ("x-path", path), ("x-cookie", h.get("cookie", ""))]
        if path.startswith("/set/"):
            fields.append(("set-cookie", urllib.parse.unquote(path[5:])))
        self.headers(stream, fields, False)
        self.data(stream, body, True)
        self.closed_stream()

    def run(self):
        if self.read(24) != PREFACE:
            self.log.write("BADPREFACE")
            return
        if self.case != "nosettings":
            self.send(frame(SETTINGS, 0, 0, struct.pack(">HI", 3, 100)))
        while True:
            # Requests are answered once the client has nothing more to say
            # for a moment, so that streams the client opens together are
            # open together here too (MAXOPEN counts them).
            if self.ready and len(self.buf) < 9 and not self.readable():
                ready, self.ready = self.ready, []
                for stream, req in ready:
                    self.respond(stream, req)
            head = self.read(9)
            if head is None:
                self.log.write("EOF")
                return
            length = struct.unpack(">I", b"\0" + head[:3])[0]
            kind, flags = head[3], head[4]
            stream = struct.unpack(">I", head[5:9])[0] & 0x7FFFFFFF
            payload = self.read(length) if length else b""
            if payload is None:
                self.log.write("EOF")
                return
            self.handle(kind, flags, stream, payload)

    def request_block(self, stream, flags, block):
        req = self.streams.setdefault(stream, {"headers": [], "body": b""})
        fields = self.dec.decode(block)
        req["headers"] = fields
        self.log.write("HEADERS %d %d %s" % (stream, flags, " ".join("%s=%s" % (k, v) for k, v in fields)))
        self.open += 1
        if self.open > self.maxopen:
            self.maxopen = self.open
            self.log.write("MAXOPEN %d" % self.maxopen)

    def handle(self, kind, flags, stream, p):
        if kind == SETTINGS:
            self.log.write("SETTINGS %d %s" % (flags, " ".join("%d=%d" % struct.unpack(">HI", p[i:i + 6])
                                                               for i in range(0, len(p), 6))))
            if not flags & ACK:
                self.send(frame(SETTINGS, ACK, 0))
            return
        if kind == HEADERS:
            block = p
            if flags & PADDED:
                block = block[1:len(block) - block[0]]
            if flags & PRIO:
                block = block[5:]
            if flags & END_HEADERS:
                self.request_block(stream, flags, block)
            else:
                self.block_stream = stream
                self.pending = (flags, block)
                return
        elif kind == CONT:
            self.log.write("CONTINUATION %d %d %d" % (stream, flags, len(p)))
            f, block = self.pending
            block += p
            if flags & END_HEADERS:
                self.request_block(stream, f, block)
                flags = f
            else:
                self.pending = (f, block)
                return
        elif kind == DATA:
            self.log.write("DATA %d %d %d" % (stream, flags, len(p)))
            req = self.streams.setdefault(stream, {"headers": [], "body": b""})
            req["body"] += p
            if p:
                self.send(frame(WINDOW, 0, 0, struct.pack(">I", len(p))) +
                          frame(WINDOW, 0, stream, struct.pack(">I", len(p))))
        elif kind == RST:
            self.log.write("RST_STREAM %d %d" % (stream, struct.unpack(">I", p)[0]))
            return
        elif kind == GOAWAY:
            last, code = struct.unpack(">II", p[:8])
            self.log.write("GOAWAY %d %d %s" % (last & 0x7FFFFFFF, code, p[8:].decode("latin-1")))
            return
        elif kind == WINDOW:
            self.log.write("WINDOW_UPDATE %d %d" % (stream, struct.unpack(">I", p)[0]))
            return
        elif kind == PING:
            self.log.write("PING %d" % flags)
            if not flags & ACK:
                self.send(frame(PING, ACK, 0, p))
            return
        else:
            self.log.write("%s %d" % (NAMES.get(kind, "OTHER %d" % kind), stream))
            return
        if kind in (HEADERS, CONT, DATA) and flags & END_STREAM and stream in self.streams:
            self.ready.append((stream, self.streams.pop(stream)))


def main():
    folder, case = sys.argv[1], sys.argv[2]
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        context.set_alpn_protocols(["h2"])
    log = Log(os.path.join(folder, "log"))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    count = 0
    while True:
        sock, _ = listener.accept()
        count += 1
        log.write("CONN %d" % count)
        if context is not None:
            try:
                sock = context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log.write("TLSFAIL %s" % e)
                continue
        conn = Conn(sock, log, case, folder)
        threading.Thread(target=lambda c=conn: safe_run(c, log), daemon=True).start()


def safe_run(conn, log):
    try:
        conn.run()
    except (OSError, hpack.HPACKError, ValueError, struct.error) as e:
        log.write("ERROR %s" % e)
        try:
            conn.s.close()
        except OSError:
            pass


if __name__ == "__main__":
    main()
