// The language variants of the Kokoro engine: per case its raw value, default
// voice, model repository, where its voice files sit and the voices it offers.
#pragma once

#include "velora/models/Repo.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class RorudiVurVariant {
public:
    // In declaration order (the order of allCases()).
    enum Value : int { english, mandarin, japanese, spanish, french };

    constexpr RorudiVurVariant(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exact, case-sensitive match of a raw value; none for anything else.
    static std::optional<RorudiVurVariant> fromRawValue(std::string_view rawValue) noexcept;
    static const std::vector<RorudiVurVariant>& allCases();

    std::string_view rawValue() const noexcept;
    std::string_view defaultVoice() const noexcept;
    // English, Spanish and French share one repository; Mandarin and Japanese have their own.
    Repo repo() const noexcept;
    // The variant's voice files sit in a "voices" sub-folder of its repository folder.
    bool useVoicesSubdir() const noexcept;
    const std::vector<std::string>& knownVoices() const;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::RorudiVurVariant> {
    std::size_t operator()(velora::RorudiVurVariant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::RorudiVurVariant::Value>(variant)));
    }
};
