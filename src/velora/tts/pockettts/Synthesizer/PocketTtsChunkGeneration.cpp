/*
 * Carries one text chunk through the key-value path. The text rows go into the cache behind the
 * voice prefix, the space left sets a frame budget, and the frame loop runs until that budget, the
 * tail after end of speech or a cancel stops it, feeding each latent back as the next input. The
 * budget has to be taken after conditioning, and the same one belongs in the loop and in
 * checkChunkEnd, which judges from it whether the cache cut the speech short.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsChunkGeneration.h"

#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSynthesizer.h"

#include <algorithm>
#include <cmath>

namespace velora::PocketTtsSynthesizer::detail {

namespace {
constexpr std::int64_t chunkGenCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t chunkGenWidth = PocketTtsConstants::embeddingDim;
}  // namespace

ChunkBudget chunkBudget(std::int64_t position, std::string_view chunkText, int framesAfterEos) {
    ChunkBudget budget;
    budget.position = position;
    budget.room = chunkGenCapacity - position;
    budget.estimate = estimateMaxFrames(chunkText);
    // A negative room gives 0 frames, so the loop does not run. At position 400 with an estimate
    // of 150, room and maxFrames are both 112.
    budget.maxFrames = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(budget.room, 0), budget.estimate));
    budget.tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    return budget;
}

bool isEndOfSpeech(float eosLogit) { return eosLogit > PocketTtsConstants::eosThreshold; }

void checkChunkEnd(const ChunkBudget& budget, std::optional<int> eosStep, bool cancelled) {
    if (cancelled) return;
    if (budget.room >= 0 && budget.estimate < budget.room) return;
    // Reached when the cache set the limit, an estimate equal to the room included; only a
    // complete tail will do then. With maxFrames 112 and tail 5, end of speech at step 107 passes
    // and at 108 throws.
    if (eosStep && budget.maxFrames >= *eosStep + budget.tail) return;
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(budget.position) + ", capacity " + std::to_string(chunkGenCapacity));
}

void checkVoicePrompt(const PocketTtsVoiceData& voice) {
    if (voice.cacheSnapshot || voice.promptLength < 1) return;
    // The division rounds down, so an incomplete last row does not count.
    if (static_cast<std::int64_t>(voice.audioPrompt.size()) / chunkGenWidth < voice.promptLength) {
        throw PocketTTSError::processingFailed("voice prompt has " + std::to_string(voice.audioPrompt.size()) +
                                               " floats, expected " + std::to_string(voice.promptLength) +
                                               " rows of " + std::to_string(chunkGenWidth));
    }
}

void conditionText(KVCacheState& cache, const std::vector<std::vector<float>>& rows, const KeyValueModels& models) {
    if (rows.empty()) return;
    if (models.useCondPrefill && models.condPrefillLayerKeys && models.condPrefillModel) {
        std::vector<float> flat;
        flat.reserve(rows.size() * static_cast<std::size_t>(chunkGenWidth));
        // Takes the first chunkGenWidth values of each row, so no row may be shorter.
        for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.begin() + chunkGenWidth);
        runCondPrefill(flat, static_cast<std::int64_t>(rows.size()), cache, *models.condPrefillModel,
                       *models.condPrefillLayerKeys);
        return;
    }
    for (const auto& row : rows) runCondStep(row, cache, *models.condModel, *models.condLayerKeys);
}

std::optional<int> runKeyValueFrames(KVCacheState& cache, const ChunkBudget& budget, const KeyValueModels& models,
                                     const PocketTtsConstantsBundle& constants, const ArrayRef& bosEmb,
                                     DecoderState decoder, const FrameSink& sink) {
    const auto& flowKeys = *models.flowlmLayerKeys;
    // A model with split caches starts from the start embedding itself; the other kind starts from
    // NaN and gets bosEmb as a separate input in runFlowLMStep.
    ArrayRef sequence = flowKeys.vCacheKeys ? createSequenceFromLatent(constants.bosEmbedding) : createNaNSequence();
    std::optional<int> eosStep;
    for (int step = 0; step < budget.maxFrames; ++step) {
        if (sink.cancelled()) break;
        const auto result = runFlowLMStep(sequence, bosEmb, cache, *models.stepModel, flowKeys);
        if (!eosStep && isEndOfSpeech(result.eosLogit)) {
            eosStep = step;
            sink.endOfSpeech(step);
        }
        // The step that stops here has already advanced the cache but yields no audio: with end of
        // speech at 10 and tail 3, steps 10 to 12 are emitted and 13 breaks.
        if (eosStep && step >= *eosStep + budget.tail) break;
        auto latent = flowDecode(*result.transformerOut, decoder.temperature, *models.flowModel, decoder.rng);
        auto samples = runMimiDecoder(latent, decoder.mimiState, decoder.mimiModel, decoder.mimiKeys);
        sink.emit(std::move(samples), step);
        sequence = createSequenceFromLatent(latent);
    }
    return eosStep;
}

}  // namespace velora::PocketTtsSynthesizer::detail
