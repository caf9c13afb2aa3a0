#!/usr/bin/env python3
"""A GTK 4 window with a text entry, for the tests on real compositors: what an application with
GTK's input methods makes of the keys it gets. Lines on standard output:
    ready        shown, active, and the entry has the keyboard focus
    text HEX     the entry's whole text after each change, UTF-8 in hex ("-" when empty)
    key SYM      a key press the window saw (keyval in hex), before any input method
It ends when its standard input closes."""

import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    app = Gtk.Application(flags=Gio.ApplicationFlags.NON_UNIQUE)
    said_ready = [False]

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title="Vantorel GTK 4 entry")
        window.set_default_size(1280, 800)
        entry = Gtk.Entry()
        window.set_child(entry)
        entry.connect("changed", lambda e: say("text " + (e.get_text().encode().hex() or "-")))
        keys = Gtk.EventControllerKey()
        keys.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)
        keys.connect("key-pressed", lambda _c, keyval, _code, _state: say("key %#x" % keyval) or False)
        window.add_controller(keys)

        def poll():
            if not said_ready[0] and window.is_active() and entry.get_first_child() is not None:
                focus = window.get_focus()
                if focus is not None and focus.is_ancestor(entry):
                    said_ready[0] = True
                    say("ready")
            return True

        GLib.timeout_add(50, poll)
        window.present()
        entry.grab_focus()

    def stdin_closed(*_):
        app.quit()
        return False

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN | GLib.IOCondition.ERR, stdin_closed)
    app.connect("activate", activate)
    app.run([])


if __name__ == "__main__":
    main()
