#!/usr/bin/env bash
# The vantorel binary's single instance as later starts and commands from other shells find it:
# wherever its hand-over socket is, without a command taking the lock, and with a read-only data
# folder. Without a display, so that it serves from the terminal; private user folders; only
# 127.0.0.1. As root the script runs in a private mount namespace for its read-only mounts;
# otherwise those cases are left out and it says so.
#
# Usage: test_instance_sockets.sh VANTOREL
set -euo pipefail

app=$1
# shellcheck source=../shell_helpers.sh
. "$(dirname "$0")/../shell_helpers.sh"
# The namespace's mounts are made private below, from the mount that holds the work folder: inside
# a chroot / is no mount point and cannot be.
if [ "${2:-}" != "--inside" ] && [ "$(id -u)" -eq 0 ] && unshare -m --propagation unchanged true 2>/dev/null; then
    exec unshare -m --propagation unchanged bash "$0" "$app" --inside
fi
inside=${2:-}

work=$(mktemp -d)
if [ -n "$inside" ]; then
    folder=$work
    until mount --make-rprivate "$folder" 2>/dev/null; do
        if [ "$folder" = / ]; then
            inside=""
            break
        fi
        folder=$(dirname "$folder")
    done
fi
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "$inside" ]; then
        # Detached even while a process that is still ending holds them (the mounts are this
        # namespace's alone), so that the folders beneath can be removed.
        umount -l "$work/bare/data" "$work/kept/data" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
    done
    exit 1
}

# vantorelIn NAME RUNTIME ARGUMENT...: the binary with NAME's folders, XDG_RUNTIME_DIR set to RUNTIME
# or unset when that is empty.
vantorelIn() {
    local name=$1 runtime=$2
    shift 2
    local runtimeSetting=(-u XDG_RUNTIME_DIR)
    [ -n "$runtime" ] && runtimeSetting=("XDG_RUNTIME_DIR=$runtime")
    mkdir -p "$work/$name"
    env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES "${runtimeSetting[@]}" LANG=C.UTF-8 \
        XDG_DATA_HOME="$work/$name/data" XDG_CONFIG_HOME="$work/$name/config" VANTOREL_TEST_PORT=0 \
        VANTOREL_TEST_UPDATE_MANIFEST_URL=https://127.0.0.1:1/version.json timeout 30 "$app" "$@" </dev/null
}

# serve NAME RUNTIME: a first start in the background, logging to NAME.log; waits until it serves.
serve() {
    vantorelIn "$1" "$2" >"$work/$1.log" 2>&1 &
    pids+=($!)
    waitUntil serving "$1" "$2" || fail "$1: never served"
}
serving() { vantorelIn "$1" "$2" --status 2>/dev/null | grep -qx "serving: yes"; }
notServing() { ! serving "$@"; }

runtimeFolder() {
    mkdir -p -m 0700 "$work/$1/run"
    echo "$work/$1/run"
}

# ---- Started without XDG_RUNTIME_DIR, reached from a shell that has it ----------------------------

serve elsewhere ""
run=$(runtimeFolder elsewhere)
status=0
vantorelIn elsewhere "$run" --status >"$work/status.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "--status from a shell with XDG_RUNTIME_DIR: exit $status: $(cat "$work/status.out")"
grep -qx "socket: $work/elsewhere/data/vantorel/instance.socket" "$work/status.out" ||
    fail "--status does not say which socket answered: $(cat "$work/status.out")"
vantorelIn elsewhere "$run" --pause >"$work/pause.out" 2>&1 || fail "--pause: $(cat "$work/pause.out")"
grep -qF "reached the running Vantorel on $work/elsewhere/data/vantorel/instance.socket" "$work/pause.out" ||
    fail "--pause does not say which instance it reached: $(cat "$work/pause.out")"
second=0
vantorelIn elsewhere "$run" >"$work/second.out" 2>&1 || second=$?
[ "$second" = 0 ] || fail "a second start with XDG_RUNTIME_DIR: exit $second: $(cat "$work/second.out")"
grep -qF "already running" "$work/second.out" || fail "second start: $(cat "$work/second.out")"
vantorelIn elsewhere "$run" --quit >/dev/null 2>&1 || fail "--quit did not reach it"
waitUntil notServing elsewhere "" || fail "--quit did not end it"

# ---- A command takes no lock and listens nowhere --------------------------------------------------

run=$(runtimeFolder idle)
status=0
vantorelIn idle "$run" --status >"$work/status.out" 2>&1 || status=$?
{ [ "$status" = 1 ] && grep -qF "Vantorel is not running." "$work/status.out"; } ||
    fail "--status with nothing running: exit $status: $(cat "$work/status.out")"
{ [ ! -e "$work/idle/data/vantorel" ] && [ ! -e "$run/vantorel" ]; } ||
    fail "--status with nothing running made the data or socket folder: it went for the lock"

# What writes killed before their rename left: the first start removes it, and keeps the list.
trusted="$work/idle/data/vantorel/keychain/com.vantorel.mac.trusted"
mkdir -p -m 0700 "$work/idle/data/vantorel" "$work/idle/data/vantorel/keychain" "$trusted"
printf '[]' >"$trusted/devices"
printf '[{"id":' >"$trusted/.devices.tmp-4242-0"
printf '[' >"$trusted/.devices.tmp-4242-1"

# Starts beside a loop of commands: each start serves, none hands over to a command.
(while :; do vantorelIn idle "$run" --status >/dev/null 2>&1 || true; done) &
loop=$!
pids+=($loop)
for round in 1 2 3 4 5; do
    vantorelIn idle "$run" >"$work/idle.log" 2>&1 &
    pids+=($!)
    waitUntil serving idle "$run" || fail "start $round beside --status never served"
    vantorelIn idle "$run" --quit >/dev/null 2>&1 || fail "start $round: --quit failed"
    waitUntil notServing idle "$run" || fail "start $round did not end"
done
kill "$loop"
[ -z "$(ls -A "$trusted" | grep -v '^devices$')" ] || fail "left at start: $(ls -A "$trusted")"
[ "$(cat "$trusted/devices")" = "[]" ] || fail "the trusted list changed"

# ---- A stored list far larger than any real one: refused unread, and kept ------------------------

trusted="$work/huge/data/vantorel/keychain/com.vantorel.mac.trusted"
mkdir -p -m 0700 "$work/huge/data/vantorel" "$work/huge/data/vantorel/keychain" "$trusted"
truncate -s 100M "$trusted/devices"
run=$(runtimeFolder huge)
vantorelIn huge "$run" >"$work/huge.log" 2>&1 &
pids+=($!)
waitUntil grep -qF "Could not load trusted devices (File too large)" "$work/huge.log" ||
    fail "huge: no clear error for a list of 100 MB"
[ "$(stat -c %s "$trusted/devices")" = $((100 << 20)) ] || fail "huge: the refused list was changed"
vantorelIn huge "$run" --quit >/dev/null 2>&1 || fail "huge: --quit"

# ---- A read-only data folder ----------------------------------------------------------------------

if [ -z "$inside" ]; then
    echo "not root, or no mount above $work can be made private: the read-only data folder is not tested"
    echo "PASS"
    exit 0
fi

# Nothing there yet, and nothing can be made: the data folder itself cannot exist.
mkdir -p "$work/bare/data"
mount -t tmpfs -o ro tmpfs "$work/bare/data"
# A data folder with this computer's key and a trusted list, made read-only afterwards.
keychain="$work/kept/data/vantorel/keychain"
mkdir -p "$keychain/com.vantorel.mac.trusted" "$keychain/com.vantorel.mac.identity"
printf '[]' >"$keychain/com.vantorel.mac.trusted/devices"
head -c 32 /dev/urandom >"$keychain/com.vantorel.mac.identity/static-key"
chmod -R go-rwx "$work/kept/data"
mount --bind "$work/kept/data" "$work/kept/data"
mount -o remount,bind,ro "$work/kept/data"

# answering NAME RUNTIME: --status has the running instance's answer, serving or not.
answering() { { vantorelIn "$1" "$2" --status 2>/dev/null || true; } | grep -q "^serving: "; }

# Without a data folder there is no key either: the instance runs and says it cannot serve.
for name in bare kept; do
    run=$(runtimeFolder "$name")
    vantorelIn "$name" "$run" >"$work/$name.log" 2>&1 &
    pids+=($!)
    waitUntil answering "$name" "$run" || fail "$name: --status never had the running instance's answer"
    expected="serving: yes"
    [ "$name" = bare ] && expected="serving: no"
    vantorelIn "$name" "$run" --status >"$work/status.out" 2>&1 || true
    grep -qx "$expected" "$work/status.out" || fail "$name: --status: $(cat "$work/status.out")"
    second=0
    vantorelIn "$name" "$run" >"$work/second.out" 2>&1 || second=$?
    { [ "$second" = 0 ] && grep -qF "already running" "$work/second.out"; } ||
        fail "$name: a second start did not hand over: exit $second: $(cat "$work/second.out")"
    vantorelIn "$name" "$run" --quit >/dev/null 2>&1 || fail "$name: --quit"
done
grep -qF "cannot create $work/bare/data/vantorel: Read-only file system" "$work/bare.log" ||
    fail "bare: the log does not name the read-only file system"
if grep -qF "No such file or directory" "$work/bare.log"; then fail "bare: the log blames a missing folder"; fi

echo "PASS"
