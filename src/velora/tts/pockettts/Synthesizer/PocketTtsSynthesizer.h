// The building blocks every PocketTTS generation path shares: the frame
// record, flow decoding with seeded noise, token and frame budgets, text
// embeddings, the flow LM's input arrays, and the model store a synthesis
// reaches its models through.
//
//   PocketTtsSynthesizer::withModelStore(store, [&] {
//       auto store = PocketTtsSynthesizer::requireModelStore();
//       PocketTtsSynthesizer::SeededRNG rng(seed);
//       auto latent = PocketTtsSynthesizer::flowDecode(*transformerOut, 0.7f, *store->flowDecoder(), rng);
//   });
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsBundle.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSeededRNG.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {
class PocketTtsModelStore;
}

namespace velora::PocketTtsSynthesizer {

// One generated frame: 1920 samples at 24 kHz.
struct AudioFrame {
    std::vector<float> samples;
    int frameIndex = 0;  // within its chunk, from 0
    int chunkIndex = 0;
    int chunkCount = 0;
    std::optional<int> utteranceIndex;  // sessions only

    bool operator==(const AudioFrame&) const = default;
};

// --- The model store a synthesis runs against ---------------------------------

// Binds `store` to the calling thread for as long as it lives, restoring the
// previous binding afterwards. Threads a synthesis starts take the store they
// were started under (currentModelStore()) and bind it themselves.
class ModelStoreBinding {
public:
    explicit ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store);
    ~ModelStoreBinding();
    ModelStoreBinding(const ModelStoreBinding&) = delete;
    ModelStoreBinding& operator=(const ModelStoreBinding&) = delete;

private:
    std::shared_ptr<PocketTtsModelStore> previous_;
};

// The store bound to this thread, or none.
std::shared_ptr<PocketTtsModelStore> currentModelStore();
// The bound store; throws PocketTTSError::processingFailed("PocketTtsSynthesizer
// requires a model store context.") outside withModelStore.
std::shared_ptr<PocketTtsModelStore> requireModelStore();

// Runs `operation` with `store` bound; returns its value, passes its error on.
template <class Operation>
auto withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
    ModelStoreBinding binding(std::move(store));
    return std::forward<Operation>(operation)();
}

// --- Flow decoding ---------------------------------------------------------------

// Throws PocketTTSError for a negative or non-finite temperature.
void validateTemperature(float temperature);
// 32 Gaussian noise values of standard deviation sqrt(temperature), from two
// uniform draws each (Box-Muller, cosine branch). Throws PocketTTSError for a
// negative or non-finite temperature.
std::vector<float> drawNoise(float temperature, SeededRNG& rng);
// The frame's 32-value latent from the fused flow decoder: "transformer_out"
// [1, 1024] and "latent_init" (the noise) [1, 32] in, "latent_final" out (else
// the output the model lists first). Throws PocketTTSError or the model's error.
std::vector<float> flowDecode(const coreml::MLMultiArray& transformerOut, float temperature,
                              const coreml::MLModel& model, SeededRNG& rng);

// --- Budgets -----------------------------------------------------------------------

// The per-chunk token limit that leaves one cache position free after the
// voice. Throws PocketTTSError for a limit below 1, a negative position, or a
// position above 510.
int effectiveMaxTokensPerChunk(int requested, std::int64_t voiceCachePosition);
// Cache positions the voice fills before any text.
std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice);
// Frames to generate at most for a chunk: (words at single spaces + 2) × 12.5, truncated.
int estimateMaxFrames(std::string_view text);
// Cache frames a chunk's speech needs: ceil((words at any whitespace × 0.5 + 2) × 12.5), at least 1.
int estimateRequiredCacheFrames(std::string_view text);

// --- Inputs --------------------------------------------------------------------------

// One 1024-value row of the text embedding table per id; an id outside the
// table logs a warning and takes the nearest row. Throws PocketTTSError when
// the table holds no whole row.
std::vector<std::vector<float>> embedTokens(std::span<const int> tokenIds, const PocketTtsConstantsBundle& constants);
// [1, 1, 32]: a latent, or the start embedding as the first step's input.
std::shared_ptr<coreml::MLMultiArray> createSequenceFromLatent(std::span<const float> latent);
// [1, 1, 32] of quiet NaNs: the first step's input of the combined-layout flow LM.
std::shared_ptr<coreml::MLMultiArray> createNaNSequence();
// [32]: the start embedding.
std::shared_ptr<coreml::MLMultiArray> createBosEmbedding(std::span<const float> embedding);

}  // namespace velora::PocketTtsSynthesizer
