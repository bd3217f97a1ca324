#!/usr/bin/env bash
# Each BLE radio test command typed at once after power-on, with its subcommands in the same breath, as
# a factory script sends them: the command waits for the boot's own start of the radio (the Wi-Fi
# service and the NVM store on it) before it restarts the radio, and its subcommands wait for their
# registration. Several boots each, each boot with a schedule seed of its own (VEXA_SIM_JITTER, for a
# simulation that varies its schedule by it); the device must never halt.
# Usage: ble_commands_at_power_on_board_test.sh FIRMWARE INTERCOM_HOST [BOOTS]
set -euo pipefail
firmware=$1
host=$2
boots=${3:-3}
# shellcheck source=../../firmware_board.sh
source "$(dirname "$0")/../../firmware_board.sh"

# exec_at_once KEYS: a fresh board, and KEYS typed at once as soon as the link is up.
exec_at_once() {
    start_fresh_board
    "$host" exec "$1" --unix "$socket" --sync-timeout 30000 --timeout 20000 \
        2>"$work/host.err" >"$work/host.out" || fail "exec of '$1': status $?"
}

expect_line() {
    grep -qxF -- "$1" <(tr -d '\r' <"$work/host.out" | sed -e 's/^[a-z_]*>: //') || fail "no line '$1'"
}

# The device went on: the main prompt came back (the exec ended well), the NVM store opened on the
# radio (its hook halts the device when the radio restarts under it), and no crash report.
expect_alive() {
    local command=$1
    retry 10 grep -q "\[Nvm\].*Init OK" "$work/log.txt" || fail "$command: the NVM store never opened"
    ! grep -q "\[CRASH\]" "$work/log.txt" || fail "$command: the device halted"
}

for boot in $(seq "$boots"); do
    export VEXA_SIM_JITTER=$boot

    exec_at_once $'ble_per_test\rchannel 5\rexit'
    expect_line "BLE channel set to 5"
    expect_alive ble_per_test

    exec_at_once $'ble_test\rchannel 39\rrx\rstop\rexit'
    expect_line "Rx test mode started. Channel:2480Mhz, Phy:1Mbps"
    expect_alive ble_test

    exec_at_once $'ble_usart_echo\rexit'
    expect_alive ble_usart_echo

    exec_at_once $'ble_ibeacon\rexit'
    expect_alive ble_ibeacon
done
echo "the BLE commands typed at once after power-on, $boots boots each: none halted the device"
