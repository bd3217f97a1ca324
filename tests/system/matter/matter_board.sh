# Sourced by the Matter end-to-end tests: the firmware executable provisioned with the build's test
# attestation set, its air on the TAP "vair" inside a user and network namespace of the test's own, the
# default open network joined through the host link, and the matter.js controller on the TAP's Linux
# side, talking to the device over IPv6 link-local only. Nothing leaves the namespace.
# Expects $firmware, $host (intercom-host), $node, $matterjs (the folder of controller.mjs) and $set
# (the attestation set) set, and the script's arguments in "$@" for the re-entry; exit status 77 is a skip
# with the reason.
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
    ip link set lo up
    matter_boot "$@"
}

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
    retry 10 ip link show vair || fail "the firmware made no TAP vair"
    "$host" matter connect SimNet-Open --security open init --cd "$set/cd.der" --hw 1 "$@" \
        --unix "$socket" --sync-timeout 30000 <"${matter_host_input:-/dev/null}" >"$work/host.out" \
        2>>"$work/host.err" &
    host_pid=$!
    # The host's open of the FIFO waits for its writer.
    if [ -n "${matter_host_input:-}" ]; then exec 5>"$matter_host_input"; fi
    retry 30 grep -q '^backend ready$' "$work/host.out" || fail "the Matter service did not start"
    retry 30 grep -q '^connected$' "$work/host.out" || fail "the device did not join SimNet-Open"
    retry 30 grep -q 'IPv6 link-local addr: ' "$work/log.txt" || fail "the device logged no link-local address"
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

# The last answer to COMMAND holds every given JSON fragment, e.g. expect_answer pase '"ok":true'.
expect_answer() {
    local command=$1 line
    shift
    line=$(grep "\"command\":\"$command\"" "$work/controller.out" | tail -n 1)
    [ -n "$line" ] || fail "the controller gave no answer to $command"
    for fragment in "$@"; do
        [[ "$line" == *"$fragment"* ]] || fail "$command: expected $fragment in $line"
    done
}
