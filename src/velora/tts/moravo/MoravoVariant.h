// The two published Moravo model variants and where each lives.
//
//   auto variant = MoravoVariant::fromRawValue("fp32");  // MoravoVariant::fp32
//   variant->repo().folderName();                        // "moravo-8m-coreml/fp32"
#pragma once

#include "velora/models/Repo.h"

#include <array>
#include <optional>
#include <string_view>

namespace velora {

class MoravoVariant {
public:
    enum Value { int8, fp32 };

    constexpr MoravoVariant(Value value) noexcept : value_(value) {}  // NOLINT: implicit like an enum

    // Exactly "int8" or "fp32" (case-sensitive); none for any other text.
    static std::optional<MoravoVariant> fromRawValue(std::string_view raw) noexcept;
    // int8, fp32.
    static const std::array<MoravoVariant, 2>& allCases() noexcept;

    constexpr Value value() const noexcept { return value_; }
    std::string_view rawValue() const noexcept;
    Repo repo() const noexcept;
    // The repository sub-folder: the raw value.
    std::string_view subdirectory() const noexcept { return rawValue(); }

    friend constexpr bool operator==(MoravoVariant, MoravoVariant) = default;

private:
    Value value_;
};

}  // namespace velora
