// How long an utterance the Chatterbox nano engine can produce; the extended
// capacity needs larger flow and vocoder models.
//
//   const auto capacity = velora::ChatterboxNanoOutputCapacity::extended;
//   velora::generationBudget(capacity, voicePromptTokens);   // most speech tokens per call
#pragma once

#include "velora/models/ChatterboxNanoOutputCapacity.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velora {

// The flow model's fixed token input length: prompt, generated and silence tokens together.
constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}

// The fixed mel frame length of the flow and vocoder inputs: two frames per token.
constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) noexcept {
    return 2 * flowTokenBucket(capacity);
}

// The capacity's flow model bundle.
constexpr std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "FlowMean-N500-fp16.mlmodelc"
                                                              : "FlowMean-N1000-fp16.mlmodelc";
}

// The capacity's vocoder bundle.
constexpr std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "HiFT-T1000-fp16.mlmodelc" : "HiFT-T2000-fp16.mlmodelc";
}

// Samples per harmonic of the vocoder's noise input (480 per mel frame).
constexpr std::int64_t vocoderSamples(ChatterboxNanoOutputCapacity capacity) noexcept {
    return melFrameBucket(capacity) * 480;
}

// The repository download's variant: none for standard, "extended" otherwise.
constexpr std::optional<std::string_view> downloadVariant(ChatterboxNanoOutputCapacity capacity) noexcept {
    if (capacity == ChatterboxNanoOutputCapacity::standard) return std::nullopt;
    return "extended";
}

// The most speech tokens one call may generate for a voice with `promptTokens`
// prompt tokens: the flow bucket less the prompt and the three trailing
// silence tokens, never negative (whatever the prompt length).
constexpr std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) noexcept {
    const std::int64_t room = flowTokenBucket(capacity) - 3;
    if (promptTokens >= room) return 0;
    if (promptTokens < 0) return room;
    return room - promptTokens;
}

}  // namespace velora
