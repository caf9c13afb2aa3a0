#include "platform/x11_binding_record.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <random>
#include <utility>
#include <vector>

namespace vantorel {

X11BindingRecord::X11BindingRecord(Display* display, const X11ConnectionFaults& faults)
    : display_(display), faults_(faults) {
    atom_ = XInternAtom(display_, "_VANTOREL_KEY_BINDINGS", False);
    XSetWindowAttributes attributes{};
    owner_ = XCreateWindow(display_, XDefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly,
                           CopyFromParent, 0, &attributes);
    ownerMark_ = std::random_device{}() | 1u;
    XChangeProperty(display_, owner_, atom_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&ownerMark_), 1);
}

// The CARDINALs of `window`'s record; none when the window is gone.
std::vector<unsigned long> X11BindingRecord::readRecord(unsigned long window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    const std::uint64_t errors = faults_.errors.load();
    const int status = XGetWindowProperty(display_, window, atom_, 0, static_cast<long>(kMarkLength) * 1024,
                                          False, XA_CARDINAL, &type, &format, &count, &after, &data);
    XSync(display_, False);
    if (faults_.errors.load() == errors && status == Success && type == XA_CARDINAL && format == 32) {
        // Xlib hands 32-bit items over as longs, sign-extended: the upper half is not ours.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xffffffffu);
    }
    if (data != nullptr) XFree(data);
    return values;
}

std::vector<X11BindingRecord::Mark> X11BindingRecord::readMarks() {
    std::vector<Mark> marks;
    const std::vector<unsigned long> values = readRecord(XDefaultRootWindow(display_));
    for (std::size_t i = 0; i + kMarkLength <= values.size(); i += kMarkLength) {
        Mark mark{values[i], values[i + 1], static_cast<int>(values[i + 2]), {}};
        for (std::size_t level = 0; level < mark.syms.size(); ++level)
            mark.syms[level] = static_cast<std::uint32_t>(values[i + 3 + level]);
        marks.push_back(mark);
    }
    return marks;
}

std::map<int, X11BindingRecord::Keysyms> X11BindingRecord::write(const std::map<int, Keysyms>& ours,
                                                                 const KeymapSnapshot& keymap) {
    std::vector<unsigned long> values;
    const auto add = [&values](unsigned long window, unsigned long mark, int keycode, const Keysyms& syms) {
        values.push_back(window);
        values.push_back(mark);
        values.push_back(static_cast<unsigned long>(keycode));
        values.insert(values.end(), syms.begin(), syms.end());
    };
    std::map<int, Keysyms> left;
    std::map<std::pair<unsigned long, unsigned long>, bool> there;
    for (const Mark& mark : readMarks()) {
        if (mark.owner == owner_ && mark.ownerMark == ownerMark_) continue;  // written anew below
        const std::pair key{mark.owner, mark.ownerMark};
        if (!there.contains(key))
            there[key] = readRecord(mark.owner) == std::vector<unsigned long>{mark.ownerMark};
        if (there[key]) {
            add(mark.owner, mark.ownerMark, mark.keycode, mark.syms);
            continue;
        }
        if (ours.contains(mark.keycode) || left.contains(mark.keycode)) continue;
        // Only what the keycode still holds as recorded: else someone changed it since, theirs.
        const auto& groups = keymap.key(mark.keycode).groups;
        if (groups.size() != 1) continue;
        Keysyms now{};
        for (std::size_t level = 0; level < now.size() && level < groups[0].keysyms.size(); ++level)
            now[level] = groups[0].keysyms[level];
        if (groups[0].keysyms.size() > now.size() || now != mark.syms || now[0] == 0) continue;
        left[mark.keycode] = mark.syms;
    }
    for (const auto& [keycode, syms] : ours) add(owner_, ownerMark_, keycode, syms);
    for (const auto& [keycode, syms] : left) add(owner_, ownerMark_, keycode, syms);
    const Window root = XDefaultRootWindow(display_);
    if (values.empty()) {
        XDeleteProperty(display_, root, atom_);
    } else {
        XChangeProperty(display_, root, atom_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
    }
    return left;
}

}  // namespace vantorel
