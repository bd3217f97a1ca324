#!/usr/bin/env bash
# A factory provisioning run over the host link on the firmware executable, one command per boot on one
# state folder: wipe, a key with its CSR made on the device, the CSR checked and signed by a test CA with
# openssl, the certificate written back, the partition listed and the certificate read back as stored.
# Usage: crypto_provisioning_board_test.sh FIRMWARE INTERCOM_HOST
set -euo pipefail
firmware=$1
host=$2
command -v openssl >/dev/null || { echo "openssl is not installed (scripts/bootstrap installs it)"; exit 77; }
# shellcheck source=../firmware_board.sh
source "$(dirname "$0")/../firmware_board.sh"

# crypto ARGS...: one `crypto` command on the board as it is, rebooted on the same state folder (the
# device takes one host per boot); its output in $work/host.out without carriage returns.
crypto() {
    start_board
    "$host" exec "crypto $*" --unix "$socket" --sync-timeout 30000 --timeout 20000 2>"$work/host.err" \
        | tr -d '\r' >"$work/host.out" || fail "exec of crypto $*: status $?"
}

expect_line() {
    grep -qxF -- "$1" "$work/host.out" || fail "no line '$1'"
}

# The key_data lines of a `crypto read`, as raw bytes.
read_data() {
    sed -n '/^key_data:$/,/^Key /p' "$work/host.out" | sed '1d;$d' | sed 's/^[0-9a-f]*: //' |
        python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' >"$1"
}

crypto wipe 0
expect_line "Wipe NWP flash partition_main"
expect_line "RET: 0"

crypto gen_csr 0 10 0 CN=Provisioned Unit,O=Vexa Factory,C=DE
expect_line "Generated public key successfully"
expect_line "Generated CSR successfully"
expect_line "Generated private key successfully"
expect_line "Key 0:8:10 write SUCCESS"
expect_line "RET: 0"

crypto read 0 11 10
expect_line "Key 0:11:10 read SUCCESS"
read_data "$work/csr.der"
openssl req -inform DER -in "$work/csr.der" -verify -noout -subject >"$work/csr.txt" 2>&1 ||
    fail "openssl refused the CSR: $(cat "$work/csr.txt")"
grep -q "CN *= *Provisioned Unit" "$work/csr.txt" || fail "subject: $(cat "$work/csr.txt")"

# A test CA signs the CSR; the certificate goes back as the TLS client's (type 12, the key's id).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Test CA" -days 1 \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -inform DER -in "$work/csr.der" -out "$work/csr.pem"
openssl x509 -req -in "$work/csr.pem" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial 1 -days 1 \
    -outform DER -out "$work/cert.der" 2>/dev/null
size=$(stat -c %s "$work/cert.der")
crypto write 0 12 10 0 "$size" "$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().hex())' "$work/cert.der")"
expect_line "Key 0:12:10 write SUCCESS"

crypto list 0
expect_line $'key:\t0\t10\t0x00000010'
expect_line $'key:\t0\t11\t0x00000010'
expect_line $'key:\t0\t8\t0x00000010'
expect_line $'key:\t0\t12\t0x00000010'
expect_line "RET: 0"

crypto read 0 12 10
read_data "$work/cert.back"
cmp -s "$work/cert.der" "$work/cert.back" || fail "the certificate read back differs"
openssl verify -CAfile "$work/ca.pem" <(openssl x509 -inform DER -in "$work/cert.back") >/dev/null ||
    fail "the stored certificate does not verify"
echo "crypto: wipe, gen_csr, a CA-signed certificate written and read back, list"
