#!/usr/bin/env bash
# What `make run` is made of, from the outside: the firmware executable held at power-on for its host,
# and intercom-host running one command line in the device's shell over the socket.
# Usage: firmware_exec_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
work=$(mktemp -d)
socket="$work/state/usart0.sock"
firmware_pid=
stop_firmware() {
    if [ -n "$firmware_pid" ]; then
        kill "$firmware_pid" 2>/dev/null || true
        wait "$firmware_pid" 2>/dev/null || true
        firmware_pid=
    fi
}
trap 'stop_firmware; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    for file in firmware.err log.txt host.err; do
        [ -f "$work/$file" ] && { echo "--- $file" >&2; cat "$work/$file" >&2; }
    done
    exit 1
}

# The interactive shell refuses to run without a terminal, before it connects to anything.
status=0
"$host" shell --unix "$socket" </dev/null 2>"$work/host.err" || status=$?
[ "$status" -eq 1 ] && grep -q "needs a terminal" "$work/host.err" || fail "shell without a terminal: status $status"

# exec COMMAND EXPECTED: a fresh board (the device syncs with one host per boot) answers COMMAND.
exec_on_fresh_board() {
    rm -rf "$work/state" "$work/log.txt"
    "$firmware" --state "$work/state" --log-file "$work/log.txt" --wait-for-host 2>"$work/firmware.err" &
    firmware_pid=$!
    # The socket appears once the firmware listens; generous, for a loaded machine.
    for _ in $(seq 1200); do
        [ -S "$socket" ] && break
        kill -0 "$firmware_pid" 2>/dev/null || fail "the firmware ended before it listened"
        sleep 0.05
    done
    [ -S "$socket" ] || fail "no socket after 60 s"
    # Held at power-on: nothing has booted before the host is there.
    [ ! -s "$work/log.txt" ] || fail "the board booted before its host connected"

    local start end output
    start=$(date +%s%N)
    output=$("$host" exec "$1" --unix "$socket" --sync-timeout 30000 2>"$work/host.err") ||
        fail "intercom-host exec '$1' exited with $?"
    end=$(date +%s%N)
    [ "$output" = "$2" ] || fail "exec '$1' printed '$output', not '$2'"
    grep -q "Starting [0-9]* services" "$work/log.txt" || fail "the log file holds no boot"
    echo "exec '$1': $(((end - start) / 1000000)) ms from connect to the end of the session"
    stop_firmware
}

exec_on_fresh_board "echo hi" "hi"
# The command's own text may look like a prompt; only the prompt that follows it ends the output.
exec_on_fresh_board "echo a>: b" "a>: b"
