#!/usr/bin/env bash
# The vantorel binary as a user starts it without a display, in a terminal that tmux provides, in
# private user folders, paired by vantorel-phone over 127.0.0.1: "a" on the terminal allows the
# phone, which then hears that input cannot be posted; Enter denies. The texts compared are the
# English ones, whatever the machine's language.
#
# Usage: test_terminal_front_end.sh VANTOREL VANTOREL_PHONE
set -euo pipefail

app=$1
phone=$2
# shellcheck source=../shell_helpers.sh
. "$(dirname "$0")/../shell_helpers.sh"
command -v tmux >/dev/null || { echo "tmux is not installed (scripts/install-deps installs it)"; exit 1; }

work=$(mktemp -d)
socket="$work/tmux"  # a tmux server of our own, ended with the test
cleanup() {
    tmux -S "$socket" kill-server 2>/dev/null || true
    [ -n "${phonePid:-}" ] && kill "$phonePid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The tmux session of the run under test: one for each, all ended with the server at the end.
session=
screen() { tmux -S "$socket" capture-pane -p -J -S - -t "$session" 2>/dev/null || true; }
keys() { tmux -S "$socket" send-keys -t "$session" "$@"; }

fail() {
    echo "FAIL: $*"
    echo "--- terminal:"
    screen | grep -v '^ *$' || true
    echo "--- phone:"
    cat "$work/phone.out" 2>/dev/null || true
    exit 1
}

screenHas() { screen | grep -qF -- "$1"; }
phoneHas() { grep -qF -- "$1" "$work/phone.out" 2>/dev/null; }
exited() { [ -s "$work/$1/exit" ]; }

# start NAME DISPLAY_VALUE: vantorel in a new tmux session in fresh user folders, with DISPLAY
# unset (empty value) or naming a display that does not exist; waits until it serves.
start() {
    local name=$1 display=$2 waitFor=${3:-Waiting for connection}
    mkdir -p "$work/$name"
    port=$(freePort)
    local displaySetting="-u DISPLAY"
    [ -n "$display" ] && displaySetting="DISPLAY=$display"
    # The terminal's settings before and after tell whether it was given back as it was.
    cat >"$work/$name/run" <<SCRIPT
stty -g >'$work/$name/stty-before'
env -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES $displaySetting LANG=C.UTF-8 XDG_DATA_HOME='$work/$name/data' \
    XDG_CONFIG_HOME='$work/$name/config' XDG_RUNTIME_DIR='$work/$name' VANTOREL_TEST_PORT=$port \
    VANTOREL_TEST_UPDATE_MANIFEST_URL=https://127.0.0.1:1/version.json '$app'
status=\$?
stty -g >'$work/$name/stty-after'
echo \$status >'$work/$name/exit'
sleep 600
SCRIPT
    session=$name
    tmux -S "$socket" new-session -d -s "$session" -x 160 -y 80 "bash '$work/$name/run'"
    waitUntil screenHas "$waitFor" || fail "$name: the application did not show '$waitFor'"
    screenHas "no graphical session: serving from the terminal" || fail "$name: no terminal greeting"
    local url
    url=$(screen | grep -o 'vantorel://[^ ]*' | head -1 || true)
    [ -n "$url" ] && port=$(sed 's/^vantorel:\/\/.*:\([0-9]*\)?id=.*$/\1/' <<<"$url")
    return 0
}

# pair NAME COMMAND...: vantorel-phone asks to pair, in the background; waits for its code and the
# terminal's prompt with the same code.
pair() {
    local name=$1
    shift
    : >"$work/phone.out"
    "$phone" pair --identity "$work/$name/phone-identity" --name "Terminal Test" "127.0.0.1:$port" "$@" \
        >"$work/phone.out" 2>&1 &
    phonePid=$!
    waitUntil phoneHas "Code: " || fail "$name: the phone printed no code"
    code=$(sed -n 's/^Code: //p' "$work/phone.out")
    waitUntil screenHas 'Connection from "Terminal Test"' || fail "$name: no pairing prompt on the terminal"
    screenHas "    $code" || fail "$name: the terminal does not show the phone's code $code"
    screenHas "Allow? [a = allow, Enter/Esc = deny]" || fail "$name: no question"
}

# phoneEnded: the exit status of the phone tool
phoneEnded() {
    local status=0
    wait "$phonePid" || status=$?
    phonePid=
    return "$status"
}

quit() {
    local name=$1
    keys q Enter
    waitUntil exited "$name" || fail "$name: q did not end the application"
    [ "$(cat "$work/$name/exit")" = 0 ] || fail "$name: exit status $(cat "$work/$name/exit")"
    cmp -s "$work/$name/stty-before" "$work/$name/stty-after" || fail "$name: the terminal settings were not restored"
}

# ---- "a" allows ---------------------------------------------------------------------------------

start allow ""
# Where /dev/uinput is writable the phone's input would really be posted: then only a ping.
commands=("move 5 5" ping)
[ -w /dev/uinput ] && commands=(ping)
pair allow "${commands[@]}"
# Allow counts from one second after the prompt appears.
sleep 1.2
keys a
status=0
phoneEnded || status=$?
[ "$status" = 0 ] || fail "allow: the phone ended with $status"
phoneHas "< pair_result approved" || fail "allow: no approval reached the phone"
phoneHas "< connected " || fail "allow: the phone was not connected"
if [ ! -w /dev/uinput ]; then
    phoneHas "< error mac_permission_missing" || fail "allow: the phone was not told input cannot be posted"
fi
phoneHas "< pong" || fail "allow: no pong"
screenHas "Allowed." || fail "allow: the terminal did not say so"
screenHas "● Connected: Terminal Test" || fail "allow: no connected status line"
screenHas "⚠︎ Input access required" || [ -w /dev/uinput ] || fail "allow: no missing-access line"
keys d Enter
waitUntil screenHas "  1  Terminal Test  (" || fail "allow: d does not list the new device"

# A second start with the same folders hands over: the first prints its pairing code again (on a
# machine with no address but loopback, the line that says so instead of the code).
urlsShown() { screen | grep -c -e 'vantorel://' -e 'No network address found' || true; }
before=$(urlsShown)
second=0
env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 XDG_DATA_HOME="$work/allow/data" XDG_CONFIG_HOME="$work/allow/config" \
    XDG_RUNTIME_DIR="$work/allow" VANTOREL_TEST_PORT=0 timeout 20 "$app" </dev/null >"$work/second.out" 2>&1 ||
    second=$?
[ "$second" = 0 ] || fail "second start: exit status $second: $(cat "$work/second.out")"
grep -qF "already running" "$work/second.out" || fail "second start: $(cat "$work/second.out")"
moreUrls() { [ "$(urlsShown)" -gt "$before" ]; }
waitUntil moreUrls || fail "second start: the first did not print its pairing code again"

# Commands from another shell reach the terminal instance.
cli() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 XDG_DATA_HOME="$work/allow/data" XDG_CONFIG_HOME="$work/allow/config" \
        XDG_RUNTIME_DIR="$work/allow" timeout 20 "$app" "$@" </dev/null
}
cli --status >"$work/status.out" 2>&1 || fail "--status: exit status $? while serving: $(cat "$work/status.out")"
grep -qx "serving: yes" "$work/status.out" || fail "--status: $(cat "$work/status.out")"
grep -qx "port: $port" "$work/status.out" || fail "--status names another port: $(cat "$work/status.out")"
grep -qx "paused: no" "$work/status.out" || fail "--status: $(cat "$work/status.out")"
cli --pause >/dev/null || fail "--pause failed"
waitUntil screenHas "Input paused" || fail "--pause: the terminal does not say input is paused"
cli --status | grep -qx "paused: yes" || fail "--status after --pause"
cli --resume >/dev/null || fail "--resume failed"
before=$(urlsShown)
cli --pair >/dev/null || fail "--pair failed"
waitUntil moreUrls || fail "--pair: no pairing code on the terminal"
cli --quit >/dev/null || fail "--quit failed"
waitUntil exited allow || fail "--quit did not end the application"
[ "$(cat "$work/allow/exit")" = 0 ] || fail "--quit: exit status $(cat "$work/allow/exit")"
notRunning=0
cli --status >"$work/status.out" 2>&1 || notRunning=$?
[ "$notRunning" = 1 ] || fail "--status without an instance: exit status $notRunning"
grep -qF "Vantorel is not running" "$work/status.out" || fail "--status: $(cat "$work/status.out")"

# ---- Enter denies, also when DISPLAY names a display that does not open --------------------------

start deny ":97531"
pair deny
keys Enter
status=0
phoneEnded || status=$?
[ "$status" = 1 ] || fail "deny: the phone ended with $status"
phoneHas "< pair_result refused denied" || fail "deny: the phone was not told it was denied"
screenHas "Denied." || fail "deny: the terminal did not say so"
keys d Enter
waitUntil screenHas "No trusted devices" || fail "deny: a denied phone is listed"
quit deny

# ---- An unreadable list of trusted devices: the whole cause, and s sets it aside -----------------

list="$work/unreadable/data/vantorel/keychain/com.vantorel.mac.trusted/devices"
mkdir -p "$(dirname "$list")"
printf '[{"broken"' >"$list"
start unreadable "" "Type s and Enter"
screenHas "Error: Could not load trusted devices (" || fail "unreadable: no error line"
screen | grep -q 'Error: Could not load trusted devices (.*)$' || fail "unreadable: the cause is cut"
keys s Enter
waitUntil screenHas "Kept the unreadable list as $list.unreadable-" || fail "unreadable: s did not set it aside"
waitUntil screenHas "Waiting for connection" || fail "unreadable: no server after setting the list aside"
kept=$(ls "$list".unreadable-* 2>/dev/null | head -1)
[ "$(cat "$kept")" = '[{"broken"' ] || fail "unreadable: the kept copy is not the old list"
quit unreadable

echo "PASS"
