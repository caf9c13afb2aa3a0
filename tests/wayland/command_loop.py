# The command loop of the test's own hands on the desktop (mutter_pointer.py, portal_keyboard.py):
# "ready" once they are set up, then each command on standard input, one a line, answered on
# standard output with "done COMMAND" or "error COMMAND: WHY".
import sys

from gi.repository import GLib


def serve(handle):
    """Runs handle(words) for each command line until standard input ends."""
    print('ready', flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            GLib.MainContext.default().iteration(False)
            handle(words)
            print('done', line.strip(), flush=True)
        except Exception as error:  # reported, the next command still runs
            print('error', line.strip() + ':', error, flush=True)
