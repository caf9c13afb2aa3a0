#pragma once

#include <cstdint>
#include <initializer_list>

namespace vantorel {

// A set of modifier keys as one bit set. The bit values travel nowhere, but the injector and the
// key map agree on them, so they are fixed.
struct ModifierFlags {
    static const ModifierFlags command;   // 1
    static const ModifierFlags option;    // 2
    static const ModifierFlags control;   // 4
    static const ModifierFlags shift;     // 8
    static const ModifierFlags function;  // 16

    std::int64_t rawValue = 0;

    constexpr ModifierFlags() noexcept = default;
    constexpr explicit ModifierFlags(std::int64_t raw) noexcept : rawValue(raw) {}
    // The union of the listed members: `ModifierFlags{ModifierFlags::command, ModifierFlags::shift}`.
    constexpr ModifierFlags(std::initializer_list<ModifierFlags> members) noexcept {
        for (ModifierFlags m : members) rawValue |= m.rawValue;
    }

    [[nodiscard]] constexpr bool isEmpty() const noexcept { return rawValue == 0; }
    // True when every member of `other` is in this set (the empty set is always contained).
    [[nodiscard]] constexpr bool contains(ModifierFlags other) const noexcept {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    [[nodiscard]] constexpr bool isSubset(ModifierFlags of) const noexcept { return of.contains(*this); }
    [[nodiscard]] constexpr bool isSuperset(ModifierFlags of) const noexcept { return contains(of); }
    [[nodiscard]] constexpr bool isDisjoint(ModifierFlags with) const noexcept {
        return (rawValue & with.rawValue) == 0;
    }

    [[nodiscard]] constexpr ModifierFlags unionWith(ModifierFlags other) const noexcept {
        return ModifierFlags(rawValue | other.rawValue);
    }
    [[nodiscard]] constexpr ModifierFlags intersection(ModifierFlags other) const noexcept {
        return ModifierFlags(rawValue & other.rawValue);
    }
    [[nodiscard]] constexpr ModifierFlags subtracting(ModifierFlags other) const noexcept {
        return ModifierFlags(rawValue & ~other.rawValue);
    }

    // Both return true when the set changed.
    constexpr bool insert(ModifierFlags member) noexcept {
        const bool changed = !contains(member);
        rawValue |= member.rawValue;
        return changed;
    }
    constexpr bool remove(ModifierFlags member) noexcept {
        const bool changed = !isDisjoint(member);
        rawValue &= ~member.rawValue;
        return changed;
    }

    constexpr ModifierFlags& operator|=(ModifierFlags other) noexcept {
        rawValue |= other.rawValue;
        return *this;
    }
    constexpr ModifierFlags& operator&=(ModifierFlags other) noexcept {
        rawValue &= other.rawValue;
        return *this;
    }
    constexpr ModifierFlags& operator-=(ModifierFlags other) noexcept {
        rawValue &= ~other.rawValue;
        return *this;
    }
    friend constexpr ModifierFlags operator|(ModifierFlags a, ModifierFlags b) noexcept {
        return a.unionWith(b);
    }
    friend constexpr ModifierFlags operator&(ModifierFlags a, ModifierFlags b) noexcept {
        return a.intersection(b);
    }
    friend constexpr ModifierFlags operator-(ModifierFlags a, ModifierFlags b) noexcept {
        return a.subtracting(b);
    }

    constexpr bool operator==(const ModifierFlags&) const noexcept = default;
};

inline constexpr ModifierFlags ModifierFlags::command{std::int64_t{1}};
inline constexpr ModifierFlags ModifierFlags::option{std::int64_t{2}};
inline constexpr ModifierFlags ModifierFlags::control{std::int64_t{4}};
inline constexpr ModifierFlags ModifierFlags::shift{std::int64_t{8}};
inline constexpr ModifierFlags ModifierFlags::function{std::int64_t{16}};

}  // namespace vantorel
