#!/usr/bin/env bash
# The application core's software P-256 in `crypto gen_csr`, as the log port times it on the firmware
# executable: the public key's derivation and the CSR's derivation and signature take the cost table's
# time under chip timing and next to nothing under fast timing. In real time, as a user runs it: in
# virtual time the device's clock does not wait for a host outside the process, so on a loaded machine
# the handshake's second could pass before the host's first byte.
# Usage: crypto_costs_board_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# step_ms FIRST LAST: the log's milliseconds from the first line holding FIRST to the next holding LAST.
step_ms() {
    sed 's/\x1b\[[0-9;]*m//g' "$work/log.txt" | awk -v first="$1" -v last="$2" '
        start == "" && index($0, first) { start = $1; next }
        start != "" && index($0, last) { print $1 - start; exit }'
}

declare -A public csr
for timing in chip fast; do
    start_fresh_board --timing "$timing"
    "$host" exec "crypto gen_csr 0 10 0 CN=Unit" --unix "$socket" --sync-timeout 30000 --timeout 20000 \
        2>"$work/host.err" | tr -d '\r' >"$work/host.out" || fail "gen_csr under $timing timing: status $?"
    grep -qxF "Generated CSR successfully" "$work/host.out" || fail "no CSR under $timing timing"
    retry 30 grep -q "CSR DER generated successfully" "$work/log.txt" || fail "no CSR in the log"
    public[$timing]=$(step_ms "Import Key success" "Export Public Key from Private Key Success")
    csr[$timing]=$(step_ms "Key context setup for CSR" "CSR DER generated successfully")
    [ -n "${public[$timing]}" ] && [ -n "${csr[$timing]}" ] || fail "the log lacks the key store's steps"
done

# The table's figures at 1.3 cycles per instruction and 180 MHz: a public key (one multiplication of
# the base point) 84.5 ms, a signature 88.8 ms; the CSR writer derives the public key again and signs.
# Under chip timing a step takes at least its charge on the device's clock, and the host's own work
# and the log port add a little (more on a loaded machine, never less); under fast timing, with no
# charge, the same steps take less than one multiplication's charge.
charged() {
    local name=$1 took=$2 expected=$3
    [ "$took" -ge $((expected - 1)) ] && [ "$took" -le $((expected + 150)) ] ||
        fail "$name: $took ms under chip timing, not the table's $expected and a little"
}
charged "the public key" "${public[chip]}" 84
charged "the CSR" "${csr[chip]}" 173
[ "${public[fast]}" -lt 84 ] && [ "${csr[fast]}" -lt 84 ] ||
    fail "the steps took ${public[fast]} and ${csr[fast]} ms under fast timing"
echo "gen_csr: public key ${public[chip]} ms (fast ${public[fast]}), CSR ${csr[chip]} ms (fast ${csr[fast]})"
