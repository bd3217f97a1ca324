#!/usr/bin/env bash
# The crypto servers from the host's side on the firmware executable, one command per boot on one state
# folder: a TLS client key made on the device with `crypto gen_csr`, bytes signed with it by
# `intercom-host tls sign` and the signature verified by openssl with the key's public half; the key
# store saved with `backup save`, wiped with `backup wipe` (the key is gone) and put back with `backup
# restore` (the same key signs again); restored on another device, the key is refused.
# Usage: crypto_servers_board_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
command -v openssl >/dev/null || { echo "openssl is not installed (scripts/bootstrap installs it)"; exit 77; }
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# host ARGS...: one intercom-host command on the board as it is, rebooted on the same state folder (the
# device takes one host per boot); its output in $work/host.out.
host() {
    start_board
    "$host" "$@" --unix "$socket" --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" ||
        fail "intercom-host $*: status $?"
}

# The key_data bytes of a `crypto read` in $work/host.out, as raw bytes into $1.
read_data() {
    tr -d '\r' <"$work/host.out" | sed -n '/^key_data:$/,/^Key /p' | sed '1d;$d' | sed 's/^[0-9a-f]*: //' |
        python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' >"$1"
}

# A signature of $1 by slot 0 that openssl verifies with the public key read from the device.
verify_signature() {
    host tls sign --slot 0 "$1" --out "$work/sig.der"
    openssl dgst -sha256 -keyform DER -verify "$work/pub.der" -signature "$work/sig.der" "$1" \
        >"$work/verify.txt" 2>&1 || fail "openssl refused the signature: $(cat "$work/verify.txt")"
}

start_fresh_board
host exec "crypto gen_csr 0 10 0 CN=TLS Client,O=Vexa Factory,C=DE" --timeout 20000
grep -q "Key 0:8:10 write SUCCESS" "$work/host.out" || fail "no private key written"
host exec "crypto read 0 10 10" --timeout 20000
read_data "$work/point.bin"
[ "$(stat -c %s "$work/point.bin")" = 65 ] || fail "the public key is not a 65-byte point"
# The point as a DER SubjectPublicKeyInfo of a P-256 key.
{ printf '\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00'
  cat "$work/point.bin"; } >"$work/pub.der"

head -c 700 /dev/urandom >"$work/handshake.bin"
verify_signature "$work/handshake.bin"
host tls sign --slot 0 "$work/handshake.bin"
grep -qE '^30[0-9a-f]+$' "$work/host.out" || fail "tls sign printed no DER signature as hex"

# The device's error answer: status 8 with a clear message.
expect_device_error() {
    start_board
    status=0
    "$host" "$@" --unix "$socket" --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" || status=$?
    [ "$status" = 8 ] || fail "intercom-host $*: status $status, not the device's error"
    grep -q "answered with an error" "$work/host.err" || fail "intercom-host $*: no clear message"
}
# No certificate stored yet.
expect_device_error tls cert --slot 0

host backup save "$work/store.img"
stop_firmware
cmp -s "$work/store.img" "$work/state/nwp_flash.img" || fail "the saved image differs from the flash"
host backup wipe
stop_firmware
[ "$(tr -d '\377' <"$work/state/nwp_flash.img" | wc -c)" = 0 ] || fail "the wipe left bytes in the flash"
expect_device_error tls sign --slot 0 "$work/handshake.bin"
host backup restore "$work/store.img"
stop_firmware
cmp -s "$work/store.img" "$work/state/nwp_flash.img" || fail "the restored flash differs from the image"
verify_signature "$work/handshake.bin"

# The image restored on another device (a fresh board with another seed, so another device secret): the
# private key, wrapped with the first device's secret, would sign with whatever it unwraps into there, so
# the sign is answered with the device's error and the log says why.
firmware_seed=2
start_fresh_board
host backup restore "$work/store.img"
stop_firmware
cmp -s "$work/store.img" "$work/state/nwp_flash.img" || fail "the second device's flash differs from the image"
expect_device_error tls sign --slot 0 "$work/handshake.bin"
wait_for "$work/log.txt" "Slot 0 private key does not match its public key" 10

# An image of the wrong size is refused before any request.
head -c 100 /dev/zero >"$work/short.img"
start_board
status=0
"$host" backup restore "$work/short.img" --unix "$socket" --sync-timeout 30000 2>"$work/host.err" || status=$?
[ "$status" = 1 ] || fail "backup restore of a 100-byte image: status $status"
grep -q "not a 20480-byte image" "$work/host.err" || fail "backup restore: no clear message"
echo "tls and backup: a device-made key signs and openssl verifies; saved, wiped and restored, it signs again; on another device it is refused"
