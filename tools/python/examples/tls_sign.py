#!/usr/bin/env python3
"""Signs a file's bytes with a TLS key slot of the device over channel TlsCrypto and prints the DER
signature (ECDSA P-256 over their SHA-256) as hex."""

import sys

from _common import connect, intercom, parser

m = intercom.messages


def main():
    p = parser(__doc__)
    p.add_argument("file", help="at most 800 bytes to sign")
    p.add_argument("--slot", type=int, default=0, choices=(0, 1))
    p.add_argument("--timeout", type=float, default=20.0)
    args = p.parse_args()
    data = open(args.file, "rb").read()
    if len(data) > 800:
        sys.exit("the device signs at most 800 bytes, not %d" % len(data))
    with connect(args) as link:
        link.open(intercom.Channel.TLS_CRYPTO)
        link.send(intercom.Channel.TLS_CRYPTO, m.tls_message(m.TLS_SIGN_REQUEST, args.slot, data))
        got = link.receive(intercom.Channel.TLS_CRYPTO, args.timeout)
        if got is None:
            sys.exit("no answer in %.0f s" % args.timeout)
        kind, _, signature = m.tls_decode(got[1])
        if kind != m.TLS_SIGN_RESPONSE:
            sys.exit("the device answered with an error (no usable key in slot %d?)" % args.slot)
        print(signature.hex())


if __name__ == "__main__":
    main()
