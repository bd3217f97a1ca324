# Sourced by the tests that drive the BLE peripheral from both sides, as a user does from two
# terminals: the firmware executable with --ble-central, intercom-host ble defining the device's five
# services and answering on the host link, and tools/ble_phone.py as the phone. A work folder removed
# on exit, a failure that shows what each side said, and waits on each side's output (the firmware
# board's). Expects $firmware, $host and $phone_client; sets $work.
# The work folder, the programs' clean-up, fail and wait_for are the firmware board's.
# shellcheck source=../system/firmware_board.sh
source "$(dirname "${BASH_SOURCE[0]}")/../system/firmware_board.sh"
# A line to the phone, and one to the host tool's input.
phone() { echo "$1" >&4; }
host_says() { echo "$1" >&3; }
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# The phone scans, connects to the device it heard at a 30 ms interval and discovers its services:
# sets $advert (the scan's answer), $device (the device's address), $central (the address the phone
# connected from), and $rx and $tx (the handles of the Nordic UART's receive and transmit values).
phone_connects() {
    phone "scan"
    wait_for "$work/phone.out" "^ok .* data " 10
    advert=$line
    device=$(echo "$advert" | cut -d' ' -f2)
    phone "connect $device interval 30"
    wait_for "$work/phone.out" "^ok$" 10
    wait_for "$work/phone.out" "^event connected from " 10
    central=$(echo "$line" | cut -d' ' -f4)
    phone "services"
    wait_for "$work/phone.out" "^attribute [0-9]* 6e400002-b5a3-f393-e0a9-e50e24dcca9e " 10
    rx=$(echo "$line" | cut -d' ' -f2)
    wait_for "$work/phone.out" "^attribute [0-9]* 6e400003-b5a3-f393-e0a9-e50e24dcca9e " 10
    tx=$(echo "$line" | cut -d' ' -f2)
    wait_for "$work/phone.out" "^ok [0-9]* attributes$" 10
}

# start_session [FIRMWARE OPTIONS]: the firmware with a phone on the air, the host advertising as
# "Desk Lamp" and the phone's terminal open.
start_session() {
    cat >"$work/services.txt" <<'SERVICES'
# The device's five services and their first values.
device-info 0 "SN-0042"
device-info 1 "B2"
device-info 2 "1.4.0"
battery 0 57
battery 1 010203
nordic-uart 0 "-"
nordic-uart 1 "-"
nordic-uart 2 00000000
hm10-uart 0 "-"
hm10-uart 1 "-"
device-events 0 00000000
SERVICES
    start_board --ble-central "$work/phone.sock" --timing chip "$@"
    mkfifo "$work/host.in" "$work/phone.in"
    "$host" ble --services "$work/services.txt" --name "Desk Lamp" --unix "$socket" \
        --sync-timeout 30000 <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
    pids+=($!)
    exec 3>"$work/host.in"
    wait_for "$work/host.out" "^advertising: status Advertising$" 60
    python3 "$phone_client" "$work/phone.sock" <"$work/phone.in" >"$work/phone.out" 2>"$work/phone.err" &
    pids+=($!)
    exec 4>"$work/phone.in"
    wait_for "$work/phone.out" "^phone: " 10
}
