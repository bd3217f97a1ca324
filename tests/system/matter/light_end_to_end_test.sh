#!/usr/bin/env bash
# The Matter light as its users meet it, in the end-to-end namespace (matter_board.sh): the host starts
# the light, asks for the pairing codes and follows commissioning through intercom-host matter, matter.js
# commissions the device with the codes, switches the light and reads the boot's events, Identify blinks
# the status light, the firmware restarts on its state folder and matter.js reconnects without
# commissioning again and finds the new boot's StartUp numbered above the first's, and the
# host's Reset removes the fabric so that the device can be commissioned anew.
# Usage: light_end_to_end_test.sh FIRMWARE INTERCOM_HOST NODE MATTERJS_DIR ATTESTATION_SET PANEL_CONSOLE
set -euo pipefail
firmware=$1 host=$2 node=$3 matterjs=$4 set=$5 console=$6
source "$(dirname "$0")/matter_board.sh"
matter_enter_namespace "$@"
source "$(dirname "$0")/../firmware_board.sh"

# wait_count FILE PATTERN COUNT SECONDS: until PATTERN is on COUNT lines of FILE.
wait_count() {
    within "$4" lines_at_least "$@" || fail "'$2' on fewer than $3 lines of $1 after $4 s"
}
lines_at_least() { [ "$(grep -c -e "$2" "$1" 2>/dev/null)" -ge "$3" ]; }
# wait_for FILE PATTERN SECONDS
wait_for() {
    wait_count "$1" "$2" 1 "$3"
}

# boot START: a boot by START (matter_start_board on a fresh state folder, matter_boot on the one there
# is), the light started by one host session that joins the open network and then takes the commands this
# script writes to descriptor 5; the panel console tells the status light.
matter_firmware_options=(--panel "$work/panel")
matter_host_input="$work/host.in"
boot() {
    # host.out holds each boot's session alone.
    if [ -f "$work/host.out" ]; then cat "$work/host.out" >>"$work/host-earlier.out"; fi
    rm -f "$work/host.in" "$work/console.in"
    mkfifo "$work/host.in" "$work/console.in"
    "$1" input
    "$console" "$work/panel" <"$work/console.in" >>"$work/console.out" 2>&1 &
    console_pid=$!
    exec 6>"$work/console.in"
}
end_session() {
    exec 5>&- 6>&-
    wait "$host_pid" 2>/dev/null || true
    signal_child TERM "$console_pid"
    wait "$console_pid" 2>/dev/null || true
}
host_says() {
    echo "$1" >&5
}

# One controller for the whole test, as a household keeps its hub running: it starts while the light
# boots, and stays up through the light's restart.
matter_air
controller_start

# 1. The start: the light off, no fabric, then ready.
step "boot"
boot matter_start_board
order=$(grep -E '^(switch|fabrics|backend)' "$work/host.out" | tr '\n' ' ')
[ "$order" = "switch: off fabrics: 0 backend ready " ] || fail "the start said: $order"

heap_in_use() {
    local before
    before=$(grep -c '^Total heap size: ' "$work/host.out" || true)
    host_says "exec free"
    wait_count "$work/host.out" "^Total heap size: " $((before + 1)) 20
    echo $(($(host_value "Total heap size") - $(host_value "Free heap size")))
}
step "heap before commissioning"
heap_before=$(heap_in_use)

# 2. Commission gives the codes of the provisioned passcode and discriminator.
step "pairing codes"
host_says commission
wait_for "$work/host.out" "^manual code: " 20
qr=$(host_value "QR code")
manual=$(host_value "manual code")
[ "$qr" = "$(setup_value qr_code)" ] || fail "QR code $qr, not the provisioned $(setup_value qr_code)"
[ "${manual//-/}" = "$(setup_value manual_code)" ] || fail "manual code $manual, not $(setup_value manual_code)"

# 3. matter.js commissions with the code the user types, switches the light and reads the host's change.
step "commission with the manual code"
ask_ok commission "$manual"
wait_for "$work/host.out" "^commissioning: complete$" 20
wait_for "$work/host.out" "^fabrics: 1$" 20
grep -q "^commissioning: started$" "$work/host.out" || fail "the host was not told commissioning started"
step "toggle"
ask_ok toggle
wait_for "$work/host.out" "^switch: on$" 20
step "the host switches off"
host_says off
wait_count "$work/host.out" "^switch: off$" 2 20
step "read"
ask_ok read
expect_answer read '"onOff":false'
# The events as the controller reads them: the boot's StartUp (0x0028/0) and BootReason (0x0033/3), and
# AddNOC's entry for the controller (0x001F/0), its fabric's own.
step "events"
ask_ok events 0
expect_answer events '"endpoint":0,"cluster":40,"event":0,' '"endpoint":0,"cluster":51,"event":3,' \
    '"endpoint":0,"cluster":31,"event":0,'
startup_number() {
    grep '"command":"events"' "$work/controller.out" | tail -n 1 |
        sed -n 's/.*"cluster":40,"event":0,"number":"\{0,1\}\([0-9]*\).*/\1/p'
}
first_startup=$(startup_number)
[ -n "$first_startup" ] || fail "no StartUp number in the events read"
# What commissioning left on the heap (the device's shell on the same link).
step "heap after commissioning"
heap_after=$(heap_in_use)
pase_ms=$(grep -a '\[MatterSrv\].*PASE established' "$work/log.txt" | tail -n 1 | awk '{print $1}')
complete_ms=$(grep -a '\[MatterSrv\].*Commissioning complete' "$work/log.txt" | tail -n 1 | awk '{print $1}')
offs=$(grep -c '^light: off$' "$work/console.out" || true)
step "identify"
ask_ok identify 3
wait_for "$work/console.out" "^light: blinking orange" 20
wait_count "$work/console.out" "^light: off$" $((offs + 1)) 20

# 4. A restart on the same state folder: the fabric is kept, matter.js reconnects over CASE, and the
# device counts its second boot.
step "restart"
end_session
boot matter_boot
wait_for "$work/host.out" "^fabrics: 1$" 30
step "reconnect and boot count"
ask_ok reconnect
ask_ok attribute 0 0x33 1
expect_answer reconnect '"ok":true' '"onOff":false'
expect_answer attribute '"value":2'
# The second boot's StartUp is numbered above the first's.
step "events of the second boot"
ask_ok events 0 40 0
second_startup=$(startup_number)
[ -n "$second_startup" ] && [ "$second_startup" -gt "$first_startup" ] ||
    fail "StartUp of the second boot numbered '$second_startup', the first's $first_startup"

# 5. Reset removes the fabric without a reboot; the device can be commissioned again, this time with the
# code the user scans.
step "reset"
host_says reset
wait_for "$work/host.out" "^fabrics: 0$" 20
step "read after the reset"
ask_ok timeout 10
ask read
ask_ok timeout 60
expect_answer read '"ok":false'
kill -0 "$firmware_pid" || fail "the firmware ended on Reset"
step "forget"
ask_ok forget
step "commission again with the QR code"
host_says commission
wait_for "$work/host.out" "^manual code: " 20
ask_ok commission "$qr"
wait_for "$work/host.out" "^commissioning: complete$" 20
wait_count "$work/host.out" "^fabrics: 1$" 2 20
step "read"
ask_ok read
step "end"
status=0
controller_stop || status=$?
# Its one failure is the read after the reset.
[ "$status" -eq 1 ] || controller_failed "it ended with status $status"
end_session

answer_ms() { grep "\"command\":\"$1\"" "$work/controller.out" | sed -n 's/.*"ms":\([0-9]*\).*/\1/p' | head -n 1; }
toggle_ms=$(answer_ms toggle)
commission_ms=$(answer_ms commission)
echo "light: commission command ${commission_ms} ms in matter.js (its start and discovery included)," \
    "PASE to complete $((complete_ms - pase_ms)) ms on the device's clock, toggle round trip ${toggle_ms} ms;" \
    "heap in use: ${heap_before} bytes before commissioning, ${heap_after} after (of 156556)"
