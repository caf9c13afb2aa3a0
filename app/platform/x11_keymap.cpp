#include "platform/x11_keymap.hpp"

#include <X11/XKBlib.h>

namespace vantorel {

KeymapSnapshot keymapSnapshotOf(const _XkbDesc& desc) {
    auto* xkb = const_cast<XkbDescPtr>(&desc);  // the accessor macros take no const
    KeymapSnapshot snapshot(xkb->min_key_code, xkb->max_key_code);
    if (xkb->map == nullptr) return snapshot;
    for (int t = 0; t < xkb->map->num_types; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        KeymapSnapshot::KeyType copy;
        copy.mask = type.mods.mask;
        copy.levels = type.num_levels;
        for (int e = 0; e < type.map_count; ++e) {
            const XkbKTMapEntryRec& entry = type.map[e];
            if (!entry.active) continue;
            copy.entries.push_back({entry.mods.mask, entry.level,
                                    type.preserve != nullptr ? type.preserve[e].mask : std::uint8_t{0}});
        }
        snapshot.addType(std::move(copy));
    }
    for (int k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        const int groups = XkbKeyNumGroups(xkb, k);
        std::vector<KeymapSnapshot::Group> copy;
        for (int g = 0; g < groups; ++g) {
            KeymapSnapshot::Group group;
            group.type = XkbKeyKeyTypeIndex(xkb, k, g);
            const int width = XkbKeyGroupWidth(xkb, k, g);
            for (int level = 0; level < width; ++level)
                group.keysyms.push_back(static_cast<std::uint32_t>(XkbKeySymEntry(xkb, k, level, g)));
            copy.push_back(std::move(group));
        }
        snapshot.setGroups(k, std::move(copy));
        if (xkb->map->modmap != nullptr) snapshot.setModifiers(k, xkb->map->modmap[k]);
    }
    return snapshot;
}

}  // namespace vantorel
