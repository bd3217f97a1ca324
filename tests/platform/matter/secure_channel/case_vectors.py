#!/usr/bin/env python3
"""Writes case_vectors.h: one CASE handshake computed from the protocol's definitions with the
`cryptography` package, independently of the firmware's code, for the responder's tests.

Run by hand when the vectors must change (python3 case_vectors.py > case_vectors.h, then scripts/format);
CI does not run it.
Signatures are deterministic (RFC 6979), so a run gives the same bytes again.

The initiator plays a controller with node id kPeerNodeId on the fabric of the responder (node
kLocalNodeId); the responder's random values are fixed here and handed to it by the test.
"""

import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESCCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

# --- TLV: anonymous and context tags, the shortest integer form ------------------------------------

ANON = None


def _control(tag, elem_type):
    if tag is ANON:
        return bytes([elem_type])
    return bytes([0x20 | elem_type, tag])


def tlv_uint(tag, value):
    for size, code, fmt in ((1, 0x04, "<B"), (2, 0x05, "<H"), (4, 0x06, "<I"), (8, 0x07, "<Q")):
        if value < (1 << (8 * size)):
            return _control(tag, code) + struct.pack(fmt, value)
    raise ValueError(value)


def tlv_bool(tag, value):
    return _control(tag, 0x09 if value else 0x08)


def tlv_bytes(tag, data):
    if len(data) < 0x100:
        return _control(tag, 0x10) + bytes([len(data)]) + data
    return _control(tag, 0x11) + struct.pack("<H", len(data)) + data


def tlv_struct(tag, *members):
    return _control(tag, 0x15) + b"".join(members) + b"\x18"


def tlv_list(tag, *members):
    return _control(tag, 0x17) + b"".join(members) + b"\x18"


def tlv_array(tag, *members):
    return _control(tag, 0x16) + b"".join(members) + b"\x18"


# --- Primitives ------------------------------------------------------------------------------------

P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def key(label):
    scalar = int.from_bytes(hashlib.sha256(label.encode()).digest(), "big") % (P256_ORDER - 1) + 1
    return ec.derive_private_key(scalar, ec.SECP256R1())


def public(private):
    numbers = private.public_key().public_numbers()
    return b"\x04" + numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")


def private_bytes(private):
    return private.private_numbers().private_value.to_bytes(32, "big")


def sign(private, message):
    r, s = decode_dss_signature(private.sign(message, ec.ECDSA(hashes.SHA256(), deterministic_signing=True)))
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def ecdh(private, peer_public):
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), peer_public)
    return private.exchange(ec.ECDH(), peer)


def kdf(secret, salt, info, length):
    return HKDF(hashes.SHA256(), length, salt, info).derive(secret)


def sha256(data):
    return hashlib.sha256(data).digest()


def ccm_encrypt(key_bytes, nonce, plaintext):
    return AESCCM(key_bytes, tag_length=16).encrypt(nonce, plaintext, None)


# --- Fabric and certificates -----------------------------------------------------------------------

FABRIC_ID = 0xFAB000000000001D
RCAC_ID = 0xCACACACA00000001
LOCAL_NODE_ID = 0xDEDEDEDE00010001
PEER_NODE_ID = 0x000000000001B669
FABRIC_INDEX = 1
EPOCH_KEY = bytes(range(0xD0, 0xE0))

root_key = key("case root")
local_key = key("case responder operational")
peer_key = key("case initiator operational")
stranger_key = key("case stranger operational")
other_root_key = key("case other root")
local_eph = key("case responder ephemeral")
peer_eph = key("case initiator ephemeral")


def noc(serial, node_id, subject_key, issuer_key, rcac_id):
    """An operational certificate in the stack's TLV form. The signature is the issuer's over the TLV
    bytes before it: the tests' delegate compares whole certificates, and checking a chain is the
    credentials layer's."""
    subject_public = public(subject_key)
    body = (
        tlv_bytes(1, bytes([serial]))
        + tlv_uint(2, 1)
        + tlv_list(3, tlv_uint(20, rcac_id))
        + tlv_uint(4, 0)
        + tlv_uint(5, 0)
        + tlv_list(6, tlv_uint(17, node_id), tlv_uint(21, FABRIC_ID))
        + tlv_uint(7, 1)
        + tlv_uint(8, 1)
        + tlv_bytes(9, subject_public)
        + tlv_list(
            10,
            tlv_struct(1, tlv_bool(1, False)),
            tlv_uint(2, 0x01),
            tlv_array(3, tlv_uint(ANON, 2), tlv_uint(ANON, 1)),
            tlv_bytes(4, sha256(subject_public)[:20]),
            tlv_bytes(5, sha256(public(issuer_key))[:20]),
        )
    )
    return tlv_struct(ANON, body + tlv_bytes(11, sign(issuer_key, body)))


local_noc = noc(1, LOCAL_NODE_ID, local_key, root_key, RCAC_ID)
peer_noc = noc(2, PEER_NODE_ID, peer_key, root_key, RCAC_ID)
# A node of a fabric with the same id under another root.
foreign_noc = noc(3, PEER_NODE_ID, stranger_key, other_root_key, 0xCACACACA00000002)

root_public = public(root_key)
compressed_fabric_id = kdf(root_public[1:], FABRIC_ID.to_bytes(8, "big"), b"CompressedFabric", 8)
ipk = kdf(EPOCH_KEY, compressed_fabric_id, b"GroupKey v1.0", 16)


def destination_id(initiator_random, node_id):
    message = initiator_random + root_public + struct.pack("<QQ", FABRIC_ID, node_id)
    return hmac.new(ipk, message, hashlib.sha256).digest()


# --- Sigma1 ----------------------------------------------------------------------------------------

INITIATOR_SESSION_ID = 0x4A21
RESPONDER_SESSION_ID = 0x2BCD
initiator_random = sha256(b"case initiator random")
responder_random = sha256(b"case responder random")
resumption_id = sha256(b"case resumption id")[:16]

# Session parameters: idle and active intervals, active threshold, and a tag this stack does not know
# (with a structure inside) that the responder must step over.
initiator_params = tlv_struct(
    5,
    tlv_uint(1, 5000),
    tlv_uint(2, 300),
    tlv_uint(3, 4000),
    tlv_struct(0x30, tlv_uint(1, 7), tlv_bytes(2, b"future")),
    tlv_uint(4, 17),
)


def sigma1(dest, extra=b""):
    return tlv_struct(
        ANON,
        tlv_bytes(1, initiator_random),
        tlv_uint(2, INITIATOR_SESSION_ID),
        tlv_bytes(3, dest),
        tlv_bytes(4, public(peer_eph)),
        initiator_params,
        extra,
    )


sigma1_msg = sigma1(destination_id(initiator_random, LOCAL_NODE_ID))
sigma1_unknown_dest = sigma1(destination_id(initiator_random, LOCAL_NODE_ID + 1))
# A resumption request: an id and MIC from an earlier session this responder never kept.
sigma1_resume = sigma1(
    destination_id(initiator_random, LOCAL_NODE_ID),
    tlv_bytes(6, sha256(b"old resumption")[:16]) + tlv_bytes(7, sha256(b"old mic")[:16]),
)

# --- Sigma2 ----------------------------------------------------------------------------------------

shared = ecdh(local_eph, public(peer_eph))
assert shared == ecdh(peer_eph, public(local_eph))

tbs2 = tlv_struct(ANON, tlv_bytes(1, local_noc), tlv_bytes(3, public(local_eph)), tlv_bytes(4, public(peer_eph)))
tbs2_signature = sign(local_key, tbs2)
tbe2 = tlv_struct(ANON, tlv_bytes(1, local_noc), tlv_bytes(3, tbs2_signature), tlv_bytes(4, resumption_id))
# What the responder announces, as in PASE: its intervals and threshold, data model and interaction
# model revisions, specification version 1.4, four paths per invoke, and no transport beyond UDP.
responder_params = tlv_struct(
    5,
    tlv_uint(1, 500),
    tlv_uint(2, 300),
    tlv_uint(3, 4000),
    tlv_uint(4, 18),
    tlv_uint(5, 11),
    tlv_uint(6, 0x01040000),
    tlv_uint(7, 4),
    tlv_uint(8, 0),
)


def sigma2_for(msg1):
    s2k = kdf(shared, ipk + responder_random + public(local_eph) + sha256(msg1), b"Sigma2", 16)
    return tlv_struct(
        ANON,
        tlv_bytes(1, responder_random),
        tlv_uint(2, RESPONDER_SESSION_ID),
        tlv_bytes(3, public(local_eph)),
        tlv_bytes(4, ccm_encrypt(s2k, b"NCASE_Sigma2N", tbe2)),
        responder_params,
    )


sigma2_msg = sigma2_for(sigma1_msg)
sigma2_resume = sigma2_for(sigma1_resume)

# --- Sigma3 ----------------------------------------------------------------------------------------

s3k = kdf(shared, ipk + sha256(sigma1_msg + sigma2_msg), b"Sigma3", 16)


def tbs3_signature(cert, signer):
    tbs3 = tlv_struct(ANON, tlv_bytes(1, cert), tlv_bytes(3, public(peer_eph)), tlv_bytes(4, public(local_eph)))
    return sign(signer, tbs3)


def sigma3(cert, signer):
    tbe3 = tlv_struct(ANON, tlv_bytes(1, cert), tlv_bytes(3, tbs3_signature(cert, signer)))
    return tlv_struct(ANON, tlv_bytes(1, ccm_encrypt(s3k, b"NCASE_Sigma3N", tbe3)))


sigma3_msg = sigma3(peer_noc, peer_key)
sigma3_bad_signature = sigma3(peer_noc, stranger_key)
sigma3_foreign_noc = sigma3(foreign_noc, stranger_key)

session_keys = kdf(shared, ipk + sha256(sigma1_msg + sigma2_msg + sigma3_msg), b"SessionKeys", 48)

# --- Output ----------------------------------------------------------------------------------------


def array(name, data):
    lines = [f"inline constexpr uint8_t {name}[] = {{"]
    for offset in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in data[offset : offset + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    out = [
        "#pragma once",
        "",
        "// Generated by case_vectors.py: one CASE handshake computed independently of the stack.",
        "",
        "#include <stdint.h>",
        "",
        "namespace case_vectors {",
        "",
        f"inline constexpr uint64_t kFabricId = 0x{FABRIC_ID:016X};",
        f"inline constexpr uint64_t kLocalNodeId = 0x{LOCAL_NODE_ID:016X};",
        f"inline constexpr uint64_t kPeerNodeId = 0x{PEER_NODE_ID:016X};",
        f"inline constexpr uint8_t kFabricIndex = {FABRIC_INDEX};",
        f"inline constexpr uint16_t kInitiatorSessionId = 0x{INITIATOR_SESSION_ID:04X};",
        f"inline constexpr uint16_t kResponderSessionId = 0x{RESPONDER_SESSION_ID:04X};",
        f"inline constexpr uint64_t kCompressedFabricId = 0x{compressed_fabric_id.hex().upper()};",
    ]
    for name, data in (
        ("kRootPublicKey", root_public),
        ("kEpochKey", EPOCH_KEY),
        ("kIpk", ipk),
        ("kLocalNoc", local_noc),
        ("kLocalPublicKey", public(local_key)),
        ("kPeerNoc", peer_noc),
        ("kPeerPublicKey", public(peer_key)),
        ("kForeignNoc", foreign_noc),
        ("kInitiatorRandom", initiator_random),
        ("kDestinationId", destination_id(initiator_random, LOCAL_NODE_ID)),
        ("kResponderRandom", responder_random),
        ("kResumptionId", resumption_id),
        ("kResponderEphemeralKeypair", public(local_eph) + private_bytes(local_eph)),
        ("kTbs2", tbs2),
        ("kTbs2Signature", tbs2_signature),
        ("kSigma1", sigma1_msg),
        ("kSigma1UnknownDestination", sigma1_unknown_dest),
        ("kSigma1Resume", sigma1_resume),
        ("kSigma2", sigma2_msg),
        ("kSigma2Resume", sigma2_resume),
        ("kSigma3", sigma3_msg),
        ("kSigma3BadSignature", sigma3_bad_signature),
        ("kSigma3ForeignNoc", sigma3_foreign_noc),
        ("kS3K", s3k),
        ("kTbs3Signature", tbs3_signature(peer_noc, peer_key)),
        ("kI2RKey", session_keys[:16]),
        ("kR2IKey", session_keys[16:32]),
    ):
        out += ["", array(name, data)]
    out += ["", "}  // namespace case_vectors", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
