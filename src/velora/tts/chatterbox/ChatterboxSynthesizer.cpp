// The multilingual Chatterbox synthesis pipeline.
#include "velora/tts/chatterbox/ChatterboxSynthesizer.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLState.h"
#include "velora/tts/chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "velora/tts/chatterbox/ChatterboxConstants.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"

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

namespace constants = ChatterboxConstants;
namespace mlSupport = ChatterboxMLSupport;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// The float just below pi; the phases and the fade use exactly this value.
const float chatterboxPi = std::bit_cast<float>(0x40490FDAu);
// The attention outputs reserve maxContext keys for each row, however many are in use, so this is
// the stride from one row to the next and not the number of keys that count.
constexpr std::int64_t alignKeys = constants::maxContext;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The three heads' mean attention of the prefill's two query positions over the first L keys.
std::vector<std::vector<float>> prefillAlignRows(const MLMultiArray& attention, std::int64_t contextLen) {
    // The values lie head by head with two query rows each: offsets 0, 2 and 4 times alignKeys
    // hold the first query of the three heads, offsets 1, 3 and 5 the second. Asking for 6 *
    // alignKeys values keeps the indices below in range.
    const auto a = mlSupport::floatsAtLeast(attention, "prefill", "align_attn", 6 * alignKeys);
    std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (std::int64_t k = 0; k < contextLen; ++k) {
        rows[0][k] = (a[k] + a[2 * alignKeys + k] + a[4 * alignKeys + k]) / 3;
        rows[1][k] = (a[alignKeys + k] + a[3 * alignKeys + k] + a[5 * alignKeys + k]) / 3;
    }
    return rows;
}

// The three heads' mean attention of the new position over the first m keys.
std::vector<float> decodeAlignRow(const std::vector<float>& a, std::int64_t contextLen) {
    std::vector<float> row(static_cast<std::size_t>(contextLen));
    // There is one query row per head here, so the heads lie alignKeys apart. The last index read
    // is 2 * alignKeys + contextLen - 1, which is the size the caller has to guarantee.
    for (std::int64_t k = 0; k < contextLen; ++k) row[k] = (a[k] + a[alignKeys + k] + a[2 * alignKeys + k]) / 3;
    return row;
}

std::string lowercased(std::string_view text) {
    std::string code(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return code;
}

void addRows(const float* a, const float* b, float* out, std::int64_t cols) {
    for (std::int64_t i = 0; i < cols; ++i) out[i] = a[i] + b[i];
}

// Works on a sorted copy without duplicates, so an id generated five times is penalised once.
// Dividing a negative score would raise it, so negative scores are multiplied instead: with
// penalty 2, 3 becomes 1.5 and -3 becomes -6.
void applyRepetitionPenalty(std::span<float> x, const std::vector<std::int64_t>& generated, float penalty) {
    std::vector<std::int64_t> distinct(generated);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const auto id : distinct) {
        if (id < 0 || id >= static_cast<std::int64_t>(x.size())) continue;
        float& value = x[static_cast<std::size_t>(id)];
        value = value >= 0 ? value / penalty : value * penalty;
    }
}

void softmaxInPlace(std::span<float> x) {
    // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow, and for finite
    // scores the sum is at least 1.
    float maximum = -std::numeric_limits<float>::infinity();
    for (const float value : x) maximum = std::max(maximum, value);
    float sum = 0;
    for (float& value : x) {
        value = std::exp(value - maximum);
        sum += value;
    }
    for (float& value : x) value /= sum;
}

// The cut is relative to the peak: a peak of 0.6 with minP 0.05 drops what lies below 0.03. While
// minP is at most 1 the peak itself survives, so the sum stays positive. Rescaling to a total of 1
// matters because applyTopP compares running sums with topP.
void applyMinP(std::span<float> p, float minP) {
    float peak = 0;
    for (const float value : p) peak = std::max(peak, value);
    const float floor = peak * minP;
    float sum = 0;
    for (float& value : p) {
        if (value < floor) value = 0;
        sum += value;
    }
    for (float& value : p) value /= sum;
}

// Keeps the shortest run of the most probable entries that reaches topP, the entry that crosses it
// included. With 0.5, 0.3, 0.2 and topP 0.7 the first two stay and become 0.625 and 0.375. The
// stable sort puts equal values in id order, and if rounding keeps the sum below topP everything
// is kept.
void applyTopP(std::span<float> p, float topP) {
    std::vector<std::int32_t> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return p[a] > p[b]; });
    float sum = 0;
    std::size_t kept = order.size();
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        sum += p[order[rank]];
        if (sum >= topP) {
            kept = rank + 1;
            break;
        }
    }
    for (std::size_t rank = kept; rank < order.size(); ++rank) p[order[rank]] = 0;
    for (std::size_t rank = 0; rank < kept; ++rank) p[order[rank]] /= sum;
}

}  // namespace

ChatterboxSynthesizer::ChatterboxSynthesizer(ChatterboxModels models, std::shared_ptr<TtsBufferPool> noisePool)
    : models_(std::move(models)), noisePool_(std::move(noisePool)) {}

// The first row of scores comes from the batch entry with the text, the second from the one
// without it. Scores of 2 and 1 with cfgWeight 0.5 give 2.5; a weight of 0 returns the first row
// unchanged.
void ChatterboxSynthesizer::guide(std::span<const float> scores, float cfgWeight, std::vector<float>& guided) {
    const std::size_t vocab = constants::outputVocabSize;
    guided.resize(vocab);
    for (std::size_t i = 0; i < vocab; ++i) {
        guided[i] = scores[i] + cfgWeight * (scores[i] - scores[vocab + i]);
    }
}

std::int64_t ChatterboxSynthesizer::sample(std::span<float> x, const std::vector<std::int64_t>& generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           SplitMix64& rng) {
    if (repetitionPenalty != 1) applyRepetitionPenalty(x, generated, repetitionPenalty);
    if (temperature != 1) {
        // The lower bound keeps a temperature of 0 from dividing by zero: the scale becomes about
        // 1e6, which leaves practically all probability on the highest score.
        const float scale = 1 / std::max(temperature, 1e-6f);
        for (float& value : x) value *= scale;
    }
    softmaxInPlace(x);
    if (minP > 0) applyMinP(x, minP);
    if (topP < 1) applyTopP(x, topP);

    // Walks the cumulative distribution: with probabilities 0.5, 0.3, 0.2 and a draw of 0.6, r
    // falls to 0.1 and then to -0.2, so id 1 is returned. Entries zeroed by min-p or top-p are
    // passed over, or a draw of 0 could pick one.
    float r = static_cast<float>(rng.uniform());
    std::int64_t last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] > 0)) continue;
        r -= x[i];
        last = static_cast<std::int64_t>(i);
        if (r <= 0) return last;
    }
    // Rounding can leave r slightly above 0 after the whole walk; the last id with a positive
    // probability is then the result.
    return last;
}

// Each of the two batch entries holds the conditioning rows, then one row per text token, then two
// start-of-speech rows. Synthesize has to check beforehand that this fits prefillLength, since
// nothing here does.
std::shared_ptr<MLMultiArray> ChatterboxSynthesizer::buildPrefillEmbeds(const std::vector<std::int64_t>& ids) const {
    const auto& tables = *models_.tables;
    const auto& cond = models_.voice->condEmb;
    const std::int64_t hidden = constants::hiddenSize;
    auto array = MLMultiArray::make({2, constants::prefillLength, hidden}, MLMultiArrayDataType::float32);
    float* data = array->data<float>();

    std::vector<float> bos(static_cast<std::size_t>(hidden));
    addRows(tables.speechEmb.row(constants::startSpeechToken), tables.speechPos.row(0), bos.data(), hidden);

    const auto count = static_cast<std::int64_t>(ids.size());
    for (std::int64_t b = 0; b < 2; ++b) {
        float* batch = data + b * constants::prefillLength * hidden;
        // This copies from values and not through row, so the conditioning must be a fully read
        // table, as loadVoice makes it, and not a lazy one.
        std::memcpy(batch, cond.values.data(), static_cast<std::size_t>(cond.rows * hidden) * sizeof(float));
        for (std::int64_t j = 0; j < count; ++j) {
            float* position = batch + (cond.rows + j) * hidden;
            if (b == 0) {
                addRows(tables.textEmb.row(ids[j]), tables.textPos.row(j), position, hidden);
            } else {
                // The second entry gets the text positions without the token embeddings, which
                // makes it the unconditioned side that guide subtracts.
                std::memcpy(position, tables.textPos.row(j), static_cast<std::size_t>(hidden) * sizeof(float));
            }
        }
        for (std::int64_t extra = 0; extra < 2; ++extra) {
            std::memcpy(batch + (cond.rows + count + extra) * hidden, bos.data(),
                        static_cast<std::size_t>(hidden) * sizeof(float));
        }
    }
    return array;
}

void ChatterboxSynthesizer::fillStepEmbeds(MLMultiArray& stepInput, std::int64_t token, std::int64_t step) const {
    const auto& tables = *models_.tables;
    const std::int64_t hidden = constants::hiddenSize;
    float* data = stepInput.data<float>();
    // Speech position 0 is taken by the start token in the prefill, so the token sampled at step 0
    // gets position 1. Both batch entries receive the same row; what tells them apart is the cache
    // seeded from the prefill.
    addRows(tables.speechEmb.row(token), tables.speechPos.row(step + 1), data, hidden);
    std::memcpy(data + hidden, data, static_cast<std::size_t>(hidden) * sizeof(float));
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(std::string_view text, std::string_view language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
    const std::string code = lowercased(language);
    if (!constants::isSupportedLanguage(code)) throw ChatterboxError::unsupportedLanguage(code);

    auto ids = models_.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    ids.insert(ids.begin(), constants::startTextToken);
    ids.push_back(constants::stopTextToken);
    const std::int64_t conditioning = models_.voice->condEmb.rows;
    const auto textCount = static_cast<std::int64_t>(ids.size());
    // The 2 stands for the two start-of-speech rows. With 34 conditioning rows and a prefillLength
    // of 256, up to 220 text tokens fit, the start and stop tokens included.
    const std::int64_t contextLen = conditioning + textCount + 2;
    if (contextLen > constants::prefillLength) {
        throw ChatterboxError::textTooLong(textCount, constants::prefillLength - 2 - conditioning);
    }

    Result result;
    const auto prefillStart = Clock::now();
    const auto prefillOutputs = models_.prefill->prediction(
        mlSupport::features({{"inputs_embeds", buildPrefillEmbeds(ids)},
                             {"input_len", mlSupport::int32Scalar(contextLen)}}));
    const auto logits = mlSupport::outputArray(prefillOutputs, "logits");
    const auto attention = mlSupport::outputArray(prefillOutputs, "align_attn");
    const auto kvK = mlSupport::outputArray(prefillOutputs, "kv_k");
    const auto kvV = mlSupport::outputArray(prefillOutputs, "kv_v");
    if (!logits || !attention || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = secondsSince(prefillStart);

    auto state = models_.decode->makeState();
    // The decode model continues from the prefill's key and value caches, so they must be in the
    // state before the first decode prediction. The time this takes counts towards neither
    // prefillSeconds nor decodeSeconds.
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, constants::layerCount, constants::layerCacheElements);
    const auto decodeStart = Clock::now();

    SplitMix64 rng(seed);
    // The two bounds mark the attention keys that belong to the text, the end exclusive: they
    // follow the conditioning rows and stop before the start-of-speech rows.
    ChatterboxAlignmentAnalyzer analyzer(conditioning, conditioning + textCount, constants::stopSpeechToken);
    // Starting with the start token gives the first analyzer step a previous token, and also puts
    // that token under the repetition penalty.
    std::vector<std::int64_t> generated{constants::startSpeechToken};
    std::vector<std::int32_t> speech;
    const std::int64_t scoreCount = 2 * constants::outputVocabSize;
    auto scores = mlSupport::floatsAtLeast(*logits, "prefill", "logits", scoreCount);
    auto rows = prefillAlignRows(*attention, contextLen);
    auto stepInput = MLMultiArray::make({2, 1, constants::hiddenSize}, MLMultiArrayDataType::float32);
    // Bounds the loop so that cur_len, the attention row length and the speech position all stay
    // below maxContext. A contextLen of 100 with a maxContext of 1024 allows 923 steps, or
    // maxNewTokens if that is smaller.
    const std::int64_t maxSteps = std::min<std::int64_t>(constants::maxContext - contextLen - 1,
                                                         constants::maxNewTokens);
    std::vector<float> guided;
    // Each pass samples from the scores of the previous prediction, the prefill's at step 0, and
    // then runs the decode model to get the scores for the next pass.
    for (std::int64_t step = 0;; ++step) {
        guide(scores, cfgWeight, guided);
        // The analyzer has to see the guided scores before sample, which overwrites them with
        // probabilities.
        analyzer.step(guided, rows, generated.back());
        const auto token = sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
        generated.push_back(token);
        if (token == constants::stopSpeechToken) {
            result.decodeSteps = step + 1;
            break;
        }
        // Ids from speechVocabSize upwards stay in generated and are fed back to the decode model,
        // but are kept from the flow model.
        if (token < constants::speechVocabSize) speech.push_back(static_cast<std::int32_t>(token));

        fillStepEmbeds(*stepInput, token, step);
        const auto outputs = models_.decode->prediction(
            mlSupport::features({{"inputs_embeds", stepInput}, {"cur_len", mlSupport::int32Scalar(contextLen + step)}}),
            *state);
        const auto stepLogits = mlSupport::outputArray(outputs, "logits");
        const auto stepAttention = mlSupport::outputArray(outputs, "align_attn");
        if (!stepLogits || !stepAttention) throw ChatterboxError::processingFailed("decode outputs missing");
        scores = mlSupport::floatsAtLeast(*stepLogits, "decode", "logits", scoreCount);
        // The row grows by one key per step, as the token just decoded can be attended to as well.
        const std::int64_t rowLength = contextLen + step + 1;
        rows = {decodeAlignRow(mlSupport::floatsAtLeast(*stepAttention, "decode", "align_attn", 2 * alignKeys + rowLength),
                               rowLength)};
        // At the limit the last token is already in speech; only the scores of its decode
        // prediction go unused.
        if (step + 1 == maxSteps) {
            result.decodeSteps = maxSteps;
            break;
        }
    }
    result.decodeSeconds = secondsSince(decodeStart);

    const auto speechCount = static_cast<std::int64_t>(speech.size());
    const auto promptCount = static_cast<std::int64_t>(models_.voice->promptTokens.size());
    if (speechCount == 0) throw ChatterboxError::processingFailed("no speech tokens generated");
    // The flow model has a fixed number of token slots shared by prompt and speech, so the error
    // reports what the prompt leaves over.
    if (promptCount + speechCount > constants::flowTokenBucket) {
        throw ChatterboxError::generationTooLong(speechCount, constants::flowTokenBucket - promptCount);
    }

    const auto flowStart = Clock::now();
    const auto mel = runFlow(speech, rng);
    result.flowSeconds = secondsSince(flowStart);
    const auto vocoderStart = Clock::now();
    // The flow model yields two mel frames per token. The vocoder must run after the flow because
    // both draw from the same generator, and swapping them would change the result for a seed.
    result.samples = runVocoder(*mel, 2 * speechCount, rng);
    result.vocoderSeconds = secondsSince(vocoderStart);
    result.tokenCount = speechCount;
    return result;
}

std::shared_ptr<MLMultiArray> ChatterboxSynthesizer::runFlow(const std::vector<std::int32_t>& speechTokens,
                                                             SplitMix64& rng) const {
    const auto& voice = *models_.voice;
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto total = promptCount + static_cast<std::int64_t>(speechTokens.size());
    if (total > constants::flowTokenBucket) {
        throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()),
                                                 constants::flowTokenBucket - promptCount);
    }

    auto tokens = MLMultiArray::make({1, constants::flowTokenBucket}, MLMultiArrayDataType::int32);
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokens->data<std::int32_t>());
    std::copy(speechTokens.begin(), speechTokens.end(), tokens->data<std::int32_t>() + promptCount);

    auto promptFeat = MLMultiArray::make({1, constants::melFrameBucket, 80}, MLMultiArrayDataType::float32);
    // Clamping the count keeps a voice with more feature values than the bucket holds from writing
    // past the array.
    const auto featValues = std::min<std::size_t>(voice.promptFeat.values.size(),
                                                  static_cast<std::size_t>(constants::melFrameBucket) * 80);
    std::copy_n(voice.promptFeat.values.begin(), featValues, promptFeat->data<float>());

    auto embedding = MLMultiArray::make({1, 192}, MLMultiArrayDataType::float32);
    std::copy_n(voice.embedding.begin(), std::min<std::size_t>(voice.embedding.size(), 192), embedding->data<float>());

    auto z = MLMultiArray::make({1, 80, constants::melFrameBucket}, MLMultiArrayDataType::float32);
    float* noise = z->data<float>();
    // Bands are melFrameBucket apart, and only the frames in use, two per token, draw noise. The
    // loop order and the frame count decide which draw lands where and where the generator stands
    // for the vocoder. It needs a melFrameBucket of at least twice flowTokenBucket.
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t frame = 0; frame < 2 * total; ++frame) {
            noise[band * constants::melFrameBucket + frame] = rng.gaussian();
        }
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

std::vector<float> ChatterboxSynthesizer::runVocoder(const MLMultiArray& mel, std::int64_t melFrames,
                                                     SplitMix64& rng) const {
    const std::int64_t promptFrames = 2 * static_cast<std::int64_t>(models_.voice->promptTokens.size());
    const std::int64_t frames = constants::melFrameBucket;
    // Without this check the copy below would run past the end of a band into the next one.
    if (melFrames < 0 || promptFrames + melFrames > frames) {
        throw ChatterboxError::processingFailed("mel frames " + std::to_string(promptFrames) + " + " +
                                                std::to_string(melFrames) + " exceed " + std::to_string(frames));
    }
    const auto flowMel = mlSupport::floatsAtLeast(mel, "flow", "mel", 80 * frames);

    auto melInput = MLMultiArray::make({1, 80, frames}, MLMultiArrayDataType::float32);
    float* melData = melInput->data<float>();
    for (std::int64_t band = 0; band < 80; ++band) {
        // Drops the prompt's frames and moves the new ones to the front: with 150 prompt tokens
        // and 200 new frames, frames 300 to 499 of each band become 0 to 199.
        std::copy_n(flowMel.begin() + band * frames + promptFrames, melFrames, melData + band * frames);
    }

    auto phases = MLMultiArray::make({1, constants::hiftHarmonics, 1}, MLMultiArrayDataType::float32);
    for (int harmonic = 1; harmonic < constants::hiftHarmonics; ++harmonic) {
        const auto u = static_cast<float>(rng.uniform());
        // Maps a draw from 0 to 1 onto -pi to pi; 0.5 gives 0. Harmonic 0 takes no draw.
        phases->data<float>()[harmonic] = (u + u) * chatterboxPi - chatterboxPi;
    }

    // Covers the full bucket: 1000 mel frames of 480 samples.
    constexpr std::int64_t noiseSamples = 480000;
    auto noise = mlSupport::keptFloatArray(noisePool_, {1, constants::hiftHarmonics, noiseSamples});
    float* noiseData = noise->data<float>();
    // The pooled buffer may hold an earlier synthesis's noise, so every element is drawn again,
    // whatever the length of the speech; otherwise a seed would not reproduce its result.
    for (std::int64_t i = 0; i < noise->count(); ++i) noiseData[i] = rng.gaussian();

    const auto outputs =
        models_.vocoder->prediction(mlSupport::features({{"mel", melInput}, {"phase_vec", phases}, {"noise", noise}}));
    const auto audio = mlSupport::outputArray(outputs, "audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    auto samples = ChatterboxMLSupport::floatBuffer(*audio);

    // The vocoder works on the whole bucket, so what follows the real frames is cut: 200 frames
    // leave 96000 samples, or 4 seconds. A shorter output is not padded.
    const auto limit = static_cast<std::size_t>(melFrames * constants::samplesPerMelFrame);
    if (samples.size() > limit) samples.resize(limit);
    const std::size_t silence = constants::samplesPerMelFrame;
    std::fill_n(samples.begin(), std::min(silence, samples.size()), 0.0f);
    for (std::size_t i = 0; i < silence && silence + i < samples.size(); ++i) {
        // A raised-cosine fade: at i = 0 the angle is pi and the gain 0, at i = 479 the angle is
        // about 0 and the gain 1.
        const float angle = static_cast<float>(i) * chatterboxPi / -479.0f + chatterboxPi;
        samples[silence + i] *= 0.5f * (1.0f + std::cos(angle));
    }
    return samples;
}

}  // namespace velora
