#!/usr/bin/env bash
# Two scripts/bootstrap runs at once in one checkout: the second waits for the first's lock, then finds
# everything installed, so the Matter controller's packages are installed once and both runs succeed.
# The runs work in a scratch copy of the checkout whose lwIP and mbedTLS sources are already there; the
# Debian and npm tools are stand-ins on PATH, so no root, package archive or network is needed. The
# stand-in npm holds the first run inside its install until the second has said that it waits.
# Usage: bootstrap_lock_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
first_pid=
second_pid=
cleanup() {
    local pid
    for pid in $first_pid $second_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for file in first.out second.out npm.runs; do
        [ -f "$work/$file" ] && { echo "--- $file" >&2; cat "$work/$file" >&2; }
    done
    exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

checkout="$work/checkout"
mkdir -p "$checkout/scripts" "$checkout/tests/matterjs" "$work/bin"
cp "$source_dir/scripts/bootstrap" "$checkout/scripts/"
cp "$source_dir/tests/matterjs/package.json" "$source_dir/tests/matterjs/package-lock.json" \
    "$source_dir/tests/matterjs/.npmrc" "$checkout/tests/matterjs/"
want_lwip=$(sed -n 's/^want_lwip="\(.*\)"$/\1/p' "$checkout/scripts/bootstrap")
want_mbedtls=$(sed -n 's/^want_mbedtls="\(.*\)"$/\1/p' "$checkout/scripts/bootstrap")
[ -n "$want_lwip" ] && [ -n "$want_mbedtls" ] || fail "the bootstrap names no lwIP or mbedTLS version"
mkdir -p "$checkout/.cache/src/lwip" "$checkout/.cache/src/mbedtls"
echo "$want_lwip" >"$checkout/.cache/src/lwip/.vexa-version"
echo "$want_mbedtls.0" >"$checkout/.cache/src/mbedtls/.vexa-version"

# Every Debian package reads as installed; an apt-get call would mean the sources were fetched again.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
printf 'install ok installed'
EOF
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$work/apt.runs"
exit 1
EOF
cat >"$work/bin/node" <<'EOF'
#!/bin/sh
case $1 in
--version) echo v22.13.0 ;;
-p) echo 0.0.0 ;;
esac
EOF
# The install: counted, held until the test releases it, and then leaving what npm ci would.
cat >"$work/bin/npm" <<EOF
#!/bin/sh
echo "npm \$* in \$PWD" >>"$work/npm.runs"
touch "$work/npm.started"
i=0
while [ ! -e "$work/npm.release" ]; do
    i=\$((i + 1))
    [ \$i -lt 600 ] || exit 1
    sleep 0.05
done
mkdir -p node_modules/@matter/main
echo '{"version": "0.0.0"}' >node_modules/@matter/main/package.json
EOF
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH"

"$checkout/scripts/bootstrap" >"$work/first.out" 2>&1 &
first_pid=$!
wait_for 30 test -e "$work/npm.started" || fail "the first bootstrap did not start the install"
"$checkout/scripts/bootstrap" >"$work/second.out" 2>&1 &
second_pid=$!
wait_for 30 grep -q "another bootstrap is running in this checkout; waiting for it" "$work/second.out" ||
    fail "the second bootstrap did not say that it waits"
kill -0 "$second_pid" 2>/dev/null || fail "the second bootstrap ended while the first held the lock"
touch "$work/npm.release"

status=0
wait "$first_pid" || status=$?
first_pid=
[ "$status" -eq 0 ] || fail "the first bootstrap exited with $status"
status=0
wait "$second_pid" || status=$?
second_pid=
[ "$status" -eq 0 ] || fail "the second bootstrap exited with $status"
for run in first second; do
    [ "$(tail -n 1 "$work/$run.out")" = "bootstrap: ready" ] || fail "the $run bootstrap did not end ready"
done
[ "$(wc -l <"$work/npm.runs")" -eq 1 ] || fail "the packages were installed more than once"
grep -q "^bootstrap: matter.js .* installed$" "$work/first.out" ||
    fail "the first bootstrap did not install the packages"
! grep -q "matter.js .* installed" "$work/second.out" ||
    fail "the second bootstrap installed the packages again"
[ ! -e "$work/apt.runs" ] || fail "a bootstrap fetched what was there: $(cat "$work/apt.runs")"
[ -f "$checkout/.cache/matterjs/.vexa-stamp" ] || fail "the install left no stamp"
echo "bootstrap: the second run waited for the first and found the packages installed"
