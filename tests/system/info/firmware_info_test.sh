#!/usr/bin/env bash
# The device's facts as a user reads them from a freshly booted firmware executable: intercom-host info
# (the report the device sends once per boot) and `device_info` over intercom-host exec give the same
# 26 pairs, and a boot record edited in the state folder shows in them.
# Usage: firmware_info_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# info_on_board OUT: intercom-host info on the board just started, into OUT.
info_on_board() {
    "$host" info --unix "$socket" --sync-timeout 30000 >"$1" 2>"$work/host.err" || fail "info exited with $?"
    [ "$(wc -l <"$1")" -eq 26 ] || fail "info printed $(wc -l <"$1") lines, not 26: $(cat "$1")"
}
# expect_pair FILE KEY VALUE
expect_pair() {
    grep -qxF "$2: $3" "$1" || fail "no '$2: $3' in: $(cat "$1")"
}

start_fresh_board
info_on_board "$work/info.txt"
[ "$(head -n 1 "$work/info.txt" | cut -d: -f1)" = "sl_firmware_commit" ] || fail "the report does not start with the commit"
# Every line is a key, a colon and a space, then the value (possibly empty).
! grep -vE '^sl_[a-z0-9_]+: ' "$work/info.txt" || fail "lines that are not key: value"
# A new device's boot record: no secure boot or encryption, debug open, variant 00.
expect_pair "$work/info.txt" sl_m4_debug true
expect_pair "$work/info.txt" sl_nwp_encrypt none
expect_pair "$work/info.txt" sl_mbr_variant 00
! grep -q ": unknown$" "$work/info.txt" || fail "the network processor did not answer: $(cat "$work/info.txt")"

# The shell's list on another boot is the same, padded to 30 columns.
start_fresh_board
"$host" exec device_info --unix "$socket" --sync-timeout 30000 --timeout 30000 >"$work/exec.txt" 2>"$work/host.err" ||
    fail "exec device_info exited with $?"
[ "$(grep -cE '^sl_[a-z0-9_]+ *: ' "$work/exec.txt")" -eq 26 ] || fail "device_info: $(cat "$work/exec.txt")"
! grep -vE '^.{30}: ' "$work/exec.txt" || fail "device_info lines not padded to 30 columns"
sed -E 's/^([^ ]+) *: /\1: /' "$work/exec.txt" | diff - "$work/info.txt" >&2 || fail "device_info and info differ"

# The same folder with the boot record's byte 354 = 0x14 (m4 debug and access from the network
# processor closed) and byte 404 = 0x0a (the variant).
stop_firmware
printf '\x14' | dd of="$work/state/boot_record.img" bs=1 seek=354 conv=notrunc status=none
printf '\x0a' | dd of="$work/state/boot_record.img" bs=1 seek=404 conv=notrunc status=none
start_board
info_on_board "$work/edited.txt"
expect_pair "$work/edited.txt" sl_m4_debug false
expect_pair "$work/edited.txt" sl_m4_accessfromtass false
expect_pair "$work/edited.txt" sl_mbr_variant 0a
expect_pair "$work/edited.txt" sl_nwp_debug true
