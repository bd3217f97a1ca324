#!/usr/bin/env bash
# intercom-host wifi against the firmware executable's default air, from a fresh shell: a scan lists
# both networks, connect joins the WPA2 one with the passphrase from a file, a wrong passphrase exits
# with the device's status name, a disconnect on a fresh boot (on no network, before any Matter host)
# is followed by the link's report, and usage errors are named before anything connects.
# Usage: firmware_wifi_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

expect_usage_errors <<CASES
wifi --unix x|wifi needs a command
wifi join --unix x|unknown wifi command join
wifi connect --unix x|wifi connect needs an SSID
wifi connect Home --security wpa9 --unix x|unknown security wpa9
wifi connect Home --passphrase-file $work/none --unix x|cannot read the passphrase file
wifi scan now --unix x|wifi scan takes no now
CASES

start_fresh_board
"$host" wifi scan --unix "$socket" --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" ||
    fail "wifi scan exited with $?"
grep -Eq '^SSID +SECURITY +RSSI$' "$work/host.out" || fail "wifi scan printed no table head"
grep -Eq '^SimNet +wpa2 +-[0-9]+ dBm$' "$work/host.out" || fail "wifi scan did not list SimNet"
grep -Eq '^SimNet-Open +open +-[0-9]+ dBm$' "$work/host.out" || fail "wifi scan did not list SimNet-Open"

# The tool waits for the report behind the answer; without one it gives up after 5 s and prints none.
start_fresh_board
"$host" wifi disconnect --unix "$socket" --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" ||
    fail "wifi disconnect exited with $?"
grep -q '^disconnected$' "$work/host.out" || fail "wifi disconnect did not say disconnected"
grep -q '^link: Disconnected$' "$work/host.out" || fail "wifi disconnect printed no link report"

printf 'simulated-air\n' >"$work/passphrase"
start_fresh_board
"$host" wifi connect SimNet --passphrase-file "$work/passphrase" --unix "$socket" --sync-timeout 30000 \
    >"$work/host.out" 2>"$work/host.err" || fail "wifi connect exited with $?"
grep -q '^connected$' "$work/host.out" || fail "wifi connect did not say connected"
grep -Eq '^link: Connected to ([0-9a-f]{2}:){5}[0-9a-f]{2} on channel 6, RSSI -[0-9]+ dBm$' "$work/host.out" ||
    fail "wifi connect printed no link report"
! grep -q simulated-air "$work/log.txt" "$work/host.out" "$work/host.err" || fail "the passphrase was shown"

printf 'not-the-passphrase\n' >"$work/passphrase"
start_fresh_board
status=0
"$host" wifi connect SimNet --passphrase-file "$work/passphrase" --unix "$socket" --sync-timeout 30000 \
    >"$work/host.out" 2>"$work/host.err" || status=$?
[ "$status" -eq 8 ] && grep -q "wifi connect failed: AuthenticationFailed" "$work/host.err" ||
    fail "a wrong passphrase: status $status"
echo "intercom-host wifi: scan, connect, a refused join and a disconnect as expected"
