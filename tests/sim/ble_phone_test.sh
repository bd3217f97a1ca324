#!/usr/bin/env bash
# The BLE peripheral from both sides, as a user drives it from two terminals: the firmware executable
# with --ble-central, intercom-host ble defining the services and answering on the host link, and
# tools/ble_phone.py as the phone: bond, a write reaching the host, indications at MTU 23 and after an
# MTU exchange, each value read back as the host set it, and a reconnection from a new private address
# that encrypts with the bond.
# Usage: ble_phone_test.sh FIRMWARE INTERCOM_HOST PHONE_CLIENT
set -euo pipefail
firmware=$1
host=$2
phone_client=$3
# shellcheck source=ble_session.sh
source "$(dirname "$0")/ble_session.sh"
start_session

# The phone finds the device by its name and connects at a 30 ms interval.
phone_connects
[[ $advert == *"$(hexof 'Desk Lamp')"* ]] || fail "the advert does not carry the name: $advert"
# Unbonded, the device advertises from its public address.
[[ $advert == "ok "*" public data "* ]] || fail "the first advert is not from a public address: $advert"
first=$central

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
host_says "update nordic-uart 1 $value"
wait_for "$work/phone.out" "^event indication $tx ${value:0:40}$" 10
wait_for "$work/phone.out" "^event indication $tx ${value:40}$" 10
wait_for "$work/host.out" "^updated nordic-uart ok$" 10
# A read then gives the value the host set, as far as MTU 23 carries it, not its last part.
phone "read $tx"
wait_for "$work/phone.out" "^event read $tx ${value:0:44}$" 10

# After an MTU exchange the same value goes in one indication, and a read gives all of it.
phone "mtu 247"
wait_for "$work/phone.out" "^event mtu 247$" 10
host_says "update nordic-uart 1 $value"
wait_for "$work/phone.out" "^event indication $tx $value$" 10
wait_for "$work/host.out" "^updated nordic-uart ok$" 10
phone "read $tx"
wait_for "$work/phone.out" "^event read $tx $value$" 10

# The phone leaves and comes back from a new private address; its bond encrypts the link again.
phone "disconnect"
wait_for "$work/phone.out" "^event disconnected " 10
wait_for "$work/host.out" "^status Connectable$" 10
phone "scan"
wait_for "$work/phone.out" "^ok .* data " 10
# Bonded, it advertises from a private address.
[[ $line == "ok "*" random data "* ]] || fail "the advert after bonding is not from a random address: $line"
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
grep -q "Channel Ble: .* lost" "$work/log.txt" && fail "the device lost a host frame"
echo "PASS"
