#!/usr/bin/env bash
# The Python package's examples against the firmware executable, one board serving them in turn (each
# host on a fresh boot of the same state folder): a shell command, a Wi-Fi join with a link-layer ping,
# a signature with TLS slot 0 (its key made with `crypto gen_csr` first) and, with the Matter test
# attestation set, the light switched on and off.
# Usage: examples_test.sh FIRMWARE INTERCOM_HOST ATTESTATION_DIR
set -euo pipefail
firmware=$1
host=$2
attestation=$3
examples="$(cd "$(dirname "$0")/../../.." && pwd)/tools/python/examples"
# shellcheck source=../../system/firmware_board.sh
source "$(dirname "$0")/../../system/firmware_board.sh"
command -v python3 >/dev/null || { echo "skipped: python3 is not installed (scripts/bootstrap installs it)"; exit 77; }

# example NAME ARGS...: the example on the board, its output in host.out.
example() {
    local name=$1
    shift
    python3 "$examples/$name.py" "$@" --unix "$socket" --sync-timeout 30 >"$work/host.out" 2>"$work/host.err" ||
        fail "$name.py exited with $?"
}

start_fresh_board
example shell_command "echo from python"
[ "$(cat "$work/host.out")" = "from python" ] || fail "shell_command printed '$(cat "$work/host.out")'"

example wifi_ping SimNet --passphrase simulated-air --target 192.168.1.1
grep -qx "connected to SimNet" "$work/host.out" || fail "wifi_ping did not join"
grep -Eq "^ARP request for 192.168.1.1 sent from ([0-9a-f]{2}:){5}[0-9a-f]{2}$" "$work/host.out" ||
    fail "wifi_ping sent no ARP request"
# The default air has nobody at that address.
grep -qx "no reply from 192.168.1.1" "$work/host.out" || fail "wifi_ping: $(cat "$work/host.out")"

"$host" exec "crypto gen_csr 0 10 0 CN=Python Example" --unix "$socket" --sync-timeout 30000 --timeout 20000 \
    >/dev/null 2>"$work/host.err" || fail "crypto gen_csr exited with $?"
printf 'bytes of a TLS handshake' >"$work/handshake.bin"
example tls_sign "$work/handshake.bin" --slot 0
grep -qE '^30[0-9a-f]{12,}$' "$work/host.out" || fail "tls_sign printed no DER signature: $(cat "$work/host.out")"

if [ ! -f "$attestation/cd.der" ]; then
    echo "skipped: no Matter test attestation set at $attestation (matter.js is not installed), so the" \
        "Matter light example did not run"
    exit 77
fi
stop_firmware
"$firmware" --state "$work/state" --matter-provision "$attestation" 2>"$work/firmware.err" ||
    fail "--matter-provision exited with $?"
start_board
example matter_light "$attestation/cd.der" --hw 1
grep -qx "Matter service ready" "$work/host.out" && grep -qx "light off sent" "$work/host.out" ||
    fail "matter_light: $(cat "$work/host.out")"
echo "the Python examples ran against the firmware"
