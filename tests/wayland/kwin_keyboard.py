#!/usr/bin/python3
# The test's own keyboard on KWin 6: an EIS connection straight from KWin
# (org.kde.KWin.EIS.RemoteDesktop, which asks nobody) spoken through libei, driven by commands on
# standard input, one a line:
#   return       press and release Return (accepts the portal's consent dialog, whose default
#                button is Allow)
#   escape       press and release Escape (closes it, refusing)
#   capslock     press and release Caps Lock, which turns the lock on or off
#   shift        press and release the left Shift key (an input event for the focused window)
#   activate CLASS   raise and focus the window of that resource class, through a KWin script (as
#                a click would: KWin without a Plasma shell gives the focus back to nobody when a
#                dialog closes)
# Each command is answered as command_loop.py says, once KWin has acknowledged the keys.
import ctypes
import json
import os
import select
import tempfile
import time

from gi.repository import Gio, GLib

from command_loop import serve

KEYBOARD_CAPABILITY = 1  # KWin's own numbering for connectToEIS: 1 keyboard, 2 pointer, 4 touch
EI_DEVICE_CAP_KEYBOARD = 1 << 2
EI_EVENT_CONNECT, EI_EVENT_DISCONNECT, EI_EVENT_SEAT_ADDED = 1, 2, 3
EI_EVENT_DEVICE_ADDED, EI_EVENT_DEVICE_REMOVED, EI_EVENT_DEVICE_PAUSED, EI_EVENT_DEVICE_RESUMED = 5, 6, 7, 8
EI_EVENT_PONG = 90
KEYS = {'return': 28, 'escape': 1, 'capslock': 58, 'shift': 42}  # evdev codes

ei_lib = ctypes.CDLL('libei.so.1')
for name, result, arguments in [
        ('ei_new_sender', ctypes.c_void_p, [ctypes.c_void_p]),
        ('ei_configure_name', None, [ctypes.c_void_p, ctypes.c_char_p]),
        ('ei_setup_backend_fd', ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
        ('ei_get_fd', ctypes.c_int, [ctypes.c_void_p]),
        ('ei_dispatch', None, [ctypes.c_void_p]),
        ('ei_get_event', ctypes.c_void_p, [ctypes.c_void_p]),
        ('ei_event_get_type', ctypes.c_int, [ctypes.c_void_p]),
        ('ei_event_get_seat', ctypes.c_void_p, [ctypes.c_void_p]),
        ('ei_event_get_device', ctypes.c_void_p, [ctypes.c_void_p]),
        ('ei_event_unref', ctypes.c_void_p, [ctypes.c_void_p]),
        ('ei_device_ref', ctypes.c_void_p, [ctypes.c_void_p]),
        ('ei_device_has_capability', ctypes.c_bool, [ctypes.c_void_p, ctypes.c_int]),
        ('ei_device_start_emulating', None, [ctypes.c_void_p, ctypes.c_uint32]),
        ('ei_device_keyboard_key', None, [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_bool]),
        ('ei_device_frame', None, [ctypes.c_void_p, ctypes.c_uint64]),
        ('ei_now', ctypes.c_uint64, [ctypes.c_void_p]),
        ('ei_new_ping', ctypes.c_void_p, [ctypes.c_void_p]),
        ('ei_ping', None, [ctypes.c_void_p]),
        ('ei_ping_unref', ctypes.c_void_p, [ctypes.c_void_p])]:
    function = getattr(ei_lib, name)
    function.restype, function.argtypes = result, arguments
# Variadic, ended by a null capability.
ei_lib.ei_seat_bind_capabilities.restype = None

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
reply, fds = bus.call_with_unix_fd_list_sync(
    'org.kde.KWin', '/org/kde/KWin/EIS/RemoteDesktop', 'org.kde.KWin.EIS.RemoteDesktop', 'connectToEIS',
    GLib.Variant('(i)', (KEYBOARD_CAPABILITY,)), GLib.VariantType('(hi)'), 0, 10000, None, None)
socket_fd = os.dup(fds.get(reply.unpack()[0]))

ei = ei_lib.ei_new_sender(None)
ei_lib.ei_configure_name(ei, b'vantorel test keyboard')
if ei_lib.ei_setup_backend_fd(ei, socket_fd) != 0:
    raise SystemExit('libei did not take KWin\'s socket')
keyboard = None
resumed = False
pongs = 0
sequence = 0


def pump(seconds):
    """Handles what KWin sent, for up to SECONDS."""
    global keyboard, resumed, pongs, sequence
    ready, _, _ = select.select([ei_lib.ei_get_fd(ei)], [], [], seconds)
    if not ready:
        return
    ei_lib.ei_dispatch(ei)
    while True:
        event = ei_lib.ei_get_event(ei)
        if not event:
            break
        kind = ei_lib.ei_event_get_type(event)
        if kind == EI_EVENT_DISCONNECT:
            raise SystemExit('KWin disconnected the test keyboard')
        if kind == EI_EVENT_SEAT_ADDED:
            ei_lib.ei_seat_bind_capabilities(ctypes.c_void_p(ei_lib.ei_event_get_seat(event)),
                                             ctypes.c_int(EI_DEVICE_CAP_KEYBOARD), ctypes.c_void_p(None))
        elif kind == EI_EVENT_DEVICE_ADDED:
            device = ei_lib.ei_event_get_device(event)
            if keyboard is None and ei_lib.ei_device_has_capability(device, EI_DEVICE_CAP_KEYBOARD):
                keyboard = ei_lib.ei_device_ref(device)
        elif kind == EI_EVENT_DEVICE_RESUMED and ei_lib.ei_event_get_device(event) == keyboard:
            resumed = True
            sequence += 1
            ei_lib.ei_device_start_emulating(keyboard, sequence)
        elif kind in (EI_EVENT_DEVICE_PAUSED, EI_EVENT_DEVICE_REMOVED) and \
                ei_lib.ei_event_get_device(event) == keyboard:
            resumed = False
        elif kind == EI_EVENT_PONG:
            pongs += 1
        ei_lib.ei_event_unref(event)


def until(condition, what, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(what)
        pump(0.05)


until(lambda: resumed, 'KWin gave no keyboard')


def activate(resource_class):
    """Runs a throw-away KWin script that activates the first window of RESOURCE_CLASS."""
    with tempfile.NamedTemporaryFile('w', suffix='.js', delete=False) as script:
        script.write('workspace.windowList().forEach(function (w) { if (w.resourceClass == %s) '
                     'workspace.activeWindow = w; });' % json.dumps(resource_class))
    name = 'vantorel-test-%d' % os.getpid()
    try:
        number = bus.call_sync('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting', 'loadScript',
                               GLib.Variant('(ss)', (script.name, name)), GLib.VariantType('(i)'),
                               0, 10000, None).unpack()[0]
        bus.call_sync('org.kde.KWin', '/Scripting/Script%d' % number, 'org.kde.kwin.Script', 'run',
                      None, None, 0, 10000, None)
        time.sleep(0.3)
        bus.call_sync('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting', 'unloadScript',
                      GLib.Variant('(s)', (name,)), None, 0, 10000, None)
    finally:
        os.unlink(script.name)


def handle(words):
    if words[0] == 'activate' and len(words) == 2:
        activate(words[1])
        return
    if words[0] not in KEYS:
        raise ValueError('unknown command')
    until(lambda: resumed, 'the keyboard is paused')
    for pressed in (True, False):
        ei_lib.ei_device_keyboard_key(keyboard, KEYS[words[0]], pressed)
        ei_lib.ei_device_frame(keyboard, ei_lib.ei_now(ei))
        time.sleep(0.05)
    # Answered once KWin has handled the keys.
    before = pongs
    ping = ei_lib.ei_new_ping(ei)
    ei_lib.ei_ping(ping)
    ei_lib.ei_ping_unref(ping)
    until(lambda: pongs > before, 'KWin did not answer')


serve(handle)
