#!/usr/bin/env bash
# What `make run` is made of, from the outside: the firmware executable held at power-on for its host,
# and intercom-host running one command line in the device's shell over the socket.
# Usage: firmware_exec_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# The interactive shell refuses to run without a terminal, before it connects to anything.
status=0
"$host" shell --unix "$socket" </dev/null 2>"$work/host.err" || status=$?
[ "$status" -eq 1 ] && grep -q "needs a terminal" "$work/host.err" || fail "shell without a terminal: status $status"

# Usage errors say what is wrong before anything connects; numbers too large for a wait do not wrap.
while IFS='|' read -r args said; do
    status=0
    # shellcheck disable=SC2086
    "$host" $args 2>"$work/host.err" >/dev/null || status=$?
    [ "$status" -eq 1 ] && grep -q -e "$said" "$work/host.err" ||
        fail "intercom-host $args: status $status, no '$said' in: $(cat "$work/host.err")"
done <<'CASES'
--bogus 1 --unix x|unknown option --bogus
frobnicate --unix x|unknown mode frobnicate
exec|exec needs a COMMAND
--unix x --sync-timeout 4294967000|--sync-timeout takes milliseconds
--unix x --timeout -5|--timeout takes milliseconds
--tcp 70000|--tcp takes a port
CASES

boot_fresh_board() {
    start_fresh_board
    # Held at power-on: nothing has booted before the host is there.
    sleep 0.2
    ! grep -q "Starting [0-9]* services" "$work/log.txt" || fail "the board booted before its host connected"
}

# exec COMMAND STATUS EXPECTED [OPTIONS...]: intercom-host exec COMMAND on a fresh board exits with
# STATUS and prints EXPECTED (no terminal: no escape sequences either).
exec_on_fresh_board() {
    local command=$1 expected_status=$2 expected=$3 status=0 start end output
    shift 3
    boot_fresh_board
    start=$(date +%s%N)
    output=$("$host" exec "$command" --unix "$socket" --sync-timeout 30000 --timeout 30000 "$@" 2>"$work/host.err") ||
        status=$?
    end=$(date +%s%N)
    [ "$status" -eq "$expected_status" ] || fail "exec '$command' exited with $status, not $expected_status"
    [ "$output" = "$expected" ] || fail "exec '$command' printed '$output', not '$expected'"
    grep -q "Starting [0-9]* services" "$work/log.txt" || fail "the log file holds no boot"
    echo "exec '$command': $(((end - start) / 1000000)) ms from connect to the end of the session"
}

exec_on_fresh_board "echo hi" 0 "hi"
# A board that did not wait for its host has given up the handshake: a late host is told what to do.
stop_firmware
"$firmware" --state "$work/state" --log-file "$work/log.txt" 2>"$work/firmware.err" &
firmware_pid=$!
retry 60 grep -q "Failed to sync with the other side" "$work/log.txt" || fail "the board did not give up the sync"
status=0
"$host" exec "echo hi" --unix "$socket" --sync-timeout 300 >/dev/null 2>"$work/host.err" || status=$?
[ "$status" -eq 3 ] && grep -q "restart the firmware, or start it with --wait-for-host" "$work/host.err" ||
    fail "a host after the sync gave up: status $status: $(cat "$work/host.err")"
# The command's own text may look like a prompt; only the prompt that follows it ends the output.
exec_on_fresh_board "echo a>: b" 0 "a>: b"
exec_on_fresh_board "nosuchcommand" 6 'could not find command `nosuchcommand`, try `help`'
# exit ends the session at once: the Disconnect is the answer.
exec_on_fresh_board "exit" 0 ""

# top runs until Ctrl+C: its output arrives as it comes, a timeout says so, and SIGINT stops it.
boot_fresh_board
status=0
"$host" exec "top" --unix "$socket" --sync-timeout 30000 --timeout 1500 >"$work/top.out" 2>"$work/host.err" ||
    status=$?
[ "$status" -eq 5 ] || fail "exec top with --timeout 1500 exited with $status, not 5"
grep -q "^Threads: " "$work/top.out" || fail "exec top printed nothing before its timeout"
grep -q "no prompt" "$work/host.err" || fail "exec top's timeout was not said"

boot_fresh_board
"$host" exec "top" --unix "$socket" --sync-timeout 30000 --timeout 0 >"$work/top.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 600); do
    grep -q "^Threads: " "$work/top.out" && break
    sleep 0.05
done
kill -INT "$host_pid"
status=0
wait "$host_pid" || status=$?
[ "$status" -eq 130 ] || fail "exec top stopped by SIGINT exited with $status, not 130"
grep -q "^Threads: " "$work/top.out" || fail "exec top printed nothing before SIGINT"
