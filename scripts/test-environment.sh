# shellcheck shell=bash
# Sourced by the scripts that run tests (with-test-environment, with-xvfb, with-system-services,
# with-wayland-session): what a test sees of the machine and of the person running it is made the
# same on every machine, so that a desktop's services, fonts, settings or language never change a
# result.

# isolateTestEnvironment FOLDER: a home, XDG folders and runtime folder of the test's own inside
# FOLDER (which the caller removes), the English language in UTC, only the DejaVu fonts (installed
# by scripts/install-deps), and none of the desktop session's variables: no display, no session
# bus, no system bus (so no avahi-daemon or logind of the machine's), no input method, no Qt, GTK,
# GStreamer or Python settings, no keyboard layout. A harness then adds what its tests provide.
isolateTestEnvironment() {
    local folder=$1 name
    for name in $(compgen -e); do
        case $name in
            DISPLAY | WAYLAND_DISPLAY | XAUTHORITY | SESSION_MANAGER | DESKTOP_SESSION | GDMSESSION | \
                XMODIFIERS | TMUX | TMUX_PANE | NO_AT_BRIDGE | AT_SPI_BUS_ADDRESS | LANGUAGE | LC_* | \
                XDG_* | DBUS_* | QT_* | QML_* | QML2_* | GTK_* | GTK2_* | GDK_* | GIO_* | GSETTINGS_* | \
                DCONF_* | KDE_* | KDEDIRS | GNOME_* | CLUTTER_* | SDL_* | XCURSOR_* | XKB_DEFAULT_* | \
                PIPEWIRE_* | PULSE_* | WAYLAND_* | MUTTER_* | KWIN_* | FONTCONFIG_* | IBUS_* | XIM* | \
                FCITX_* | GST_* | GI_* | PYTHONPATH | PYTHONHOME | PYTHONSTARTUP | PYTHONUSERBASE)
                unset "$name"
                ;;
        esac
    done
    export HOME=$folder/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
    export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$folder/runtime
    # System-wide settings stay out too (/etc/xdg: a desktop's kdeglobals, kwinrc, Qt logging).
    export XDG_CONFIG_DIRS=$folder/etc-xdg XDG_DATA_DIRS=/usr/local/share:/usr/share
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" \
        "$XDG_CONFIG_DIRS"
    chmod 700 "$XDG_RUNTIME_DIR"
    export LANG=C.UTF-8 TZ=UTC
    export FONTCONFIG_FILE=$_testEnvironmentScripts/test-fonts.conf
    # GSettings answer their defaults and keep nothing: no dconf database of the machine's or the
    # user's, no dconf service to start.
    export GSETTINGS_BACKEND=memory
    # Nowhere, rather than unset: libdbus would otherwise look for a bus in XDG_RUNTIME_DIR or
    # start one by X11 autolaunch, with the machine's services.
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$folder/no-session-bus
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$folder/no-system-bus
    # Python keeps its compiled files out of the source tree.
    export PYTHONDONTWRITEBYTECODE=1
}

# writeBusConfig FILE session|system SERVICEDIR: a bus that allows everything and starts only what
# has a .service file in SERVICEDIR (none of the machine's standard service folders). It listens
# where --address says.
writeBusConfig() {
    local file=$1 type=$2 services=$3
    mkdir -p "$services"
    cat >"$file" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$type</type>
  <keep_umask/>
  <listen>unix:tmpdir=${TMPDIR:-/tmp}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
}

# busHasOwner NAME: someone owns NAME on the session bus. Asks the bus itself, which neither starts
# NAME by activation nor depends on how a tool lists peers.
busHasOwner() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

_testEnvironmentScripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
