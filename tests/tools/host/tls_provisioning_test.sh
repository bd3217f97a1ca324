#!/usr/bin/env bash
# The README's TLS provisioning recipe, its own lines run as they stand against the firmware executable
# and intercom-host: a new device refuses to sign, then gen_csr, the CSR read out, a trial CA's
# certificate written back, and tls sign's signature verifies with the certificate's public key.
# Usage: tls_provisioning_test.sh FIRMWARE INTERCOM_HOST README
set -euo pipefail
firmware=$(realpath "$1")
host=$(realpath "$2")
readme=$(realpath "$3")
# shellcheck source=../../system/firmware_board.sh
source "$(dirname "$0")/../../system/firmware_board.sh"

# block MARKER: the lines of the README's fenced block "```sh MARKER".
block() {
    awk -v open="\`\`\`sh $1" '$0 == open { inside = 1; next } inside && /^```/ { exit } inside' "$readme"
}
block tls-board >"$work/board.sh"
block tls-provision >"$work/provision.sh"
[ -s "$work/board.sh" ] && [ -s "$work/provision.sh" ] || fail "the README has no tls-board or tls-provision block"

# The recipe's paths, under the work folder. Every intercom-host output is kept, as the commands' own
# "RET:" lines tell success, whatever exec's status; its handshake waits as long as a loaded machine
# may need.
mkdir -p "$work/build/sim"
ln -s "$firmware" "$work/build/sim/firmware"
cat >"$work/build/sim/intercom-host" <<WRAPPER
#!/usr/bin/env bash
"$host" "\$@" --sync-timeout 30000 --timeout 30000 | tee -a "$work/host.out"
exit \${PIPESTATUS[0]}
WRAPPER
chmod +x "$work/build/sim/intercom-host"
cd "$work"

# shellcheck disable=SC1091
source board.sh >"$work/log.txt" 2>"$work/firmware.err"
pids+=($!)
[ -S build/sim/tls-device/usart0.sock ] || fail "the board did not start"
sock=build/sim/tls-device/usart0.sock

# A new device has no key in slot 0.
printf 'before provisioning' >early
status=0
"$host" tls sign --slot 0 early --unix "$sock" --sync-timeout 30000 >/dev/null 2>"$work/early.err" || status=$?
[ "$status" -eq 8 ] || fail "tls sign on a new device: status $status, not 8"
grep -q "no usable key in slot 0?" "$work/early.err" || fail "tls sign on a new device: $(cat "$work/early.err")"

# The usage names the numbers the recipe uses.
"$host" exec "crypto" --unix "$sock" --sync-timeout 30000 --timeout 30000 >"$work/usage.out" 2>/dev/null
grep -q "8-ecdsa_priv_256, 10-ecdsa_pub_256, 11-csr_der_ecdsa_256, 12-crt_der_ecdsa_256" "$work/usage.out" ||
    fail "the crypto usage lists no key types"
grep -q "10-tls key slot 0, 11-tls key slot 1" "$work/usage.out" || fail "the crypto usage lists no slot ids"

bash -e provision.sh >"$work/recipe.out" 2>"$work/recipe.err" || fail "the recipe stopped"
for said in "Generated CSR successfully" "Key 0:8:10 write SUCCESS" "Key 0:11:10 read SUCCESS" \
    "Key 0:12:10 write SUCCESS"; do
    grep -q "$said" "$work/host.out" || fail "no '$said' from the device"
done
grep -q "RET: 1" "$work/host.out" && fail "a crypto command failed"
grep -qx "Verified OK" "$work/recipe.out" || fail "the signature did not verify"

# The certificate is the CA's for the device's own key pair, and tls cert gives it back.
openssl x509 -inform DER -in lamp.crt -out lamp.pem
openssl verify -CAfile ca.pem lamp.pem >"$work/verify.out" 2>&1 || fail "the certificate is not the CA's"
[ "$(openssl req -inform DER -in lamp.csr -pubkey -noout)" = "$(cat lamp.pub)" ] ||
    fail "the certificate's key is not the CSR's"
"$host" tls cert --slot 0 --out served.crt --unix "$sock" --sync-timeout 30000 2>/dev/null
cmp -s served.crt lamp.crt || fail "tls cert serves another certificate"
echo "PASS"
