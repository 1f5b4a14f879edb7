// Small helpers shared by the batch recogniser's tests: configurations, audio,
// a word vocabulary for scripted models, and waiting for the recogniser's
// background pre-warming of the shared array cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/parakeet/ScriptedParakeetModels.h"
#include "velora/asr/parakeet/ASRConfig.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/shared/MLArrayCache.h"

namespace velora::asr_manager_test {

inline const std::string mark = "\xE2\x96\x81";  // U+2581

inline ASRConfig makeConfig(std::optional<bool> melChunkContext = std::nullopt, bool streamingEnabled = true,
                            int64_t streamingThreshold = 480000, int64_t concurrency = 1) {
    return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, concurrency, streamingEnabled, streamingThreshold,
                     melChunkContext, false);
}

// Speech-like noise (RMS about 0.14) that passes the empty-decode energy test.
inline std::vector<float> loudAudio(int64_t count, uint32_t seed = 1) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> amplitude(-0.25f, 0.25f);
    std::vector<float> samples(static_cast<size_t>(count));
    for (float& sample : samples) sample = amplitude(random);
    return samples;
}

// Pieces for ids 100... : "▁alpha", "▁bravo", ..., then continuation pieces and marks.
inline std::unordered_map<int, std::string> wordVocabulary() {
    std::unordered_map<int, std::string> vocabulary{
        {100, mark + "alpha"},
        {101, mark + "bravo"},
        {102, mark + "charlie"},
        {103, mark + "delta"},
        {104, mark + "echo"},
        {105, mark + "fox"},
        {106, "trot"},
        {107, "."},
        {108, ","},
        {109, mark + "golf"},
        {110, mark + "hotel"},
        {111, "?"},
    };
    return vocabulary;
}

// The shared cache holds what a new recogniser pre-warms once the last of its
// three shapes is there; call after clearing the cache and creating one.
inline bool waitForPrewarm() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sharedMLArrayCache().cachedArrayCount({2, 1, 640}, coreml::MLMultiArrayDataType::float32) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace velora::asr_manager_test
