#!/usr/bin/env bash
# A window the user types into keeps the keyboard focus whatever the phones do: the real vantorel
# binary, started first (its window without a tray and its set-up window up), then the probe
# window (tests/wayland/probe), focused; then phones connect, go away, are refused, ask to pair,
# and input is paused and resumed from the shell. After each, the probe must still hold the focus,
# a while later too (the focus once went 80 to 400 ms after a connect), and on X11 Vantorel's
# window must still stand where it stood. Where Vantorel's windows are Wayland windows, pairing
# requests are announced in a notification and given up, denied and allowed there without the
# probe ever losing the keyboard; only a click on the notification brings the prompt forward.
#
# Usage: test_window_focus.sh gnome|kde|x11 VANTOREL VANTOREL_PHONE PROBE
#   gnome, kde: inside scripts/with-wayland-session; Vantorel's windows go through Xwayland when
#               the session has one, else through Qt's Wayland plugin
#   x11:        inside scripts/with-xvfb; the test starts a window manager (openbox) itself
set -euo pipefail

desktop=$1 app=$2 phone=$3 probe=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/focus-test.XXXXXX")
# Without a session of its own (x11) the folder is the test's to remove.
[ -n "${XDG_RUNTIME_DIR:-}" ] || removeWork=yes
logs="vantorel.log probe.out phone.out pair.out stranger.out second.out"
# shellcheck source=session_helpers.sh
. "$here/session_helpers.sh"

if [ "$desktop" = x11 ]; then
    # Folders of its own, as with-wayland-session gives the Wayland desktops.
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
    export XDG_RUNTIME_DIR=$work/runtime XDG_CACHE_HOME=$work/home/.cache
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    command -v openbox >/dev/null || fail "openbox is not installed"
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    within 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" ||
        fail "the window manager did not start"
    platform=xcb
elif [ -n "${DISPLAY:-}" ]; then
    platform=xcb
else
    platform=wayland
fi
logs="$logs openbox.log keyboard.out"

port=$(freePort)
export VANTOREL_TEST_PORT=$port VANTOREL_TEST_UPDATE_MANIFEST_URL=https://127.0.0.1:1/version.json
echo "info: $(date +%T) pairing"
pairFromTerminal "$app" "$phone" "$work/phone-identity" "Focus Test" "$port"
echo "info: $(date +%T) paired"

# ---- Vantorel first, as started at login; then the window the user works in --------------------

# GNOME and KDE 6 ask for consent in their own dialog when a phone connects while input access is
# missing: the desktop's window, asked for on purpose. Vantorel's windows are what is tested here,
# so there it runs without the portal (on a bus of its own) and input access stays missing.
# A launcher that says which process is Vantorel (pgrep could find another user's).
# That bus starts nothing by activation: KDE 6's portal would start on it and ask all the same.
bus=
if [ "$desktop" = gnome ] || { [ "$desktop" = kde ] && [ "${KDE_SESSION_VERSION:-5}" -ge 6 ]; }; then
    # shellcheck source=../../scripts/test-environment.sh
    . "$here/../../scripts/test-environment.sh"
    writeBusConfig "$work/bus.conf" session "$work/no-services"
    bus="dbus-run-session --config-file=$work/bus.conf --"
fi
# Where Vantorel's windows are Wayland windows, a pairing request is announced in a notification:
# a stand-in service (notification_service.py) on Vantorel's bus plays the desktop's, which the
# headless compositors do not have. Commands go to it through file descriptor 6.
notifications=
if [ "$platform" = wayland ]; then
    notifications=yes
    mkfifo "$work/notifications.in"
    exec 6<>"$work/notifications.in"
    logs="$logs notifications.out"
fi
cat >"$work/launch" <<LAUNCH
#!/bin/sh
echo \$\$ >"$work/vantorel.pid"
if [ -n "$notifications" ]; then
    /usr/bin/python3 "$here/notification_service.py" <"$work/notifications.in" >"$work/notifications.out" 2>&1 &
    echo \$! >"$work/notifications.pid"
    for _ in \$(seq 100); do grep -q '^ready' "$work/notifications.out" && break; sleep 0.1; done
fi
exec "$app"
LAUNCH
chmod +x "$work/launch"
script -qfec "exec $bus '$work/launch'" /dev/null </dev/null >"$work/vantorel.log" 2>&1 &
pids+=($!)
within 30 has vantorel.log "Vantorel: input through" || fail "vantorel did not start"
within 5 test -s "$work/vantorel.pid" || fail "no vantorel process"
vantorelPid=$(cat "$work/vantorel.pid")
if [ -n "$notifications" ]; then
    within 10 test -s "$work/notifications.pid" || fail "the notification service did not start"
    pids+=("$(cat "$work/notifications.pid")")
    has notifications.out ready || fail "the notification service did not start"
fi
if [ "$platform" = wayland ]; then
    within 10 grep -q libqwayland "/proc/$vantorelPid/maps" || fail "vantorel does not use the Wayland platform"
else
    within 10 grep -q libqxcb "/proc/$vantorelPid/maps" || fail "vantorel does not use the xcb platform"
fi
within 10 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" || fail "vantorel does not listen"
sleep 1.5 # its windows drawn
startProbe "$platform"
probePid=${pids[-1]}

# Where Vantorel's window stands (X11 only: a Wayland client never learns its position).
mainId=
if [ "$desktop" = x11 ]; then
    mainId=$(xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null | head -1)
    [ -n "$mainId" ] || fail "Vantorel's window is not shown"
fi
mainGeometry() { [ -z "$mainId" ] || xdotool getwindowgeometry "$mainId" | grep -v '^Window'; }
geometry=$(mainGeometry)

# Which window holds the focus instead (X11 only).
focusHolder() {
    [ "$desktop" = x11 ] || return 0
    local id
    id=$(xdotool getwindowfocus 2>/dev/null) || return 0
    echo " (to \"$(xdotool getwindowname "$id" 2>/dev/null)\", $(xprop -id "$id" WM_CLASS _NET_WM_WINDOW_TYPE _NET_WM_USER_TIME _NET_WM_USER_TIME_WINDOW 2>/dev/null | tr '\n' ' '))"
}

# checkFocus WHAT MARK: the probe held the focus since line MARK of its log, and still does a
# while later; Vantorel's window has not moved.
checkFocus() {
    local what=$1 mark=$2
    sleep 1
    if after probe.out "$mark" | grep -q '^focus out'; then fail "$what took the focus from the probe$(focusHolder)"; fi
    [ "$(probeSays focused focused)" = "focused yes" ] || fail "after $what the probe is not focused"
    [ "$(mainGeometry)" = "$geometry" ] || fail "after $what Vantorel's window moved: $(mainGeometry), was $geometry"
    echo "ok ($desktop, $platform): $what"
}

phoneIn=0
startPhone() { # the trusted phone resumes, fed through file descriptor 7
    : >"$work/phone.out"
    phoneIn=$((phoneIn + 1))
    mkfifo "$work/phone.in.$phoneIn"
    "$phone" resume --identity "$work/phone-identity" --name "Focus Test" "127.0.0.1:$port" \
        <"$work/phone.in.$phoneIn" >"$work/phone.out" 2>&1 &
    pids+=($!)
    phonePid=$!
    exec 7>"$work/phone.in.$phoneIn"
    within 20 has phone.out "< connected " || fail "the phone did not resume"
}
stopPhone() {
    exec 7>&-
    within 10 bash -c "! kill -0 $phonePid 2>/dev/null" || fail "the phone did not end"
}
connected() { "$app" --status 2>/dev/null | grep -q '^connected phone: Focus Test'; }

# The clipboard as the menu tells of it (--status says the same): where Vantorel's windows are
# Wayland windows on GNOME (no data-control protocol, and Vantorel's windows seldom focused) it
# says "unavailable", and nothing crosses; elsewhere the text crosses both ways (KDE's Wayland
# through wl-paste and wl-copy), and the keyboard stays with the probe either way.
clipboardBothWays() {
    local said expected=available mark
    [ "$platform:$desktop" = wayland:gnome ] && expected=unavailable
    said=$("$app" --status | sed -n 's/^clipboard: //p')
    [ "$said" = "$expected" ] || fail "the clipboard is said to be \"$said\", not \"$expected\""
    fromPhone() { [ "$(probeSays clipboard clipboard | awk '{ print $2 }' | xxd -r -p)" = "vom Telefon ü" ]; }
    toPhone() { has phone.out '< clipboard "vom Desktop ö"'; }
    mark=$(lines probe.out)
    echo "clipboard vom Telefon ü" >&7
    if [ "$said" = available ]; then
        within 10 fromPhone || fail "the phone's clipboard did not reach the desktop"
        # KWin 6 takes a Wayland window's copy only right after an input event of its own, as
        # when a user copies: a Shift through KWin's own EIS gives it one.
        if [ "$desktop:$platform" = kde:wayland ] && [ "${KDE_SESSION_VERSION:-5}" -ge 6 ]; then
            echo shift | /usr/bin/python3 "$here/kwin_keyboard.py" >"$work/keyboard.out" 2>&1 7>&- ||
                fail "the test's keyboard: $(cat "$work/keyboard.out")"
        fi
        probeSays "copy vom Desktop ö" copied >/dev/null
        within 10 toPhone || fail "the desktop's clipboard did not reach the phone"
    else
        sleep 2
        if fromPhone; then fail "the clipboard said to be unavailable took the phone's text"; fi
        probeSays "copy vom Desktop ö" copied >/dev/null
        sleep 2 # four polls of the clipboard
        if toPhone; then fail "the clipboard said to be unavailable sent the desktop's text"; fi
    fi
    checkFocus "the clipboard, $said, both ways" "$mark"
}

# A phone nobody paired: an identity of its own, made by a pairing attempt that reaches nothing.
# It knows this computer as the paired phone does; the computer does not know it.
"$phone" pair --identity "$work/stranger-identity" --name Stranger 127.0.0.1:1 >/dev/null 2>&1 || true
[ -f "$work/stranger-identity" ] || fail "no identity for the stranger"
cp "$work/phone-identity.desktops" "$work/stranger-identity.desktops"

for round in 1 2; do
    mark=$(lines probe.out)
    startPhone
    within 10 connected ||
        fail "the phone is not shown as connected"
    checkFocus "connect $round" "$mark"
    [ "$round" != 1 ] || clipboardBothWays

    mark=$(lines probe.out)
    "$app" --pause >/dev/null || fail "--pause failed"
    within 10 has phone.out "< error mac_permission_missing" || true
    checkFocus "pause $round" "$mark"
    mark=$(lines probe.out)
    "$app" --resume >/dev/null || fail "--resume failed"
    checkFocus "resume $round" "$mark"

    # A phone nobody paired is refused; the trusted phone connects a second time, which ends its
    # first session.
    mark=$(lines probe.out)
    timeout 20 "$phone" resume --identity "$work/stranger-identity" --name Stranger "127.0.0.1:$port" \
        ping </dev/null >"$work/stranger.out" 2>&1 || true
    if grep -q "< connected" "$work/stranger.out"; then fail "a phone nobody paired was let in"; fi
    [ "$round" != 1 ] || echo "info: the stranger heard: $(tail -1 "$work/stranger.out")"
    timeout 20 "$phone" resume --identity "$work/phone-identity" --name "Focus Test" "127.0.0.1:$port" \
        ping </dev/null >"$work/second.out" 2>&1 || true
    checkFocus "a stranger refused, the phone again $round" "$mark"

    mark=$(lines probe.out)
    stopPhone
    within 10 eval '! connected' ||
        fail "the phone is still shown as connected"
    checkFocus "disconnect $round" "$mark"
done

# pairRequest NAME: a new phone asks to pair and waits for the answer; its lines in pair.out
pairRequest() {
    "$phone" pair --identity "$work/new-identity-${1// /-}" --name "$1" "127.0.0.1:$port" >"$work/pair.out" 2>&1 &
    pids+=($!)
    pairPid=$!
    within 20 has pair.out "Code: " || fail "the new phone $1 got no code"
}

if [ -n "$notifications" ]; then
    # Mutter and KWin focus every new Wayland window, and a client cannot ask them not to: there
    # a request is announced in a notification with the phone's name and code, and the probe
    # keeps the keyboard while it is given up, denied and allowed there.
    # announced NAME: the notification of NAME's request is shown, with the code; sets `id`
    announced() {
        local pattern="^notify [0-9]* [^ ]* Connection from \"$1\"$" code
        within 10 grep -q "$pattern" "$work/notifications.out" || fail "the request of $1 was not announced"
        id=$(grep "$pattern" "$work/notifications.out" | tail -1 | awk '{ print $2 }')
        code=$(sed -n 's/^Code: //p' "$work/pair.out")
        grep -qF "body $id $code\n" "$work/notifications.out" || fail "the notification does not show the code $code"
    }
    round=0
    for answer in "given up by the phone" "denied in the notification" "allowed in the notification"; do
        round=$((round + 1))
        mark=$(lines probe.out)
        pairRequest "New Phone $round"
        announced "New Phone $round"
        grep -q "^notify $id default,Show,allow,Allow,deny,Deny " "$work/notifications.out" ||
            fail "the notification does not offer Allow and Deny"
        checkFocus "a pairing request announced" "$mark" # a second: Allow counts from then on
        case $answer in
            given*)
                kill "$pairPid" 2>/dev/null || true
                within 10 has notifications.out "closed $id" || fail "the notification stayed after the phone gave up"
                ;;
            denied*)
                echo "invoke $id deny" >&6
                within 10 has pair.out "< pair_result refused denied" || fail "Deny in the notification did not deny"
                ;;
            allowed*)
                echo "invoke $id allow" >&6
                within 10 has pair.out "< pair_result approved" || fail "Allow in the notification did not pair"
                ;;
        esac
        checkFocus "a pairing request $answer" "$mark"
    done

    # A click on the notification is the user's own: the prompt comes forward and takes the
    # keyboard; once the phone gives up and the prompt goes, the keyboard is back with the probe.
    mark=$(lines probe.out)
    pairRequest "New Phone 4"
    announced "New Phone 4"
    echo "invoke $id default" >&6
    within 10 eval 'after probe.out "$mark" | grep -q "^focus out"' || fail "no prompt came forward on a click"
    kill "$pairPid" 2>/dev/null || true
    sleep 1
    mark=$(lines probe.out)
    checkFocus "the prompt opened from the notification, given up" "$mark"
else
    # As an X11 window (openbox, or mutter and KWin through Xwayland) the prompt comes up above
    # the other windows and leaves the keyboard where it is; the phone gives up before anyone
    # answers and the prompt goes.
    mark=$(lines probe.out)
    pairRequest "New Phone"
    if [ "$desktop" = x11 ]; then
        within 10 bash -c "[ \$(xdotool search --onlyvisible --name '^Vantorel$' | wc -l) -ge 2 ]" ||
            fail "no pairing prompt on the screen"
    fi
    checkFocus "a pairing request" "$mark"
    kill "$pairPid" 2>/dev/null || true
    sleep 1
    mark=$(lines probe.out)
    checkFocus "a pairing request given up" "$mark"
fi

if [ "$platform:$desktop" = wayland:gnome ]; then
    # With the probe gone, mutter hands the keyboard to one of Vantorel's windows, where Qt's
    # Wayland plugin is offered the clipboard after all: said to be unavailable, it must not take
    # it to the phone. wl-copy sets it (it takes the keyboard for a moment, which the headless
    # seat has once mutter_pointer.py pressed a key), and hands the keyboard back.
    startPhone
    kill "$probePid"
    sleep 1
    mkfifo "$work/pointer.in"
    # Neither holds the phone's input open (descriptor 7), which would keep it from ending.
    /usr/bin/python3 "$here/mutter_pointer.py" <"$work/pointer.in" >"$work/pointer.out" 2>&1 7>&- &
    pids+=($!)
    exec 8>"$work/pointer.in"
    within 20 has pointer.out ready || fail "mutter_pointer.py did not start"
    echo shift >&8
    within 10 has pointer.out "done shift" || fail "no keyboard on the seat"
    wl-copy --foreground "vom Desktop, unbemerkt" 2>"$work/wl-copy.err" 7>&- &
    pids+=($!)
    sleep 3 # six polls of the clipboard
    [ "$(timeout 5 wl-paste --no-newline 2>/dev/null)" = "vom Desktop, unbemerkt" ] ||
        fail "wl-copy did not set the clipboard: $(cat "$work/wl-copy.err")"
    sleep 1
    if has phone.out "< clipboard"; then
        fail "the clipboard said to be unavailable went to the phone while Vantorel's window had the keyboard"
    fi
    stopPhone
    echo "ok ($desktop, $platform): the clipboard, unavailable, with Vantorel's window focused"
fi

kill "$vantorelPid"
within 10 bash -c "! kill -0 $vantorelPid 2>/dev/null" || fail "vantorel did not end on SIGTERM"
if grep -q "Segmentation fault\|Aborted\|core dumped" "$work/vantorel.log"; then fail "vantorel crashed"; fi
echo "PASS ($desktop, $platform)"
