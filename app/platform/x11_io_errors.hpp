#pragma once

#include <atomic>

struct _XDisplay;

namespace vantorel {

// Keeps an X server that goes away from ending the process through a connection of ours.
//
// Xlib answers a broken connection by calling the process-wide I/O error handler (the one Qt's
// xcb plugin installs ends in exit(1)) and then the display's own exit handler (exit(1) by
// default), from whichever thread made the call. On a guarded display both only set its `lost`
// flag and return, so the call that met the error returns with nothing done and the caller drops
// the connection. Displays that are not guarded keep the handler that was installed before.
//
// The process-wide handler is installed again on each guard, so that it stays in front of one set
// later. Any thread may guard and unguard; `lost` must outlive the guard.
void guardX11Connection(_XDisplay* display, std::atomic<bool>& lost);
void unguardX11Connection(_XDisplay* display, std::atomic<bool>& lost);

}  // namespace vantorel
