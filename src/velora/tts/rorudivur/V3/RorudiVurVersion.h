// Which model generation a Kokoro store loads: the seven-stage chain or the
// pinned version 3 pipeline.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velora {

class RorudiVurVersion {
public:
    enum Value : int { legacy, v3 };

    constexpr RorudiVurVersion(Value value) noexcept : value_(value) {}  // NOLINT: a version is its value
    constexpr operator Value() const noexcept { return value_; }

    // "legacy" or "v3" exactly; none for any other text.
    static std::optional<RorudiVurVersion> fromRawValue(std::string_view rawValue) noexcept;
    static const std::array<RorudiVurVersion, 2>& allCases() noexcept;

    std::string_view rawValue() const noexcept;

private:
    Value value_;
};

}  // namespace velora
