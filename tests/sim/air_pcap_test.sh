#!/usr/bin/env bash
# firmware --air-pcap from the outside, both ways: a board joins SimNet with its network on a TAP, a
# frame comes from that network, and the capture file, read back with Python, is a pcap of Ethernet
# frames whose every record is whole, in time order, and holds the network's frame as it was sent and
# the device's IPv6 frames from its link-local address (made from its MAC). The TAP lives in a user and
# network namespace of the test's own, so it needs no privileges; where the machine offers none the
# test says so and counts as skipped.
# Usage: air_pcap_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
tap=vexatap0
if [ -z "${AIR_PCAP_TEST_NAMESPACE:-}" ]; then
    [ -r /dev/net/tun ] && [ -w /dev/net/tun ] ||
        { echo "skipped: no usable /dev/net/tun: the network's side of the air is not tested here"; exit 77; }
    unshare -rn true 2>/dev/null ||
        { echo "skipped: no user and network namespace here: the network's side of the air is not tested"; exit 77; }
    AIR_PCAP_TEST_NAMESPACE=1 exec unshare -rn bash "$0" "$@"
fi
# shellcheck source=../system/firmware_board.sh
source "$(dirname "$0")/../system/firmware_board.sh"
export PYTHONPATH="$(cd "$(dirname "$0")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
command -v python3 >/dev/null || { echo "skipped: python3 is not installed (scripts/bootstrap installs it)"; exit 77; }

printf 'simulated-air\n' >"$work/passphrase"
start_fresh_board --air-pcap "$work/air.pcap" --air-tap "$tap"
"$host" wifi connect SimNet --passphrase-file "$work/passphrase" --for 3000 --unix "$socket" \
    --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" || fail "wifi connect exited with $?"
# A frame of a local experimental type from a host on the network, written to the TAP; and the TAP's
# own address, which this machine's stack sends from.
network_frame=ffffffffffff029900000007"88b5$(printf 'from the network' | od -An -tx1 | tr -d ' \n')"
tap_address=$(python3 -c '
import fcntl, socket, struct, sys
tap = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
tap.bind((sys.argv[1], 0))
tap.send(bytes.fromhex(sys.argv[2]).ljust(60, b"\0"))
SIOCGIFHWADDR = 0x8927
print(fcntl.ioctl(tap.fileno(), SIOCGIFHWADDR, struct.pack("256s", sys.argv[1].encode()))[18:24].hex())
' "$tap" "$network_frame") || fail "cannot write a frame to the TAP $tap"
cat >"$work/check.py" <<'PY'
import sys
import pcap_records
records = [frame for _, frame in pcap_records.read(sys.argv[1], 1)]
assert records, "no frames"
assert all(14 <= len(frame) <= 1514 for frame in records), [len(frame) for frame in records]
assert bytes.fromhex(sys.argv[2]).ljust(60, b"\0") in records, "no frame from the network"
# The device's: not from the network's side, where this machine's own stack sends from the TAP's address.
network = (bytes.fromhex(sys.argv[2][12:24]), bytes.fromhex(sys.argv[3]))
ipv6 = [f for f in records if f[12:14] == b"\x86\xdd" and f[6:12] not in network]
assert ipv6, "no IPv6 frame from the device"
for f in ipv6:
    source = f[22:38]
    if source[:8] != bytes.fromhex("fe80000000000000"):
        continue
    mac = f[6:12]
    eui = bytes([mac[0] ^ 2]) + mac[1:3] + b"\xff\xfe" + mac[3:6]
    assert source[8:] == eui, (source.hex(), mac.hex())
    print("frames %d: the network's, and the device's IPv6 from %s of %s, next header %d"
          % (len(records), source.hex(), mac.hex(), f[20]))
    break
else:
    raise AssertionError("no IPv6 frame from a link-local address")
PY
# The device sends from its link-local address once the duplicate check is through: until then, try again.
retry 30 python3 "$work/check.py" "$work/air.pcap" "$network_frame" "$tap_address" ||
    fail "the capture: $(python3 "$work/check.py" "$work/air.pcap" "$network_frame" "$tap_address" 2>&1 | tail -n 3)"
python3 "$work/check.py" "$work/air.pcap" "$network_frame" "$tap_address"
echo "firmware --air-pcap: the air's frames read back"
