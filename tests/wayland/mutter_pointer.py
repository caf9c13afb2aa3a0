#!/usr/bin/python3
# The test's own hand on a headless mutter: a session on mutter's privileged remote desktop and
# screen cast interfaces (which ask nobody), driven by commands on standard input, one a line:
#   click X Y    move the pointer to X Y on the screen and click the left button
#   shift        press and release the left Shift key: the headless seat has no keyboard until
#                a virtual one types, and a client binds the keyboard only then, missing the
#                first key; this gives the seat its keyboard before the test types
#   capslock     press and release Caps Lock, which turns the lock on or off
#   escape       press and release Escape (gnome-shell leaves its overview)
#   shot FILE    write a PNG of the screen to FILE (through PipeWire and GStreamer)
# Each command is answered as command_loop.py says.
import subprocess
import time

from gi.repository import Gio, GLib

from command_loop import serve

RD, SC = 'org.gnome.Mutter.RemoteDesktop', 'org.gnome.Mutter.ScreenCast'
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(dest, path, iface, method, args=None, rtype=None):
    return bus.call_sync(dest, path, iface, method, args, rtype, 0, 10000, None)


session = call(RD, '/org/gnome/Mutter/RemoteDesktop', RD, 'CreateSession', None,
               GLib.VariantType('(o)')).unpack()[0]
session_id = call(RD, session, 'org.freedesktop.DBus.Properties', 'Get',
                  GLib.Variant('(ss)', (RD + '.Session', 'SessionId'))).unpack()[0]
cast = call(SC, '/org/gnome/Mutter/ScreenCast', SC, 'CreateSession',
            GLib.Variant('(a{sv})', ({'remote-desktop-session-id': GLib.Variant('s', session_id)},)),
            GLib.VariantType('(o)')).unpack()[0]
stream = call(SC, cast, SC + '.Session', 'RecordMonitor',
              GLib.Variant('(sa{sv})', ('', {'cursor-mode': GLib.Variant('u', 1)})),
              GLib.VariantType('(o)')).unpack()[0]
node = []
bus.signal_subscribe(None, SC + '.Stream', 'PipeWireStreamAdded', stream, None, 0,
                     lambda *a: node.append(a[5].unpack()[0]))
call(RD, session, RD + '.Session', 'Start')


def notify(method, signature, *args):
    call(RD, session, RD + '.Session', method, GLib.Variant(signature, args))


def handle(words):
    if words[0] == 'click':
        notify('NotifyPointerMotionAbsolute', '(sdd)', stream, float(words[1]), float(words[2]))
        time.sleep(0.15)
        notify('NotifyPointerButton', '(ib)', 0x110, True)
        time.sleep(0.05)
        notify('NotifyPointerButton', '(ib)', 0x110, False)
    elif words[0] in ('shift', 'capslock', 'escape'):
        key = {'shift': 42, 'capslock': 58, 'escape': 1}[words[0]]
        notify('NotifyKeyboardKeycode', '(ub)', key, True)
        time.sleep(0.05)
        notify('NotifyKeyboardKeycode', '(ub)', key, False)
    elif words[0] == 'shot':
        context = GLib.MainContext.default()
        deadline = time.monotonic() + 10
        while not node and time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.01)
        if not node:
            raise RuntimeError('no PipeWire stream')
        subprocess.run(['gst-launch-1.0', '-q', 'pipewiresrc', 'path=%d' % node[0], 'num-buffers=1',
                        'always-copy=true', '!', 'videoconvert', '!', 'pngenc', 'snapshot=false', '!',
                        'filesink', 'location=' + words[1]], timeout=20, check=True)
    else:
        raise ValueError('unknown command')


serve(handle)
