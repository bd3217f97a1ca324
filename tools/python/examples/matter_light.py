#!/usr/bin/env python3
"""Starts the Matter light over channel Matter with a Certification Declaration and toggles it: on, then
off, printing what the device reports meanwhile."""

import sys

from _common import connect, intercom, parser

m = intercom.messages


def reports(link, seconds):
    while True:
        got = link.receive(intercom.Channel.MATTER, seconds)
        if got is None:
            return
        kind, fields = m.matter_decode(got[1])
        if kind == m.MATTER_SWITCH_STATE:
            print("switch: %s" % ("on" if fields[0] else "off"))
        elif kind == m.MATTER_FABRIC_COUNT:
            print("fabrics: %d" % fields[0])


def main():
    p = parser(__doc__)
    p.add_argument("cd", help="the Certification Declaration (at most 512 bytes)")
    p.add_argument("--hw", type=int, default=1, help="the hardware version")
    p.add_argument("--timeout", type=float, default=20.0)
    args = p.parse_args()
    cd = open(args.cd, "rb").read()
    with connect(args) as link:
        link.open(intercom.Channel.MATTER)
        link.send(intercom.Channel.MATTER, m.matter_initialization(args.hw, cd))
        while True:
            got = link.receive(intercom.Channel.MATTER, args.timeout)
            if got is None:
                sys.exit("no BackendReady in %.0f s (the service starts on the first Initialization of a boot)"
                         % args.timeout)
            if m.matter_decode(got[1])[0] == m.MATTER_BACKEND_READY:
                print("Matter service ready")
                break
        for state in (1, 0):
            link.send(intercom.Channel.MATTER, m.matter_frame(m.MATTER_SWITCH_STATE, bytes([state])))
            print("light %s sent" % ("on" if state else "off"))
            reports(link, 1.0)


if __name__ == "__main__":
    main()
