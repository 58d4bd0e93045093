#!/usr/bin/python3
"""Live RFB peers for the Remote tests, on 127.0.0.1 only.

  capture  --server xvnc|x11vnc --size WxH --encoding raw|rre|hextile|zlib|zrle --out DIR --name NAME
      Starts the server on a display of its own, shows a generated full-colour
      picture (an XWD file shown with xwud), connects as an RFB client that
      announces the one encoding plus RichCursor (-239), records every
      rectangle of the first full update to DIR/NAME.rfbcap and the root
      window (xwd -root) as packed RGB to DIR/NAME.rgb.
  vncauth  --server xvnc|x11vnc --probe PROBE
      VNC authentication (type 2) against the server with the response the
      probe computes: the right password gives SecurityResult 0, a wrong one 1.
  ard      --probe PROBE
      An Apple Remote Desktop (type 30) server for the probe's client side
      (g 2 L 64; g 5 L 512) and a client whose responses the probe's server
      side opens.

Servers are started with -displayfd on free ports and stopped by PID.
Exit status 0 on success; 77 when a needed program is missing.

Fixture (.rfbcap), big-endian: "VRFBCAP1", u16 width, u16 height, the 16-byte
pixel format of the session, 32 bytes SHA-256 of the expected RGB image
(width x height x 3, rows top-down), u32 rectangle count, then per rectangle
its 12-byte header, u32 payload length and the payload as sent on the wire
(ZRLE and Zlib without their own length field; RichCursor pixels then mask).
"""
import argparse
import hashlib
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
ENCODINGS = {'raw': 0, 'copyrect': 1, 'rre': 2, 'hextile': 5, 'zlib': 6, 'zrle': 16}
CURSOR = -239
# 32 bits per pixel, depth 24, little-endian, true colour, shifts 16/8/0.
NATIVE_FORMAT = struct.pack('>BBBBHHHBBB3x', 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)


def need(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        print('skipped: not installed: ' + ' '.join(missing))
        sys.exit(SKIP)


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------- pictures

def picture(w, h, seed):
    """A full-colour test picture: smooth gradients, noise, flat blocks,
    two-colour text-like strokes and few-colour stripes, so that a server's
    ZRLE uses raw, solid, packed-palette and RLE tiles."""
    rnd = random.Random(seed)
    img = bytearray(w * h * 3)
    for y in range(h):
        row = y * w * 3
        for x in range(w):
            band = (x * 5) // w
            if y < h // 3:  # hue sweep, brightness down the band
                r = (x * 255) // max(1, w - 1)
                g = (y * 3 * 255) // max(1, h)
                b = 255 - r
            elif band == 0:  # noise
                r, g, b = rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)
            elif band == 1:  # flat blocks
                k = (x // 48 + y // 40) % 4
                r, g, b = ((200, 30, 40), (20, 160, 60), (30, 60, 200), (240, 240, 240))[k]
            elif band == 2:  # text-like strokes on white
                on = ((y // 3) % 5 != 0) and rnd.random() < 0.35 and (y // 12) % 2 == 0
                r, g, b = (10, 10, 40) if on else (250, 250, 250)
            elif band == 3:  # stripes of seven colours, runs of varied length
                k = ((x + 3 * y) // (4 + (y // 20) % 9)) % 7
                r, g, b = ((255, 0, 0), (255, 128, 0), (255, 255, 0), (0, 200, 0),
                           (0, 120, 255), (80, 0, 160), (200, 0, 200))[k]
            else:  # vertical gradient with a soft diagonal
                r = (y * 255) // max(1, h - 1)
                g = ((x + y) * 97) % 256
                b = 128
            o = row + x * 3
            img[o] = r
            img[o + 1] = g
            img[o + 2] = b
    return bytes(img)


def blocks(w, h, seed):
    """Flat coloured rectangles on a plain background: what RRE is made for."""
    rnd = random.Random(seed)
    img = bytearray(bytes((40, 44, 52)) * (w * h))
    for _ in range(24):
        x0, y0 = rnd.randrange(w), rnd.randrange(h)
        x1, y1 = min(w, x0 + rnd.randrange(4, w // 2)), min(h, y0 + rnd.randrange(4, h // 2))
        c = bytes((rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
        for y in range(y0, y1):
            img[(y * w + x0) * 3:(y * w + x1) * 3] = c * (x1 - x0)
    return bytes(img)


def dots(w, h, seed):
    """Noise that makes many small Hextile subrectangles: dense two-colour
    dots (foreground subrectangles), sparse dots of many colours (coloured
    subrectangles) and a few full-colour rows (Raw tiles)."""
    rnd = random.Random(seed)
    img = bytearray(w * h * 3)
    for y in range(h):
        for x in range(w):
            band = (y * 4) // h
            if band == 0:
                c = (0, 0, 0) if rnd.random() < 0.4 else (255, 255, 255)
            elif band == 1:
                c = (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) \
                    if rnd.random() < 0.25 else (20, 40, 60)
            elif band == 2:
                c = ((200, 0, 0), (0, 200, 0), (0, 0, 200))[rnd.randrange(3)] \
                    if rnd.random() < 0.6 else (250, 250, 250)
            else:
                c = (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
            img[(y * w + x) * 3:(y * w + x) * 3 + 3] = bytes(c)
    return bytes(img)


def desktop(w, h, seed):
    """A desktop-like full-colour screen: a wallpaper gradient, windows with
    text, and one photo-like area; what a 1920x1080 session typically shows."""
    rnd = random.Random(seed)
    img = bytearray(w * h * 3)
    for y in range(h):
        for x in range(w):
            o = (y * w + x) * 3
            img[o] = 30 + (y * 60) // h
            img[o + 1] = 60 + (y * 90) // h
            img[o + 2] = 110 + (x * 100) // w
    def rect(x0, y0, x1, y1, c):
        for y in range(y0, y1):
            o = (y * w + x0) * 3
            img[o:o + (x1 - x0) * 3] = bytes(c) * (x1 - x0)
    # Windows with a title bar and lines of text-like strokes.
    for i, (x0, y0, x1, y1) in enumerate(((80, 60, 900, 700), (700, 300, 1500, 980),
                                           (1300, 80, 1860, 520))):
        rect(x0, y0, x1, y1, (236, 236, 236))
        rect(x0, y0, x1, y0 + 28, ((60, 90, 160), (150, 60, 60), (50, 120, 70))[i])
        for ty in range(y0 + 44, y1 - 20, 18):
            tx = x0 + 16
            while tx < x1 - 40:
                wl = rnd.randrange(12, 70)
                for yy in range(ty, ty + 11):
                    for xx in range(tx, min(tx + wl, x1 - 20)):
                        if rnd.random() < 0.45:
                            o = (yy * w + xx) * 3
                            img[o:o + 3] = b'\x20\x20\x28'
                tx += wl + 8
    # A photo-like area: smooth colour field with grain.
    for y in range(560, 1000):
        for x in range(120, 620):
            o = (y * w + x) * 3
            img[o] = (x * 7 + y * 3) // 8 % 256 ^ rnd.randrange(8)
            img[o + 1] = (x + 2 * y) // 3 % 256 ^ rnd.randrange(8)
            img[o + 2] = (3 * x - y) // 5 % 256 ^ rnd.randrange(8)
    return bytes(img)


def write_xwd(path, w, h, rgb):
    """An XWD file (ZPixmap, 24-bit TrueColor, 32 bits per pixel, LSB first)."""
    name = b'rfbpeer\0'
    header_size = 100 + len(name)
    fields = [header_size, 7, 2, 24, w, h, 0, 0, 32, 0, 32, 32, w * 4, 4,
              0xff0000, 0xff00, 0xff, 8, 256, 0, w, h, 0, 0, 0]
    pixels = bytearray(w * h * 4)
    pixels[0::4] = rgb[2::3]
    pixels[1::4] = rgb[1::3]
    pixels[2::4] = rgb[0::3]
    with open(path, 'wb') as f:
        f.write(struct.pack('>25I', *fields) + name + bytes(pixels))


def read_xwd_rgb(data):
    h = struct.unpack('>25I', data[:100])
    header_size, w, ht, byte_order, bpp, bpl, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    red, green, blue = h[14], h[15], h[16]
    if bpp != 32:
        raise ValueError('xwd with %d bits per pixel' % bpp)
    off = header_size + ncolors * 12
    out = bytearray(w * ht * 3)

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s
    rs, gs, bs = shift(red), shift(green), shift(blue)
    if byte_order == 0 and (red, green, blue) == (0xff0000, 0xff00, 0xff) and bpl == w * 4:
        px = data[off:off + w * ht * 4]
        out[0::3] = px[2::4]
        out[1::3] = px[1::4]
        out[2::3] = px[0::4]
        return w, ht, bytes(out)
    fmt = '<%dI' % w if byte_order == 0 else '>%dI' % w
    for y in range(ht):
        row = struct.unpack(fmt, data[off + y * bpl: off + y * bpl + w * 4])
        o = y * w * 3
        for x, v in enumerate(row):
            out[o + 3 * x] = (v & red) >> rs
            out[o + 3 * x + 1] = (v & green) >> gs
            out[o + 3 * x + 2] = (v & blue) >> bs
    return w, ht, bytes(out)


# ---------------------------------------------------------------- servers

class Servers:
    """Processes started for one run; stop() ends each by its PID."""

    def __init__(self):
        self.procs = []
        self.work = tempfile.mkdtemp(prefix='rfbpeer-')

    def spawn(self, args, env=None, pass_fds=()):
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.work, 'log-%d' % len(self.procs)), 'wb'),
                             env=env, pass_fds=pass_fds)
        self.procs.append(p)
        return p

    def x_server(self, args):
        """Starts an X server with -displayfd; returns its display name."""
        r, w = os.pipe()
        p = self.spawn(args + ['-displayfd', str(w)], pass_fds=(w,))
        os.close(w)
        text = b''
        while not text.endswith(b'\n'):
            chunk = os.read(r, 16)
            if not chunk:
                break
            text += chunk
        os.close(r)
        if not text.strip():
            raise RuntimeError('%s did not report a display (exit %s)' % (args[0], p.poll()))
        return ':' + text.decode().strip()

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def wait_port(port, proc):
    for _ in range(400):
        if proc.poll() is not None:
            raise RuntimeError('server exited with %s' % proc.returncode)
        try:
            socket.create_connection(('127.0.0.1', port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError('server port %d never opened' % port)


def x_env(display):
    env = dict(os.environ)
    env['DISPLAY'] = display
    env.pop('XAUTHORITY', None)
    return env


def root_rgb(display):
    out = subprocess.run(['xwd', '-root', '-silent'], env=x_env(display), stdout=subprocess.PIPE,
                         check=True).stdout
    return read_xwd_rgb(out)


def show_picture(srv, display, w, h, rgb):
    """Shows the picture at the top left and waits until the root window
    holds it (the server's first frame must already show it)."""
    path = os.path.join(srv.work, 'picture.xwd')
    write_xwd(path, w, h, rgb)
    srv.spawn(['xwud', '-in', path, '-geometry', '+0+0', '-noclick'], env=x_env(display))
    probe = bytes(rgb[(h // 2 * w + w // 2) * 3:(h // 2 * w + w // 2) * 3 + 3])
    for _ in range(400):
        _, _, now = root_rgb(display)
        if now == rgb:
            return
        time.sleep(0.05)
    raise RuntimeError('the picture never appeared on %s (centre %s)' % (display, probe.hex()))


def start_server(srv, kind, w, h, password=None):
    """Returns (port, display)."""
    if kind != 'xvnc':
        return start_server_once(srv, kind, w, h, password)
    # The port free_port() saw may be taken before Xvnc binds it (by another
    # test, or as the source port of some connection on this busy machine):
    # Xvnc then exits before it reports a display, and a fresh port is tried.
    for attempt in range(5):
        try:
            return start_server_once(srv, kind, w, h, password)
        except RuntimeError:
            if attempt == 4 or srv.procs[-1].poll() is None:
                raise


def start_server_once(srv, kind, w, h, password):
    port = free_port()
    if kind == 'xvnc':
        args = ['Xvnc', '-geometry', '%dx%d' % (w, h), '-depth', '24', '-rfbport', str(port),
                '-interface', '127.0.0.1', '-localhost', '-nolisten', 'tcp', '-AlwaysShared',
                '-UseBlacklist=0']
        if password is None:
            args += ['-SecurityTypes', 'None']
        else:
            pw = os.path.join(srv.work, 'passwd')
            data = subprocess.run(['vncpasswd', '-f'], input=(password + '\n').encode(),
                                  stdout=subprocess.PIPE, check=True).stdout
            with open(pw, 'wb') as f:
                f.write(data)
            os.chmod(pw, 0o600)
            args += ['-SecurityTypes', 'VncAuth', '-PasswordFile', pw]
        display = srv.x_server(args)
        wait_port(port, srv.procs[-1])
        return port, display
    display = srv.x_server(['Xvfb', '-screen', '0', '%dx%dx24' % (w, h), '-nolisten', 'tcp'])
    return port, display


def start_x11vnc(srv, display, port, password=None):
    args = ['x11vnc', '-display', display, '-rfbport', str(port), '-listen', '127.0.0.1',
            '-localhost', '-forever', '-shared', '-noipv6', '-norc']
    if password is None:
        args.append('-nopw')
    else:
        pw = os.path.join(srv.work, 'x11passwd')
        subprocess.run(['x11vnc', '-storepasswd', password, pw], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        args += ['-rfbauth', pw]
    p = srv.spawn(args, env=x_env(display))
    wait_port(port, p)


# ---------------------------------------------------------------- RFB client

class Conn:
    def __init__(self, port):
        self.s = socket.create_connection(('127.0.0.1', port), timeout=30)

    def read(self, n):
        b = bytearray()
        while len(b) < n:
            chunk = self.s.recv(n - len(b))
            if not chunk:
                raise EOFError('server closed the connection')
            b += chunk
        return bytes(b)

    def u8(self):
        return self.read(1)[0]

    def u16(self):
        return struct.unpack('>H', self.read(2))[0]

    def u32(self):
        return struct.unpack('>I', self.read(4))[0]

    def send(self, b):
        self.s.sendall(b)

    def close(self):
        self.s.close()


def handshake(c, security_response=None):
    """3.8 handshake up to the security result; security_response(challenge)
    answers VNC authentication. Returns the SecurityResult (0 for None)."""
    banner = c.read(12)
    if not banner.startswith(b'RFB '):
        raise RuntimeError('no RFB banner: %r' % banner)
    c.send(b'RFB 003.008\n')
    n = c.u8()
    if n == 0:
        raise RuntimeError('refused: %r' % c.read(c.u32()))
    types = c.read(n)
    if security_response is None:
        if 1 not in types:
            raise RuntimeError('no security type None in %r' % list(types))
        c.send(b'\x01')
    else:
        if 2 not in types:
            raise RuntimeError('no VNC authentication in %r' % list(types))
        c.send(b'\x02')
        c.send(security_response(c.read(16)))
    return c.u32()


def read_hextile(c, w, h, bpp=4):
    """The bytes of one Hextile rectangle (RFC 6143 section 7.7.4), walked
    tile by tile as its subencoding bytes reveal the sizes."""
    out = b''
    for ty in range(0, h, 16):
        th = min(16, h - ty)
        for tx in range(0, w, 16):
            tw = min(16, w - tx)
            sub = c.read(1)
            out += sub
            s = sub[0]
            if s & 1:
                out += c.read(tw * th * bpp)
                continue
            n = (bpp if s & 2 else 0) + (bpp if s & 4 else 0)
            if n:
                out += c.read(n)
            if s & 8:
                k = c.read(1)
                out += k + c.read(k[0] * ((bpp + 2) if s & 16 else 2))
    return out


def capture(args):
    need('xwd', 'xwud', 'Xvnc' if args.server == 'xvnc' else 'x11vnc',
         'Xvnc' if args.server == 'xvnc' else 'Xvfb')
    w, h = (int(v) for v in args.size.split('x'))
    rgb = {'test': picture, 'blocks': blocks, 'dots': dots, 'desktop': desktop}[args.picture](w, h, args.seed)
    srv = Servers()
    try:
        port, display = start_server(srv, args.server, w, h)
        show_picture(srv, display, w, h, rgb)
        if args.server == 'x11vnc':
            start_x11vnc(srv, display, port)
        c = Conn(port)
        if handshake(c) != 0:
            raise RuntimeError('security result not 0')
        c.send(b'\x01')
        sw, sh = c.u16(), c.u16()
        c.read(16)
        c.read(c.u32())
        if (sw, sh) != (w, h):
            raise RuntimeError('server size %dx%d' % (sw, sh))
        c.send(b'\x00\x00\x00\x00' + NATIVE_FORMAT)
        encs = [ENCODINGS[args.encoding], CURSOR]
        c.send(struct.pack('>BxH', 2, len(encs)) + b''.join(struct.pack('>i', e) for e in encs))
        c.send(struct.pack('>BBHHHH', 3, 0, 0, 0, w, h))
        rects = []
        while True:
            t = c.u8()
            if t == 0:
                break
            if t == 1:
                c.read(3)
                c.read(6 * c.u16())
            elif t == 2:
                pass
            elif t == 3:
                c.read(3)
                c.read(c.u32())
            else:
                raise RuntimeError('server message type %d' % t)
        c.read(1)
        for _ in range(c.u16()):
            hdr = c.read(12)
            x, y, rw, rh, enc = struct.unpack('>HHHHi', hdr)
            if enc == 0:
                payload = c.read(rw * rh * 4)
            elif enc == 1:
                payload = c.read(4)
            elif enc == 2:
                n = c.u32()
                payload = struct.pack('>I', n) + c.read(4 + n * 12)
            elif enc == 5:
                payload = read_hextile(c, rw, rh)
            elif enc in (6, 16):
                payload = c.read(c.u32())
            elif enc == CURSOR:
                payload = c.read(rw * rh * 4 + (rw + 7) // 8 * rh)
            else:
                raise RuntimeError('unexpected encoding %d' % enc)
            rects.append((hdr, payload))
        c.close()
        # The screen must not have changed while it was sent.
        _, _, after = root_rgb(display)
        if after != rgb:
            raise RuntimeError('the screen changed during the capture')
    finally:
        srv.stop()
    os.makedirs(args.out, exist_ok=True)
    body = b'VRFBCAP1' + struct.pack('>HH', w, h) + NATIVE_FORMAT + hashlib.sha256(rgb).digest()
    body += struct.pack('>I', len(rects))
    for hdr, payload in rects:
        body += hdr + struct.pack('>I', len(payload)) + payload
    with open(os.path.join(args.out, args.name + '.rfbcap'), 'wb') as f:
        f.write(body)
    with open(os.path.join(args.out, args.name + '.rgb'), 'wb') as f:
        f.write(rgb)
    names = {0: 'raw', 1: 'copyrect', 2: 'rre', 5: 'hextile', 6: 'zlib', 16: 'zrle', CURSOR: 'cursor'}
    seen = {}
    for hdr, payload in rects:
        e = names.get(struct.unpack('>i', hdr[8:12])[0], '?')
        seen[e] = seen.get(e, 0) + 1
    print('captured %s %dx%d: %s, %d bytes' % (args.server, w, h, seen, len(body)))
    return 0


# ---------------------------------------------------------------- VNC authentication

def probe_lines(probe, *argv, stdin=b''):
    r = subprocess.run([probe] + list(argv), input=stdin, stdout=subprocess.PIPE, check=True)
    return r.stdout


def vncauth(args):
    need('Xvnc' if args.server == 'xvnc' else 'x11vnc',
         'vncpasswd' if args.server == 'xvnc' else 'Xvfb')
    password = 'pAss:w0rd-longer'  # only the first 8 bytes count
    srv = Servers()
    try:
        port, display = start_server(srv, args.server, 320, 240,
                                     password if args.server == 'xvnc' else None)
        if args.server == 'x11vnc':
            start_x11vnc(srv, display, port, password)
        rows = [(password, 0), (password[:8], 0), (password[:8] + 'zz', 0), ('pAss:w0r', 0),
                ('pAss:w0x', 1), ('', 1)]
        for pw, want in rows:
            def respond(challenge):
                out = probe_lines(args.probe, 'vnc', challenge.hex(), pw.encode().hex())
                return bytes.fromhex(out.decode().strip())
            c = Conn(port)
            got = handshake(c, respond)
            c.close()
            if got != want:
                print('password %r: SecurityResult %d, expected %d' % (pw, got, want))
                return 1
            # x11vnc makes a client that failed wait before the next attempt.
            if got != 0 and args.server == 'x11vnc':
                time.sleep(0.2)
        print('vncauth %s: %d handshakes as expected' % (args.server, len(rows)))
        return 0
    finally:
        srv.stop()


# ---------------------------------------------------------------- Apple Remote Desktop

def load_prime(bits):
    """A prime of the given size made once by `openssl prime -generate` and
    kept beside this script."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           'ard-prime-%d.hex' % bits)) as f:
        return int(f.read().strip(), 16)


def ard(args):
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    except ImportError:
        print('skipped: python3-cryptography is not installed')
        return SKIP

    def aes_ecb(key, data, decrypt):
        c = Cipher(algorithms.AES(key), modes.ECB())
        op = c.decryptor() if decrypt else c.encryptor()
        return op.update(data) + op.finalize()

    rows = [(2, 64, 'alice', 'Secret pass 1'), (5, 512, 'a' * 70, 'p' * 63)]
    for g, L, user, password in rows:
        p = load_prime(L * 8)
        # Client side: the probe answers a server that sends g, L, p, Y.
        paddings = []
        for attempt in range(2):
            y = random.SystemRandom().randrange(2, p - 2)
            Y = pow(g, y, p)
            wire = struct.pack('>HH', g, L) + p.to_bytes(L, 'big') + Y.to_bytes(L, 'big')
            reply = probe_lines(args.probe, 'ard-client', user.encode().hex(),
                                password.encode().hex(), stdin=wire)
            if len(reply) != 128 + L:
                print('g %d L %d: reply of %d bytes' % (g, L, len(reply)))
                return 1
            A = int.from_bytes(reply[128:], 'big')
            if not 1 < A < p - 1:
                print('g %d L %d: client key out of range' % (g, L))
                return 1
            K = pow(A, y, p).to_bytes(L, 'big')
            plain = aes_ecb(hashlib.md5(K).digest(), reply[:128], True)
            u = plain[:64].split(b'\0')[0]
            pw = plain[64:].split(b'\0')[0]
            if u != user.encode()[:63] or pw != password.encode()[:63]:
                print('g %d L %d: decrypted %r / %r' % (g, L, u, pw))
                return 1
            paddings.append(plain[len(u) + 1:64] + plain[64 + len(pw) + 1:])
        pad0, pad1 = paddings
        if pad0 and (pad0 == pad1 or pad0 == bytes(len(pad0))):
            print('g %d L %d: the padding bytes are not random' % (g, L))
            return 1
        # Server side: the probe opens responses made here.
        x = random.SystemRandom().randrange(2, p - 2)
        xb = x.to_bytes(L, 'big')
        Yx = pow(g, x, p)
        a = random.SystemRandom().randrange(2, p - 2)
        A = pow(g, a, p).to_bytes(L, 'big')
        K = pow(Yx, a, p).to_bytes(L, 'big')
        block = bytearray(os.urandom(128))
        ub, pb = user.encode()[:63], password.encode()[:63]
        block[:len(ub) + 1] = ub + b'\0'
        block[64:64 + len(pb) + 1] = pb + b'\0'
        enc = aes_ecb(hashlib.md5(K).digest(), bytes(block), False)
        out = probe_lines(args.probe, 'ard-server', p.to_bytes(L, 'big').hex(), xb.hex(),
                          enc.hex(), A.hex()).decode().split('\n')
        if out[0] != ub.hex() or out[1] != pb.hex():
            print('g %d L %d: server side opened %r' % (g, L, out[:2]))
            return 1
        print('ard g %d L %d: client and server sides agree' % (g, L))
    # Refused server parameters: the probe must fail without an answer.
    p = load_prime(512)
    L = 64
    refused = [(2, 15, p, 5), (2, 1025, p, 5), (0, L, p, 5), (1, L, p, 5),
               (2, L, p, 0), (2, L, p, 1), (2, L, p, p - 1), (2, L, p, p),
               (2, L, p, (1 << (8 * L)) - 1)]
    for g, length, prime, Y in refused:
        n = max(length, 1)
        wire = struct.pack('>HH', g, length) + (prime % (1 << (8 * n))).to_bytes(n, 'big') + \
            (Y % (1 << (8 * n))).to_bytes(n, 'big')
        r = subprocess.run([args.probe, 'ard-client', b'u'.hex(), b'p'.hex()], input=wire,
                           stdout=subprocess.PIPE)
        if r.returncode == 0 or r.stdout:
            print('refusal row g %d L %d Y %x: answered' % (g, length, Y))
            return 1
    print('ard: %d refusal rows refused' % len(refused))
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest='cmd', required=True)
    c = sub.add_parser('capture')
    c.add_argument('--server', choices=('xvnc', 'x11vnc'), required=True)
    c.add_argument('--size', default='1024x768')
    c.add_argument('--encoding', choices=sorted(ENCODINGS), required=True)
    c.add_argument('--picture', choices=('test', 'blocks', 'dots', 'desktop'), default='test')
    c.add_argument('--seed', type=int, default=1)
    c.add_argument('--out', required=True)
    c.add_argument('--name', required=True)
    v = sub.add_parser('vncauth')
    v.add_argument('--server', choices=('xvnc', 'x11vnc'), required=True)
    v.add_argument('--probe', required=True)
    a = sub.add_parser('ard')
    a.add_argument('--probe', required=True)
    args = ap.parse_args()
    return {'capture': capture, 'vncauth': vncauth, 'ard': ard}[args.cmd](args)


if __name__ == '__main__':
    sys.exit(main())
