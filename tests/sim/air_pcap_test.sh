#!/usr/bin/env bash
# firmware --air-pcap from the outside: a board joins SimNet, and the capture file, read back with
# Python, is a pcap of Ethernet frames whose every record is whole, in time order, and holds the
# device's IPv6 frames from its link-local address (made from its MAC).
# Usage: air_pcap_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../system/firmware_board.sh
source "$(dirname "$0")/../system/firmware_board.sh"
command -v python3 >/dev/null || { echo "skipped: python3 is not installed (scripts/bootstrap installs it)"; exit 77; }

printf 'simulated-air\n' >"$work/passphrase"
start_fresh_board --air-pcap "$work/air.pcap"
"$host" wifi connect SimNet --passphrase-file "$work/passphrase" --for 3000 --unix "$socket" \
    --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" || fail "wifi connect exited with $?"
cat >"$work/check.py" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
magic, major, minor, _, _, snap, link = struct.unpack("<IHHiIII", data[:24])
assert (magic, major, minor, link) == (0xA1B2C3D4, 2, 4, 1), (hex(magic), major, minor, link)
records, at, last = [], 24, 0
while at < len(data):
    sec, usec, kept, length = struct.unpack("<IIII", data[at:at + 16])
    frame = data[at + 16:at + 16 + kept]
    assert kept == length == len(frame) and 14 <= length <= 1514, (at, kept, length, len(frame))
    time = sec * 1000000 + usec
    assert usec < 1000000 and time >= last, (at, sec, usec)
    last = time
    records.append(frame)
    at += 16 + kept
assert records, "no frames"
ipv6 = [f for f in records if f[12:14] == b"\x86\xdd"]
assert ipv6, "no IPv6 frame"
for f in ipv6:
    source = f[22:38]
    if source[:8] != bytes.fromhex("fe80000000000000"):
        continue
    mac = f[6:12]
    eui = bytes([mac[0] ^ 2]) + mac[1:3] + b"\xff\xfe" + mac[3:6]
    assert source[8:] == eui, (source.hex(), mac.hex())
    print("frames %d, IPv6 from %s of %s, next header %d" % (len(records), source.hex(), mac.hex(), f[20]))
    break
else:
    raise AssertionError("no IPv6 frame from a link-local address")
PY
# The device sends from its link-local address once the duplicate check is through: until then, try again.
retry 30 python3 "$work/check.py" "$work/air.pcap" ||
    fail "the capture: $(python3 "$work/check.py" "$work/air.pcap" 2>&1 | tail -n 3)"
python3 "$work/check.py" "$work/air.pcap"
echo "firmware --air-pcap: the air's frames read back"
