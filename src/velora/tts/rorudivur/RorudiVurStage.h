// The Core ML stages of the legacy seven-stage chain, in chain order. The raw
// value is the stage name that error messages carry.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velora {

class RorudiVurStage {
public:
    // In chain order (the order of allCases()).
    enum Value : int { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

    constexpr RorudiVurStage(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exactly one of the seven raw values; none for anything else.
    static std::optional<RorudiVurStage> fromRawValue(std::string_view rawValue) noexcept;
    static const std::vector<RorudiVurStage>& allCases();

    std::string_view rawValue() const noexcept;
    // The compiled model folder, e.g. "KokoroAlbert.mlmodelc".
    std::string_view bundleName() const noexcept;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::RorudiVurStage> {
    std::size_t operator()(velora::RorudiVurStage stage) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::RorudiVurStage::Value>(stage)));
    }
};
