#!/usr/bin/env python3
"""Joins a Wi-Fi network over channel Wifi, then pings an IPv4 address on it at the link layer: an ARP
request through channel WifiData, and the answer if one comes."""

import ipaddress
import sys

from _common import connect, intercom, parser

m = intercom.messages


def wifi_answer(link, kind, timeout):
    while True:
        got = link.receive(intercom.Channel.WIFI, timeout)
        if got is None:
            sys.exit("no answer from the device's Wi-Fi in %.0f s" % timeout)
        answer = m.wifi_decode(got[1])
        if answer["type"] == kind:
            return answer
        if answer["type"] == m.WIFI_BACKEND_INFO:
            print("link: %s" % answer["state"])


def main():
    p = parser(__doc__)
    p.add_argument("ssid")
    p.add_argument("--passphrase", default="")
    p.add_argument("--security", default="wpa2", choices=m.WIFI_SECURITY)
    p.add_argument("--target", default="192.168.1.1", help="the IPv4 address to ping")
    p.add_argument("--timeout", type=float, default=30.0)
    args = p.parse_args()
    with connect(args) as link:
        link.open(intercom.Channel.WIFI)
        link.open(intercom.Channel.WIFI_DATA)
        link.send(intercom.Channel.WIFI, m.wifi_request(m.WIFI_INIT))
        mac = bytes.fromhex(wifi_answer(link, m.WIFI_INIT, args.timeout)["mac"].replace(":", ""))
        link.send(intercom.Channel.WIFI, m.wifi_request(m.WIFI_CONNECT, args.ssid, args.passphrase, args.security))
        answer = wifi_answer(link, m.WIFI_CONNECT, args.timeout)
        if answer["status"] != "Ok":
            sys.exit("joining %s failed: %s" % (args.ssid, answer["status"]))
        print("connected to %s" % args.ssid)
        target = ipaddress.IPv4Address(args.target).packed
        request = (b"\xff" * 6 + mac + b"\x08\x06" + bytes.fromhex("0001080006040001") + mac + bytes(4)
                   + bytes(6) + target)
        link.send(intercom.Channel.WIFI_DATA, request)
        print("ARP request for %s sent from %s" % (args.target, mac.hex(":")))
        while True:
            got = link.receive(intercom.Channel.WIFI_DATA, 2.0)
            if got is None:
                print("no reply from %s" % args.target)
                return
            frame = got[1]
            if frame[12:14] == b"\x08\x06" and frame[20:22] == b"\x00\x02" and frame[28:32] == target:
                print("reply from %s at %s" % (args.target, frame[22:28].hex(":")))
                return


if __name__ == "__main__":
    main()
