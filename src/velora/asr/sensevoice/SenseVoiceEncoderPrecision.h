// Which SenseVoice encoder file is used, and on which compute units.
#pragma once

#include <optional>
#include <string_view>

namespace velora {

class SenseVoiceEncoderPrecision {
public:
    enum Value : int { fp16, int8, fp32 };

    constexpr SenseVoiceEncoderPrecision(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exactly "fp16", "int8" or "fp32"; none for anything else.
    static std::optional<SenseVoiceEncoderPrecision> fromRawValue(std::string_view rawValue) noexcept;
    std::string_view rawValue() const noexcept;

private:
    Value value_;
};

}  // namespace velora
