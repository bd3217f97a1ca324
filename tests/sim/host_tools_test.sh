#!/usr/bin/env bash
# The host engineer's tools against the firmware executable: each program's --version prints the same
# version record, whose commit the device reports too; a usage mistake of each is one line naming
# --help, and each knows --help; intercom-host raw
# and light refuse what they cannot send; raw prints the device's answer on one channel and names the
# timeout on a channel that never answers.
# Usage: host_tools_test.sh FIRMWARE INTERCOM_HOST PANEL_CONSOLE
set -euo pipefail
firmware=$1
host=$2
panel=$3
# shellcheck source=../system/firmware_board.sh
source "$(dirname "$0")/../system/firmware_board.sh"

for program in "$firmware" "$host" "$panel"; do
    name=$(basename "$program")
    "$program" --version >"$work/$name.version" || fail "$name --version exited with $?"
    head -n 1 "$work/$name.version" | grep -Eq "^$name [^ ]+$" || fail "$name --version: $(cat "$work/$name.version")"
    for key in commit dirty branch "build date" target "firmware origin" "git origin" "record format"; do
        grep -q "^$key: ." "$work/$name.version" || fail "$name --version has no $key: $(cat "$work/$name.version")"
    done
    tail -n +2 "$work/$name.version" >"$work/$name.fields"
done
cmp -s "$work/firmware.fields" "$work/intercom-host.fields" && cmp -s "$work/firmware.fields" "$work/panel-console.fields" ||
    fail "the three programs print different records: $(cat "$work"/*.version)"
grep -qx "record format: 1.1 (magic 0xBE40)" "$work/firmware.fields" || fail "record format: $(cat "$work/firmware.fields")"

start_fresh_board
"$host" info --unix "$socket" --sync-timeout 30000 >"$work/info.txt" 2>"$work/host.err" || fail "info exited with $?"
commit=$(sed -n 's/^commit: //p' "$work/firmware.fields")
grep -qx "sl_firmware_commit: $commit" "$work/info.txt" || fail "the device reports another commit than $commit"
version=$(head -n 1 "$work/firmware.version" | cut -d' ' -f2)
grep -qx "sl_firmware_version: $version" "$work/info.txt" || fail "the device reports another version than $version"

# Usage errors, before anything connects.
printf 'a%.0s' $(seq 1020) >"$work/big.bin"
expect_usage_errors <<CASES
raw --unix x|raw needs a CHANNEL
raw Meta --unix x|unknown channel Meta
raw 11 --unix x|unknown channel 11
raw Cli --hex 0 --unix x|odd number of digits
raw Cli --hex 0g --unix x|two digits
raw Cli --hex zz --unix x|not a hex digit
raw Cli --hex 00 --file $work/big.bin --unix x|one of --hex and --file
raw Cli --file $work/big.bin --unix x|$work/big.bin
raw Cli --file $work/none --unix x|$work/none
light --unix x|light needs a PRESET
light disco --unix x|unknown light preset disco
light static --color 1,2 --unix x|--color takes R,G,B
light static --color 1,2,256 --unix x|--color takes R,G,B
light fade --brightness 1.5 --unix x|--brightness takes 0.0 to 1.0
exec --unix x|exec needs a COMMAND
CASES
# Each program names a mistake in one line that points to its --help, and knows --help and --version.
while IFS='|' read -r program args said; do
    status=0
    # shellcheck disable=SC2086
    "$program" $args </dev/null >"$work/usage.out" 2>"$work/usage.err" || status=$?
    name=$(basename "$program")
    [ "$status" -eq 1 ] && [ "$(wc -l <"$work/usage.err")" -eq 1 ] && [ ! -s "$work/usage.out" ] &&
        grep -q "^$name: $said.*($name --help shows the usage)$" "$work/usage.err" ||
        fail "$name $args: status $status, not one line naming '$said' and --help: $(cat "$work/usage.err")"
done <<CASES
$host|wifi connect --unix x|wifi connect needs
$firmware|--bogus|unknown option --bogus
$firmware|--time|--time needs a value
$firmware|--seed -1|--seed needs a number
$panel|-V|unknown option -V
$panel||give the console's PATH
$panel|a b|give the console's PATH
CASES
for program in "$firmware" "$host" "$panel"; do
    "$program" --help >"$work/help.out" 2>&1 || fail "$(basename "$program") --help exited with $?"
    head -n 1 "$work/help.out" | grep -q "^usage: $(basename "$program") " ||
        fail "$(basename "$program") --help: $(head -n 2 "$work/help.out")"
done

# exec runs each line once the shell before it prompted, the main one as nested ones, and its status
# tells a command's own failure (RET other than 0) and the shell's refusal apart from success; every
# line runs all the same. Each case is "STATUS|LINES (\r between)|OUTPUT LINES (| between)".
start_fresh_board
while IFS='|' read -r want keys expected; do
    status=0
    "$host" exec "$(printf "$keys")" --unix "$socket" --sync-timeout 30000 --timeout 20000 \
        >"$work/exec.out" 2>"$work/exec.err" || status=$?
    [ "$status" -eq "$want" ] || fail "exec $keys: status $status, not $want"
    printf "$expected" | while IFS= read -r output; do
        grep -qxF -- "$output" <(tr -d '\r' <"$work/exec.out") || fail "exec $keys printed no line '$output'"
    done
done <<'CASES'
0|echo one\recho two\recho three|one\ntwo\nthree
10|crypto list\recho after|RET: 1\nafter
6|nope\recho after|after
0|nvm_test\rhelp\rexit\recho back in the main shell|back in the main shell
0|echo before\rexit|before
CASES
"$host" --help | grep -q '^9 bridge: .*, 10 exec: a command reported failure' ||
    fail "--help does not list exec's failure status"

# A certificate request for slot 0 of a fresh device: the bare error header comes back, on TlsCrypto.
start_fresh_board
"$host" raw TlsCrypto --hex "02000000 00000000 00 000000" --unix "$socket" --sync-timeout 30000 \
    >"$work/host.out" 2>"$work/host.err" || fail "raw TlsCrypto exited with $?"
grep -Eq '^TlsCrypto 12: FF FF FF FF 00 00 00 00( [0-9A-F]{2}){4}$' "$work/host.out" ||
    fail "raw TlsCrypto: no error header"
[ "$(wc -l <"$work/host.out")" -eq 1 ] || fail "raw printed more than the first answer"

# The host's frames on Input are nobody's to answer: the tool says so after its timeout.
start_fresh_board
status=0
"$host" raw Input --hex 00 --timeout 1500 --unix "$socket" --sync-timeout 30000 \
    >"$work/host.out" 2>"$work/host.err" || status=$?
[ "$status" -eq 5 ] && grep -Eq "no answer within 1500 ms|did not announce Input in 1500 ms" "$work/host.err" ||
    fail "raw Input: status $status"
[ ! -s "$work/host.out" ] || fail "raw Input printed an answer"
echo "host tools: versions agree with the device, raw answers and times out as expected"
