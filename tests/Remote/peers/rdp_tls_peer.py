#!/usr/bin/python3
"""An RDP server as far as the byte channel goes, for the RDP client's tests.

It listens on 127.0.0.1 (port written to --port-file), answers one X.224
Connection Request with a Connection Confirm carrying RDP_NEG_RSP, then serves
TLS 1.2 through Debian's Python ssl module (OpenSSL) with the chosen
certificate, suite and curve, and then:
  echo         echoes every byte until the client closes;
  close-notify sends close_notify right after the handshake;
  nla          plays the CredSSP server (MS-CSSP) with NTLMv2 (MS-NLMP),
               see credssp_server below.
What it saw goes to --log, one "key value" line each.
"""
import argparse
import hashlib
import hmac
import os
import socket
import ssl
import struct
import sys


def log(args, key, value):
    with open(args.log, "a") as f:
        f.write("%s %s\n" % (key, value))


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return data


def x224(conn, args):
    head = read_exact(conn, 4)
    length = struct.unpack(">H", head[2:4])[0]
    body = read_exact(conn, length - 4)
    # RDP_NEG_REQ is the last 8 bytes: type 1, flags, length 8, protocols.
    requested = struct.unpack("<I", body[-4:])[0]
    log(args, "requested", requested)
    cookie = body[7:-8]
    log(args, "cookie", cookie.decode("latin-1").strip() or "-")
    # Connection Confirm with RDP_NEG_RSP (MS-RDPBCGR 2.2.1.2.1).
    conn.sendall(bytes([0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00,
                        0x02, 0x00, 0x08, 0x00]) + struct.pack("<I", args.selected))


# --- DER (only what TSRequest needs) ----------------------------------------------

def der_len(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82]) + struct.pack(">H", n)


def der(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def der_read(data, pos):
    tag = data[pos]
    first = data[pos + 1]
    pos += 2
    if first & 0x80:
        count = first & 0x7F
        n = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    else:
        n = first
    return tag, data[pos:pos + n], pos + n


def der_fields(content):
    fields, pos = {}, 0
    while pos < len(content):
        tag, value, pos = der_read(content, pos)
        fields[tag] = value
    return fields


def parse_ts_request(data):
    tag, content, _ = der_read(data, 0)
    assert tag == 0x30
    f = der_fields(content)
    out = {}
    if 0xA0 in f:
        _, v, _ = der_read(f[0xA0], 0)
        out["version"] = int.from_bytes(v, "big")
    if 0xA1 in f:
        _, seq, _ = der_read(f[0xA1], 0)
        _, entry, _ = der_read(seq, 0)
        _, tok, _ = der_read(entry, 0)
        _, out["negoToken"], _ = der_read(tok, 0)
    for tag, name in ((0xA2, "authInfo"), (0xA3, "pubKeyAuth"), (0xA5, "clientNonce")):
        if tag in f:
            _, out[name], _ = der_read(f[tag], 0)
    return out


def ts_request(version, nego=None, pub_key_auth=None, error_code=None):
    body = der(0xA0, der(0x02, bytes([version])))
    if nego is not None:
        body += der(0xA1, der(0x30, der(0x30, der(0xA0, der(0x04, nego)))))
    if pub_key_auth is not None:
        body += der(0xA3, der(0x04, pub_key_auth))
    if error_code is not None:
        body += der(0xA4, der(0x02, struct.pack(">I", error_code)))
    return der(0x30, body)


def read_ts_request(tls):
    head = read_exact(tls, 2)
    n = head[1]
    extra = b""
    if n & 0x80:
        extra = read_exact(tls, n & 0x7F)
        n = int.from_bytes(extra, "big")
    return head + extra + read_exact(tls, n)


# --- NTLM (MS-NLMP) ------------------------------------------------------------------

def hmac_md5(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


def av_pairs(data):
    pairs, pos = [], 0
    while pos + 4 <= len(data):
        av_id, n = struct.unpack("<HH", data[pos:pos + 4])
        if av_id == 0:
            break
        pairs.append((av_id, data[pos + 4:pos + 4 + n]))
        pos += 4 + n
    return pairs


def field(msg, off):
    n, _, o = struct.unpack("<HHI", msg[off:off + 8])
    return msg[o:o + n]


class Ntlm:
    def __init__(self, key):
        from Cryptodome.Cipher import ARC4
        magic = lambda s: hashlib.md5(key + s.encode() + b"\0").digest()
        self.client_sign = magic("session key to client-to-server signing key magic constant")
        self.server_sign = magic("session key to server-to-client signing key magic constant")
        self.client_seal = ARC4.new(magic("session key to client-to-server sealing key magic constant"))
        self.server_seal = ARC4.new(magic("session key to server-to-client sealing key magic constant"))
        self.client_seq = 0
        self.server_seq = 0

    def unseal_client(self, data):
        assert struct.unpack("<I", data[:4])[0] == 1
        plain = self.client_seal.decrypt(data[16:])
        mac = hmac_md5(self.client_sign, struct.pack("<I", self.client_seq) + plain)[:8]
        ok = self.client_seal.decrypt(mac) == data[4:12] and struct.unpack("<I", data[12:16])[0] == self.client_seq
        self.client_seq += 1
        return plain, ok

    def seal_server(self, plain):
        sealed = self.server_seal.encrypt(plain)
        mac = hmac_md5(self.server_sign, struct.pack("<I", self.server_seq) + plain)[:8]
        sig = struct.pack("<I", 1) + self.server_seal.encrypt(mac) + struct.pack("<I", self.server_seq)
        self.server_seq += 1
        return sig + sealed


def credssp_server(tls, args, server_pubkey):
    from Cryptodome.Cipher import ARC4
    from Cryptodome.Hash import MD4
    req = parse_ts_request(read_ts_request(tls))
    log(args, "client-version", req.get("version"))
    negotiate = req["negoToken"]
    log(args, "negotiate-flags", "%08x" % struct.unpack("<I", negotiate[12:16])[0])
    server_challenge = bytes(range(1, 9))
    if args.no_target_info:
        target_info = b""
    else:
        target_info = b""
        target_info += struct.pack("<HH", 2, 12) + "DOMAIN".encode("utf-16-le")
        target_info += struct.pack("<HH", 1, 12) + "SERVER".encode("utf-16-le")
        if args.av_flags is not None:
            target_info += struct.pack("<HHI", 6, 4, args.av_flags)
        target_info += struct.pack("<HHQ", 7, 8, 0x01D0000000000000)
        target_info += struct.pack("<HH", 0, 0)
    flags = 0xE2898235
    header_len = 56
    challenge = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, header_len) +
                 struct.pack("<I", flags) + server_challenge + b"\0" * 8 +
                 struct.pack("<HHI", len(target_info), len(target_info), header_len) +
                 bytes([10, 0, 0x61, 0x4A, 0, 0, 0, 15]))
    challenge += target_info
    tls.sendall(ts_request(args.server_version, nego=challenge))

    req = parse_ts_request(read_ts_request(tls))
    version = req.get("version")
    log(args, "auth-version", version)
    log(args, "client-nonce", "yes" if "clientNonce" in req else "no")
    auth = req["negoToken"]
    lm = field(auth, 12)
    nt = field(auth, 20)
    domain = field(auth, 28).decode("utf-16-le")
    user = field(auth, 36).decode("utf-16-le")
    workstation = field(auth, 44).decode("utf-16-le")
    enc_key = field(auth, 52)
    log(args, "user", user)
    log(args, "workstation", workstation)
    log(args, "lm-zero", "yes" if lm == b"\0" * 24 else "no")
    password = args.password
    response_key = hmac_md5(MD4.new(password.encode("utf-16-le")).digest(),
                            (user.upper() + domain).encode("utf-16-le"))
    proof, blob = nt[:16], nt[16:]
    ok_proof = hmac_md5(response_key, server_challenge + blob) == proof
    log(args, "ntproof", "ok" if ok_proof else "bad")
    client_challenge = blob[16:24]
    if not target_info:
        expected_lm = hmac_md5(response_key, server_challenge + client_challenge) + client_challenge
        log(args, "lmv2", "ok" if lm == expected_lm else "bad")
    pairs = av_pairs(blob[28:])
    log(args, "av", ",".join("%d:%s" % (i, v.hex()) for i, v in pairs))
    for i, v in pairs:
        if i == 9:
            log(args, "target-name", v.decode("utf-16-le"))
        if i == 6:
            log(args, "av-flags", struct.unpack("<I", v)[0])
    kxkey = hmac_md5(response_key, proof)
    session_key = ARC4.new(kxkey).decrypt(enc_key)
    mic = auth[72:88]
    zeroed = auth[:72] + b"\0" * 16 + auth[88:]
    log(args, "mic", "ok" if hmac_md5(session_key, negotiate + challenge + zeroed) == mic else "bad")
    if not ok_proof:
        tls.close()  # a wrong password: the server just closes (as freerdp-shadow does)
        return
    if args.error_code is not None:
        tls.sendall(ts_request(args.server_version, error_code=args.error_code))
        return
    ntlm = Ntlm(session_key)
    plain, sig_ok = ntlm.unseal_client(req["pubKeyAuth"])
    if version >= 5:
        nonce = req["clientNonce"]
        c2s = hashlib.sha256(b"CredSSP Client-To-Server Binding Hash\0" + nonce + server_pubkey).digest()
        log(args, "pubkeyauth", "ok" if sig_ok and plain == c2s else "bad")
        answer = hashlib.sha256(b"CredSSP Server-To-Client Binding Hash\0" + nonce + server_pubkey).digest()
    else:
        log(args, "pubkeyauth", "ok" if sig_ok and plain == server_pubkey else "bad")
        answer = bytes([(server_pubkey[0] + 1) & 0xFF]) + server_pubkey[1:]
    if args.bad_binding:
        answer = bytes([answer[0] ^ 0x55]) + answer[1:]
    sealed = ntlm.seal_server(answer)
    if args.bad_seal:
        sealed = sealed[:4] + bytes([sealed[4] ^ 1]) + sealed[5:]
    tls.sendall(ts_request(args.server_version, pub_key_auth=sealed))

    req = parse_ts_request(read_ts_request(tls))
    log(args, "final-version", req.get("version"))
    creds, sig_ok = ntlm.unseal_client(req["authInfo"])
    _, content, _ = der_read(creds, 0)
    f = der_fields(content)
    _, pw_creds, _ = der_read(f[0xA1], 0)
    _, pw_content, _ = der_read(pw_creds, 0)
    g = der_fields(pw_content)
    texts = [der_read(g[t], 0)[1].decode("utf-16-le") for t in (0xA0, 0xA1, 0xA2)]
    log(args, "credentials", "ok" if sig_ok and texts == [domain, user, password] else "bad")


def subject_public_key(cert_der):
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    cert = x509.load_der_x509_certificate(cert_der)
    spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    # The BIT STRING contents after the unused-bits byte: the last element.
    _, seq, _ = der_read(spki, 0)
    _, _, pos = der_read(seq, 0)
    _, bits, _ = der_read(seq, pos)
    return bits[1:]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--cipher", default="ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256")
    p.add_argument("--curve", default="prime256v1")
    p.add_argument("--mode", default="echo")
    p.add_argument("--selected", type=int, default=1)
    p.add_argument("--request-cert", default="")
    p.add_argument("--password", default="")
    p.add_argument("--server-version", type=int, default=6)
    p.add_argument("--no-target-info", action="store_true")
    p.add_argument("--av-flags", type=lambda s: int(s, 0), default=None)
    p.add_argument("--error-code", type=lambda s: int(s, 0), default=None)
    p.add_argument("--bad-binding", action="store_true")
    p.add_argument("--bad-seal", action="store_true")
    args = p.parse_args()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(args.cert, args.key)
    ctx.set_ciphers(args.cipher)
    ctx.set_ecdh_curve(args.curve)
    if args.request_cert:
        ctx.verify_mode = ssl.CERT_OPTIONAL
        ctx.load_verify_locations(args.request_cert)
    ctx.sni_callback = lambda s, name, c: log(args, "sni", name)

    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(tmp, args.port_file)
    srv.settimeout(60)
    conn, _ = srv.accept()
    conn.settimeout(60)
    try:
        x224(conn, args)
        tls = ctx.wrap_socket(conn, server_side=True)
        log(args, "version", tls.version())
        log(args, "cipher", tls.cipher()[0])
        log(args, "client-cert", "none" if tls.getpeercert(binary_form=True) is None else "some")
        if args.mode == "echo":
            total = 0
            while True:
                data = tls.recv(65536)
                if not data:
                    break
                total += len(data)
                tls.sendall(data)
            log(args, "echoed", total)
        elif args.mode == "close-notify":
            tls.unwrap()
        elif args.mode == "nla":
            credssp_server(tls, args, subject_public_key(open_der(args.cert)))
    except (ssl.SSLError, EOFError, OSError, ConnectionError) as e:
        log(args, "error", type(e).__name__ + ":" + str(e).replace("\n", " "))
    log(args, "end", "1")


def open_der(pem_path):
    return ssl.PEM_cert_to_DER_cert(open(pem_path).read())


if __name__ == "__main__":
    main()
