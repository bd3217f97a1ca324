# Sourced by the tests that drive the firmware executable from the outside: a work folder removed on
# exit, a board started fresh and held at power-on for its host, and a failure that shows what the board
# and the host said. Expects $firmware set; sets $work and $socket. Each board gets the device seed
# $firmware_seed (1 unless set), so a run repeats; empty, each new state folder draws its own.
work=$(mktemp -d)
socket="$work/state/usart0.sock"
firmware_seed=${firmware_seed-1}
firmware_pid=
stop_firmware() {
    if [ -n "$firmware_pid" ]; then
        kill "$firmware_pid" 2>/dev/null || true
        wait "$firmware_pid" 2>/dev/null || true
        firmware_pid=
    fi
}
trap 'stop_firmware; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    for file in firmware.err log.txt host.err host.out; do
        [ -f "$work/$file" ] && { echo "--- $file" >&2; cat "$work/$file" >&2; }
    done
    # Again after the files, for a log cut to its end.
    echo "FAIL: $*" >&2
    exit 1
}

# Each line of standard input is "ARGS|TEXT": $host with ARGS (split at blanks) exits with the usage
# status 1 and says TEXT on stderr, before it connects to anything.
expect_usage_errors() {
    local args said status
    while IFS='|' read -r args said; do
        status=0
        # shellcheck disable=SC2086
        "$host" $args 2>"$work/host.err" </dev/null >/dev/null || status=$?
        [ "$status" -eq 1 ] && grep -q -e "$said" "$work/host.err" ||
            fail "intercom-host $args: status $status, no '$said' in: $(cat "$work/host.err")"
    done
}

# Tries a command every half second for up to $1 seconds.
retry() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 2))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.5
    done
    "$@"
}

# A fresh board (the device syncs with one host per boot), held at power-on until its host connects.
# Arguments of both are further options of the firmware.
start_fresh_board() {
    stop_firmware
    rm -rf "$work/state"
    start_board "$@"
}

# The board again on the state folder it had (its flash kept), held at power-on for its host.
start_board() {
    stop_firmware
    rm -f "$work/log.txt" "$socket"
    "$firmware" --state "$work/state" --log-file "$work/log.txt" --wait-for-host \
        ${firmware_seed:+--seed "$firmware_seed"} "$@" 2>"$work/firmware.err" &
    firmware_pid=$!
    # The socket appears once the firmware listens; generous, for a loaded machine.
    for _ in $(seq 1200); do
        [ -S "$socket" ] && break
        kill -0 "$firmware_pid" 2>/dev/null || fail "the firmware ended before it listened"
        sleep 0.05
    done
    [ -S "$socket" ] || fail "no socket after 60 s"
}
