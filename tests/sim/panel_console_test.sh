#!/usr/bin/env bash
# The front panel console from the outside, as a user drives it: the firmware executable with --panel,
# panel-console typing into it, the status light told back, the host seeing the panel's events by name
# and setting the light; the console and a held button staying through a new host's power-on afresh,
# `exit` leaving, and the firmware's end told with a status of its own.
# Usage: panel_console_test.sh FIRMWARE PANEL_CONSOLE INTERCOM_HOST
set -euo pipefail
firmware=$1
console=$2
host=$3
# shellcheck source=../system/firmware_board.sh
source "$(dirname "$0")/../system/firmware_board.sh"

# boot NAME: a board held at power-on for its host ($board_pid), its panel console served at once
# ($console_pid); the console's input is the descriptor 3 from then on.
boot() {
    "$firmware" --state "$work/$1" --log-file "$work/$1.log" --panel "$work/$1.panel" --wait-for-host --seed 1 \
        2>"$work/$1-firmware.err" &
    board_pid=$!
    pids+=($!)
    wait_for "$work/$1-firmware.err" "waiting for the host" 30
    mkfifo "$work/$1.in"
    "$console" "$work/$1.panel" <"$work/$1.in" >"$work/$1-console.out" 2>"$work/$1-console.err" &
    console_pid=$!
    pids+=($!)
    exec 3>"$work/$1.in"
    wait_for "$work/$1-console.out" "^light: off$" 30
}

# Start held through power-on with a host that never answers: the update warning blinks orange for
# three seconds, then the light stays red.
boot warn
echo "press start" >&3
wait_for "$work/warn-console.out" "^Start/Pause: pressed$" 10
mkfifo "$work/silent.in"
"$console" "$work/warn/usart0.sock" <"$work/silent.in" >/dev/null &
pids+=($!)
exec 4>"$work/silent.in"
wait_for "$work/warn-console.out" "^light: blinking orange" 20
wait_for "$work/warn-console.out" "^light: red (255,0,0)$" 20
grep -q "Starting [0-9]* services" "$work/warn.log" || fail "the board did not boot"
exec 3>&- 4>&-

# The host sees what the console does to the buttons, the switch and the knob.
boot input
"$host" --unix "$work/input/usart0.sock" --open Input --for 60000 --sync-timeout 30000 \
    >"$work/input-host.out" 2>"$work/input-host.err" &
pids+=($!)
wait_for "$work/input-host.err" "device ready: Input" 30
# Each action waits for the host to see the one before: a loaded machine can hold the board back long
# enough for a press and its release to fall between two samples of the debounce.
send_and_see() {
    echo "$1" >&3
    wait_for "$work/input-host.out" "$2" 20
}
send_and_see "press ok" "^Input: button Ok pressed$"
send_and_see "release ok" "^Input: button Ok released$"
send_and_see "switch apps" "^Input: switch Apps$"
send_and_see "turn -2" "^Input: encoder -2$"
echo "bogus" >&3
wait_for "$work/input-console.out" "^unknown command 'bogus'" 10
exec 3>&-

# The console is the board's: a new host powers the board on afresh under it, and a button held before
# stays held (its release reaches the new host); `exit` then leaves with status 0.
boot held
echo "press ok" >&3
wait_for "$work/held-console.out" "^Ok: pressed$" 10
"$host" exec "echo first host" --unix "$work/held/usart0.sock" --sync-timeout 30000 --timeout 30000 >/dev/null 2>"$work/held-host.err" ||
    fail "the first host: status $?"
"$host" --unix "$work/held/usart0.sock" --open Input --for 60000 --sync-timeout 30000 \
    >"$work/held-input.out" 2>"$work/held-input.err" &
pids+=($!)
wait_for "$work/held-input.err" "device ready: Input" 30
grep -q "a new host; powering on afresh" "$work/held-firmware.err" || fail "the board was not powered on afresh"
echo "release ok" >&3
wait_for "$work/held-console.out" "^Ok: released$" 10
wait_for "$work/held-input.out" "^Input: button Ok released$" 20
# The line after `exit` may find the console gone: its write then fails, which is not the test's end.
(trap '' PIPE; printf 'light\nexit\nlight\n' >&3) || true
status=0
wait "$console_pid" || status=$?
[ "$status" -eq 0 ] || fail "exit left the console with status $status"
exec 3>&-

# The firmware's end: the console says so and ends with status 3.
boot gone
kill "$board_pid"
status=0
wait "$console_pid" || status=$?
[ "$status" -eq 3 ] && grep -qx "panel-console: the firmware has gone" "$work/gone-console.err" ||
    fail "the console after the firmware's end: status $status, $(cat "$work/gone-console.err")"
exec 3>&-

# intercom-host light runs a preset on the light the console watches.
boot light
"$host" light blink --color 255,165,0 --unix "$work/light/usart0.sock" --sync-timeout 30000 \
    >"$work/light-host.out" 2>"$work/light-host.err" || fail "intercom-host light exited with $?"
wait_for "$work/light-console.out" "^light: blinking orange (255,165,0)$" 20
exec 3>&-
