#!/usr/bin/python3
# A remote desktop portal that grants at once and then stops answering: it answers the first
# KEYSYMS NotifyKeyboardKeysym calls and none of the Notify calls after them, as a portal that
# hangs. Each Notify call is logged to standard output as "notify METHOD MS" (MS: when it came, in
# milliseconds since the epoch); "ready" once the name is owned.
#
# Usage: hanging_portal.py KEYSYMS   (on the session bus of DBUS_SESSION_BUS_ADDRESS)
import sys
import time

from gi.repository import Gio, GLib

NAME, PATH = 'org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'
XML = '''<node><interface name="org.freedesktop.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="d" direction="in"/><arg type="d" direction="in"/></method>
  <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <method name="NotifyPointerAxis"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="d" direction="in"/><arg type="d" direction="in"/></method>
  <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="version" type="u" access="read"/>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
</interface></node>'''

answered = int(sys.argv[1])
keysyms = 0
unanswered = []  # kept, so that no reply goes out when they are collected


def respond(bus, sender, token, results):
    path = '%s/request/%s/%s' % (PATH, sender[1:].replace('.', '_'), token)
    GLib.idle_add(lambda: bus.emit_signal(None, path, 'org.freedesktop.portal.Request', 'Response',
                                          GLib.Variant('(ua{sv})', (0, results))) and False)
    return GLib.Variant('(o)', (path,))


def call(bus, sender, path, interface, method, parameters, invocation):
    global keysyms
    options = parameters.unpack()[-1]
    if method.startswith('Notify'):
        print('notify %s %d' % (method, time.time() * 1000), flush=True)
        if method == 'NotifyKeyboardKeysym':
            keysyms += 1
        if keysyms > answered:
            unanswered.append(invocation)
            return
        invocation.return_value(None)
        return
    token = options.get('handle_token', 'none')
    results = {}
    if method == 'CreateSession':
        session = '%s/session/%s/%s' % (PATH, sender[1:].replace('.', '_'), options['session_handle_token'])
        results['session_handle'] = GLib.Variant('s', session)
    if method == 'Start':
        results['devices'] = GLib.Variant('u', 3)
    invocation.return_value(respond(bus, sender, token, results))


def get(bus, sender, path, interface, name):
    return GLib.Variant('u', 1 if name == 'version' else 3)


def acquired(bus, name):
    bus.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, get, None)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, acquired,
                 lambda *_: print('ready', flush=True), lambda *_: sys.exit(1))
GLib.MainLoop().run()
