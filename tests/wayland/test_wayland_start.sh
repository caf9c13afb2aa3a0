#!/usr/bin/env bash
# The real vantorel binary started again and again on a desktop without Xwayland, where its
# windows go through Qt's Wayland plugin and draw their own title bars: each time as at the very
# first start (its window without a tray and its set-up window come up together), until it
# serves and its windows are drawn, then ended with SIGTERM. Every start must end cleanly; a
# crash during the first frames (in the decorations' painting) once hit 2 starts in 8.
#
# Usage (inside with-wayland-session, VANTOREL_SESSION_XWAYLAND=no): test_wayland_start.sh
#   gnome|kde VANTOREL [STARTS]
set -euo pipefail

desktop=$1 app=$2 starts=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$XDG_RUNTIME_DIR/start-test.XXXXXX")
logs="vantorel.log"
# shellcheck source=session_helpers.sh
. "$here/session_helpers.sh"

[ -z "${DISPLAY:-}" ] || fail "the session has Xwayland (DISPLAY=$DISPLAY)"
export VANTOREL_TEST_UPDATE_MANIFEST_URL=https://127.0.0.1:1/version.json
for run in $(seq "$starts"); do
    export VANTOREL_TEST_PORT
    VANTOREL_TEST_PORT=$(freePort)
    # A new user each time: the set-up window opens beside the main window.
    export HOME=$work/home-$run XDG_CONFIG_HOME=$work/home-$run/.config XDG_DATA_HOME=$work/home-$run/.local/share
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
    "$app" >"$work/vantorel.log" 2>&1 &
    appPid=$!
    within 20 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$VANTOREL_TEST_PORT) 2>/dev/null || ! kill -0 $appPid 2>/dev/null" || true
    if kill -0 "$appPid" 2>/dev/null && ! grep -q libqwayland "/proc/$appPid/maps"; then
        fail "start $run: not on the Wayland platform"
    fi
    sleep 0.8 # the first frames of both windows
    kill "$appPid" 2>/dev/null || true
    status=0
    wait "$appPid" || status=$?
    # SIGTERM ends it with status 0; a signal of its own shows as 128 + the signal.
    [ "$status" = 0 ] || fail "start $run ended with status $status"
    rm -rf "$work/home-$run"
done
echo "PASS ($desktop): $starts starts"
