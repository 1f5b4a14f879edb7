/*
 * Converts voices to and from their raw names and file paths; parsing scans allCases through
 * rawValue(), so both directions share one table.
 */
#include "velora/tts/supertonic3/Supertonic3Voice.h"

#include "platform/text/Unicode.h"

namespace velora {

std::string_view rawValue(Supertonic3Voice voice) noexcept {
    // Indexed by the enumerator's value, so the order must match the enum: f1 is 0 and gives "F1",
    // m1 is 5 and gives "M1".
    static constexpr std::array<std::string_view, 10> raws = {"F1", "F2", "F3", "F4", "F5",
                                                              "M1", "M2", "M3", "M4", "M5"};
    return raws[static_cast<std::size_t>(voice)];
}

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + std::string(rawValue(voice)) + ".json"; }

namespace Supertonic3VoiceValues {

std::optional<Supertonic3Voice> fromRawValue(std::string_view raw) noexcept {
    for (const auto voice : allCases) {
        if (rawValue(voice) == raw) return voice;
    }
    return std::nullopt;
}

std::optional<Supertonic3Voice> fromName(std::string_view name) {
    return fromRawValue(platform::text::uppercased(name));
}

}  // namespace Supertonic3VoiceValues

}  // namespace velora
