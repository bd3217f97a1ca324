#!/usr/bin/env bash
# The firmware executable's state folder from the outside: images created on first use, one firmware
# per folder, a wrong-sized image refused and left alone, and --no-state writing no image.
# Usage: state_folder_test.sh FIRMWARE
set -euo pipefail
firmware=$1
work=$(mktemp -d)
first_pid=
cleanup() {
    if [ -n "$first_pid" ]; then
        kill "$first_pid" 2>/dev/null || true
        wait "$first_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
size_of() { stat -c %s "$1"; }

# Held at power-on, so nothing has programmed the new images yet.
"$firmware" --state "$work/state" --log-file "$work/first.log" --time virtual --wait-for-host 2>"$work/first.err" &
first_pid=$!
# The images appear only after the folder is locked.
for _ in $(seq 600); do
    [ -e "$work/state/nwp_flash.img" ] && break
    kill -0 "$first_pid" 2>/dev/null || fail "the first firmware ended: $(cat "$work/first.err")"
    sleep 0.05
done
[ "$(size_of "$work/state/boot_record.img")" -eq 496 ] || fail "boot_record.img is not 496 bytes"
[ "$(size_of "$work/state/nvm3.img")" -eq 40960 ] || fail "nvm3.img is not 40960 bytes"
[ "$(size_of "$work/state/nwp_flash.img")" -eq 20480 ] || fail "nwp_flash.img is not 20480 bytes"
[ "$(tr -d '\000' <"$work/state/boot_record.img" | wc -c)" -eq 0 ] || fail "the default boot record is not all zero"
[ "$(tr -d '\377' <"$work/state/nvm3.img" | wc -c)" -eq 0 ] || fail "a new nvm3.img is not erased"

status=0
"$firmware" --state "$work/state" --link-unix "$work/second.sock" --time virtual 2>"$work/second.err" || status=$?
[ "$status" -eq 2 ] || fail "a second firmware on the folder exited $status, not 2"
grep -q "in use by another firmware" "$work/second.err" || fail "no clear message: $(cat "$work/second.err")"

kill "$first_pid"
wait "$first_pid" 2>/dev/null || true
first_pid=

truncate -s 100 "$work/state/nvm3.img"
status=0
"$firmware" --state "$work/state" --time virtual 2>"$work/third.err" || status=$?
[ "$status" -eq 2 ] || fail "a wrong-sized image: exit $status, not 2"
grep -q "nvm3.img holds 100 bytes" "$work/third.err" || fail "the message does not name the file: $(cat "$work/third.err")"
[ "$(size_of "$work/state/nvm3.img")" -eq 100 ] || fail "the wrong-sized image was changed"

status=0
timeout 2 "$firmware" --state "$work/memory" --no-state --time virtual 2>"$work/fourth.err" || status=$?
[ "$status" -eq 124 ] || fail "--no-state ended with $status: $(cat "$work/fourth.err")"
[ ! -e "$work/memory/nvm3.img" ] || fail "--no-state wrote an image"
echo "state folder: created, locked, wrong size refused, --no-state in memory"
