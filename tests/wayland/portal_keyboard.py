#!/usr/bin/python3
# The test's own keyboard on KDE: a session of its own on the remote desktop portal (KDE 5.27 asks
# nobody), beside the application's, driven by commands on standard input, one a line:
#   capslock     press and release Caps Lock, which turns the lock on or off
# Each command is answered as command_loop.py says.
import time

from gi.repository import Gio, GLib

from command_loop import serve

PORTAL, PATH = 'org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'
RD = 'org.freedesktop.portal.RemoteDesktop'
KEYBOARD = 1
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
sender = bus.get_unique_name()[1:].replace('.', '_')
tokens = iter(range(1, 1000))


def request(method, signature, args):
    """Calls a portal method that answers through a Request's Response signal; returns its results."""
    token = 'vantorel_test_%d' % next(tokens)
    handle = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender, token)
    answers = []
    subscription = bus.signal_subscribe(PORTAL, 'org.freedesktop.portal.Request', 'Response', handle,
                                        None, 0, lambda *a: answers.append(a[5].unpack()))
    args[-1]['handle_token'] = GLib.Variant('s', token)
    bus.call_sync(PORTAL, PATH, RD, method, GLib.Variant(signature, tuple(args)), None, 0, 10000, None)
    context = GLib.MainContext.default()
    deadline = time.monotonic() + 20
    while not answers and time.monotonic() < deadline:
        context.iteration(False)
        time.sleep(0.01)
    bus.signal_unsubscribe(subscription)
    if not answers:
        raise RuntimeError(method + ': no answer')
    code, results = answers[0]
    if code != 0:
        raise RuntimeError('%s: refused (%d)' % (method, code))
    return results


session = request('CreateSession', '(a{sv})',
                  [{'session_handle_token': GLib.Variant('s', 'vantorel_test')}])['session_handle']
request('SelectDevices', '(oa{sv})', [session, {'types': GLib.Variant('u', KEYBOARD)}])
request('Start', '(osa{sv})', [session, '', {}])


def handle(words):
    if words[0] == 'capslock':
        for pressed in (1, 0):
            bus.call_sync(PORTAL, PATH, RD, 'NotifyKeyboardKeycode',
                          GLib.Variant('(oa{sv}iu)', (session, {}, 58, pressed)), None, 0, 10000, None)
            time.sleep(0.05)
    else:
        raise ValueError('unknown command')


serve(handle)
