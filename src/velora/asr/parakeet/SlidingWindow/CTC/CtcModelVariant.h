// The two published sizes of the CTC model used for custom vocabulary
// boosting, with the hub repository (and cache folder) of each.
//
//   auto variant = velora::CtcModelVariant::fromRawValue("ctc06b");  // ctc06b
//   variant->repo().folderName();                                    // "parakeet-ctc-0.6b-coreml"
#pragma once

#include "velora/models/Repo.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velora {

class CtcModelVariant {
public:
    // In declaration order (the order of allCases()).
    enum Value : int { ctc110m, ctc06b };

    constexpr CtcModelVariant(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // The case whose raw value is exactly `rawValue` (case-sensitive), or none.
    static std::optional<CtcModelVariant> fromRawValue(std::string_view rawValue) noexcept;
    static const std::vector<CtcModelVariant>& allCases();

    // "ctc110m" or "ctc06b".
    std::string_view rawValue() const noexcept;
    // "Parakeet CTC 110M (hybrid)" or "Parakeet CTC 0.6B (pure)".
    std::string_view displayName() const noexcept;
    Repo repo() const noexcept;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::CtcModelVariant> {
    std::size_t operator()(velora::CtcModelVariant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::CtcModelVariant::Value>(variant)));
    }
};
