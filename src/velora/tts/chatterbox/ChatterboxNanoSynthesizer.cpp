// The Chatterbox nano synthesis pipeline.
#include "velora/tts/chatterbox/ChatterboxNanoSynthesizer.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLState.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"
#include "velora/tts/chatterbox/ChatterboxNanoConstants.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string>

namespace velora {

namespace nano = ChatterboxNanoConstants;
namespace mlSupport = ChatterboxMLSupport;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// The float just below pi; the phases and the fade use exactly this value.
const float nanoPi = std::bit_cast<float>(0x40490FDAu);
// Second dimension of the noise and vocoder mel arrays and last dimension of the prompt features,
// so it must agree with the input shapes of the flow and vocoder models.
constexpr std::int64_t nanoMelBands = 80;
constexpr std::int64_t nanoEmbeddingSize = 192;
// Marks a token that is out of the draw: top-k and top-p write it, nanoWeights turns it into
// weight 0 and the repetition penalty leaves it alone.
constexpr float nanoMinusInfinity = -std::numeric_limits<float>::infinity();

using NanoClock = std::chrono::steady_clock;

double nanoSecondsSince(NanoClock::time_point start) {
    return std::chrono::duration<double>(NanoClock::now() - start).count();
}

// One score per output-vocabulary entry.
std::vector<float> nanoScores(const MLMultiArray& logits, std::string_view model) {
    // The resize drops values beyond the vocabulary, so an index drawn from these scores stays
    // below outputVocabSize.
    auto values = mlSupport::floatsAtLeast(logits, model, "logits", nano::outputVocabSize);
    values.resize(nano::outputVocabSize);
    return values;
}

// exp(score − max) per score, 0 for −∞ (and NaN); returns their float sum in index order.
float nanoWeights(std::span<const float> scores, std::vector<float>& weights) {
    // Taking the maximum off first makes the largest weight exactly 1, so exp cannot overflow on
    // large scores. Scores 2, 1 and −∞ give the weights 1, 0.368 and 0 with the sum 1.368. With no
    // finite score, all weights and the sum are 0.
    float maximum = nanoMinusInfinity;
    for (const float value : scores) {
        if (value > maximum) maximum = value;
    }
    weights.resize(scores.size());
    float sum = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const float weight = scores[i] == nanoMinusInfinity ? 0.0f : std::exp(scores[i] - maximum);
        weights[i] = weight > 0 ? weight : 0.0f;
        sum += weights[i];
    }
    return sum;
}

// Sets scores below the k-th largest to −∞. The caller must keep topK between 1 and the number of
// scores, because kth is dereferenced. Scores 5, 3, 3, 1 with topK 2 give the threshold 3; the
// comparison is strict, so both 3s stay and three tokens remain.
void nanoApplyTopK(std::span<float> scores, std::int64_t topK) {
    // NaN has no place in an ordering; it ranks last (and never draws).
    std::vector<float> sorted(scores.begin(), scores.end());
    for (float& value : sorted) {
        if (std::isnan(value)) value = nanoMinusInfinity;
    }
    const auto kth = sorted.begin() + (topK - 1);
    // Partitions the copy just far enough to put the k-th largest value at kth. The original
    // cannot be reordered, because a score's index is its token id.
    std::nth_element(sorted.begin(), kth, sorted.end(), std::greater<>());
    const float threshold = *kth;
    for (float& value : scores) {
        if (value < threshold) value = nanoMinusInfinity;
    }
}

// Tokens without weight come after every weighted one in the descending
// order and add nothing to the running total, so only the weighted ones
// need sorting.
void nanoApplyTopP(std::span<float> scores, float topP) {
    // Keeps the most likely tokens up to and including the one whose share brings the running
    // total to topP. Shares 0.5, 0.3 and 0.2 with topP 0.7 run to 0.5 and then 0.8, so the first
    // two stay and the third becomes −∞.
    std::vector<float> weights;
    const float sum = nanoWeights(scores, weights);
    std::vector<std::int32_t> order;
    order.reserve(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (weights[i] > 0) order.push_back(static_cast<std::int32_t>(i));
    }
    // Stable, so equal weights keep the lower token id first and the cut falls in the same place
    // on each run.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return weights[a] > weights[b]; });
    // A topP of 0 or less is met by the first token, which then stays alone. If rounding keeps the
    // total below topP to the end, or no token has weight, the scores are left as they were.
    float total = 0;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        total += weights[order[rank]] / sum;
        if (total >= topP) {
            std::vector<bool> keep(scores.size(), false);
            for (std::size_t kept = 0; kept <= rank; ++kept) keep[order[kept]] = true;
            for (std::size_t i = 0; i < scores.size(); ++i) {
                if (!keep[i]) scores[i] = nanoMinusInfinity;
            }
            return;
        }
    }
}

void nanoApplyPenalty(std::span<float> scores, const std::vector<std::int64_t>& generated, float penalty) {
    std::vector<std::int64_t> distinct(generated);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const auto id : distinct) {
        if (id < 0 || id >= static_cast<std::int64_t>(scores.size())) continue;
        float& value = scores[static_cast<std::size_t>(id)];
        if (!std::isfinite(value)) continue;
        value = value < 0 ? value * penalty : value / penalty;
    }
}

}  // namespace

ChatterboxNanoSynthesizer::ChatterboxNanoSynthesizer(ChatterboxNanoModels models, std::shared_ptr<TtsBufferPool> noisePool)
    : models_(std::move(models)), noisePool_(std::move(noisePool)) {}

std::int64_t ChatterboxNanoSynthesizer::sample(std::span<float> scores, const std::vector<std::int64_t>& generated,
                                               float temperature, std::int64_t topK, float topP,
                                               float repetitionPenalty, SplitMix64& rng) {
    // A temperature of 0 or less leaves the scores unscaled; it does not select the best token. At
    // 0.5 the scores double, so a lead of 1 between two tokens becomes a lead of 2.
    if (temperature > 0 && temperature != 1) {
        const float scale = 1 / temperature;
        for (float& value : scores) value *= scale;
    }
    if (topK >= 1 && topK < static_cast<std::int64_t>(scores.size())) nanoApplyTopK(scores, topK);
    if (topP < 1) nanoApplyTopP(scores, topP);
    // Runs after both filters, so it cannot push a token out of the top-k or top-p set; it only
    // shifts weight among the survivors. This is why the weights are computed again below.
    if (repetitionPenalty != 1) nanoApplyPenalty(scores, generated, repetitionPenalty);

    std::vector<float> weights;
    const float sum = nanoWeights(scores, weights);
    // Walks the weights until the target is used up. Weights 1, 0.5 and 0.5 with a uniform value
    // of 0.6 give the target 1.2, which falls to 0.2 and then to −0.3, so index 1 is drawn. The
    // uniform value is taken even when the sum is 0, which keeps it at one draw per call and later
    // draws in step.
    float target = sum * static_cast<float>(rng.uniform());
    std::int64_t last = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] > 0)) continue;
        target -= weights[i];
        last = static_cast<std::int64_t>(i);
        if (target <= 0) return last;
    }
    // Reached when rounding leaves the target slightly above 0 after the last subtraction; the
    // last weighted token is then the answer. Without a weighted token this is still 0.
    return last;
}

// Lays out the prefill rows as voice conditioning, text tokens, then the start token, with zeros
// up to prefillLength. The copies are not bounded here: synthesize has to check beforehand that
// the rows fit, and the conditioning rows must be hiddenSize wide.
std::shared_ptr<MLMultiArray> ChatterboxNanoSynthesizer::buildPrefillEmbeds(const std::vector<std::int64_t>& ids) const {
    const auto& tables = *models_.tables;
    const auto& cond = models_.voice->condEmb;
    const std::size_t rowBytes = static_cast<std::size_t>(nano::hiddenSize) * sizeof(float);
    auto array = MLMultiArray::make({1, nano::prefillLength, nano::hiddenSize}, MLMultiArrayDataType::float32);
    float* data = array->data<float>();
    std::fill_n(data, array->count(), 0.0f);
    std::memcpy(data, cond.values.data(), static_cast<std::size_t>(cond.rows) * rowBytes);
    float* position = data + cond.rows * nano::hiddenSize;
    for (const auto id : ids) {
        std::memcpy(position, tables.textEmb.row(id), rowBytes);
        position += nano::hiddenSize;
    }
    std::memcpy(position, tables.speechEmb.row(nano::startSpeechToken), rowBytes);
    return array;
}

// Overwrites the whole one-row step array, so nothing of the previous token remains. The token may
// be at or above speechVocabSize, so the speech embedding table needs rows for those ids too.
void ChatterboxNanoSynthesizer::fillStepEmbeds(MLMultiArray& stepInput, std::int64_t token) const {
    std::memcpy(stepInput.data<float>(), models_.tables->speechEmb.row(token),
                static_cast<std::size_t>(nano::hiddenSize) * sizeof(float));
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(std::string_view text, float temperature,
                                                                        std::int64_t topK, float topP,
                                                                        float repetitionPenalty,
                                                                        std::uint64_t seed) const {
    const auto ids = models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const std::int64_t conditioning = models_.voice->condEmb.rows;
    const auto textCount = static_cast<std::int64_t>(ids.size());
    // Counts the rows buildPrefillEmbeds writes, the 1 being the start token: 10 conditioning rows
    // and 5 text tokens make 16. The check must come before the embeddings are built, and the
    // limit it reports is what remains for text after the other two parts.
    const std::int64_t prefillCount = conditioning + textCount + 1;
    if (prefillCount > nano::prefillLength) {
        throw ChatterboxError::textTooLong(textCount, nano::prefillLength - 1 - conditioning);
    }

    Result result;
    const auto prefillStart = NanoClock::now();
    const auto prefillOutputs = models_.prefill->prediction(
        mlSupport::features({{"inputs_embeds", buildPrefillEmbeds(ids)},
                             {"input_len", mlSupport::int32Scalar(prefillCount)}}));
    const auto logits = mlSupport::outputArray(prefillOutputs, "logits");
    const auto kvK = mlSupport::outputArray(prefillOutputs, "kv_k");
    const auto kvV = mlSupport::outputArray(prefillOutputs, "kv_v");
    if (!logits || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = nanoSecondsSince(prefillStart);

    // A fresh state for each call keeps overlapping calls from sharing a cache. It has to be
    // seeded with the prefill's keys and values before the first decode prediction, which
    // otherwise would not see the voice and the text.
    auto state = models_.decode->makeState();
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, nano::layerCount, nano::layerCacheElements);

    // Starts after the state is made and seeded, so that time is in neither prefillSeconds nor
    // decodeSeconds.
    const auto decodeStart = NanoClock::now();
    SplitMix64 rng(seed);
    auto scores = nanoScores(*logits, "prefill");
    auto stepInput = MLMultiArray::make({1, 1, nano::hiddenSize}, MLMultiArrayDataType::float32);
    auto position = mlSupport::int32Scalar(0);
    // Bounds the positions written to the cache: when the context is the tighter limit, the last
    // cur_len is maxContext − 2. The loop stops on equality, so it relies on this being at least
    // 1.
    const std::int64_t maxSteps =
        std::min<std::int64_t>(nano::maxContext - prefillCount - 1, nano::maxNewTokens);
    // Leaves room for the silence tokens added later. At standard capacity a voice with 150 prompt
    // tokens gets 500 − 3 − 150 = 347, and 150 + 347 + 3 fills the flow input exactly.
    const std::int64_t budget =
        generationBudget(models_.capacity, static_cast<std::int64_t>(models_.voice->promptTokens.size()));
    std::vector<std::int64_t> generated;
    std::vector<std::int32_t> speech;
    std::int64_t sampled = 0;
    while (true) {
        // Before anything was sampled, the start token counts as the previous one.
        static const std::vector<std::int64_t> nanoStartOnly{nano::startSpeechToken};
        const auto token = sample(scores, generated.empty() ? nanoStartOnly : generated, temperature, topK, topP,
                                  repetitionPenalty, rng);
        ++sampled;
        generated.push_back(token);
        if (token == nano::stopSpeechToken) break;
        // Ids from speechVocabSize up are not sent to the flow model, but they stay in `generated`
        // for the penalty and are still fed to the decode model.
        if (token < nano::speechVocabSize) speech.push_back(static_cast<std::int32_t>(token));
        // Exceeding the budget fails the whole call instead of cutting the speech short; with a
        // budget of 347, the 348th speech token throws.
        if (static_cast<std::int64_t>(speech.size()) > budget) {
            throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), budget);
        }

        fillStepEmbeds(*stepInput, token);
        // Zero-based position of the token being fed. After a prefill of 16 rows, which fill 0 to
        // 15, the first sampled token goes to 16.
        position->data<std::int32_t>()[0] = static_cast<std::int32_t>(prefillCount + sampled - 1);
        const auto outputs =
            models_.decode->prediction(mlSupport::features({{"inputs_embeds", stepInput}, {"cur_len", position}}), *state);
        const auto stepLogits = mlSupport::outputArray(outputs, "logits");
        if (!stepLogits) throw ChatterboxError::processingFailed("decode outputs missing");
        scores = nanoScores(*stepLogits, "decode");
        // Reaching the step limit is no error: the tokens gathered so far go on to the flow model.
        if (sampled == maxSteps) break;
    }
    result.decodeSteps = sampled;
    result.decodeSeconds = nanoSecondsSince(decodeStart);
    // Happens when the stop token is drawn first or when no drawn id was below speechVocabSize.
    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");

    // Must follow the budget check, which does not count these tokens. They are part of
    // tokenCount, so the vocoder is also asked for their two mel frames each.
    speech.insert(speech.end(), nano::silenceTokenCount, nano::silenceToken);
    result.tokenCount = static_cast<std::int64_t>(speech.size());

    const auto flowStart = NanoClock::now();
    const auto mel = runFlow(speech, rng);
    result.flowSeconds = nanoSecondsSince(flowStart);
    const auto vocoderStart = NanoClock::now();
    result.samples = runVocoder(*mel, 2 * result.tokenCount, rng);
    result.vocoderSeconds = nanoSecondsSince(vocoderStart);
    return result;
}

std::shared_ptr<MLMultiArray> ChatterboxNanoSynthesizer::runFlow(const std::vector<std::int32_t>& speechTokens,
                                                                 SplitMix64& rng) const {
    const auto& voice = *models_.voice;
    const std::int64_t tokenBucket = flowTokenBucket(models_.capacity);
    const std::int64_t frameBucket = melFrameBucket(models_.capacity);
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto speechCount = static_cast<std::int64_t>(speechTokens.size());
    // Repeats the length check for direct callers, since the copies into the fixed-size token
    // array below depend on it.
    if (promptCount + speechCount > tokenBucket) {
        throw ChatterboxError::generationTooLong(speechCount, std::max<std::int64_t>(0, tokenBucket - promptCount));
    }
    const std::int64_t total = promptCount + speechCount;

    auto tokens = MLMultiArray::make({1, tokenBucket}, MLMultiArrayDataType::int32);
    std::int32_t* tokenData = tokens->data<std::int32_t>();
    // The unused tail stays 0; the model is told the real lengths through token_len and
    // prompt_len.
    std::fill_n(tokenData, tokens->count(), 0);
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenData);
    std::copy(speechTokens.begin(), speechTokens.end(), tokenData + promptCount);

    auto promptFeat = MLMultiArray::make({1, frameBucket, nanoMelBands}, MLMultiArrayDataType::float32);
    std::fill_n(promptFeat->data<float>(), promptFeat->count(), 0.0f);
    // Prompt features longer than the input are cut off and shorter ones leave zeros behind them;
    // the voice embedding below is handled the same way.
    std::copy_n(voice.promptFeat.values.begin(),
                std::min<std::int64_t>(static_cast<std::int64_t>(voice.promptFeat.values.size()), promptFeat->count()),
                promptFeat->data<float>());

    auto embedding = MLMultiArray::make({1, nanoEmbeddingSize}, MLMultiArrayDataType::float32);
    std::fill_n(embedding->data<float>(), embedding->count(), 0.0f);
    std::copy_n(voice.embedding.begin(),
                std::min<std::int64_t>(static_cast<std::int64_t>(voice.embedding.size()), nanoEmbeddingSize),
                embedding->data<float>());

    auto z = MLMultiArray::make({1, nanoMelBands, frameBucket}, MLMultiArrayDataType::float32);
    float* noise = z->data<float>();
    std::fill_n(noise, z->count(), 0.0f);
    // Noise covers just the frames in use, two per token: 150 prompt and 103 speech tokens fill
    // 506 of 1000 frames in each band. The band-by-band order decides which draw lands where, so
    // swapping the loops would change the result for a seed.
    for (std::int64_t band = 0; band < nanoMelBands; ++band) {
        for (std::int64_t frame = 0; frame < 2 * total; ++frame) noise[band * frameBucket + frame] = rng.gaussian();
    }

    const auto outputs = models_.flow->prediction(mlSupport::features({{"tokens", tokens},
                                                                {"token_len", mlSupport::int32Scalar(total)},
                                                                {"prompt_len", mlSupport::int32Scalar(promptCount)},
                                                                {"prompt_feat", promptFeat},
                                                                {"embedding", embedding},
                                                                {"z", z}}));
    auto mel = mlSupport::outputArray(outputs, "mel");
    if (!mel) throw ChatterboxError::processingFailed("flow output missing");
    return mel;
}

std::vector<float> ChatterboxNanoSynthesizer::runVocoder(const MLMultiArray& mel, std::int64_t melFrames,
                                                         SplitMix64& rng) const {
    const std::int64_t frames = melFrameBucket(models_.capacity);
    const std::int64_t promptFrames = 2 * static_cast<std::int64_t>(models_.voice->promptTokens.size());
    if (melFrames < 0 || promptFrames + melFrames > frames) {
        throw ChatterboxError::processingFailed("mel frames " + std::to_string(promptFrames) + " + " +
                                                std::to_string(melFrames) + " exceed " + std::to_string(frames));
    }
    const auto flowMel = mlSupport::floatsAtLeast(mel, "flow", "mel", nanoMelBands * frames);

    auto melInput = MLMultiArray::make({1, nanoMelBands, frames}, MLMultiArrayDataType::float32);
    float* melData = melInput->data<float>();
    std::fill_n(melData, melInput->count(), 0.0f);
    // Drops the prompt's frames and moves the new speech to the front of each band. With 150
    // prompt tokens and 206 frames, columns 300 to 505 become 0 to 205 and the rest stays zero.
    for (std::int64_t band = 0; band < nanoMelBands; ++band) {
        std::copy_n(flowMel.begin() + band * frames + promptFrames, melFrames, melData + band * frames);
    }

    auto phases = MLMultiArray::make({1, nano::hiftHarmonics, 1}, MLMultiArrayDataType::float32);
    float* phaseData = phases->data<float>();
    // The first phase is fixed at 0 and takes no draw. The others map a uniform value onto the
    // range from −pi to pi, so 0.25 becomes −pi/2.
    phaseData[0] = 0;
    for (int harmonic = 1; harmonic < nano::hiftHarmonics; ++harmonic) {
        const auto u = static_cast<float>(rng.uniform());
        phaseData[harmonic] = u * 2 * nanoPi - nanoPi;
    }

    auto noise = mlSupport::keptFloatArray(noisePool_, {1, nano::hiftHarmonics, vocoderSamples(models_.capacity)});
    float* noiseData = noise->data<float>();
    // Fills the whole buffer whatever the speech length, so values left in a reused buffer cannot
    // reach the model.
    for (std::int64_t i = 0; i < noise->count(); ++i) noiseData[i] = rng.gaussian();

    const auto outputs =
        models_.vocoder->prediction(mlSupport::features({{"mel", melInput}, {"phase_vec", phases}, {"noise", noise}}));
    const auto audio = mlSupport::outputArray(outputs, "audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    auto samples = ChatterboxMLSupport::floatBuffer(*audio);

    // The vocoder runs on the full frame length, so audio past the requested frames is cut off: at
    // 480 samples per frame, 206 frames keep 98,880 samples. Shorter output is not padded.
    const auto limit = static_cast<std::size_t>(melFrames * nano::samplesPerMelFrame);
    if (samples.size() > limit) samples.resize(limit);
    const std::size_t silence = nano::samplesPerMelFrame;
    std::fill_n(samples.begin(), std::min(silence, samples.size()), 0.0f);
    // Raised-cosine fade: the gain is 0 at i = 0, about 0.5 midway and about 1 at i = 479. The
    // divisor is the fade length less one, so it must change along with samplesPerMelFrame. The
    // second condition ends the fade early on short audio.
    for (std::size_t i = 0; i < silence && silence + i < samples.size(); ++i) {
        const float angle = nanoPi - nanoPi * static_cast<float>(i) / 479.0f;
        samples[silence + i] *= 0.5f * (1.0f + std::cos(angle));
    }
    return samples;
}

}  // namespace velora
