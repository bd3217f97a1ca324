#!/usr/bin/env bash
# A second administrator, as a household adds a second hub, in the end-to-end namespace
# (matter_board.sh): matter.js commissions the light with the host's code, opens an enhanced
# commissioning window through Administrator Commissioning and checks the whole node against its model
# meanwhile; a second matter.js controller, with a fabric of its own, commissions the light with the
# window's code alone, switches it and checks the node too; the first, running all along, sees the
# change and switches the light back, and the host follows both.
# Usage: second_fabric_end_to_end_test.sh FIRMWARE INTERCOM_HOST NODE MATTERJS_DIR ATTESTATION_SET
set -euo pipefail
firmware=$1 host=$2 node=$3 matterjs=$4 set=$5
source "$(dirname "$0")/matter_board.sh"
matter_enter_namespace "$@"
source "$(dirname "$0")/../firmware_board.sh"

# until_true CONDITION SECONDS: CONDITION (a shell line) holds within SECONDS, or the test fails naming it.
until_true() {
    within "$2" eval "$1" || fail "not within $2 s: $1"
}
answer_value() {
    controller_answer "$1" | sed -n "s/.*\"$2\":\"\([^\"]*\)\".*/\1/p"
}
host_said() { grep -q -e "$1" "$work/host.out"; }

# The first administrator runs all along, from before the light's boot.
matter_air
controller_start
matter_host_input="$work/host.in"
mkfifo "$matter_host_input"
matter_start_board input
echo commission >&5
until_true "host_said '^manual code: '" 20

# The first administrator: its fabric, the window for the second, and the node as its model reads it
# while the window is open.
ask_ok commission "$(host_value "manual code")"
until_true "host_said '^fabrics: 1$'" 20
ask_ok open-window 180
code=$(answer_value open-window manualCode)
[ -n "$code" ] || fail "open-window gave no manual code"
ask_ok check-node
expect_answer check-node '"endpoints":[0,1]'

# The second administrator commissions with the window's code alone, switches the light and checks the
# node from its fabric.
controller_storage="$work/second" controller --fabric-label second-hub commission "$code" , toggle , read , \
    check-node || controller_failed "the second's commission, toggle, read and check-node"
expect_answer read '"onOff":true'
expect_answer check-node '"ok":true' '"endpoints":[0,1]'
until_true "host_said '^fabrics: 2$'" 20
until_true "host_said '^switch: on$'" 20

# The first still controls the light, and sees the second's change.
ask_ok read
expect_answer read '"onOff":true'
ask_ok off
until_true "[ \"\$(grep '^switch: ' '$work/host.out' | tail -n 1)\" = 'switch: off' ]" 20
controller_stop || controller_failed "the first controller ended with status $?"
! host_said "^commissioning: failed$" || fail "a commissioning failed on the way"
exec 5>&-
wait "$host_pid" 2>/dev/null || true

ms() { grep "\"command\":\"$1\"" "$work/controller.out" | sed -n 's/.*"ms":\([0-9]*\).*/\1/p' | sed -n "${2}p"; }
echo "second fabric: first commissioning $(ms commission 1) ms, enhanced window $(ms open-window 1) ms," \
    "whole-node check $(ms check-node 1) ms, second commissioning $(ms commission 2) ms in matter.js"
