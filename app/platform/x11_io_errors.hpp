#pragma once

#include <atomic>
#include <cstdint>

struct _XDisplay;

namespace vantorel {

// What the process-wide X error handlers noted about one connection of ours.
struct X11ConnectionFaults {
    std::atomic<bool> lost{false};         // the connection broke: the server went away
    std::atomic<std::uint64_t> errors{0};  // X errors of its requests so far
};

// Keeps X errors and a server that goes away from ending the process through a connection of
// ours, without ever touching Xlib's process-wide handlers after the start.
//
// Xlib answers an error reply by calling the process-wide error handler, and a broken connection
// by calling the process-wide I/O error handler (the one Qt's xcb plugin installs ends in exit(1))
// and then the display's own exit handler (exit(1) by default), from whichever thread made the
// call. Setting a process-wide handler takes Xlib's global lock, which XOpenDisplay holds while it
// waits for the server to answer a new connection; a thread that sets one while it holds a server
// grab would wait for a connection the grabbed server never answers. So the handlers are installed
// once, and each connection of ours is only entered in a table of our own: on a guarded display
// an error only counts up its `errors` and a broken connection only sets its `lost`, and the
// call that met it returns, the caller then dropping the connection. Displays that are not
// guarded (Qt's) keep the handlers that were installed before.

// Installs the handlers, the first time only. Call it at the start, after the toolkit has opened
// its connection and before any thread of ours opens one; guarding a connection calls it too.
void installX11ErrorHandlers();

// Any thread may guard and unguard; `faults` must outlive the guard. Neither takes Xlib's locks.
void guardX11Connection(_XDisplay* display, X11ConnectionFaults& faults);
void unguardX11Connection(_XDisplay* display, X11ConnectionFaults& faults);

}  // namespace vantorel
