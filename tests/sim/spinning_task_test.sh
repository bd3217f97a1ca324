#!/usr/bin/env bash
# A task that spins without reaching a switch point, while a host works in a shell session, ends the
# firmware as the chip's link watchdog would: the report, naming the task, on the log port where a
# crash report stands, and exit status 3, within a few seconds instead of a silent freeze.
# Usage: spinning_task_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../system/firmware_board.sh
source "$(dirname "$0")/../system/firmware_board.sh"

# The spin starts in the first task other than the idle task that holds the core 1.5 s after power-on;
# the session's `top` keeps the shell's tasks running.
start_fresh_board --test-spin-after 1500
"$host" exec "top" --unix "$socket" --sync-timeout 30000 >"$work/host.out" 2>"$work/host.err" &
pids+=($!)

# Generous for a loaded machine: the budget is the spinning thread's own CPU time.
status=
for _ in $(seq 600); do
    if ! kill -0 "$firmware_pid" 2>/dev/null; then
        status=0
        wait "$firmware_pid" || status=$?
        firmware_pid=
        break
    fi
    sleep 0.05
done
[ -n "$status" ] || fail "the firmware still runs 30 s after the spin began"
[ "$status" -eq 3 ] || fail "the firmware ended with status $status, not 3"

report=$(grep -a -o '\[CRASH\]\[[^]]*\] the core ran [0-9]* ms without reaching a switch point' "$work/log.txt") ||
    fail "no report of the spin on the log port"
task=${report#"[CRASH]["}
task=${task%%"] the core ran "*}
ms=${report#*" the core ran "}
ms=${ms%%" ms "*}
[ "$task" != "(-_-)" ] || fail "the report names the idle task"
[ "$ms" -ge 900 ] || fail "the report says $ms ms, under the watchdog's 900"
grep -q "the firmware ended, as the chip's watchdog would end it" "$work/log.txt" ||
    fail "the log port does not say how the firmware ended"
grep -q "^vexa_sim: the core ran $ms ms without reaching a switch point, in task \"$task\"$" \
    "$work/firmware.err" || fail "stderr does not name the spinning task"
# Nothing the device wrote before the spin is lost: the boot's lines are there, before the report.
grep -q "Running [0-9]* startup hooks" "$work/log.txt" || fail "the boot's log did not reach the log port"
echo "a spinning task ($task) ended the firmware after $ms ms with status 3"
