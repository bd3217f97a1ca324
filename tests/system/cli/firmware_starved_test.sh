#!/usr/bin/env bash
# A board whose process the host does not run for 2 s, twice, in the middle of a session of steady
# traffic both ways (a nested shell typed into a line every 10 ms): the device's clock waits for the
# core, so neither the link's watchdog nor a transmit timeout ends the link, every line is answered,
# and the log says how far the simulation fell behind.
# Usage: firmware_starved_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

lines=100
keys="nvm_test"
for i in $(seq "$lines"); do keys+=$'\r'"help"; done
keys+=$'\r'"exit"

start_fresh_board
"$host" exec "$keys" --unix "$socket" --sync-timeout 30000 --timeout 20000 --pause 10 \
    >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
# Once the nested shell answers its first lines, the process is stopped as a loaded machine would.
for _ in $(seq 600); do
    [ "$(grep -c "Available commands:" "$work/host.out" 2>/dev/null)" -ge 3 ] && break
    sleep 0.05
done
for _ in 1 2; do
    kill -STOP "$firmware_pid"
    sleep 2
    kill -CONT "$firmware_pid"
    sleep 0.3
done
status=0
wait "$host_pid" || status=$?
[ "$status" -eq 0 ] || fail "the session over the starved board ended with status $status"
answered=$(grep -c "Available commands:" "$work/host.out" || true)
[ "$answered" -eq "$lines" ] || fail "$answered of $lines help lines answered"
! grep -q "Stop condition reached\|Unrecoverable error" "$work/log.txt" || fail "the link ended"
grep -q "^\[sim\] .*: the simulation fell behind the host's clock: the core did not run for \(19\|2[0-9]\)[0-9][0-9] ms" \
    "$work/log.txt" || fail "the log does not say that the simulation fell 2 s behind"
echo "$answered lines answered over a board stopped twice for 2 s"
