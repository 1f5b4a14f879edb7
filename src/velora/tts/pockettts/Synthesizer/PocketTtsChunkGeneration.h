// What the streaming generator and the session share to speak one chunk on
// the key-value path: the frame budget, the end-of-speech rule, text
// conditioning on top of a voice prefix, the frame loop (flow-LM step, flow
// decoding, Mimi decoding) and the end check that tells a finished chunk
// from one the cache cut short.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsBundle.h"
#include "velora/tts/pockettts/Models/PocketTtsLayerKeys.h"
#include "velora/tts/pockettts/Models/PocketTtsMimiKeys.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCache.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsMimiDecoder.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSeededRNG.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velora::PocketTtsSynthesizer::detail {

// The key-value path's models and names; a null model or absent key set is missing.
struct KeyValueModels {
    std::shared_ptr<coreml::MLModel> condModel;
    // The batched conditioning model, else condModel.
    std::shared_ptr<coreml::MLModel> condPrefillModel;
    bool useCondPrefill = false;
    std::shared_ptr<coreml::MLModel> stepModel;
    std::shared_ptr<coreml::MLModel> flowModel;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
};

struct ChunkBudget {
    std::int64_t position = 0;  // after conditioning
    std::int64_t room = 0;      // 512 − position
    int estimate = 0;           // frames the chunk's text may need
    int maxFrames = 0;
    int tail = 0;  // frames from end of speech on, that one included
};

ChunkBudget chunkBudget(std::int64_t position, std::string_view chunkText, int framesAfterEos);
// Strictly above the threshold; NaN never.
bool isEndOfSpeech(float eosLogit);
// Throws PocketTTSError when the cache, not the speech or the estimate, ended the chunk.
void checkChunkEnd(const ChunkBudget& budget, std::optional<int> eosStep, bool cancelled);
// Throws PocketTTSError unless the prompt holds promptLength rows of 1024.
void checkVoicePrompt(const PocketTtsVoiceData& voice);

// The text rows into the cache: one batched run when the prefill model and
// its keys are there, else one conditioning step per row.
void conditionText(KVCacheState& cache, const std::vector<std::vector<float>>& rows, const KeyValueModels& models);

struct FrameSink {
    std::function<bool()> cancelled;
    std::function<void(std::vector<float> samples, int step)> emit;
    std::function<void(int step)> endOfSpeech;
};

struct DecoderState {
    const coreml::MLModel& mimiModel;
    const PocketTtsMimiKeys& mimiKeys;
    MimiState& mimiState;
    SeededRNG& rng;
    float temperature;
};

// Steps until the budget, the tail after end of speech, or cancellation ends
// the chunk. Returns the end-of-speech step.
std::optional<int> runKeyValueFrames(KVCacheState& cache, const ChunkBudget& budget, const KeyValueModels& models,
                                     const PocketTtsConstantsBundle& constants, const ArrayRef& bosEmb,
                                     DecoderState decoder, const FrameSink& sink);

}  // namespace velora::PocketTtsSynthesizer::detail
