#!/usr/bin/env bash
# The BLE radio test commands over the host link on the booted board, typed one line at a time as an
# operator does: ble_per_test's receive test with its status lines, ble_test's receive count on channel
# 39, and ble_ibeacon's bring-up; each leaves its nested shell with the radio shut down.
# Usage: ble_factory_commands_board_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../../firmware_board.sh
source "$(dirname "$0")/../../firmware_board.sh"

# exec_lines LINE...: one exec on a fresh board whose lines are typed 1.5 s apart (the first after the
# boot has settled); the last must leave the nested shell so that the main prompt ends the exec.
exec_lines() {
    local keys="" line
    for line in "$@"; do keys+="$line"$'\r'; done
    start_fresh_board
    "$host" exec "${keys%$'\r'}" --pause 1500 --unix "$socket" --sync-timeout 30000 --timeout 20000 \
        2>"$work/host.err" >"$work/host.out" || fail "exec of ${*}: status $?"
}

# Lines of the output without CRs and without the nested prompt the notifications redraw.
output() {
    tr -d '\r' <"$work/host.out" | sed -e 's/^[a-z_]*>: //'
}

expect_line() {
    grep -qxF -- "$1" <(output) || fail "no line '$1'"
}

expect_match() {
    grep -qxE -- "$1" <(output) || fail "no line matching '$1'"
}

exec_lines ble_per_test rx stop exit
expect_line "| Welcome to BLE PER shell! |"
expect_line "[ble_per] Disable WLAN radio success"
expect_line "[ble_per] start_app: 1"
expect_line "BLE PER test Rx started"
expect_line "[ble_per] Rx Stats"
expect_match '\[ble_per\] crc_pass_cnt: [1-9][0-9]*'
expect_line "BLE PER test Rx stopped"
grep -q "Wi-Fi deinit status: 0x00000000" "$work/log.txt" || fail "no deinit in the log"
echo "ble_per_test: a receive test with its status lines, stopped, and the radio shut down"

exec_lines ble_test "channel 39" rx stop exit
expect_line "[ble_per] Wi-Fi initialization is successful"
expect_line "Rx test mode started. Channel:2480Mhz, Phy:1Mbps"
expect_match 'Rx mode stopped, number of packets: [1-9][0-9]*'
echo "ble_test: a receive test on channel 39 and its packet count"

exec_lines ble_ibeacon exit
expect_line "| Welcome to BLE iBeacon shell! |"
expect_line "[ibeacon] Set Scan Response Data Success"
expect_line "[ibeacon] Local name set to: iBeaconQMX"
echo "ble_ibeacon: advertising until the shell is left"
