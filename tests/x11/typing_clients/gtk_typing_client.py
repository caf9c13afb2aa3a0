#!/usr/bin/python3
# A GTK 3 window that records the text typed into its text view, for the typing tests and
# benchmarks of the real binary. It answers _NET_WM_PING as every GTK window does.
#
# Usage: gtk_typing_client.py OUT
#   OUT receives every inserted character (UTF-8) as it arrives; OUT.ready the X window id.
# Made slow from outside: the tests preload libslow_x_events.so (every XNextEvent takes a while).
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

out = open(sys.argv[1], "wb", buffering=0)


def inserted(_buffer, _where, text, _length):
    out.write(text.replace("\r", "\n").encode("utf-8"))


window = Gtk.Window(title="GTK typing client")
window.set_default_size(300, 200)
view = Gtk.TextView()
view.get_buffer().connect("insert-text", inserted)
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()


def ready():
    part = sys.argv[1] + ".ready.part"
    with open(part, "w") as f:
        f.write("%d\n" % window.get_window().get_xid())
    os.rename(part, sys.argv[1] + ".ready")
    return False


GLib.timeout_add(200, ready)
Gtk.main()
