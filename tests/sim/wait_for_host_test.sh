#!/usr/bin/env bash
# One firmware --wait-for-host serves two intercom-host runs in turn, each on a boot of its own: the
# second host syncs (a device syncs once per boot), the boot count goes up in the same process, and the
# state folder is kept across the reboot. A host that comes while another is served is told that the
# link is busy, and with a longer --sync-timeout waits for it and is served. With --no-state the process is one device all the same: a
# key one host writes is there for the next, nothing is written to the state folder, and the flash's
# memory goes with the process.
# Usage: wait_for_host_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../system/firmware_board.sh
source "$(dirname "$0")/../system/firmware_board.sh"

start_fresh_board
"$host" exec "echo first host" --unix "$socket" --sync-timeout 30000 --timeout 30000 >"$work/host.out" 2>"$work/host.err" ||
    fail "the first host: status $?"
grep -qx "first host" "$work/host.out" || fail "the first host's command printed no echo"
"$host" exec "echo second host" --unix "$socket" --sync-timeout 30000 --timeout 30000 >"$work/host.out" 2>"$work/host.err" ||
    fail "the second host: status $?"
grep -qx "second host" "$work/host.out" || fail "the second host's command printed no echo"
kill -0 "$firmware_pid" || fail "the firmware process ended"
grep -q "a new host; powering on afresh" "$work/firmware.err" || fail "no fresh power-on was said"
[ "$(grep -c '^firmware: device seed 1, boot ' "$work/firmware.err")" -eq 2 ] || fail "not two boots"
grep -q '^firmware: device seed 1, boot 0$' "$work/firmware.err" &&
    grep -q '^firmware: device seed 1, boot 1$' "$work/firmware.err" || fail "the boot count was not kept"
# Each boot keeps the one before's log.
grep -q "Running [0-9]* startup hooks" "$work/log.txt.1" 2>/dev/null ||
    fail "the first boot's log was not kept as log.txt.1"

# The first host stays until it is stopped; the second gives up after the default second, the third
# waits for the first to go.
"$host" --unix "$socket" --sync-timeout 30000 >/dev/null 2>"$work/first.err" &
first_host=$!
pids+=("$first_host")
wait_for "$work/first.err" "link up" 30
status=0
"$host" exec "echo second" --unix "$socket" >"$work/second.out" 2>"$work/second.err" || status=$?
[ "$status" -eq 3 ] && grep -q "the link stayed busy with another host; --sync-timeout MS waits" "$work/second.err" ||
    fail "a host while another is served: status $status, $(cat "$work/second.err")"
! grep -q "restart the firmware" "$work/second.err" || fail "the busy link's host was told to restart the firmware"
"$host" exec "echo third" --unix "$socket" --sync-timeout 30000 --timeout 30000 >"$work/third.out" 2>"$work/third.err" &
third_host=$!
pids+=("$third_host")
wait_for "$work/third.err" "the link is busy serving another host" 30
kill "$first_host"
status=0
wait "$third_host" || status=$?
[ "$status" -eq 0 ] && grep -qx "third" "$work/third.out" || fail "the waiting host: status $status"
grep -q '^firmware: device seed 1, boot 3$' "$work/firmware.err" || fail "the waiting host had no boot of its own"

start_fresh_board --no-state
"$host" exec "crypto gen 0 0 5 0" --unix "$socket" --sync-timeout 30000 --timeout 30000 >"$work/host.out" 2>"$work/host.err" ||
    fail "the key's write: status $?"
memory=$(sed -n 's|^.* \(/.*\)/nvm3\.img$|\1|p' "/proc/$firmware_pid/maps" | head -n 1)
[ -n "$memory" ] && [ -d "$memory" ] || fail "no memory folder holds the flash"
"$host" exec "crypto read 0 0 5" --unix "$socket" --sync-timeout 30000 --timeout 30000 >"$work/host.out" 2>"$work/host.err" ||
    fail "the key's read by the next host: status $?"
grep -q "Key 0:0:5 read SUCCESS" "$work/host.out" || fail "the next host did not find the key"
grep -q '^firmware: device seed 1, boot 1$' "$work/firmware.err" || fail "the boot count was not kept in memory"
[ -z "$(ls "$work/state" | grep -v '^usart0.sock$')" ] || fail "--no-state wrote into the state folder: $(ls "$work/state")"
stop_firmware
for _ in $(seq 200); do
    [ -d "$memory" ] || break
    sleep 0.05
done
[ ! -d "$memory" ] || fail "the flash's memory $memory outlived the firmware"
echo "firmware --wait-for-host: two hosts in turn, each on a fresh boot, on disk and in memory"
