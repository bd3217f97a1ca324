#!/usr/bin/env python3
"""Computes the constants of pase_vectors.h: a whole passcode session from the initiator's and the
responder's fixed randoms, written from the protocol's description with its own P-256 arithmetic.

Run once by hand (python3 pase_vectors.py > pase_vectors.h); the tests do not run it. It needs the
standard library and the `cryptography` package (HKDF)."""

import hashlib
import hmac

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

# ---- P-256 ----
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def on_curve(pt):
    x, y = pt
    return (y * y - (x * x * x + A * x + B)) % P == 0


def add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2 and (y1 + y2) % P == 0:
        return None
    if p1 == p2:
        s = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        s = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (s * s - x1 - x2) % P
    return (x3, (s * (x1 - x3) - y1) % P)


def mul(k, pt):
    result = None
    k %= ORDER
    while k:
        if k & 1:
            result = add(result, pt)
        pt = add(pt, pt)
        k >>= 1
    return result


def neg(pt):
    return (pt[0], (-pt[1]) % P)


def decompress(data):
    x = int.from_bytes(data[1:], "big")
    y = pow((x * x * x + A * x + B) % P, (P + 1) // 4, P)
    if (y & 1) != (data[0] & 1):
        y = P - y
    pt = (x, y)
    assert on_curve(pt)
    return pt


def enc(pt):
    return b"\x04" + pt[0].to_bytes(32, "big") + pt[1].to_bytes(32, "big")


def fe(k):
    return k.to_bytes(32, "big")


# The protocol's fixed points (compressed as published).
M = decompress(bytes.fromhex("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"))
N = decompress(bytes.fromhex("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"))

# ---- TLV, only what the messages use ----


def ctx(tag, type_, payload):
    return bytes([0x20 | type_, tag]) + payload


def uint(tag, value):
    for width, type_ in ((1, 0x04), (2, 0x05), (4, 0x06), (8, 0x07)):
        if value < (1 << (8 * width)):
            return ctx(tag, type_, value.to_bytes(width, "little"))
    raise ValueError(value)


def octets(tag, value):
    assert len(value) < 256
    return ctx(tag, 0x10, bytes([len(value)]) + value)


def boolean(tag, value):
    return bytes([0x20 | (0x09 if value else 0x08), tag])


def struct(tag, *members):
    head = b"\x15" if tag is None else bytes([0x35, tag])
    return head + b"".join(members) + b"\x18"


# ---- The session ----

PASSCODE = 20202021
SALT = b"SPAKE2P Key Salt"
ITERATIONS = 1000

ws = hashlib.pbkdf2_hmac("sha256", PASSCODE.to_bytes(4, "little"), SALT, ITERATIONS, 80)
w0 = int.from_bytes(ws[:40], "big") % ORDER
w1 = int.from_bytes(ws[40:], "big") % ORDER
L = mul(w1, G)
verifier = fe(w0) + enc(L)

initiator_random = bytes(range(0x10, 0x30))
initiator_session_id = 0x1234
# The initiator's intervals, and a tag this device does not know (skipped).
request = struct(None,
                 octets(1, initiator_random),
                 uint(2, initiator_session_id),
                 uint(3, 0),
                 boolean(4, False),
                 struct(5, uint(1, 5000), uint(2, 250), uint(3, 2000), uint(0x40, 7)))

# The responder's answer: its random and session id are its own; its intervals are the defaults.
responder_random = bytes(range(0xA0, 0xC0))
responder_session_id = 0xBEEF
response = struct(None,
                  octets(1, initiator_random),
                  octets(2, responder_random),
                  uint(3, responder_session_id),
                  struct(4, uint(1, ITERATIONS), octets(2, SALT)),
                  struct(5, uint(1, 500), uint(2, 300), uint(3, 4000), uint(4, 18), uint(5, 11),
                         uint(6, 0x01040000), uint(7, 4), uint(8, 0)))

context = hashlib.sha256(b"CHIP PAKE V1 Commissioning" + request + response).digest()

x = int.from_bytes(hashlib.sha256(b"initiator's scalar").digest(), "big") % ORDER
y = int.from_bytes(hashlib.sha256(b"responder's scalar").digest(), "big") % ORDER
X = add(mul(x, G), mul(w0, M))
Y = add(mul(y, G), mul(w0, N))
# The responder's view; the initiator's x*(Y - w0*N) and w1*(Y - w0*N) are the same points.
Z = mul(y, add(X, neg(mul(w0, M))))
V = mul(y, L)
assert Z == mul(x, add(Y, neg(mul(w0, N))))
assert V == mul(w1, add(Y, neg(mul(w0, N))))

transcript = b""
for part in (context, b"", b"", enc(M), enc(N), enc(X), enc(Y), enc(Z), enc(V), fe(w0)):
    transcript += len(part).to_bytes(8, "little") + part
digest = hashlib.sha256(transcript).digest()
Ka, Ke = digest[:16], digest[16:]


def kdf(key, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=None, info=info).derive(key)


confirmation = kdf(Ka, b"ConfirmationKeys", 32)
KcA, KcB = confirmation[:16], confirmation[16:]
cA = hmac.new(KcA, enc(Y), hashlib.sha256).digest()
cB = hmac.new(KcB, enc(X), hashlib.sha256).digest()
session_keys = kdf(Ke, b"SessionKeys", 48)

pake1 = struct(None, octets(1, enc(X)))
pake2 = struct(None, octets(1, enc(Y)), octets(2, cB))
pake3 = struct(None, octets(1, cA))


def c_array(name, data):
    lines = [f"inline constexpr uint8_t {name}[] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


print("#pragma once")
print()
print("// Generated by pase_vectors.py: a passcode session computed once, independently of the firmware.")
print()
print("#include <stdint.h>")
print()
print("namespace pase_vectors {")
print()
print(f"inline constexpr uint32_t kPasscode = {PASSCODE};")
print(f"inline constexpr uint32_t kIterations = {ITERATIONS};")
print(f"inline constexpr uint16_t kInitiatorSessionId = 0x{initiator_session_id:04x};")
print(f"inline constexpr uint16_t kResponderSessionId = 0x{responder_session_id:04x};")
for name, data in (("kSalt", SALT), ("kW0", fe(w0)), ("kW1", fe(w1)), ("kVerifier", verifier),
                   ("kInitiatorRandom", initiator_random), ("kResponderRandom", responder_random),
                   ("kPBKDFParamRequest", request), ("kPBKDFParamResponse", response),
                   ("kContext", context), ("kx", fe(x)), ("ky", fe(y)), ("kX", enc(X)), ("kY", enc(Y)),
                   ("kZ", enc(Z)), ("kV", enc(V)), ("kKa", Ka), ("kKe", Ke), ("kKcA", KcA), ("kKcB", KcB),
                   ("kcA", cA), ("kcB", cB), ("kPake1", pake1), ("kPake2", pake2), ("kPake3", pake3),
                   ("kI2RKey", session_keys[:16]), ("kR2IKey", session_keys[16:32]),
                   ("kAttestationChallenge", session_keys[32:])):
    print()
    print(c_array(name, data))
print()
print("}  // namespace pase_vectors")
