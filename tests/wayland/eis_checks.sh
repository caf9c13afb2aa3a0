# Sourced by test_wayland_input.sh once Vantorel has restarted on a portal that offers EIS, in a
# build with libei: input goes through EIS, exact and in order under a long randomized mix of
# actions into a fast and a slow window; what the layout lacks is left out and said, or with the
# setting on typed as Ctrl+Shift+U and its code into a GTK 4 window; an EIS connection that ends
# is made again. What Ctrl+Shift+U does in a Qt window, in xterm and at a bash prompt is printed
# as info lines (docs/input-access.md has the table).

logs+=" vantorel-3.log gtk.out gtk.err backend.log"
has vantorel-2.log "input through EIS" || fail "EIS: the portal offers ConnectToEIS, yet input does not go through it"

typedIs() { [ "$(typedAfter "$1")" = "$2" ]; }

# ---- A long mix, into a fast and then a slow window ----------------------------------------------

# The layout's printable characters, Shift ones among them; keys and combinations that type
# nothing (Command is Super since the restart: no combination here uses it).
words=("Hello," "World!" "a+b=c" "50%" "(x)" "{y}" "[z]" "~/path" "q&a" "#tag" '"quoted"' "it's"
    "<tag>" "a|b" "under_score" "1234567890" "semi;colon:" "a^b" "@home" '$HOME' "*star*" "dot."
    'back`tick' "Mixed CASE words" 'back\slash' "-=_+")
# The German layout has ^ and ` only as dead keys: typed text never goes through those.
if [ "$VANTOREL_SESSION_LAYOUT" = de ]; then
    kept=("Grüße" "Äpfel" "schön")
    for word in "${words[@]}"; do
        case $word in *[\^\`]*) ;; *) kept+=("$word") ;; esac
    done
    words=("${kept[@]}")
fi
keys=("combo shift left" "combo shift right" "key left" "key right" "key home" "key end")
seed=${VANTOREL_TEST_SEED:-$RANDOM}
echo "info ($desktop): EIS mix with seed $seed (VANTOREL_TEST_SEED repeats it)"
RANDOM=$seed
for pace in fast slow; do
    steps=120
    if [ "$pace" = slow ]; then
        echo "slow 8" >&5 # every key event takes the window 8 ms
        steps=40
    fi
    mark=$(lines probe.out)
    expected=""
    for _ in $(seq "$steps"); do
        case $((RANDOM % 10)) in
            0 | 1 | 2 | 3 | 4)
                word=${words[RANDOM % ${#words[@]}]}
                send "text $word"
                expected+=$word
                ;;
            5) send "move $((RANDOM % 7 - 3)) $((RANDOM % 7 - 3))" ;;
            6) send "scroll 0 $((RANDOM % 3 * 20 + 20))" ;;
            7) send "click left" ;;
            *) send "${keys[RANDOM % ${#keys[@]}]}" ;;
        esac
    done
    sync
    within 90 typedIs "$mark" "$expected" ||
        fail "EIS mix ($pace): typed \"$(typedAfter "$mark")\", expected \"$expected\""
    sleep 0.5 # a Shift released after the last character may still be on its way to a slow window
    checkPaired "$(keysAfter "$mark")" "EIS mix ($pace)" "$mark"
    [ "$(after probe.out "$mark" | grep -c '^button press 1 ')" = "$(after probe.out "$mark" | grep -c '^button release 1 ')" ] ||
        fail "EIS mix ($pace): button presses and releases differ"
    echo "info ($desktop): EIS mix ($pace): ${#expected} characters exact"
done
echo "slow 0" >&5

# ---- What the layout lacks -----------------------------------------------------------------------

# The GTK 4 window (gtk4_entry.py) in front of the probe, its lines in gtk.out; gtkEnds closes it
# and waits for the probe to have the focus again.
gtkStarts() {
    rm -f "$work/gtk.in"
    mkfifo "$work/gtk.in"
    : >"$work/gtk.out"
    GDK_BACKEND=wayland /usr/bin/python3 "$here/gtk4_entry.py" <"$work/gtk.in" >"$work/gtk.out" 2>"$work/gtk.err" &
    gtkPid=$!
    pids+=($gtkPid)
    exec 9>"$work/gtk.in"
    within 20 has gtk.out "ready" || fail "the GTK 4 window did not get the focus"
    sleep 1 # its text input is enabled with the input method a moment after the focus
}
gtkEnds() {
    local mark
    mark=$(lines probe.out)
    exec 9>&-
    wait "$gtkPid" 2>/dev/null || true
    # KWin 6 gives the keyboard to nobody when a window goes: the test's own keyboard hands it back.
    if [ "$desktop" = kde ] && [ "${KDE_SESSION_VERSION:-5}" -ge 6 ]; then keyboard "activate wayland_probe"; fi
    probeGets "$mark" '^focus in' || fail "the probe did not get the focus back from the GTK 4 window"
    sleep 0.5
}
gtkHolds() { grep -qx "text $(printf '%s' "$1" | xxd -p)" "$work/gtk.out"; }

# With the setting off, nothing stands in for é, not in GTK 4 either.
gtkStarts
send "text café"
within 10 gtkHolds "caf" || fail "café with the setting off: the GTK 4 entry holds $(tail -n 1 "$work/gtk.out")"
sync
sleep 0.5
gtkHolds "café" && fail "é arrived with the setting off"
[ "$(tail -n 1 "$work/gtk.out")" = "text $(printf caf | xxd -p)" ] ||
    fail "café with the setting off: the GTK 4 entry ends as $(tail -n 1 "$work/gtk.out")"
gtkEnds

mark=$(lines probe.out)
send "text café ok"
probeGets "$mark" '^key release 0x6b ' || fail "café ok: not typed"
sleep 0.3
typedIs "$mark" "caf ok" || fail "café ok typed \"$(typedAfter "$mark")\" with the setting off"
within 5 has vantorel-2.log "1 characters left out of typed text: the keyboard layout has no key for them" ||
    fail "the left-out é was not logged"

# ---- Again with Unicode entry on, and an EIS connection that ends after every third text ---------

kill "$vantorelPid"
for _ in $(seq 100); do kill -0 "$vantorelPid" 2>/dev/null || break; sleep 0.1; done
exec 7>&-
sed -i 's/^\[General\]$/[General]\nunicodeEntryForMissingCharacters=true/' "$XDG_CONFIG_HOME/vantorel/vantorel.conf"
export VANTOREL_TEST_EIS_HANG_UP_AFTER_TEXTS=3
startVantorel vantorel-3.log
unset VANTOREL_TEST_EIS_HANG_UP_AFTER_TEXTS
within 20 has vantorel-3.log "remote desktop session started" || fail "the third start was not let in"
within 10 has vantorel-3.log "input through EIS" || fail "the third start does not use EIS"
# Until its permission check has seen the session, input counts as missing and phones' input is
# dropped (the phone is told): on KWin 6 that took long enough to lose the first text.
within 10 has vantorel-3.log "input access granted" || fail "the third start: access is missing"
startPhone 5

# é into a GTK 4 window (through GTK's or the desktop's input method). Text 1.
gtkStarts
send "text café"
within 10 gtkHolds "café" || fail "é through Ctrl+Shift+U: the GTK 4 entry holds $(tail -n 1 "$work/gtk.out")"
within 5 has vantorel-3.log "1 characters the keyboard layout lacks typed as Ctrl+Shift+U" ||
    fail "Unicode entry was not logged"
echo "info ($desktop): Ctrl+Shift+U into GTK 4: café arrived; keys the window saw: $(grep -c '^key' "$work/gtk.out")"
gtkEnds

# What the same keys do in the Qt window (text 2), with its input method support on as a text field
# has it.
echo "inputmethod" >&5
mark=$(lines probe.out)
send "text é."
probeGets "$mark" '^key release 0x2e ' || fail "é. into Qt: nothing arrived"
sleep 0.3
echo "info ($desktop): Ctrl+Shift+U into Qt 6 (Wayland): typed \"$(typedAfter "$mark")\", committed \"$(after probe.out "$mark" | awk '$1 == "commit" { printf "%s", $2 }' | xxd -r -p)\""

# Text 3 ends the connection from here, as the desktop ending it looks: a new session takes over,
# and the next text arrives exactly.
mark=$(lines probe.out)
send "text one"
within 10 has vantorel-3.log "the desktop ended the input connection" || fail "EIS: the connection did not end"
within 20 bash -c "[ \$(grep -c 'remote desktop session started' '$work/vantorel-3.log') -ge 2 ]" ||
    fail "EIS: no new session after the connection ended"
within 10 bash -c "[ \$(grep -c 'input through EIS' '$work/vantorel-3.log') -ge 2 ]" ||
    fail "EIS: the new session does not use EIS"
# Input access, polled every 2 s, may have been seen missing in the gap: the text waits until the
# last word on it is granted again.
within 10 bash -c "grep 'Vantorel: input access' '$work/vantorel-3.log' | tail -n 1 | grep -q granted" ||
    fail "EIS: input access is missing after the new session"
send "text two"
within 10 typedIs "$mark" "onetwo" || fail "after EIS came back: typed \"$(typedAfter "$mark")\""
checkPaired "$(keysAfter "$mark")" "EIS again" "$mark"
echo "info ($desktop): the EIS connection ended and was made again"

# ---- The desktop's side ends the connection: its portal backend goes away ----------------------

# The desktop's portal ending (a crash, an update) takes the compositor's EIS connection with it
# and leaves the portal session open. Vantorel makes the session again once the portal is back (the
# bus starts KDE's again when asked; GNOME's is started here, as a session's service manager
# would), and a text sent in the gap waits and arrives.
backend=org.freedesktop.impl.portal.desktop.$family
backendPid=$(busctl --user status "$backend" 2>/dev/null | sed -n 's/^PID=//p')
[ -n "$backendPid" ] || fail "the desktop's portal has no process"
count() { grep -c "$1" "$work/vantorel-3.log" || true; }
ended=$(count "the desktop ended the input connection")
connected=$(count "input through EIS")
kill "$backendPid"
if [ "$family" = gnome ]; then
    GDK_BACKEND=wayland /usr/libexec/xdg-desktop-portal-gnome -r >>"$work/backend.log" 2>&1 &
    pids+=($!)
fi
within 10 bash -c "[ \$(grep -c 'the desktop ended the input connection' '$work/vantorel-3.log') -gt $ended ]" ||
    fail "the desktop's portal ended: the EIS connection did not"
mark=$(lines probe.out)
send "text three"
within 20 bash -c "[ \$(grep -c 'input through EIS' '$work/vantorel-3.log') -gt $connected ]" ||
    fail "the desktop's portal ended: no new EIS connection ($(tail -n 3 "$work/vantorel-3.log" | tr '\n' '|'))"
within 10 typedIs "$mark" "three" || fail "the desktop's portal ended: typed \"$(typedAfter "$mark")\" of the text sent meanwhile"
checkPaired "$(keysAfter "$mark")" "EIS after the portal ended" "$mark"
if has vantorel-3.log "the remote desktop session was closed"; then fail "the desktop's portal ended: taken as a Stop"; fi
echo "info ($desktop): the desktop's portal ended and came back: the session was made again, the text sent meanwhile typed"

# ---- What Ctrl+Shift+U does in a terminal (measured, for docs/input-access.md) ------------------

# xterm through Xwayland: the bytes a program in it reads for "é" (Ctrl+Shift+U, e, 9, space),
# and what bash at its prompt makes of them.
xtermRuns() { # COMMAND: COMMAND in an xterm, which takes the focus
    local mark
    mark=$(lines probe.out)
    xterm -geometry 80x10+0+0 -e sh -c "$1" &
    xtermPid=$!
    pids+=($xtermPid)
    probeGets "$mark" '^focus out' || fail "xterm did not take the focus"
    sleep 1
}
if command -v xterm >/dev/null && [ -n "${DISPLAY:-}" ]; then
    xtermRuns "stty raw -echo; head -c 4 | od -An -tx1 >'$work/xterm.bytes'"
    mark=$(lines probe.out)
    send "text é"
    within 10 test -s "$work/xterm.bytes" || fail "xterm: the program read nothing"
    echo "info ($desktop): Ctrl+Shift+U into xterm (Xwayland): the program read$(tr -s ' ' <"$work/xterm.bytes")"
    probeGets "$mark" '^focus in' || fail "the probe did not get the focus back from xterm"
    # Those bytes to bash at its prompt (on a terminal of its own) with "echo kept" on the line:
    # each command line it runs goes to bash.history first.
    printf '%s\n' "PS1='$ '" "trap 'printf \"%s\\n\" \"\$BASH_COMMAND\" >>$work/bash.history' DEBUG" >"$work/bashrc"
    bytes=$(tr -s ' ' '\n' <"$work/xterm.bytes" | grep . | sed 's/^/\\x/' | tr -d '\n')
    (printf 'echo kept'; sleep 0.3; printf "$bytes\r"; sleep 0.5; printf 'exit 0\r'; sleep 0.3) |
        script -qfec "bash --noprofile --rcfile '$work/bashrc' -i" /dev/null >/dev/null 2>&1 || true
    [ -s "$work/bash.history" ] || fail "bash at its prompt ran nothing"
    echo "info ($desktop): the same at a bash prompt holding \"echo kept\": bash ran \"$(head -n 1 "$work/bash.history")\""
fi
