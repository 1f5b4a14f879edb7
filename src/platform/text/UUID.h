// A 128-bit universally unique identifier as a value: random version-4 ids
// from libuuid, the standard upper-case text form, and order and hashing so
// ids can key maps.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

class UUID {
public:
    // The nil id (all zero bytes).
    UUID() = default;
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A new random id.
    static UUID random();
    // Reads "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in either case; none for any
    // other text.
    static std::optional<UUID> parse(std::string_view text);

    // The 36-character upper-case form.
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace platform::text

template <>
struct std::hash<platform::text::UUID> {
    std::size_t operator()(const platform::text::UUID& uuid) const noexcept {
        std::size_t hash = 1469598103934665603ull;
        for (std::uint8_t byte : uuid.bytes()) hash = (hash ^ byte) * 1099511628211ull;
        return hash;
    }
};
