#!/usr/bin/env bash
# The factory and test commands over the host link on the firmware executable: nvm_test's self-test and
# an object written through its nested shell that survives a SIGKILL of the firmware and is read back
# after a restart on the same state folder; crypto_test's verdicts on the booted board.
# Usage: factory_commands_board_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# exec_lines LINE...: one exec whose keys are the lines, each ended by Enter; the last must leave the
# nested shell so that the main prompt ends the exec.
exec_lines() {
    local keys="" line
    for line in "$@"; do keys+="$line"$'\r'; done
    "$host" exec "${keys%$'\r'}" --unix "$socket" --sync-timeout 30000 --timeout 20000 2>"$work/host.err" \
        >"$work/host.out" || fail "exec of ${*}: status $?"
}

expect_line() {
    grep -qxF -- "$1" <(tr -d '\r' <"$work/host.out") || fail "no line '$1'"
}

start_fresh_board
exec_lines nvm_test test "write 4096 0A0B0C0D" exit
expect_line "| Welcome to nvm test shell! |"
expect_line "Write/read key 0x10000 OK"
expect_line "Delete key 0x10000 OK"
expect_line "Counter 0x10002 OK"
expect_line "Wrote 4 bytes to key 0x1000"
# The radio's calibration store lives in the state folder beside the flash images.
[ "$(stat -c %s "$work/state/nwp_calib.img")" = 26 ] || fail "no 26-byte calibration image in the state folder"

# Killed without warning: what the store had programmed is in the state folder's image.
kill -9 "$firmware_pid"
wait "$firmware_pid" 2>/dev/null || true
firmware_pid=

start_board
exec_lines nvm_test "read 4096" "read 65538" exit
expect_line "Read 4 bytes: 0A0B0C0D"
expect_line "Failed to read 4 bytes from key 0x10002"
echo "nvm_test: self-test and an object kept across a SIGKILL and a restart"

start_fresh_board
exec_lines crypto_test sha ecdsa exit
expect_line "| Welcome to crypto test shell! |"
expect_line "SHA224 mode success"
expect_line "Crypto SHA done"
expect_line " ECDSA signature_test success"
expect_line "Crypto ECDSA done"
! grep -q "failed" "$work/host.out" || fail "a red verdict: $(grep failed "$work/host.out")"
echo "crypto_test: sha and ecdsa green on the booted board"
