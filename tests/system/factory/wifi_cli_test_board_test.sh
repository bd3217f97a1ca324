#!/usr/bin/env bash
# wifi_cli_test over the host link on the firmware executable, typed at once after power-on (it waits
# for the boot's start of the radio): a console scan of the default air. The nested shells need an
# operator who waits for their start, so wifi_factory_terminal_test drives them.
# Usage: wifi_factory_board_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

exec_line() {
    "$host" exec "$1" --unix "$socket" --sync-timeout 30000 --timeout 20000 2>"$work/host.err" \
        >"$work/host.out" || fail "exec of $1: status $?"
}

expect_line() {
    grep -qxF -- "$1" <(tr -d '\r' <"$work/host.out") || fail "no line '$1'"
}

expect_text() {
    grep -qF -- "$1" <(tr -d '\r' <"$work/host.out") || fail "no '$1'"
}

start_fresh_board
exec_line "wifi_cli_test wifi_scan"
expect_line "Scanning..."
expect_line "2 scan results:"
expect_text "SimNet-Open "
expect_text "SimNet "
echo "wifi_cli_test: a console scan lists the default air"
