# A stand-in for the desktop's notification service (org.freedesktop.Notifications) on the test's
# private session bus, where the headless compositor has none (mutter and KWin alone show no
# notifications; gnome-shell and plasmashell do). It plays the user's part on command.
#
# Usage: notification_service.py [CAPABILITY,...]   (default: body,actions)
# Standard output, one line each:
#   ready                       the name is owned
#   notify ID ACTIONS SUMMARY   a notification: ACTIONS its keys and labels joined by ","
#   body ID BODY                its body, newlines as "\n"
#   closed ID                   CloseNotification was called for it
# Commands on standard input, one a line:
#   invoke ID ACTION            the user chose ACTION (as the desktop's services do, the
#                               notification then goes, with reason 2)
#   dismiss ID                  the user dismissed it (reason 2)
import sys

from gi.repository import Gio, GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'
INTERFACE = '''
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>'''

capabilities = (sys.argv[1] if len(sys.argv) > 1 else 'body,actions').split(',')
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
shown = set()
last_id = 0


def say(line):
    print(line, flush=True)


def emit(signal, values):
    bus.emit_signal(None, PATH, NAME, signal, values)


def gone(nid, reason):
    if nid in shown:
        shown.discard(nid)
        emit('NotificationClosed', GLib.Variant('(uu)', (nid, reason)))


def on_call(connection, sender, path, interface, method, args, invocation):
    global last_id
    if method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (capabilities,)))
    elif method == 'Notify':
        _app, replaces, _icon, summary, body, actions, _hints, _timeout = args.unpack()
        nid = replaces or last_id + 1
        last_id = max(last_id, nid)
        shown.add(nid)
        say('notify %d %s %s' % (nid, ','.join(actions), summary))
        say('body %d %s' % (nid, body.replace('\n', '\\n')))
        invocation.return_value(GLib.Variant('(u)', (nid,)))
    elif method == 'CloseNotification':
        (nid,) = args.unpack()
        say('closed %d' % nid)
        gone(nid, 3)
        invocation.return_value(None)
    elif method == 'GetServerInformation':
        invocation.return_value(GLib.Variant('(ssss)', ('vantorel-test', 'vantorel', '1', '1.2')))
    else:
        invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method)


def on_command(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 3 and words[0] == 'invoke':
        nid = int(words[1])
        emit('ActionInvoked', GLib.Variant('(us)', (nid, words[2])))
        gone(nid, 2)
    elif len(words) == 2 and words[0] == 'dismiss':
        gone(int(words[1]), 2)
    return True


node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object(PATH, node.interfaces[0], on_call, None, None)
reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                      GLib.Variant('(su)', (NAME, 4)), GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1, None)
if reply.unpack()[0] != 1:
    sys.exit('%s is owned already' % NAME)
say('ready')
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
loop.run()
