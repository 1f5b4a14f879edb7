/*
 * Converts a precision to its name and back, with parsing built on rawValue() so that both
 * directions use the same spelling.
 */
#include "velora/asr/sensevoice/SenseVoiceEncoderPrecision.h"

namespace velora {

std::optional<SenseVoiceEncoderPrecision> SenseVoiceEncoderPrecision::fromRawValue(std::string_view rawValue) noexcept {
    // A new value must join this list, or its name parses as none.
    for (const Value value : {fp16, int8, fp32}) {
        if (SenseVoiceEncoderPrecision(value).rawValue() == rawValue) return SenseVoiceEncoderPrecision(value);
    }
    return std::nullopt;
}

std::string_view SenseVoiceEncoderPrecision::rawValue() const noexcept {
    switch (value_) {
        case int8: return "int8";
        case fp32: return "fp32";
        case fp16: break;
    }
    return "fp16";
}

}  // namespace velora
