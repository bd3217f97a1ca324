#!/usr/bin/env bash
# The BLE peripheral from both sides, as a user drives it from two terminals: the firmware executable
# with --ble-central, intercom-host ble defining the services and answering on the host link, and
# tools/ble_phone.py as the phone: bond, a write reaching the host, indications at MTU 23 and after an
# MTU exchange, and a reconnection from a new private address that encrypts with the bond.
# Usage: ble_phone_test.sh FIRMWARE INTERCOM_HOST PHONE_CLIENT
set -euo pipefail
firmware=$1
host=$2
phone_client=$3
work=$(mktemp -d)
pids=()
cleanup() {
    exec 3>&- 4>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for file in "$work"/*.out "$work"/*.err "$work"/*.log; do
        [ -f "$file" ] && { echo "--- $file" >&2; tail -n 80 "$file" >&2; }
    done
    echo "FAIL: $*" >&2
    exit 1
}
# wait_for FILE PATTERN SECONDS: the first line of FILE matching PATTERN after the last one matched in
# FILE, into $line, so that each step waits for what it caused.
declare -A taken
line=
wait_for() {
    local skip=${taken[$1]:-0} found
    for _ in $(seq $(($3 * 20))); do
        found=$(tail -n +$((skip + 1)) "$1" 2>/dev/null | grep -n -m1 -e "$2" || true)
        if [ -n "$found" ]; then
            taken[$1]=$((skip + ${found%%:*}))
            line=${found#*:}
            return 0
        fi
        sleep 0.05
    done
    fail "no '$2' in $1 after $3 s"
}
phone() { echo "$1" >&4; }
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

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

"$firmware" --state "$work/state" --log-file "$work/firmware.log" --ble-central "$work/phone.sock" \
    --wait-for-host --seed 1 --timing chip 2>"$work/firmware.err" &
pids+=($!)
wait_for "$work/firmware.err" "waiting for the host" 30
mkfifo "$work/host.in" "$work/phone.in"
"$host" ble --services "$work/services.txt" --name "Desk Lamp" --unix "$work/state/usart0.sock" \
    --sync-timeout 30000 <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
wait_for "$work/host.out" "^advertising: status Advertising$" 60
python3 "$phone_client" "$work/phone.sock" <"$work/phone.in" >"$work/phone.out" 2>"$work/phone.err" &
pids+=($!)
exec 4>"$work/phone.in"
wait_for "$work/phone.out" "^phone: " 10

# The phone finds the device by its name and connects at a 30 ms interval.
phone "scan"
wait_for "$work/phone.out" "^ok .* data " 10
advert=$line
[[ $advert == *"$(hexof 'Desk Lamp')"* ]] || fail "the advert does not carry the name: $advert"
address=$(echo "$advert" | cut -d' ' -f2)
phone "connect $address interval 30"
wait_for "$work/phone.out" "^ok$" 10
wait_for "$work/phone.out" "^event connected from " 10
first=$(echo "$line" | cut -d' ' -f4)
phone "services"
wait_for "$work/phone.out" "^attribute [0-9]* 6e400002-b5a3-f393-e0a9-e50e24dcca9e " 10
rx=$(echo "$line" | cut -d' ' -f2)
wait_for "$work/phone.out" "^attribute [0-9]* 6e400003-b5a3-f393-e0a9-e50e24dcca9e " 10
tx=$(echo "$line" | cut -d' ' -f2)
wait_for "$work/phone.out" "^ok [0-9]* attributes$" 10

# Bonding: the host hears of the phone once the bond is kept, under the phone's identity.
phone "pair"
wait_for "$work/phone.out" "^event paired$" 20
wait_for "$work/host.out" "^status Connected [0-9A-F:]*$" 20

# A write reaches the host, which confirms it, and only then the phone has its write response.
phone "write $rx $(hexof 'Hello host')"
wait_for "$work/host.out" "^write nordic-uart 0 $(hexof 'Hello host') \"Hello host\"$" 10
wait_for "$work/phone.out" "^event write-response $rx$" 10

# Indications at MTU 23: a 40-byte value arrives as two confirmed parts of 20 bytes.
phone "subscribe $tx indicate"
wait_for "$work/phone.out" "^event write-response $((tx + 1))$" 10
value=$(hexof '0123456789abcdefghijklmnopqrstuvwxyzABCD')
echo "update nordic-uart 1 $value" >&3
wait_for "$work/phone.out" "^event indication $tx ${value:0:40}$" 10
wait_for "$work/phone.out" "^event indication $tx ${value:40}$" 10
wait_for "$work/host.out" "^updated nordic-uart ok$" 10

# After an MTU exchange the same value goes in one indication.
phone "mtu 247"
wait_for "$work/phone.out" "^event mtu 247$" 10
echo "update nordic-uart 1 $value" >&3
wait_for "$work/phone.out" "^event indication $tx $value$" 10
wait_for "$work/host.out" "^updated nordic-uart ok$" 10

# The phone leaves and comes back from a new private address; its bond encrypts the link again.
phone "disconnect"
wait_for "$work/phone.out" "^event disconnected " 10
wait_for "$work/host.out" "^status Connectable$" 10
phone "scan"
wait_for "$work/phone.out" "^ok .* data " 10
address=$(echo "$line" | cut -d' ' -f2)
phone "connect $address"
wait_for "$work/phone.out" "^event connected from " 10
second=$(echo "$line" | cut -d' ' -f4)
[ "$first" != "$second" ] || fail "the phone came back from the same address $first"
phone "bond"
wait_for "$work/phone.out" "^event encrypted$" 20
wait_for "$work/host.out" "^status Connected [0-9A-F:]*$" 20
phone "write $rx $(hexof 'again')"
wait_for "$work/host.out" "^write nordic-uart 0 $(hexof 'again') \"again\"$" 10
wait_for "$work/phone.out" "^event write-response $rx$" 10

# A command the phone cannot carry out is answered with an error, and the session goes on.
phone "subscribe $rx notify"
wait_for "$work/phone.out" "^error: value $rx has no configuration descriptor after it$" 10
grep -q "Channel Ble: .* lost" "$work/firmware.log" && fail "the device lost a host frame"
echo "PASS"
