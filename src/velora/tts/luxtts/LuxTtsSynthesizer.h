// One LuxTTS pass: the prompt transcript's and the text's token ids plus the
// 24 kHz voice prompt become 48 kHz speech in the prompt's voice, through the
// text encoder, four flow-matching decoder steps and a vocoder of the length
// bucket. Knows nothing of text, spans or re-draws.
//
//   LuxTtsSynthesizer synthesizer(store);
//   auto result = synthesizer.synthesize(promptIds, textIds, prompt24k, 1.0F, 42);
//   // result.samples at 48000 Hz, (generatedFrames - 1) x 512 of them at most
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/luxtts/LuxTtsModelStore.h"
#include "velora/tts/luxtts/LuxTtsSynthesisResult.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velora {

class LuxTtsSynthesizer {
public:
    // Host time of one pass's own work, in milliseconds (model predictions excluded).
    struct HostTimes {
        double mel = 0;           // prompt level and log-mel features
        double noise = 0;         // the initial state
        double conditions = 0;    // encoder inputs and the decoder's conditions
        double updates = 0;       // state copies into "x" and the Euler updates
        double vocoderInput = 0;  // the vocoder's mel and the output level
    };

    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    // Every failure is a LuxTtsError, except that the store's vocoder load
    // failure passes unchanged. The same inputs and seed give the same samples.
    // With `hostTimes`, the pass's own work is timed into it.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                     const std::vector<std::int64_t>& textTokenIds,
                                     std::span<const float> promptAudio24k, float speed, std::uint64_t seed,
                                     HostTimes* hostTimes = nullptr) const;

    // `count` standard normal values of the seeded generator (seed 0 stands
    // for 0xDEADBEEFCAFEBABE): SplitMix64, Box-Muller cosine half.
    static std::vector<float> noise(std::uint64_t seed, std::size_t count);

    // A speed as messages show it: the shortest text that reads back as the
    // same float, with ".0" on whole numbers ("1.0", "-1.0", "1.5", "nan").
    static std::string speedText(float speed);

    // Copies rowCount rows of rowLength floats of `array` into `destination`,
    // row after row, after checking that the layout holds them: float32, rank
    // 2 or more, no empty axis, dense last axis at least rowLength long,
    // second-to-last axis at least rowCount long. Otherwise inferenceFailed at
    // `stage` naming shape, strides and element type.
    static void copyRows(const coreml::MLMultiArray& array, std::vector<float>& destination, std::int64_t rowCount,
                         std::int64_t rowLength, const std::string& stage);

private:
    std::shared_ptr<coreml::MLMultiArray> makeArray(const std::vector<std::int64_t>& shape,
                                                    coreml::MLMultiArrayDataType dataType) const;
    std::shared_ptr<coreml::MLFeatureProvider> predict(const std::string& stage, const coreml::MLModel& model,
                                                       const std::map<std::string, coreml::MLFeatureValue>& inputs) const;

    AppLogger logger_{"LuxTtsSynthesizer"};
    std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace velora
