#!/usr/bin/env bash
# The device as a network adapter, against Linux's own network stack, in a user and network namespace of
# its own (no privileges needed). The firmware executable joins its default WPA2 network with the air on
# the TAP "vair" (Linux "air side"); intercom-host bridge joins channel WifiData to the TAP "vhost" in a
# second network namespace (Linux "host side"). Linux on the air side pings the device's link-local
# address (answered by lwIP); the two sides ping each other over IPv4 (ARP and IPv4 cross the bridge);
# and no IPv6 frame from the air reaches the host side.
# Usage: firmware_bridge_test.sh FIRMWARE INTERCOM_HOST
# Exit status 77: skipped (no TAP device or no user namespaces here), with the reason.
set -euo pipefail
firmware=$1
host=$2

if [ "${VEXA_BRIDGE_TEST_INSIDE:-}" != 1 ]; then
    skip() {
        echo "SKIPPED: $*"
        exit 77
    }
    [ -r /dev/net/tun ] && [ -w /dev/net/tun ] || skip "no usable /dev/net/tun: the bridge is not tested here"
    for tool in unshare nsenter ip ping python3; do
        command -v "$tool" >/dev/null || skip "$tool is missing (scripts/bootstrap installs it)"
    done
    unshare --user --map-root-user --net true 2>/dev/null ||
        skip "this machine allows no unprivileged user and network namespace: the bridge is not tested here"
    VEXA_BRIDGE_TEST_INSIDE=1 exec unshare --user --map-root-user --net bash "$0" "$@"
fi

# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"
bridge_pid=
capture_pid=
stop_bridge() {
    [ -n "$capture_pid" ] && { touch "$work/capture.stop"; wait "$capture_pid" 2>/dev/null || true; }
    capture_pid=
    if [ -n "$bridge_pid" ]; then
        signal_child TERM "$bridge_pid"
        wait "$bridge_pid" 2>/dev/null || true
        bridge_pid=
    fi
}
trap 'stop_bridge; stop_firmware; rm -rf "$work"' EXIT
host_side() { nsenter --net="/proc/$bridge_pid/ns/net" "$@"; }
ip link set lo up
start_fresh_board --air-tap vair
retry 10 ip link show vair || fail "the firmware made no TAP vair"
ip addr add 10.77.0.1/24 dev vair

printf 'simulated-air\n' >"$work/passphrase"
unshare --net "$host" bridge --tap vhost --connect SimNet --passphrase-file "$work/passphrase" \
    --unix "$socket" --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" &
bridge_pid=$!
retry 10 host_side ip link show vhost || fail "intercom-host made no TAP vhost"
host_side ip link set lo up
host_side ip addr add 10.77.0.2/24 dev vhost
retry 60 grep -q "bridging WifiData" "$work/host.err" || fail "the bridge never started"
grep -q "^connected$" "$work/host.out" || fail "the device did not join SimNet"

# Every frame that reaches the host side's TAP from the bridge, by type.
host_side python3 - "$work/capture" >"$work/capture.out" 2>&1 <<'PY' &
import os, select, socket, struct, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
s.bind(("vhost", 0))
open(sys.argv[1] + ".ready", "w").close()
counts = {"ipv6": 0, "ipv4": 0, "arp": 0}
names = {0x86DD: "ipv6", 0x0800: "ipv4", 0x0806: "arp"}
while not os.path.exists(sys.argv[1] + ".stop"):
    if select.select([s], [], [], 0.2)[0]:
        frame, address = s.recvfrom(2048)
        if address[2] != socket.PACKET_OUTGOING and len(frame) >= 14:
            name = names.get(struct.unpack("!H", frame[12:14])[0])
            if name:
                counts[name] += 1
print(" ".join(f"{k}={v}" for k, v in sorted(counts.items())))
PY
capture_pid=$!
retry 30 test -e "$work/capture.ready" || fail "the capture did not start: $(cat "$work/capture.out")"

address=$(grep -o 'IPv6 link-local addr: [0-9A-F:]*' "$work/log.txt" | tail -n 1 | awk '{print tolower($4)}')
[ -n "$address" ] || fail "the device logged no link-local address"
retry 20 ping -6 -c 1 -W 2 "$address%vair" || fail "Linux could not ping the device at $address"
ping -6 -c 3 -i 0.2 -W 2 "$address%vair" >"$work/ping6.out" || fail "ping of $address: $(cat "$work/ping6.out")"
retry 20 ping -c 1 -W 2 10.77.0.2 || fail "the air side could not reach the host side"
ping -c 3 -i 0.2 -W 2 10.77.0.2 >"$work/ping4.out" || fail "air to host: $(cat "$work/ping4.out")"
host_side ping -c 3 -i 0.2 -W 2 10.77.0.1 >"$work/ping4.out" || fail "host to air: $(cat "$work/ping4.out")"

touch "$work/capture.stop"
wait "$capture_pid" || fail "the capture failed: $(cat "$work/capture.out")"
capture_pid=
read -r arp ipv4 ipv6 <<<"$(sed -e 's/[a-z0-9]*=//g' "$work/capture.out")"
[ "$ipv6" = 0 ] || fail "IPv6 frames from the air reached the host side: $(cat "$work/capture.out")"
[ "$arp" -gt 0 ] && [ "$ipv4" -ge 6 ] || fail "too little crossed the bridge: $(cat "$work/capture.out")"
stop_bridge
grep -Eq "bridge: [1-9][0-9]* frames to the TAP" "$work/host.err" || fail "the bridge counted no frames"
echo "bridge: ping6 of $address, IPv4 both ways ($(cat "$work/capture.out") at the host side)"
