// Runs the seven Core ML stages of the legacy Kokoro chain once for one
// phoneme chunk: albert → postAlbert → alignment → prosody → noise → vocoder
// → tail. Every model input is a fresh chain buffer (RorudiVurArrays); every
// output is copied into the type the next stage expects. Cancellation of the
// calling thread's token is checked before the first stage and after each
// stage's outputs are taken.
//
//   auto row = voicePack.slice(phonemeCount);
//   auto result = RorudiVurSynthesizer::synthesize(vocab.encode(phonemes), row.styleS, row.styleTimbre, 1.0f, store);
#pragma once

#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"
#include "velora/tts/rorudivur/RorudiVurSynthesisResult.h"

#include <cstdint>
#include <vector>

namespace velora::RorudiVurSynthesizer {

// One chain over the token ids (framing ids included) with the two 128-value
// halves of a voice-pack row. Throws RorudiVurError (invalidVoicePack,
// modelNotLoaded, predictionFailed, unexpectedOutputShape,
// nonFiniteModelOutput, acousticFramesExceedCap), Core ML's input errors
// unchanged, and CancellationError.
RorudiVurSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed,
                                    const RorudiVurModelStore& store);

// Each value rounded half away from zero and clamped to 1 ... 2000, in double
// before the conversion. Throws nonFiniteModelOutput("postAlbert", "duration")
// for an infinite or NaN value.
std::vector<std::int32_t> predictedDurations(const std::vector<float>& values);

}  // namespace velora::RorudiVurSynthesizer
