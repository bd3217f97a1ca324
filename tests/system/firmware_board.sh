# Sourced by the tests that drive the firmware executable from the outside: a work folder removed on
# exit, a board started fresh and held at power-on for its host, the other programs a test starts ended
# on exit, a wait for what a program writes, and a failure that shows what the board and the programs
# said. Expects $firmware set; sets $work and $socket. Each board gets the device seed $firmware_seed (1
# unless set), so a run repeats; empty, each new state folder draws its own.
work=$(mktemp -d)
socket="$work/state/usart0.sock"
firmware_seed=${firmware_seed-1}
firmware_pid=
# signal_child SIGNAL PID: sends SIGNAL to PID only while it is still this script's child. A program
# that ended long ago has had its number freed, and on a busy machine (threads take numbers too) another
# test's program soon has it.
signal_child() {
    # It may end between the look and the signal; under set -e a failed kill would end the caller.
    if [ "$(ps -o ppid= -p "$2" 2>/dev/null | tr -d ' ')" = "$$" ]; then kill "-$1" "$2" 2>/dev/null || true; fi
}
stop_firmware() {
    if [ -n "$firmware_pid" ]; then
        signal_child TERM "$firmware_pid"
        wait "$firmware_pid" 2>/dev/null || true
        firmware_pid=
    fi
}
# The programs a test starts in the background beside the board add their process ids here. On exit
# the descriptors a test writes their input on (3 and 4) close first, so that each sees its input end.
pids=()
stop_programs() {
    exec 3>&- 4>&- 2>/dev/null || true
    local pid
    for pid in "${pids[@]}"; do signal_child TERM "$pid"; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap 'stop_programs; stop_firmware; rm -rf "$work"' EXIT
# Every program's output and every log in the work folder.
fail() {
    echo "FAIL: $*" >&2
    local file
    for file in "$work"/*.err "$work"/*.out "$work"/*.log "$work"/log.txt; do
        [ -f "$file" ] && { echo "--- ${file#"$work"/}" >&2; cat "$file" >&2; }
    done
    # Again after the files, for a log cut to its end.
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for FILE PATTERN SECONDS: the first line of FILE matching PATTERN after the last one matched in
# FILE, into $line, so that each step waits for what it caused.
declare -A taken
line=
wait_for() {
    local skip=${taken[$1]:-0} found
    for _ in $(seq $(($3 * 20))); do
        found=$(tail -n +$((skip + 1)) "$1" 2>/dev/null | grep -n -m1 -e "$2" || true)
        if [ -n "$found" ]; then
            taken[$1]=$((skip + ${found%%:*}))
            line=${found#*:}
            return 0
        fi
        sleep 0.05
    done
    fail "no '$2' in $1 after $3 s"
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
