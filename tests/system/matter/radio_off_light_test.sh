#!/usr/bin/env bash
# The light with the network processor off, as a radio test command leaves it until the next boot: one
# intercom-host matter holds the link, starts the light, runs the command in the device's shell, and
# switches the light before and after a Reset, which fails without the processor's flash. Each switch
# comes back as the light's new state, and the device says the stack has stopped.
# Usage: radio_off_light_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

printf '\x30\x81\xe8\x06' >"$work/cd.der"
mkfifo "$work/host.in"
start_fresh_board
"$host" matter init --cd "$work/cd.der" --hw 1 input --unix "$socket" --sync-timeout 30000 \
    <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
# The host's open of the FIFO waits for this writer.
exec 3>"$work/host.in"
wait_for "$work/host.out" '^backend ready$' 30
echo "exec wifi_cli_test wifi_deinit" >&3
# The shell session the command ran in ends with it.
wait_for "$work/log.txt" 'CliShell.*Stopped' 30

# say COMMAND ANSWER: the host's command, and the device's answer to it on the host's output.
say() {
    echo "$1" >&3
    wait_for "$work/host.out" "^$2\$" 20
}
say on "switch: on"
say off "switch: off"
say on "switch: on"
say reset "switch: off"
wait_for "$work/log.txt" 'Factory reset failed' 20
wait_for "$work/log.txt" 'Stack stopped after the factory reset' 20
say on "switch: on"
say off "switch: off"
say on "switch: on"
! grep -q 'Light not switched' "$work/log.txt" || fail "the device refused a switch"
echo "radio off: the light followed the host before and after the failed Reset"
