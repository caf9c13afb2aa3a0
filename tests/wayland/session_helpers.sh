# The pieces the tests of the real binary on a desktop share (sourced, not run). Before sourcing,
# set `desktop` (what FAIL lines name) and `work` (the test's folder), and `logs`, the files of
# $work that a failure shows. Everything started through `pids+=` is stopped at the end, and
# $work is removed then when `removeWork` is set.

# shellcheck source=../shell_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../shell_helpers.sh"

pids=()

stopAll() {
    local status=$?
    exec 5>&- 6>&- 7>&- 8>&- 2>/dev/null || true
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    [ -n "${tmuxSocket:-}" ] && tmux -S "$tmuxSocket" kill-server 2>/dev/null || true
    [ -z "${removeWork:-}" ] || rm -rf "$work"
    exit "$status"
}
trap stopAll EXIT

fail() {
    echo "FAIL ($desktop): $*"
    if [ -n "${tmuxSocket:-}" ] && [ -S "$tmuxSocket" ]; then
        echo "--- terminal:"
        tmux -S "$tmuxSocket" capture-pane -p -J -S - -t pair 2>/dev/null | grep -v '^ *$' || true
    fi
    local f
    for f in $logs; do
        [ -f "$work/$f" ] && { echo "--- $f:"; tail -60 "$work/$f"; }
    done
    if [ -n "${VANTOREL_SESSION_LOG:-}" ]; then
        echo "--- session:"
        tail -30 "$VANTOREL_SESSION_LOG"
    fi
    exit 1
}

has() { grep -qF -- "$2" "$work/$1" 2>/dev/null; }
# lines of FILE after its first N
after() { tail -n +"$(($2 + 1))" "$work/$1"; }
lines() { wc -l <"$work/$1"; }

# pairFromTerminal APP PHONE IDENTITY NAME PORT: pairs a phone with APP's terminal front end (as
# without a display) in the same user folders, allowing it as a user would.
pairFromTerminal() {
    local app=$1 phone=$2 identity=$3 name=$4 port=$5
    tmuxSocket=$work/tmux
    command -v tmux >/dev/null || fail "tmux is not installed"
    tmux -S "$tmuxSocket" new-session -d -s pair -x 160 -y 80 \
        "env -u WAYLAND_DISPLAY -u DISPLAY -u XDG_SESSION_TYPE '$app'; sleep 60"
    screenHas() { tmux -S "$tmuxSocket" capture-pane -p -J -S - -t pair 2>/dev/null | grep -qF -- "$1"; }
    within 30 screenHas "Waiting for connection" || fail "the terminal application did not start serving"
    "$phone" pair --identity "$identity" --name "$name" "127.0.0.1:$port" >"$work/pair.out" 2>&1 &
    local pairPid=$!
    pids+=("$pairPid")
    within 30 screenHas "Connection from \"$name\"" || fail "no pairing prompt on the terminal"
    sleep 1.2 # Allow counts from one second after the prompt appears
    tmux -S "$tmuxSocket" send-keys -t pair a
    wait "$pairPid" || fail "pairing failed: $(cat "$work/pair.out")"
    has pair.out "< pair_result approved" || fail "the phone was not approved"
    tmux -S "$tmuxSocket" send-keys -t pair q Enter
    within 10 screenHas "sleep" || true
    tmux -S "$tmuxSocket" kill-server 2>/dev/null || true
}

# startProbe PLATFORM: the probe window (tests/wayland/probe) on Qt's PLATFORM, fed through file
# descriptor 5, its lines in probe.out; returns once it holds the keyboard focus.
startProbe() {
    rm -f "$work/probe.in"
    mkfifo "$work/probe.in"
    QT_QPA_PLATFORM=$1 "$probe" <"$work/probe.in" >"$work/probe.out" 2>"$work/probe.err" &
    pids+=($!)
    exec 5>"$work/probe.in"
    within 20 has probe.out "ready" || fail "the probe window did not get the focus"
}
probeSays() { # COMMAND ANSWER-PREFIX: asks the probe, prints its answer
    local before
    before=$(lines probe.out)
    echo "$1" >&5
    within 5 bash -c "tail -n +$((before + 1)) '$work/probe.out' | grep -q '^$2'" || fail "the probe did not answer $1"
    after probe.out "$before" | grep -m1 "^$2"
}

# restartDesktop: the compositor and the portals stopped and started again by with-wayland-session,
# as at a new login (what they keep on disk stays); DISPLAY follows the new Xwayland. Whatever ran
# on the old compositor has lost it: the caller starts it again.
restartDesktop() {
    local before
    before=$(wc -l <"$VANTOREL_SESSION_RESTARTS")
    kill -USR1 "$VANTOREL_SESSION_PID"
    within 120 bash -c "[ \$(wc -l <'$VANTOREL_SESSION_RESTARTS') -gt $before ]" || fail "the desktop did not restart"
    local answer display authority
    read -r answer display authority < <(tail -n 1 "$VANTOREL_SESSION_RESTARTS")
    [ "$answer" = restarted ] || fail "the desktop did not come up again"
    if [ "$display" = - ]; then unset DISPLAY; else export DISPLAY=$display; fi
    if [ "$authority" = - ]; then unset XAUTHORITY; else export XAUTHORITY=$authority; fi
}
