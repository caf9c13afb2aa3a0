#!/usr/bin/env bash
# The real vantorel binary in a headless GNOME or KDE session (scripts/with-wayland-session), with
# the desktop's real remote desktop portal, driven by vantorel-phone as a trusted phone; what
# arrives is read from the probe window (tests/wayland/probe), which holds the keyboard focus.
#
#   pointer move and click; "text hello" and a sentence with the layout's letters beyond ASCII
#   (characters the layout lacks are left out, never mistyped); every press followed by its
#   release; a combination leaving no modifier held; scroll in the same direction as on X11; the
#   clipboard both ways; the phone's Mac shortcuts as Ctrl shortcuts, Command-Tab and
#   Command-Space reaching the desktop; a long text cut short by the phone's hang-up, Pause, a
#   takeover and quit (the process ends); access asked for again, and granted, after a restart,
#   with Super as the Command key from then on; what Caps Lock does.
#
# On GNOME the consent dialog is answered by clicking it through mutter's privileged remote
# desktop interface (tests/wayland/mutter_pointer.py), on KDE 6 by a Return through KWin's own
# EIS (tests/wayland/kwin_keyboard.py); KDE 5.27 asks nothing. Where the portal keeps a grant (its
# version 2: GNOME 48, Plasma 6.3), a restart of Vantorel is let in without a dialog, and so is a
# start after a restart of the compositor and the portals; a grant withdrawn from the permission
# store brings the dialog back, and Vantorel says why. Without Xwayland (VANTOREL_SESSION_XWAYLAND
# =no) Vantorel runs on Qt's Wayland plugin, its clipboard through the portal session's.
#
# Usage (inside with-wayland-session): test_wayland_input.sh gnome|gnome-shell|kde VANTOREL
#   VANTOREL_PHONE PROBE
set -euo pipefail

desktop=$1 app=$2 phone=$3 probe=$4
# gnome-shell is GNOME with its shell: the same hands, dialogs and layout as plain mutter.
family=$desktop
[ "$desktop" = gnome-shell ] && family=gnome
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$XDG_RUNTIME_DIR/test.XXXXXX")
logs="pair.out vantorel-1.log vantorel-2.log vantorel-3.log vantorel-4.log phone.out probe.out pointer.out keyboard.out
    notifications.out"
# shellcheck source=session_helpers.sh
. "$here/session_helpers.sh"

port=$(freePort)
export VANTOREL_TEST_PORT=$port VANTOREL_TEST_UPDATE_MANIFEST_URL=https://127.0.0.1:1/version.json
# The first-launch window would take the focus from the probe.
mkdir -p "$XDG_CONFIG_HOME/vantorel"
printf '[General]\ndidShowOnboarding=true\n' >"$XDG_CONFIG_HOME/vantorel/vantorel.conf"

# ---- Pairing, from the terminal (as without a display), in the same user folders ---------------

pairFromTerminal "$app" "$phone" "$work/phone-identity" "Wayland Test" "$port"

# ---- The probe window, focused ------------------------------------------------------------------

# The test's own hands: mutter's pointer on GNOME; on KDE a keyboard, a session of its own on the
# portal on KDE 5.27 (which asks nobody), KWin's own EIS on KWin 6 (whose portal asks). Started
# again after a restart of the desktop.
startHands() {
    if [ "$family" = gnome ]; then
        rm -f "$work/pointer.in"
        mkfifo "$work/pointer.in"
        /usr/bin/python3 "$here/mutter_pointer.py" <"$work/pointer.in" >"$work/pointer.out" 2>&1 &
        pids+=($!)
        exec 6>"$work/pointer.in"
        within 20 has pointer.out "ready" || fail "no session on mutter's remote desktop interface"
    fi
    if [ "$desktop" = kde ]; then
        local hand=portal_keyboard.py
        [ "${KDE_SESSION_VERSION:-5}" -ge 6 ] && hand=kwin_keyboard.py
        rm -f "$work/keyboard.in"
        mkfifo "$work/keyboard.in"
        /usr/bin/python3 "$here/$hand" <"$work/keyboard.in" >"$work/keyboard.out" 2>&1 &
        pids+=($!)
        exec 8>"$work/keyboard.in"
        within 20 has keyboard.out "ready" || fail "the test's own keyboard did not start"
    fi
}
startHands
keyboard() { # COMMAND: the test's own portal keyboard does it
    local before
    before=$(lines keyboard.out)
    echo "$1" >&8
    within 10 bash -c "tail -n +$((before + 1)) '$work/keyboard.out' | grep -q '^\(done\|error\)'" ||
        fail "the test's keyboard did not $1"
    after keyboard.out "$before" | grep -q '^done' || fail "the test's keyboard: $(after keyboard.out "$before")"
}
pointer() { # COMMAND: mutter's pointer does it
    local before
    before=$(lines pointer.out)
    echo "$1" >&6
    within 20 bash -c "tail -n +$((before + 1)) '$work/pointer.out' | grep -q '^\(done\|error\)'" ||
        fail "mutter's pointer did not $1"
}

# gnome-shell starts in its overview, where no window has the keyboard: Escape leaves it.
leaveOverview() {
    if [ "$desktop" = gnome-shell ]; then
        pointer escape
        sleep 0.5
    fi
}
leaveOverview
startProbe wayland

# The portal's version: 2 keeps a grant (persist_mode) and hands out a restore token.
portalVersion=$(busctl --user get-property org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.portal.RemoteDesktop version | awk '{ print $2 }')

# GNOME's dialog: "Allow remote interaction" is off and Share greyed out until it is switched on.
# Placed in the middle of the 1280x800 screen, the same every time. GNOME 48's (portal version 2)
# has "Remember This Selection" above the switch and Share in its header bar (the centres, as a
# screenshot in the tests' fonts shows them: near an edge a click may miss).
if [ "${portalVersion:-1}" -ge 2 ]; then
    switchAt="884 307" shareAt="921 172"
else
    switchAt="820 324" shareAt="843 273"
fi
# On GNOME: a click in the probe's empty lower part gives it the keyboard (again), and a Shift
# gives the headless seat its keyboard, which a client binds only then, missing the first key.
keyboardToProbe() {
    [ "$family" = gnome ] || return 0
    pointer "click 640 760"
    pointer shift
    within 10 bash -c "tail -1 '$work/probe.out' | grep -q . && grep -q 'focus in' '$work/probe.out'" || true
}
dialogOpen() { # the desktop's portal holds a request open: its dialog is up, or about to be
    # GNOME 48's portal keeps its request objects exported after they are answered, even those of
    # a client that has gone: only a start that Vantorel still waits for counts.
    [ -n "${1:-}" ] && has "$1" "remote desktop session started" && return 1
    busctl --user tree --list "org.freedesktop.impl.portal.desktop.$family" 2>/dev/null | grep -q '/request/'
}
# probeHasKeyboard: the probe is the active window and has the keyboard focus now
probeHasKeyboard() { [ "$(probeSays focused focused)" = "focused yes" ]; }
answerConsent() {
    local log=$1
    if [ "$family" = gnome ]; then
        within 30 dialogOpen "$log" || fail "no consent dialog appeared"
        sleep 1 # drawn
        local attempt
        for attempt in 1 2 3; do
            pointer "click $switchAt"
            sleep 0.5
            pointer "click $shareAt"
            within 5 has "$log" "remote desktop session started" && break
            dialogOpen "$log" || break
            pointer "shot $work/dialog-$attempt.png"
            # Clicked too early: the switch may be on now; if Share still waits, press it again.
            pointer "click $shareAt"
            within 2 has "$log" "remote desktop session started" && break
        done
        within 10 has "$log" "remote desktop session started" || fail "no session after answering the dialog"
        keyboardToProbe
    elif [ "${portalVersion:-1}" -ge 2 ]; then
        # KDE 6's dialog takes the keyboard focus, Allow its default button: Return accepts it.
        # (Its portal lists no request objects to wait for; a Return before the dialog is up goes
        # to the probe, harmlessly.)
        local attempt
        for attempt in 1 2 3 4 5; do
            sleep 1.5 # drawn and focused
            keyboard return
            within 3 has "$log" "remote desktop session started" && break
        done
        within 10 has "$log" "remote desktop session started" || fail "no session after answering the dialog"
        keyboard "activate wayland_probe"
        within 10 bash -c "tail -1 '$work/probe.out' | grep -q 'focus in'" || fail "the probe did not get the focus back"
    else
        within 20 has "$log" "remote desktop session started" || fail "KDE did not start the session"
    fi
}

# ---- Vantorel and the phone ---------------------------------------------------------------------

startVantorel() { # LOG: the real binary, its log lines on a terminal of their own
    local mark
    mark=$(lines probe.out)
    script -qfec "exec '$app'" /dev/null </dev/null >"$work/$1" 2>&1 &
    pids+=($!)
    local terminal=$!
    within 30 has "$1" "Vantorel: input through portal" || fail "vantorel did not choose the portal"
    vantorelPid=$(pgrep -P "$terminal" -x vantorel) || fail "vantorel is not the child of its terminal"
    # As packaged: its own windows through Xwayland where there is one, else Qt's Wayland plugin.
    if [ -n "${DISPLAY:-}" ]; then
        within 10 grep -q libqxcb "/proc/$vantorelPid/maps" || fail "vantorel does not use the xcb platform"
        if grep -q libqwayland "/proc/$vantorelPid/maps"; then fail "vantorel loaded the Wayland platform plugin"; fi
    else
        within 10 grep -q libqwayland "/proc/$vantorelPid/maps" || fail "vantorel does not use the Wayland platform"
    fi
    # Its server listens a moment after the portal is chosen (on Debian 13 the phone came too early).
    within 20 listening || fail "vantorel does not listen on port $port"
    # Without Xwayland its window is a Wayland window, which gnome-shell focuses when it opens:
    # the probe is given the keyboard back once that has happened, unless the desktop's consent
    # dialog is up (answered first; a click beside it would raise the probe above it). A start
    # with a stored grant has ended either way once Vantorel said it was restored or asked again.
    if [ -z "${DISPLAY:-}" ]; then
        probeGets "$mark" '^focus out' || true
        within 4 bash -c "grep -q 'remote desktop session started\|did not restore' '$work/$1'" || true
        has "$1" "did not restore" || keyboardToProbe
    fi
}
# The test's port has a listening socket (read from the kernel's table: a probing connection would
# count as a phone).
listening() {
    awk -v port="$(printf ':%04X' "$port")" '$4 == "0A" && substr($2, length($2) - 4) == port { found = 1 }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
startPhone() {
    : >"$work/phone.out"
    mkfifo "$work/phone.in.$1"
    "$phone" resume --identity "$work/phone-identity" --name "Wayland Test" "127.0.0.1:$port" \
        <"$work/phone.in.$1" >"$work/phone.out" 2>&1 &
    phonePid=$!
    pids+=($!)
    exec 7>"$work/phone.in.$1"
    within 20 has phone.out "< connected " || fail "the phone did not resume"
}
send() { echo "$1" >&7; }
# Sends a ping and waits for its pong (input may still be on its way to the desktop).
sync() {
    local pongs
    pongs=$(grep -c "< pong" "$work/phone.out" || true)
    send ping
    within 10 bash -c "[ \$(grep -c '< pong' '$work/phone.out') -gt $pongs ]" || fail "no pong"
}
# until the probe's log after line N has a line matching PATTERN (grep -E), for at most 10 s
probeGets() { within 10 bash -c "tail -n +$(($1 + 1)) '$work/probe.out' | grep -qE '$2'"; }

# Keys after line N of the probe's log, one "press|release SCANCODE" a line, in order.
keysAfter() { after probe.out "$1" | awk '$1 == "key" { print $2, $6 }'; }
# Every press followed by its own release, nothing held at the end, nothing repeated.
checkPaired() {
    local keys=$1 what=$2
    if grep -q autorepeat <<<"$(after probe.out "$3")"; then fail "$what: a key repeated (held too long)"; fi
    awk -v what="$what" '
        { sym = $0; sub(/^[a-z]* /, "", sym) }
        $1 == "press" { if (sym in down) { print what ": pressed twice: " sym; bad = 1 } down[sym] = 1 }
        $1 == "release" { if (!(sym in down)) { print what ": released without a press: " sym; bad = 1 } delete down[sym] }
        END { for (s in down) { print what ": still held: " s; bad = 1 } exit bad }' <<<"$keys" ||
        fail "$what: presses and releases do not pair"
}
typedAfter() { after probe.out "$1" | awk '$1 == "key" && $2 == "press" && $4 != "-" { printf "%s", $4 }' | xxd -r -p; }

# gnome-shell shows notifications (its own service owns org.freedesktop.Notifications): what
# Vantorel asks of it is read off the bus.
if [ "$desktop" = gnome-shell ]; then
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q true ||
        fail "gnome-shell's notification service is not there"
    dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$work/notifications.out" 2>&1 &
    pids+=($!)
    within 5 has notifications.out "NameAcquired" || true
fi
startVantorel vantorel-1.log
# Stock GNOME has no tray (no StatusNotifierWatcher): Vantorel shows its window instead (seen
# through Xwayland; a Wayland client's windows are not listed anywhere a test can read).
if [ "$desktop" = gnome-shell ] && [ -n "${DISPLAY:-}" ]; then
    within 10 bash -c "xdotool search --onlyvisible --name '^Vantorel\$' >/dev/null 2>&1" ||
        fail "without a tray Vantorel's window is not shown"
fi
startPhone 1
if [ "$desktop" = gnome-shell ]; then
    within 10 has notifications.out '"Phone connected"' || fail "no notification of the connected phone"
fi
# The phone connected while access is missing: access is asked for.
within 10 has phone.out "< error mac_permission_missing" || fail "the phone was not told access is missing"
answerConsent vantorel-1.log
within 10 has phone.out "< mac_permission_ok" || fail "the phone was not told access is there"
within 10 probeHasKeyboard || fail "the probe lost the focus"
sleep 0.5

# Pointer: relative moves land as sent; a click is a press and a release of the left button.
mark=$(lines probe.out)
send "move 30 0"
probeGets "$mark" '^motion' || fail "move: no motion reached the probe"
sync
sleep 0.3
read -r x1 y1 < <(after probe.out "$mark" | awk '$1 == "motion" { print $2, $3 }' | tail -1)
send "move 0 25"
probeGets "$(lines probe.out)" '^motion' || true
sync
sleep 0.3
read -r x2 y2 < <(after probe.out "$mark" | awk '$1 == "motion" { print $2, $3 }' | tail -1)
[ "$x1" = "$x2" ] && [ "$((${y2%.*} - ${y1%.*}))" -eq 25 ] || fail "move 0 25 went from $x1,$y1 to $x2,$y2"
mark=$(lines probe.out)
send "click left"
probeGets "$mark" '^button release 1 ' || fail "click: no release of the left button"
[ "$(after probe.out "$mark" | grep -c '^button press 1 ')" = 1 ] || fail "click: not one press"

# Forty moves back to back: every one arrives, in order (the pipeline may merge moves that wait,
# never reorder them), and the pointer ends exactly forty pixels on.
mark=$(lines probe.out)
read -r x0 _ < <(after probe.out 0 | awk '$1 == "motion" { print $2, $3 }' | tail -1)
for _ in $(seq 40); do send "move 1 0"; done
sync
probeGets "$mark" "^motion $((${x0%.*} + 40)) " || fail "40 moves: $(after probe.out "$mark" | grep -c '^motion') motions, ending at $(after probe.out "$mark" | grep '^motion' | tail -1)"
after probe.out "$mark" | awk '$1 == "motion" { if ($2 < last) exit 1; last = $2 }' || fail "40 moves arrived out of order"

# Text: in order, each press released before the next.
mark=$(lines probe.out)
send "text hello"
probeGets "$mark" '^key release 0x6f ' || fail "text hello: no o"
sleep 0.5
[ "$(typedAfter "$mark")" = hello ] || fail "text hello typed \"$(typedAfter "$mark")\""
checkPaired "$(keysAfter "$mark")" "text hello" "$mark"

# A sentence with the German layout's ä, ö, ü and ß, and an é that the layout has no key for. What
# the session's layout lacks is left out by the desktop, never typed as something else.
sentence="Grüße aus Köln, schön öde Äpfel für café"
case "$VANTOREL_SESSION_LAYOUT" in
    de) expected="Grüße aus Köln, schön öde Äpfel für caf" ;;
    us) expected="Gre aus Kln, schn de pfel fr caf" ;;
    *) fail "no expectation for the layout $VANTOREL_SESSION_LAYOUT" ;;
esac
mark=$(lines probe.out)
send "text $sentence"
sync
probeGets "$mark" '^key release 0x66 ' || fail "sentence: not typed"
sleep 1
typed=$(typedAfter "$mark")
[ "$typed" = "$expected" ] || fail "sentence typed \"$typed\", expected \"$expected\""
checkPaired "$(keysAfter "$mark")" "sentence" "$mark"

# Caps Lock, turned on by the test's own keyboard: the desktop types each keysym on the key and
# level its layout gives it and then applies the lock, so letters arrive with their case swapped
# (ß as ẞ on the German layout); digits and punctuation are untouched. The portal tells its
# clients nothing of the locks, so this is the desktop's doing and docs/input-access.md says so.
capsLock() {
    if [ "$family" = gnome ]; then
        pointer capslock
    else
        keyboard capslock
    fi
    sleep 0.3
}
case "$VANTOREL_SESSION_LAYOUT" in
    de) capsText="Grüße aus Köln 42." capsExpected="gRÜẞE AUS kÖLN 42." ;;
    us) capsText="Hello World 42." capsExpected="hELLO wORLD 42." ;;
esac
capsLock
mark=$(lines probe.out)
send "text $capsText"
sync
probeGets "$mark" '^key release 0x2e ' || fail "Caps Lock: not typed"
sleep 0.5
typed=$(typedAfter "$mark")
if [ "$typed" = "$capsText" ]; then
    fail "Caps Lock: typed exactly as sent; the desktop now honours the lock, update docs/input-access.md"
fi
[ "$typed" = "$capsExpected" ] || fail "Caps Lock: typed \"$typed\", expected \"$capsExpected\""
checkPaired "$(keysAfter "$mark")" "Caps Lock" "$mark"
capsLock
mark=$(lines probe.out)
send "text Ab"
probeGets "$mark" '^key release 0x62 ' || fail "after Caps Lock: text did not arrive"
sleep 0.3
[ "$(typedAfter "$mark")" = Ab ] || fail "Caps Lock off again typed \"$(typedAfter "$mark")\""

# How long a longer text takes, each character a press and a release answered by the portal.
long=$(printf 'abcdefghij%.0s' $(seq 20))
mark=$(lines probe.out)
started=$(date +%s%N)
send "text $long"
within 30 bash -c "[ \$(tail -n +$((mark + 1)) '$work/probe.out' | grep -c '^key release') -ge 200 ]" ||
    fail "200 characters: $(after probe.out "$mark" | grep -c '^key release') arrived"
echo "info ($desktop): 200 characters typed in $((($(date +%s%N) - started) / 1000000)) ms"
[ "$(typedAfter "$mark")" = "$long" ] || fail "200 characters came out as \"$(typedAfter "$mark")\""

# A combination: the modifiers are let go again, the probe holds nothing afterwards.
mark=$(lines probe.out)
send "combo cmd shift t"
send "text x"
probeGets "$mark" '^key release 0x78 ' || fail "combo: the x after it did not arrive"
checkPaired "$(keysAfter "$mark")" "combo cmd shift t" "$mark"
after probe.out "$mark" | grep -q '^key press 0x54 \|^key press 0x74 ' || fail "combo: no t"
state=$(probeSays state state)
[ "$(awk '{ print $2 }' <<<"$state")" = 0x0 ] || fail "combo: modifiers still held ($state)"
after probe.out "$mark" | awk '$1 == "key" && $2 == "press" && $3 == "0x78" { print $5 }' | grep -qx 0x0 ||
    fail "combo: the x after it came with modifiers"

# The phone's Mac shortcuts arrive as docs/input-access.md's table has them, Command as Ctrl by
# default (after the restart below, as Super). Each is followed by an x that must come plain.
ctrl=0x4000000 shift=0x2000000 meta=0x10000000
# mutter keeps a press of Super to itself (its overlay key) and passes on the release: with Super
# as the Command key its key (scan code 133) is left out of the pairing check.
shortcut() { # COMBO KEYSYM MODIFIERS: the probe reads KEYSYM pressed with MODIFIERS (Qt's, hex)
    local mark pressed
    mark=$(lines probe.out)
    send "$1"
    send "text x"
    probeGets "$mark" '^key release 0x78 ' || fail "$1: the x after it did not arrive"
    if [ "$3" = "${meta:-}" ]; then
        checkPaired "$(keysAfter "$mark" | grep -v ' 133$')" "$1" "$mark"
    else
        checkPaired "$(keysAfter "$mark")" "$1" "$mark"
    fi
    pressed=$(after probe.out "$mark" | awk -v sym="$2" '$1 == "key" && $2 == "press" && $3 == sym { print $5; exit }')
    [ "$pressed" = "$3" ] ||
        fail "$1 arrived as: $(after probe.out "$mark" | grep '^key press' | awk '{ print $3 "/" $5 }' | tr '\n' ' ')(wanted $2/$3)"
    after probe.out "$mark" | awk '$1 == "key" && $2 == "press" && $3 == "0x78" { print $5 }' | grep -qx 0x0 ||
        fail "$1: the x after it came with modifiers"
}
# The portal presses keys by their place on a US keyboard: on a German layout Z's place is Y's.
z=0x7a Z=0x5a
[ "$VANTOREL_SESSION_LAYOUT" = de ] && z=0x79 Z=0x59
shortcut "combo cmd c" 0x63 $ctrl
shortcut "combo cmd v" 0x76 $ctrl
shortcut "combo cmd z" $z $ctrl
shortcut "combo cmd shift z" $Z "$(printf '0x%x' $((ctrl | shift)))"
shortcut "combo cmd left" 0xff50 0x0                     # Home
shortcut "combo cmd shift right" 0xff57 $shift           # Shift+End
shortcut "combo alt left" 0xff51 $ctrl                   # Ctrl+Left
shortcut "combo alt backspace" 0xff08 $ctrl              # Ctrl+Backspace
shortcut "combo cmd backspace" 0xff08 0x0                # Shift+Home, then Backspace
echo "info ($desktop): Mac shortcuts arrived as Ctrl shortcuts"
# Command-Tab is the switcher's Alt+Tab and Command-Space a tap of Super, both the desktop's own.
# mutter takes Alt+Tab to its switcher (the probe loses the focus to Vantorel's window, and has
# it back after the second) and the Super tap as its overlay key (the probe sees nothing of it);
# KWin without a Plasma shell binds neither, so both reach the probe as they are.
mark=$(lines probe.out)
send "combo cmd tab"
sync
if [ "$family" = gnome ]; then
    probeGets "$mark" '^focus out' || fail "combo cmd tab: the switcher did not take the focus"
    after probe.out "$mark" | grep -q '^key press 0xffe9 ' || fail "combo cmd tab: no Alt"
    mark=$(lines probe.out)
    send "combo cmd tab"
    probeGets "$mark" '^focus in' || fail "combo cmd tab twice: the probe did not get the focus back"
else
    probeGets "$mark" '^key release 0xffe9 ' || fail "combo cmd tab: no Alt released"
    [ "$(after probe.out "$mark" | awk '$1 == "key" && $2 == "press" { print $3 "/" $5 }' | tr '\n' ' ')" = \
        "0xffe9/0x8000000 0xff09/0x8000000 " ] || fail "combo cmd tab arrived as $(after probe.out "$mark" | tr '\n' '|')"
fi
mark=$(lines probe.out)
send "combo cmd space"
if [ "$desktop" = gnome-shell ]; then
    # gnome-shell opens its overview (and its search) on the tap: the probe loses the keyboard
    # until the overview is left again.
    probeGets "$mark" '^focus out' || fail "combo cmd space: gnome-shell's overview did not open"
    mark=$(lines probe.out)
    leaveOverview
    probeGets "$mark" '^focus in' || fail "combo cmd space: the probe did not get the focus back"
else
    send "text x"
    probeGets "$mark" '^key release 0x78 ' || fail "combo cmd space: the x after it did not arrive"
    pressed=$(after probe.out "$mark" | awk '$1 == "key" && $2 == "press" { print $3 }' | tr '\n' ' ')
    if [ "$family" = gnome ]; then expected="0x78 "; else expected="0xffeb 0x78 "; fi
    [ "$pressed" = "$expected" ] || fail "combo cmd space pressed $pressed(wanted $expected)"
fi
echo "info ($desktop): Command-Tab and Command-Space reached the desktop as Alt+Tab and Super"

# Scroll: "scroll 0 40" turns the wheel away from the user on X11 (button 4): Qt's positive
# vertical angle. The same here on both desktops; "scroll 40 0" is positive horizontally (button 6).
mark=$(lines probe.out)
send "scroll 0 40"
send "move 1 0" # ends the scroll series
probeGets "$mark" '^wheel 0 [1-9]' || fail "scroll 0 40: $(after probe.out "$mark" | grep '^wheel' | tr '\n' ' ')"
after probe.out "$mark" | grep '^wheel' | awk '$3 < 0 { exit 1 }' || fail "scroll 0 40 went both ways"
mark=$(lines probe.out)
send "scroll 40 0"
send "move 1 0"
probeGets "$mark" '^wheel [1-9][0-9]* 0' || fail "scroll 40 0: $(after probe.out "$mark" | grep '^wheel' | tr '\n' ' ')"

# Clipboard, phone to desktop: the focused probe reads what the phone sent.
send "clipboard vom Telefon ü"
sync
fromPhone() { [ "$(probeSays clipboard clipboard | awk '{ print $2 }' | xxd -r -p)" = "vom Telefon ü" ]; }
within 10 fromPhone || fail "the phone's clipboard did not reach the desktop"
# Desktop to phone: what the probe copies reaches the phone. KWin 6 takes a Wayland window's copy
# only right after an input event of its own, as when a user copies: a Shift gives it one.
probeCopies() { # COMMAND: the probe's copy command
    if [ "$desktop" = kde ] && [ "${KDE_SESSION_VERSION:-5}" -ge 6 ]; then keyboard shift; fi
    probeSays "$1" copied >/dev/null
}
probeCopies "copy vom Desktop ö"
within 10 has phone.out '< clipboard "vom Desktop ö"' || fail "the desktop's clipboard did not reach the phone"
# What a password manager marks as secret stays on the desktop; the next plain copy goes again.
probeCopies "copysecret geheim"
sleep 1.5 # three polls of the clipboard
probeCopies "copy danach"
within 10 has phone.out '< clipboard "danach"' || fail "the copy after a secret did not reach the phone"
if has phone.out "geheim"; then fail "a secret copy reached the phone"; fi

# ---- A phone's input ends at once -----------------------------------------------------------------

# A long text is under way when the phone hangs up, input is paused, another phone takes over or
# the application quits (SIGTERM, as at log-out): the typing stops there, every key pressed is
# released, and quitting ends the process. What is checked is what still arrives once Vantorel has
# acknowledged the end, not a time: keys already on their way may arrive late on a loaded
# machine, but no more are typed, so the probe falls quiet well before the text is through. How
# late the last key came (within 100 ms on an idle machine) and how long quitting took (under a
# second) are printed.
# Long enough to be under way when it ends, even where the desktop takes keys as fast as KWin 6
# does through EIS.
stopText=$(printf 'abcdefghij%.0s' $(seq 1000))
stoppedMark=0 stoppedAt=0 ackedMark=0
typingUnderWay() { # waits until the long text is being typed, then notes when it ends from now
    stoppedMark=$(lines probe.out)
    send "text $stopText"
    within 20 bash -c "[ \$(tail -n +$((stoppedMark + 1)) '$work/probe.out' | grep -c '^key release') -ge 20 ]" ||
        fail "$1: the long text did not start"
}
acked() { ackedMark=$(lines probe.out); } # Vantorel has acknowledged the end: typing ends here
quiet() { # the probe hears nothing for 1.5 s
    local before
    before=$(lines probe.out)
    sleep 1.5
    [ "$(lines probe.out)" -eq "$before" ]
}
checkStopped() { # NAME: after the end noted in stoppedAt and acknowledged at ackedMark
    local deadline=$((SECONDS + 30))
    until quiet; do [ "$SECONDS" -lt "$deadline" ] || fail "$1: keys kept arriving after the end"; done
    local last typed late
    last=$(after probe.out "$stoppedMark" | awk '$1 == "key" { t = $7 } END { print t == "" ? 0 : t }')
    typed=$(after probe.out "$stoppedMark" | grep -c '^key press' || true)
    late=$(after probe.out "$ackedMark" | grep -c '^key press' || true)
    echo "info ($desktop): $1: last key $((last - stoppedAt)) ms after the end, $late after it was acknowledged, $typed of ${#stopText} typed"
    [ "$typed" -lt "${#stopText}" ] || fail "$1: the whole text was typed: its end did not stop it"
    checkPaired "$(keysAfter "$stoppedMark")" "$1" "$stoppedMark"
}
now() { date +%s%3N; }

# The phone goes away at once, as when it is switched off (the tool's own "quit" lingers first).
typingUnderWay "hang-up"
disconnects=$(grep -c "device disconnected" "$work/vantorel-1.log" || true)
stoppedAt=$(now)
kill -9 "$phonePid"
within 10 bash -c "[ \$(grep -c 'device disconnected' '$work/vantorel-1.log') -gt $disconnects ]" ||
    fail "hang-up: vantorel did not notice the phone had gone"
acked
checkStopped "hang-up"
exec 7>&-
startPhone 3

typingUnderWay "Pause"
"$app" --pause >/dev/null || fail "--pause did not reach vantorel"
stoppedAt=$(now) # the running instance has paused when it answers
acked
checkStopped "Pause"
"$app" --resume >/dev/null || fail "--resume did not reach vantorel"
within 10 has phone.out "< mac_permission_ok" || fail "the phone was not told input is back"

# The phone connecting again takes over from its own earlier session (it left it behind, say, on
# another network); the second start's handshake counts into the time.
typingUnderWay "takeover"
exec 3>&7 # the first stays connected, its output apart
mv "$work/phone.out" "$work/phone-3.out"
stoppedAt=$(now)
startPhone 4
# The first session hears it was taken over once its input has been cut.
within 10 has phone-3.out "taken_over" || fail "takeover: the first session was not told it was taken over"
acked
checkStopped "takeover"
exec 3>&-

typingUnderWay "quit"
stoppedAt=$(now)
kill "$vantorelPid"
for _ in $(seq 1000); do kill -0 "$vantorelPid" 2>/dev/null || break; sleep 0.01; done
kill -0 "$vantorelPid" 2>/dev/null && fail "vantorel did not end on SIGTERM"
quitTook=$(($(now) - stoppedAt))
acked
checkStopped "quit"
echo "info ($desktop): quit mid-text took $quitTook ms"
if has vantorel-1.log "killed"; then fail "vantorel was killed instead of ending"; fi
exec 7>&-

# ---- A restart: access is asked for again at start, before any phone connects --------------------

# From now on the Command key is Super, as the menu's other choice stores it.
sed -i 's/^\[General\]$/[General]\ncommandKeyIsSuper=true/' "$XDG_CONFIG_HOME/vantorel/vantorel.conf"
grep -q '^commandKeyIsSuper=true$' "$XDG_CONFIG_HOME/vantorel/vantorel.conf" || fail "the setting was not written"

startVantorel vantorel-2.log
if [ "${portalVersion:-1}" -ge 2 ]; then
    # The grant is kept: the restore token lets Vantorel in again without a dialog (nothing here
    # answers one, so a dialog would hold the session back).
    within 20 has vantorel-2.log "remote desktop session started" || fail "after the restart the grant was not restored"
else
    answerConsent vantorel-2.log
fi
within 10 has vantorel-2.log "input access granted" || fail "after the restart access is missing"
startPhone 2
if has phone.out "mac_permission_missing"; then fail "after the restart the phone was told access is missing"; fi
within 10 probeHasKeyboard || fail "the probe lost the focus"
mark=$(lines probe.out)
send "text ok"
probeGets "$mark" '^key release 0x6b ' || fail "after the restart: text did not arrive"
sleep 0.3
[ "$(typedAfter "$mark")" = ok ] || fail "after the restart typed \"$(typedAfter "$mark")\""
shortcut "combo cmd c" 0x63 $meta
shortcut "combo cmd z" $z $meta
state=$(probeSays state state)
[ "$(awk '{ print $2 }' <<<"$state")" = 0x0 ] || fail "Super as the Command key: modifiers still held ($state)"

# ---- Through EIS (a portal that offers ConnectToEIS, a build with libei) --------------------------

if [ "${portalVersion:-1}" -ge 2 ] && pkg-config --exists 'libei-1.0 >= 1.3.901' 2>/dev/null; then
    . "$here/eis_checks.sh"
fi

# ---- The consent across a new login, and once withdrawn -----------------------------------------

# quitVantorel: as at log-out; the phone goes with it
quitVantorel() {
    kill "$vantorelPid"
    within 10 bash -c "! kill -0 $vantorelPid 2>/dev/null" || fail "vantorel did not end on SIGTERM"
    exec 7>&-
}
# typesOk: the phone's text reaches the probe
typesOk() {
    within 10 probeHasKeyboard || fail "$1: the probe lost the focus"
    local mark
    mark=$(lines probe.out)
    send "text ok"
    probeGets "$mark" '^key release 0x6b ' || fail "$1: text did not arrive"
    sleep 0.3
    [ "$(typedAfter "$mark")" = ok ] || fail "$1: typed \"$(typedAfter "$mark")\""
}
permissionStore() { # METHOD SIGNATURE ARGS...: a call to the portals' permission store
    busctl --user call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
        org.freedesktop.impl.portal.PermissionStore "$@"
}

if [ "${portalVersion:-1}" -ge 2 ]; then
    # The compositor and the portals end and start again, as at a new login: the grant is kept on
    # disk, and Vantorel starting again is let in without a dialog.
    quitVantorel
    restartDesktop
    startHands
    leaveOverview
    startProbe wayland
    keyboardToProbe
    startVantorel vantorel-5.log
    within 20 has vantorel-5.log "remote desktop session started" ||
        fail "after a restart of the desktop the grant was not restored"
    if has vantorel-5.log "did not restore"; then fail "after a restart of the desktop Vantorel said it asks again"; fi
    within 10 has vantorel-5.log "input access granted" || fail "after a restart of the desktop access is missing"
    startPhone 6
    typesOk "after a restart of the desktop"
    echo "info ($desktop): the grant was restored after a restart of the compositor and the portals"

    # The user withdraws the access in the desktop's settings, which drops it from the permission
    # store: at the next start the desktop asks again, and Vantorel says why before it is answered.
    quitVantorel
    grants=$(permissionStore List s remote-desktop | grep -o '"[^"]*"' | tr -d '"')
    [ -n "$grants" ] || fail "the permission store holds no remote desktop grant"
    for grant in $grants; do permissionStore Delete ss remote-desktop "$grant" >/dev/null; done
    startVantorel vantorel-6.log
    within 10 has vantorel-6.log "did not restore the input access given earlier" ||
        fail "a withdrawn grant: Vantorel did not say why it asks again"
    if [ "$desktop" = gnome-shell ]; then
        within 10 has notifications.out '"Vantorel asks for input access again"' ||
            fail "a withdrawn grant: no notification of why it asks again"
    fi
    answerConsent vantorel-6.log
    within 10 has vantorel-6.log "input access granted" || fail "after the grant was given again access is missing"
    startPhone 7
    typesOk "after the grant was given again"
    echo "info ($desktop): a withdrawn grant was asked for again, and the user told why"
fi

# mutter complains of presses of keys it holds already when events overtake each other. A second
# release is no fault: a release the portal left unanswered when a stop came is sent again.
if grep -q "Received multiple virtual .* key presses" "$VANTOREL_SESSION_LOG"; then
    fail "the compositor saw a key pressed twice: $(grep -m1 'Received multiple virtual .* key presses' "$VANTOREL_SESSION_LOG")"
fi
echo "PASS ($desktop)"
