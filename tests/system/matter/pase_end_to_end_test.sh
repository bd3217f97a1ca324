#!/usr/bin/env bash
# matter.js finds the provisioned device by its discriminator over mDNS and opens a PASE session with
# the pairing codes the host received in answer to Commission, in the end-to-end namespace
# (matter_board.sh); the codes are the ones the set's passcode and discriminator give.
# Usage: pase_end_to_end_test.sh FIRMWARE INTERCOM_HOST NODE MATTERJS_DIR ATTESTATION_SET
set -euo pipefail
firmware=$1 host=$2 node=$3 matterjs=$4 set=$5
source "$(dirname "$0")/matter_board.sh"
matter_enter_namespace "$@"
source "$(dirname "$0")/../firmware_board.sh"

step "boot"
matter_start_board commission watch
within 30 grep -q '^manual code: ' "$work/host.out" || fail "the host received no pairing codes"
qr_code=$(host_value "QR code")
manual_code=$(host_value "manual code")
[ "$qr_code" = "$(setup_value qr_code)" ] || fail "QR code $qr_code, the set's is $(setup_value qr_code)"
[ "${manual_code//-/}" = "$(setup_value manual_code)" ] ||
    fail "manual code $manual_code, the set's is $(setup_value manual_code)"
discriminator=$(setup_value discriminator)
step "discover and PASE"
# The controller starts once the device advertises, so it finds the device by asking for it (one running
# before would know it from the device's announcements).
controller discover "$discriminator" , pase "$qr_code" ||
    { cat "$work/controller.out" >&2; tail -n 40 "$work/controller.err" >&2; fail "the controller failed"; }
expect_answer discover '"ok":true' "\"discriminator\":$discriminator" '"vendorId":65521' '"productId":32768'
expect_answer pase '"ok":true'
within 10 grep -q '^commissioning: started$' "$work/host.out" || fail "the host was not told of the PASE session"
step "end"
echo "pase: device at $device found by discriminator $discriminator, PASE with the host's codes"
