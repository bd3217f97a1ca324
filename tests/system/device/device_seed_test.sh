#!/usr/bin/env bash
# Each simulated device is a device of its own, seen from the outside: two new state folders make
# different TLS keys (crypto gen_csr), different MACs and link-local addresses and different Matter
# unique ids; one folder keeps its key, MAC and id across reboots yet makes a new key on a later boot; a
# folder made before it kept a MAC draws one and keeps it; a given seed makes the same key and addresses
# in every new folder and another seed other ones; --seed repeats a run without a host byte for byte in
# virtual time; --no-state leaves no file behind (no device secret in ./state).
# Usage: device_seed_test.sh FIRMWARE INTERCOM_HOST ATTESTATION_SET
set -euo pipefail
firmware=$(realpath "$1")
host=$2
set=$3
# Every new folder draws its own seed here, as a user's do.
firmware_seed=
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# on_board COMMAND: one shell command line on the board, rebooted on its state folder (one host per
# boot); the output in $work/host.out without carriage returns.
on_board() {
    start_board
    "$host" exec "$1" --unix "$socket" --sync-timeout 30000 --timeout 20000 2>"$work/host.err" |
        tr -d '\r' >"$work/host.out" || fail "exec of $1: status $?"
}

# new_key ID OUT: a P-256 key made with its CSR in slot ID; its public key's bytes into OUT.
new_key() {
    on_board "crypto gen_csr 0 $1 0 CN=Unit"
    grep -qxF "Key 0:8:$1 write SUCCESS" "$work/host.out" || fail "gen_csr $1: $(cat "$work/host.out")"
    public_key "$1" "$2"
}
public_key() {
    on_board "crypto read 0 10 $1"
    sed -n '/^key_data:$/,/^Key /p' "$work/host.out" | sed '1d;$d' >"$2"
    [ -s "$2" ] || fail "no public key in slot $1: $(cat "$work/host.out")"
}

# unique_id OUT: the Matter unique id, made when the service first starts, as stored (key 0x87318).
unique_id() {
    start_board
    printf 'exec nvm_test\rread 553752\rexit\n' |
        "$host" matter init --cd "$set/cd.der" --hw 1 input --unix "$socket" --sync-timeout 30000 \
            --timeout 20000 2>"$work/host.err" | tr -d '\r' >"$work/host.out" || fail "matter input: status $?"
    grep '^Read [0-9]* bytes: ' "$work/host.out" >"$1" || fail "no unique id: $(cat "$work/host.out")"
}

# addresses OUT: the device's MACs as its information report and the Wi-Fi Init answer give them, and
# the link-local address it forms on joining the open network, a line each, into OUT.
addresses() {
    start_board
    "$host" info --unix "$socket" --sync-timeout 30000 --timeout 20000 2>"$work/host.err" |
        tr -d '\r' | grep '^sl_[a-z]*_mac: ' >"$1" || fail "no MACs in the report: $(cat "$work/host.err")"
    start_board
    "$host" wifi init --unix "$socket" --sync-timeout 30000 --timeout 20000 2>"$work/host.err" >>"$1" ||
        fail "wifi init: status $?"
    grep -q "^MAC $(sed -n 's/^sl_wifi_mac: //p' "$1")\$" "$1" || fail "Init answered another MAC: $(cat "$1")"
    start_board
    "$host" wifi connect SimNet-Open --security open --unix "$socket" --sync-timeout 30000 --timeout 20000 \
        2>"$work/host.err" >"$work/host.out" || fail "wifi connect: status $?"
    retry 30 grep -q 'IPv6 link-local addr: ' "$work/log.txt" || fail "the device logged no link-local address"
    grep -o 'IPv6 link-local addr: [0-9A-F:]*' "$work/log.txt" >>"$1"
}

matter=1
[ -f "$set/cd.der" ] || {
    echo "no Matter test attestation set at $set: the unique ids are not compared"
    matter=
}

# device NAME [SEED]: a new device's first key, addresses and unique id, its folder kept as $work/NAME;
# its seed its own, or SEED.
device() {
    local firmware_seed=${2-}
    rm -rf "$work/state"
    if [ -n "$matter" ]; then
        "$firmware" --state "$work/state" --matter-provision "$set" ${firmware_seed:+--seed "$firmware_seed"} \
            2>"$work/provision.err" ||
            fail "provisioning failed: $(cat "$work/provision.err")"
    fi
    new_key 10 "$work/$1.key"
    addresses "$work/$1.addresses"
    [ -z "$matter" ] || unique_id "$work/$1.id"
    stop_firmware
    mv "$work/state" "$work/$1"
}
device first
device second
cmp -s "$work/first.key" "$work/second.key" && fail "two new devices made the same TLS key"
[ -z "$matter" ] || ! cmp -s "$work/first.id" "$work/second.id" || fail "two new devices have one unique id"
# Line by line: the Wi-Fi MAC, the BLE MAC, the Init answer and the link-local address all differ.
[ -z "$(comm -12 <(sort "$work/first.addresses") <(sort "$work/second.addresses"))" ] ||
    fail "two new devices share addresses: $(cat "$work/first.addresses" "$work/second.addresses")"

# The first device again: what it made is kept, and a key made now is new.
mv "$work/first" "$work/state"
public_key 10 "$work/kept.key"
cmp -s "$work/first.key" "$work/kept.key" || fail "the key changed across a reboot"
new_key 20 "$work/later.key"
cmp -s "$work/first.key" "$work/later.key" && fail "a reboot drew the same numbers: a new key equals the first"
addresses "$work/kept.addresses"
cmp "$work/first.addresses" "$work/kept.addresses" >&2 || fail "the addresses changed across a reboot"
if [ -n "$matter" ]; then
    unique_id "$work/kept.id"
    cmp -s "$work/first.id" "$work/kept.id" || fail "the unique id changed across a reboot"
fi
# A folder from before the MAC was kept: the device draws its MAC at the next boot and keeps it.
rm "$work/state/nwp_mac.bin"
addresses "$work/drawn.addresses"
[ -s "$work/state/nwp_mac.bin" ] || fail "the MAC drawn for an old folder was not kept"
addresses "$work/drawn_again.addresses"
cmp "$work/drawn.addresses" "$work/drawn_again.addresses" >&2 || fail "the drawn MAC was not kept"
stop_firmware
echo "devices: own keys, addresses and unique ids, kept across reboots, new numbers on each boot"

# A given seed reaches the keys and addresses: each new folder seeded 7 makes the same, seed 8 others.
device seven 7
device seven_again 7
device eight 8
cmp "$work/seven.key" "$work/seven_again.key" >&2 || fail "two folders seeded 7 made different keys"
cmp "$work/seven.addresses" "$work/seven_again.addresses" >&2 || fail "two folders seeded 7 differ in addresses"
[ -z "$matter" ] || cmp "$work/seven.id" "$work/seven_again.id" >&2 || fail "seed 7 gave two unique ids"
cmp -s "$work/seven.key" "$work/eight.key" && fail "seeds 7 and 8 made the same key"
[ -z "$(comm -12 <(sort "$work/seven.addresses") <(sort "$work/eight.addresses"))" ] ||
    fail "seeds 7 and 8 share addresses: $(cat "$work/seven.addresses" "$work/eight.addresses")"
[ -z "$matter" ] || ! cmp -s "$work/seven.id" "$work/eight.id" || fail "seeds 7 and 8 gave one unique id"
echo "--seed: one seed's keys and addresses in every new folder, another seed's others"

# seeded_run NAME OPTIONS...: a run without state or host in virtual time, up to the Matter service's
# give-up on its host; its log without the first line (the host's time) in $work/NAME.log. With no host
# on the link nothing outside the device enters the run.
seeded_run() {
    local name=$1
    shift
    "$firmware" --no-state --time virtual --link-unix "$work/$name.sock" --log-file "$work/$name.txt" "$@" \
        2>"$work/firmware.err" &
    firmware_pid=$!
    retry 60 grep -q "Failed to start" "$work/$name.txt" || fail "run $name did not reach the Matter time-out"
    stop_firmware
    sed '1d;/Failed to start/q' "$work/$name.txt" >"$work/$name.log"
}
seeded_run once --seed 7
seeded_run again --seed 7
cmp "$work/once.log" "$work/again.log" >&2 || fail "two runs with --seed 7 logged different bytes"
seeded_run jittered --seed 7 --jitter 5
seeded_run jittered_again --seed 7 --jitter 5
cmp "$work/jittered.log" "$work/jittered_again.log" >&2 || fail "two runs with --jitter 5 logged different bytes"
echo "--seed, --jitter: $(wc -l <"$work/once.log") log lines repeated byte for byte"

# Without state a device makes and keeps its key in memory only: its working folder stays empty.
mkdir "$work/empty"
(cd "$work/empty" && exec "$firmware" --no-state --link-unix "$work/memory.sock" --log-file "$work/log.txt" \
    --wait-for-host 2>"$work/firmware.err") &
firmware_pid=$!
retry 60 test -S "$work/memory.sock" || fail "no socket from the run without state"
"$host" exec "crypto gen_csr 0 10 0 CN=Unit" --unix "$work/memory.sock" --sync-timeout 30000 --timeout 20000 \
    2>"$work/host.err" | tr -d '\r' >"$work/host.out" || fail "gen_csr without state: status $?"
grep -qxF "Key 0:8:10 write SUCCESS" "$work/host.out" || fail "gen_csr without state failed"
stop_firmware
[ -z "$(ls -A "$work/empty")" ] || fail "--no-state left files behind: $(ls -A "$work/empty")"
echo "--no-state: no file left behind"
