#pragma once
// 128-bit random identifiers of inputs, scenes, slots and tracks. Plain value; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvo {

struct Uuid {
    uint64_t hi = 0; // first eight bytes in text order, most significant first
    uint64_t lo = 0;

    static Uuid generate(); // random version 4, from getrandom()
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
    static std::string toString(const Uuid& uuid);
    // The inverse of toString; either case of hex digit; anything else gives no value.
    static std::optional<Uuid> parse(std::string_view text);

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

} // namespace korvo

template <>
struct std::hash<korvo::Uuid> {
    size_t operator()(const korvo::Uuid& uuid) const noexcept;
};
