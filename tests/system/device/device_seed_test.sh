#!/usr/bin/env bash
# Each simulated device is a device of its own, seen from the outside: two new state folders make
# different TLS keys (crypto gen_csr) and different Matter unique ids; one folder keeps its key and id
# across reboots yet makes a new key on a later boot; --seed repeats a run's log byte for byte in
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

matter=1
[ -f "$set/cd.der" ] || {
    echo "no Matter test attestation set at $set: the unique ids are not compared"
    matter=
}

# device NAME: a new device's first key and unique id, its folder kept as $work/NAME.
device() {
    rm -rf "$work/state"
    if [ -n "$matter" ]; then
        "$firmware" --state "$work/state" --matter-provision "$set" 2>"$work/provision.err" ||
            fail "provisioning failed: $(cat "$work/provision.err")"
    fi
    new_key 10 "$work/$1.key"
    [ -z "$matter" ] || unique_id "$work/$1.id"
    stop_firmware
    mv "$work/state" "$work/$1"
}
device first
device second
cmp -s "$work/first.key" "$work/second.key" && fail "two new devices made the same TLS key"
[ -z "$matter" ] || ! cmp -s "$work/first.id" "$work/second.id" || fail "two new devices have one unique id"

# The first device again: what it made is kept, and a key made now is new.
mv "$work/first" "$work/state"
public_key 10 "$work/kept.key"
cmp -s "$work/first.key" "$work/kept.key" || fail "the key changed across a reboot"
new_key 20 "$work/later.key"
cmp -s "$work/first.key" "$work/later.key" && fail "a reboot drew the same numbers: a new key equals the first"
if [ -n "$matter" ]; then
    unique_id "$work/kept.id"
    cmp -s "$work/first.id" "$work/kept.id" || fail "the unique id changed across a reboot"
fi
stop_firmware
echo "devices: own keys and unique ids, kept across reboots, new numbers on each boot"

# seeded_run NAME: a run without state or host in virtual time, up to the Matter service's give-up on
# its host; its log without the first line (the host's time) in $work/NAME.log.
seeded_run() {
    "$firmware" --no-state --seed 7 --time virtual --link-unix "$work/$1.sock" --log-file "$work/$1.txt" \
        2>"$work/firmware.err" &
    firmware_pid=$!
    retry 60 grep -q "Failed to start" "$work/$1.txt" || fail "run $1 did not reach the Matter time-out"
    stop_firmware
    sed '1d;/Failed to start/q' "$work/$1.txt" >"$work/$1.log"
}
seeded_run once
seeded_run again
cmp "$work/once.log" "$work/again.log" >&2 || fail "two runs with --seed 7 logged different bytes"
echo "--seed: $(wc -l <"$work/once.log") log lines repeated byte for byte"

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
