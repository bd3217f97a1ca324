# Sourced by the Matter end-to-end tests: the firmware executable provisioned with the build's test
# attestation set, its air on the TAP "vair" inside a user and network namespace of the test's own, the
# default open network joined through the host link, and the matter.js controller on the TAP's Linux
# side, talking to the device over IPv6 link-local only. Nothing leaves the namespace.
# Expects $firmware, $host (intercom-host), $node, $matterjs (the folder of controller.mjs) and $set
# (the attestation set) set, and the script's arguments in "$@" for the re-entry; exit status 77 is a skip
# with the reason.

# step TEXT: the test's output names each step as it begins, after the seconds since the test began, to
# show where a run's time goes.
matter_test_began=${EPOCHREALTIME/./}
step() {
    local us=$((${EPOCHREALTIME/./} - matter_test_began))
    printf '[%d.%d s] %s\n' $((us / 1000000)) $((us / 100000 % 10)) "$*"
}

# within SECONDS COMMAND [ARGS]: COMMAND succeeds within SECONDS of wall time, tried every 0.1 s; status 1
# when it did not.
within() {
    local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
    shift
    until "$@"; do
        [ "${EPOCHREALTIME/./}" -lt "$end" ] || return 1
        sleep 0.1
    done
}

matter_enter_namespace() {
    [ "${VEXA_MATTER_TEST_INSIDE:-}" = 1 ] && return 0
    skip() {
        echo "SKIPPED: $*"
        exit 77
    }
    [ -f "$set/setup.txt" ] || skip "no test attestation set at $set (matter.js not installed?)"
    [ -x "$node" ] && [ -f "$matterjs/controller.mjs" ] || skip "no Node.js or matter.js controller"
    [ -r /dev/net/tun ] && [ -w /dev/net/tun ] || skip "no usable /dev/net/tun"
    for tool in unshare ip ping; do
        command -v "$tool" >/dev/null || skip "$tool is missing (scripts/bootstrap installs it)"
    done
    unshare --user --map-root-user --net true 2>/dev/null ||
        skip "this machine allows no unprivileged user and network namespace"
    VEXA_MATTER_TEST_INSIDE=1 exec unshare --user --map-root-user --net bash "$0" "$@"
}

# The value of KEY in the set's setup.txt.
setup_value() {
    sed -n "s/^$1=//p" "$set/setup.txt"
}

# A provisioned state folder and the board booted on it (matter_boot "$@").
matter_start_board() {
    rm -rf "$work/state"
    "$firmware" --state "$work/state" --matter-provision "$set" ${firmware_seed:+--seed "$firmware_seed"} \
        2>"$work/provision.err" ||
        fail "provisioning failed: $(cat "$work/provision.err")"
    matter_air
    matter_boot "$@"
}

# The air's TAP vair, made here and kept across boots (each boot's firmware attaches to it), as a
# controller's network stays up while a light restarts: a controller's sockets on it keep working
# across a restart, and a controller may start before the first boot.
matter_air() {
    ip link set lo up
    ip link show vair >/dev/null 2>&1 || ip tuntap add dev vair mode tap
}
matter_air_attached() { [[ "$(ip link show vair)" == *LOWER_UP* ]]; }

# Further options of the firmware for matter_boot.
matter_firmware_options=()

# The board booted on the state folder it has, with its air on vair; then one intercom-host matter that
# holds the link for the whole boot, as the device takes one host per boot and starts its service only
# on that boot's Initialization, in a host's order: the join of "SimNet-Open" first, then init with the
# set's declaration (within the 5 s the start waits), then the steps given (e.g. commission watch).
# With matter_host_input naming a FIFO, the host reads it (for the steps' input) and the test writes to
# it on descriptor 5. The boot's output goes to $work/host.out.
# Sets $device (the device's link-local address) and $host_pid.
matter_boot() {
    start_board --air-tap vair "${matter_firmware_options[@]}"
    within 10 matter_air_attached || fail "the firmware did not attach to the TAP vair"
    "$host" matter connect SimNet-Open --security open init --cd "$set/cd.der" --hw 1 "$@" \
        --unix "$socket" --sync-timeout 30000 <"${matter_host_input:-/dev/null}" >"$work/host.out" \
        2>>"$work/host.err" &
    host_pid=$!
    # The host's open of the FIFO waits for its writer.
    if [ -n "${matter_host_input:-}" ]; then exec 5>"$matter_host_input"; fi
    within 30 grep -q '^backend ready$' "$work/host.out" || fail "the Matter service did not start"
    within 30 grep -q '^connected$' "$work/host.out" || fail "the device did not join SimNet-Open"
    within 30 grep -q 'IPv6 link-local addr: ' "$work/log.txt" || fail "the device logged no link-local address"
    device=$(grep -o 'IPv6 link-local addr: [0-9A-F:]*' "$work/log.txt" | tail -n 1 | awk '{print tolower($4)}')
    retry 20 ping -6 -c 1 -W 2 "$device%vair" || fail "Linux cannot reach the device at $device"
}

# The value the host printed last for LABEL ("QR code", "manual code", ...).
host_value() {
    sed -n "s/^$1: //p" "$work/host.out" | tail -n 1
}

# Runs the controller on vair with the test's storage: controller COMMAND [ARGS] [, COMMAND ...]; a
# second controller, with a fabric of its own, keeps its storage elsewhere (controller_storage=DIR).
# Its answers are appended to $work/controller.out, its log to $work/controller.err.
controller() {
    "$node" "$matterjs/controller.mjs" --storage "${controller_storage:-$work/controller}" --interface vair \
        --timeout 60 "$@" \
        >>"$work/controller.out" 2>>"$work/controller.err"
}

# The controller kept running across a test's steps, its commands read from a FIFO on descriptor 7, so
# that Node's and matter.js's start and the device's discovery are paid once, not once a step (each
# costs seconds). Sets $controller_pid.
controller_start() {
    mkfifo "$work/controller.in"
    # Without the test's writers to the host's and the panel console's input (descriptors 5 and 6),
    # which end their sessions when the test closes them.
    controller <"$work/controller.in" 5>&- 6>&- &
    controller_pid=$!
    # The controller's open of the FIFO waits for this writer.
    exec 7>"$work/controller.in"
}

# The running controller quits; the status is its exit status (1 when one of its commands failed).
controller_stop() {
    local status=0
    echo quit >&7
    exec 7>&-
    wait "$controller_pid" || status=$?
    controller_pid=
    return "$status"
}

controller_answers() { grep -c "\"command\":\"$1\"" "$work/controller.out" || true; }
controller_answer() { grep "\"command\":\"$1\"" "$work/controller.out" | tail -n 1; }

# The test fails, with the controller's answers and the end of its log.
controller_failed() {
    cat "$work/controller.out" >&2
    tail -n 60 "$work/controller.err" >&2
    fail "the controller failed: $*"
}

# ask COMMAND [ARGS]: the running controller runs COMMAND and answers it (the answer is then the last
# one to COMMAND) within 90 s, a start and its bound of 60 s with room for a loaded machine.
ask() {
    local before
    before=$(controller_answers "$1")
    echo "$*" >&7
    within 90 controller_answered "$1" "$before" || controller_failed "no answer to $* within 90 s"
}
# More than COUNT answers to COMMAND; the test fails when the controller ended.
controller_answered() {
    [ "$(controller_answers "$1")" -gt "$2" ] && return 0
    kill -0 "$controller_pid" 2>/dev/null || controller_failed "it ended before it answered $1"
    return 1
}

# ask_ok COMMAND [ARGS]: ask, and the answer is a success.
ask_ok() {
    ask "$@"
    [[ "$(controller_answer "$1")" == *'"ok":true'* ]] || controller_failed "$*"
}

# The last answer to COMMAND holds every given JSON fragment, e.g. expect_answer pase '"ok":true'.
expect_answer() {
    local command=$1 line
    shift
    line=$(controller_answer "$command")
    [ -n "$line" ] || fail "the controller gave no answer to $command"
    for fragment in "$@"; do
        [[ "$line" == *"$fragment"* ]] || fail "$command: expected $fragment in $line"
    done
}
