#pragma once

#include "platform/keymap_snapshot.hpp"

struct _XkbDesc;

namespace vantorel {

// The snapshot of an X server's keyboard description, as XkbGetMap reads it with its key types,
// key symbols and modifier map. The types keep the server's order, so that a type index of the
// snapshot is the server's.
KeymapSnapshot keymapSnapshotOf(const _XkbDesc& xkb);

}  // namespace vantorel
