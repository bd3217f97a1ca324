#!/usr/bin/env bash
# firmware --ble-pcap from the outside: a phone scans, connects, pairs, writes a value the host
# confirms and takes an indication cut in two at MTU 23, then leaves. The capture, read back with
# Python, is a pcap of link-layer PDUs in time order, each with a valid CRC (the advertising one, or
# the CRCInit of the connection's CONNECT_IND), every one of a kind the session explains: the
# advertising and scans, one CONNECT_IND between the two addresses, Secure Connections pairing step by
# step, and the ATT write with its handle and value, answered.
# Usage: ble_pcap_test.sh FIRMWARE INTERCOM_HOST PHONE_CLIENT
set -euo pipefail
firmware=$1
host=$2
phone_client=$3
# shellcheck source=ble_session.sh
source "$(dirname "$0")/ble_session.sh"
export PYTHONPATH="$(cd "$(dirname "$0")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
command -v python3 >/dev/null || { echo "skipped: python3 is not installed (scripts/bootstrap installs it)"; exit 77; }
start_session --ble-pcap "$work/ble.pcap"

phone_connects
phone "pair"
wait_for "$work/phone.out" "^event paired$" 20
written=$(hexof 'Hello host')
phone "write $rx $written"
wait_for "$work/phone.out" "^event write-response $rx$" 10
phone "subscribe $tx indicate"
wait_for "$work/phone.out" "^event write-response $((tx + 1))$" 10
value=$(hexof '0123456789abcdefghijklmnopqrstuvwxyzABCD')
host_says "update nordic-uart 1 $value"
wait_for "$work/phone.out" "^event indication $tx ${value:40}$" 10
wait_for "$work/host.out" "^updated nordic-uart ok$" 10
phone "disconnect"
wait_for "$work/phone.out" "^event disconnected " 10

cat >"$work/check.py" <<'PY'
import struct, sys
import pcap_records

path, device, central, rx, tx, written, value = sys.argv[1:]
address = lambda text: bytes.fromhex(text.replace(":", ""))[::-1]  # as printed, most significant first
device, central, rx, tx = address(device), address(central), int(rx), int(tx)
written, value = bytes.fromhex(written), bytes.fromhex(value)

records = [packet for _, packet in pcap_records.read(path, 251)]


def crc(pdu, init):
    # The register kept reflected: bit 0 is position 23, the one the feedback comes from and that
    # goes on air first, so the result is sent least significant byte first.
    state = int(format(init, "024b")[::-1], 2)
    for byte in pdu:
        for bit in range(8):
            feedback = (state ^ (byte >> bit)) & 1
            state >>= 1
            if feedback:
                state ^= 0xDA6000
    return state.to_bytes(3, "little")


ADVERTISING = 0x8E89BED6
crc_inits = {ADVERTISING: 0x555555}
counts, smp, att, connect = {}, [], [], []
for number, packet in enumerate(records):
    access = int.from_bytes(packet[:4], "little")
    header, length = packet[4], packet[5]
    assert len(packet) == 4 + 2 + length + 3, (number, len(packet), length)
    assert access in crc_inits, (number, hex(access))
    assert packet[-3:] == crc(packet[4:-3], crc_inits[access]), ("bad CRC", number, packet.hex())
    payload = packet[6:-3]
    if access == ADVERTISING:
        kind = {0: "ADV_IND", 3: "SCAN_REQ", 4: "SCAN_RSP", 5: "CONNECT_IND"}[header & 0x0F]
        assert payload[0 if kind in ("ADV_IND", "SCAN_RSP") else 6:][:6] == device, (number, kind, payload.hex())
        if kind == "CONNECT_IND":
            connect.append(payload)
            crc_inits[int.from_bytes(payload[12:16], "little")] = int.from_bytes(payload[16:19], "little")
    elif header & 0x03 == 2:
        size, cid = struct.unpack("<HH", payload[:4])
        kind = {4: "ATT", 6: "SMP"}[cid]
        (att if cid == 4 else smp).append(payload[4:])
    else:
        assert header & 0x03 == 1, (number, hex(header))
        kind = "continuation"
    counts[kind] = counts.get(kind, 0) + 1
assert sum(counts.values()) == len(records)

# A central's scan hears the name and is answered; the connection is the phone's, at 30 ms.
advert = next(p for p in records if p[:4] == ADVERTISING.to_bytes(4, "little") and p[4] & 0x0F == 0)
assert b"Desk Lamp" in advert[12:-3], advert.hex()
assert counts["SCAN_REQ"] == counts["SCAN_RSP"] >= 1, counts
assert len(connect) == 1 and connect[0][:6] == central, [c.hex() for c in connect]
assert struct.unpack("<H", connect[0][22:24])[0] == 24, connect[0].hex()
# Secure Connections Just Works: request, response, public keys, the device's confirm, both randoms,
# both checks, then each side's identity, the device's first.
assert [p[0] for p in smp] == [1, 2, 0x0C, 0x0C, 3, 4, 4, 0x0D, 0x0D, 8, 9, 8, 9], [p[:1].hex() for p in smp]
assert [len(p) for p in smp[-4:]] == [17, 8, 17, 8], [p.hex() for p in smp[-4:]]
# The write with its handle and value, answered; the indication in two parts of 20, each confirmed.
request = bytes([0x12]) + struct.pack("<H", rx) + written
assert att.count(request) == 1, [p.hex() for p in att]
assert att[att.index(request) + 1:].count(b"\x13") >= 1
for part in (value[:20], value[20:]):
    indication = bytes([0x1D]) + struct.pack("<H", tx) + part
    assert att[att.index(indication) + 1] == b"\x1e", [p.hex() for p in att]
print("frames %d: %s; write to %d of %s" % (len(records), counts, rx, written))
PY
python3 "$work/check.py" "$work/ble.pcap" "$device" "$central" "$rx" "$tx" "$written" "$value" ||
    fail "the capture does not read back"
# tcpdump (scripts/bootstrap installs it) reads the capture without privileges and knows its link type.
command -v tcpdump >/dev/null || fail "tcpdump is not installed (scripts/bootstrap installs it)"
tcpdump -r "$work/ble.pcap" -nn >"$work/tcpdump.out" 2>&1 || fail "tcpdump cannot read the capture"
grep -q "link-type BLUETOOTH_LE_LL" "$work/tcpdump.out" || fail "tcpdump does not know the link type"
[ "$(grep -c '^[0-9][0-9]:[0-9][0-9]:' "$work/tcpdump.out")" -gt 0 ] || fail "tcpdump shows no PDU"
echo "firmware --ble-pcap: the BLE air's PDUs read back"
