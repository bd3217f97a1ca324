#!/usr/bin/env bash
# A board that shares its CPU with busy processes for 2 s while its shell streams output (a nested
# shell answering a line typed every 100 ms): the core gets a small share of the CPU and the host's
# scheduling gaps at every task switch are not the device's time, so neither the link's watchdog nor a
# transmit timeout ends the link, the output goes on through the starvation, and every line is
# answered after it.
# Usage: firmware_busy_cpu_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# The busy loops never end by themselves, so until they are waited for they are running children of
# ours: one signal for all at once, with no look first, which would take time on the busy machine.
hogs=()
stop_hogs() {
    [ "${#hogs[@]}" -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true
    for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
    hogs=()
}
trap 'stop_hogs; stop_firmware; rm -rf "$work"' EXIT

# The last CPU this test may run on; the board and the busy processes share it.
allowed=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
cpu=${allowed##*[,-]}
# This script and the host keep to another CPU where there is one: on the busy CPU each program the
# script starts could take seconds, while the session goes on, and the window would miss it.
first=${allowed%%[,-]*}
[ "$first" = "$cpu" ] || taskset -p -c "$first" $$ >/dev/null

answers() {
    grep -c "Available commands:" "$work/host.out" 2>/dev/null || true
}

lines=60
keys="nvm_test"
for _ in $(seq "$lines"); do keys+=$'\r'"help"; done
keys+=$'\r'"exit"

start_fresh_board
# Held at power-on: every thread the boot makes inherits the CPU.
taskset -a -p -c "$cpu" "$firmware_pid" >/dev/null
"$host" exec "$keys" --unix "$socket" --sync-timeout 30000 --timeout 60000 --pause 100 \
    >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 600); do
    [ "$(answers)" -ge 3 ] && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.05
done
at_start=$(answers)
[ "$at_start" -ge 3 ] || fail "the nested shell did not answer before the CPU was taken"
for _ in 1 2 3 4 5 6 7 8; do
    taskset -c "$cpu" sh -c 'while :; do :; done' &
    hogs+=($!)
done
sleep 2
stop_hogs
at_end=$(answers)
status=0
wait "$host_pid" || status=$?
[ "$status" -eq 0 ] || fail "the session over the starved board ended with status $status"
answered=$(answers)
[ "$answered" -eq "$lines" ] || fail "$answered of $lines help lines answered"
[ "$at_end" -lt "$lines" ] || fail "the session ended before the CPU was given back; nothing was tested after it"
kill -0 "$firmware_pid" 2>/dev/null || fail "the firmware ended"
! grep -q "Stop condition reached\|Unrecoverable error\|Other side is not responding\|TX failed" "$work/log.txt" ||
    fail "the link ended"
echo "CPU $cpu shared with 8 busy processes for 2 s: $at_start lines answered before, $((at_end - at_start))" \
    "during, $((answered - at_end)) after"
