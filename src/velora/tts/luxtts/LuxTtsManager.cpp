#include "velora/tts/luxtts/LuxTtsManager.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/AudioConverter.h"
#include "velora/tts/luxtts/LuxTtsContinuation.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/luxtts/LuxTtsMelExtractor.h"
#include "velora/tts/luxtts/LuxTtsSolver.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace velora {

namespace {

namespace C = LuxTtsConstants;
namespace Continuation = LuxTtsContinuation;

// The pass kept for one span.
struct LuxSpanPass {
    LuxTtsSynthesisResult result;
    Continuation::SpeechRuns speech;
    std::int64_t redraws = 0;
    std::int64_t residualPauses = 0;
};

struct LuxSpanTokenSets {
    Continuation::TokenSet pause;
    Continuation::TokenSet boundary;
};

LuxSpanTokenSets luxSpanTokenSets(const LuxTtsTokenizer& tokenizer) {
    LuxSpanTokenSets sets;
    const auto& map = tokenizer.tokenToId();
    for (const char* token : {",", ".", ";", ":", "!", "?", "-"}) {
        if (const auto found = map.find(token); found != map.end()) sets.pause.insert(found->second);
    }
    sets.boundary = sets.pause;
    if (const auto space = map.find(" "); space != map.end()) sets.boundary.insert(space->second);
    return sets;
}

std::int64_t luxSpanSpurious(const Continuation::SpeechRuns& runs, int sampleRate, std::int64_t expected) {
    return std::max<std::int64_t>(0, Continuation::innerPauseCount(runs, sampleRate) - expected);
}

// Whether the text fits one pass over a prompt of promptFrames frames.
bool luxSpanFitsOnePass(std::int64_t textCount, std::int64_t promptCount, std::size_t promptSamples,
                        std::int64_t promptFrames, float speed) {
    if (textCount > C::continuationSpanTokens || textCount + promptCount + 1 > C::maxTokens) return false;
    // The synthesizer reports these itself, with its own message.
    if (promptSamples < 128 || promptCount == 0 || !(speed > 0.0F)) return true;
    const auto featuresLength =
        LuxTtsSolver::estimateFeaturesLength(promptFrames, promptCount, textCount, static_cast<double>(speed));
    return featuresLength && *featuresLength <= C::maxFrames &&
           *featuresLength - promptFrames <= C::vocoderBuckets.back();
}

}  // namespace

LuxTtsManager::LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                             std::optional<coreml::MLComputeUnits> computeUnitsOverride,
                             LuxTtsModelStore::ModelOpener opener)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride),
      opener_(std::move(opener)) {}

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(
    std::optional<std::filesystem::path> cacheDirectory, std::string variant,
    std::optional<coreml::MLComputeUnits> computeUnitsOverride, LuxTtsModelStore::ModelOpener opener) {
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant),
                                                   computeUnitsOverride, std::move(opener));
    manager->initialize();
    return manager;
}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void LuxTtsManager::initialize(const DownloadProgressHandler& progressHandler) {
    std::lock_guard loading(loadMutex_);
    if (isAvailable()) return;
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_, opener_);
    store->loadIfNeeded(progressHandler);
    auto synthesizer = std::make_shared<const LuxTtsSynthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

void LuxTtsManager::cleanup() {
    std::lock_guard loading(loadMutex_);
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

LuxTtsManager::Loaded LuxTtsManager::loaded() const {
    std::lock_guard lock(mutex_);
    return {store_, synthesizer_};
}

std::vector<double> LuxTtsManager::evenlySpreadPositions(int extraPauseAllowance) {
    std::vector<double> positions;
    for (int i = 0; i < extraPauseAllowance; ++i) positions.push_back((i + 0.5) / extraPauseAllowance);
    return positions;
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    std::lock_guard lock(g2pMutex_);
    if (!g2p_) g2p_ = std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                                std::string_view promptText, float speed, std::uint64_t seed,
                                                int maxRedraws) {
    const auto store = loaded().store;
    if (!store) throw LuxTtsError::notInitialized();
    const auto g2p = englishG2p();
    const LuxTtsTokenizer tokenizer = store->tokenizer();
    const auto textTokens = tokenizer.tokenIds(std::string_view(g2p->phonemize(text)));
    const auto promptTokens = tokenizer.tokenIds(std::string_view(g2p->phonemize(promptText)));
    return synthesizeSpans(textTokens, promptAudio, promptTokens, speed, seed, maxRedraws,
                           Continuation::textPausePositions(text));
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(std::string_view phonemes,
                                                        const std::filesystem::path& promptAudio,
                                                        std::string_view promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws, int extraPauseAllowance) {
    const auto store = loaded().store;
    if (!store) throw LuxTtsError::notInitialized();
    const LuxTtsTokenizer tokenizer = store->tokenizer();
    const auto textTokens = tokenizer.tokenIds(phonemes);
    const auto promptTokens = tokenizer.tokenIds(promptPhonemes);
    return synthesizeSpans(textTokens, promptAudio, promptTokens, speed, seed, maxRedraws,
                           evenlySpreadPositions(extraPauseAllowance));
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::vector<std::int64_t>& tokenIds,
                                                const std::filesystem::path& promptAudio,
                                                const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                std::uint64_t seed, int maxRedraws, int extraPauseAllowance) {
    return synthesizeSpans(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           evenlySpreadPositions(extraPauseAllowance));
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeSpans(const std::vector<std::int64_t>& tokenIds,
                                                     const std::filesystem::path& promptAudio,
                                                     const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                     std::uint64_t seed, int maxRedraws,
                                                     const std::vector<double>& extraPausePositions) {
    const auto [store, synthesizer] = loaded();
    if (!store || !synthesizer) throw LuxTtsError::notInitialized();

    const AudioConverter converter(static_cast<double>(C::melSampleRate));
    std::vector<float> prompt;
    try {
        prompt = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception& error) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    if (prompt.size() > static_cast<std::size_t>(C::maxPromptSamples)) {
        logger_.warning("LuxTTS prompt is " +
                        platform::text::formatFixed(static_cast<double>(prompt.size()) / C::melSampleRate, 1) +
                        " s; only the first " + platform::text::formatFixed(C::maxPromptSeconds, 1) +
                        " s condition the model while the whole transcript sets the duration ratio \u2014 trim the "
                        "clip and transcript to match");
    }
    const LuxTtsTokenizer tokenizer = store->tokenizer();
    const LuxSpanTokenSets sets = luxSpanTokenSets(tokenizer);
    const auto promptFrames = static_cast<std::int64_t>(
        LuxTtsMelExtractor::frameCount(std::min<std::size_t>(prompt.size(), C::maxPromptSamples)));

    const auto textCount = static_cast<std::int64_t>(tokenIds.size());
    const auto promptCount = static_cast<std::int64_t>(promptTokenIds.size());
    std::vector<Continuation::TokenIds> spans;
    if (luxSpanFitsOnePass(textCount, promptCount, prompt.size(), promptFrames, speed)) {
        spans.push_back(tokenIds);
    } else {
        const std::int64_t budget = Continuation::maxSpanTokens(promptFrames, promptCount, static_cast<double>(speed));
        const double framesPerToken =
            static_cast<double>(promptFrames) / static_cast<double>(std::max<std::int64_t>(promptCount, 1));
        if (!(framesPerToken <= C::maxPromptFramesPerToken) || budget < C::minimumSpanTokens) {
            throw LuxTtsError::inputTooLong(
                "prompt yields " + platform::text::formatFixed(framesPerToken, 1) + " mel frames per token (plausible \u2264 " +
                std::to_string(static_cast<int>(C::maxPromptFramesPerToken)) + ") at speed " +
                LuxTtsSynthesizer::speedText(speed) + ", leaving spans of " + std::to_string(budget) +
                " tokens (minimum " + std::to_string(C::minimumSpanTokens) +
                "); trim prompt silence or check that the transcript matches the clip");
        }
        spans = Continuation::chunks(tokenIds, budget, sets.boundary);
        logger_.info("LuxTTS continuation synthesis: " + std::to_string(textCount) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(budget) +
                     " tokens each)");
    }
    std::vector<std::int64_t> spanLengths;
    for (const auto& span : spans) spanLengths.push_back(static_cast<std::int64_t>(span.size()));
    const auto allowances = Continuation::spanPauseAllowances(spanLengths, extraPausePositions);
    if (spans.empty()) return LuxTtsSynthesisResult{};

    const std::size_t spanCount = spans.size();
    std::vector<std::int64_t> conditionTokens = promptTokenIds;
    std::vector<float> conditionAudio = std::move(prompt);
    std::vector<float> output;
    // Room for the longest audio every span can render, reserved once (up to
    // 128 MiB, about eleven minutes): a growing join would copy everything so
    // far into fresh memory again and again. Pages are touched only as written.
    constexpr std::size_t spanSamplesAtMost = static_cast<std::size_t>((C::vocoderBuckets.back() - 1) * C::hop48k);
    constexpr std::size_t reservedSamplesAtMost = std::size_t{32} << 20;
    if (spanCount > 1) output.reserve(std::min(spanCount * spanSamplesAtMost, reservedSamplesAtMost));
    LuxTtsSynthesisResult total;
    for (std::size_t i = 0; i < spanCount; ++i) {
        const auto& span = spans[i];
        const std::uint64_t spanSeed = seed + C::continuationSeedStride * i;  // wraps modulo 2^64
        const float spanSpeed = i == 0 ? speed : 1.0F;
        const std::int64_t expected =
            allowances[i] + Continuation::expectedPauseCount(span, sets.pause, sets.boundary);
        const std::string label = "span " + std::to_string(i + 1) + "/" + std::to_string(spanCount);

        platform::dispatch::CancellationToken::current().throwIfCancelled();
        auto first = synthesizer->synthesize(conditionTokens, span, conditionAudio, spanSpeed, spanSeed);
        auto firstRuns = Continuation::speechRuns(first.samples, first.sampleRate);
        const std::int64_t spurious = luxSpanSpurious(firstRuns, first.sampleRate, expected);
        LuxSpanPass pass{std::move(first), std::move(firstRuns), 0, spurious};
        if (spurious > 0 && maxRedraws > 0) {
            int attempt = 0;
            while (true) {
                ++attempt;
                logger_.info("LuxTTS " + label + ": " + std::to_string(pass.residualPauses) +
                             " spurious pause(s) beyond the " + std::to_string(expected) +
                             " the text allows; re-drawing (attempt " + std::to_string(attempt) + ")");
                platform::dispatch::CancellationToken::current().throwIfCancelled();
                auto again = synthesizer->synthesize(conditionTokens, span, conditionAudio, spanSpeed,
                                                     spanSeed + static_cast<std::uint64_t>(attempt));
                auto againRuns = Continuation::speechRuns(again.samples, again.sampleRate);
                const std::int64_t againSpurious = luxSpanSpurious(againRuns, again.sampleRate, expected);
                if (againSpurious < pass.residualPauses) {
                    pass.result = std::move(again);
                    pass.speech = std::move(againRuns);
                    pass.residualPauses = againSpurious;
                }
                if (againSpurious == 0 || attempt == maxRedraws) break;
            }
            pass.redraws = attempt;
            if (pass.residualPauses > 0) {
                logger_.warning("LuxTTS " + label + ": " + std::to_string(pass.residualPauses) +
                                " spurious pause(s) remain after " + std::to_string(attempt) +
                                " re-draws; keeping the cleanest pass");
            }
        }

        if (spanCount == 1) {
            pass.result.redraws = pass.redraws;
            pass.result.residualPauses = pass.residualPauses;
            return std::move(pass.result);
        }

        const auto& samples = pass.result.samples;
        const auto sampleCount = static_cast<std::int64_t>(samples.size());
        const auto margin = static_cast<std::int64_t>(pass.result.sampleRate * C::continuationCrossfadeSeconds);
        const auto& runs = pass.speech.runs;
        const std::int64_t window = pass.speech.windowSize;
        std::int64_t start = 0;
        std::int64_t end = sampleCount;
        if (!runs.empty()) {
            if (i > 0) start = std::max<std::int64_t>(0, runs.front().lower * window - margin);
            if (i + 1 < spanCount && !Continuation::endsWithPausePunctuation(span, sets.pause, sets.boundary)) {
                end = std::min(sampleCount, runs.back().upper * window + margin);
            }
            end = std::max(end, start);
        }
        Continuation::appendWithCrossfade(std::span<const float>(samples).subspan(
                                              static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
                                          output, margin);
        if (i == 0) total.promptFrames = pass.result.promptFrames;
        total.generatedFrames += pass.result.generatedFrames;
        total.redraws += pass.redraws;
        total.residualPauses += pass.residualPauses;

        if (i + 1 < spanCount) {
            std::vector<float> next;
            try {
                next = converter.resample(samples, static_cast<double>(pass.result.sampleRate));
            } catch (const std::exception& error) {
                throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
            }
            Continuation::fitPromptLength(next, pass.result.generatedFrames);
            conditionAudio = std::move(next);
            conditionTokens = span;
        }
    }
    total.samples = std::move(output);
    total.sampleRate = C::outputSampleRate;
    total.featuresLength = total.promptFrames + total.generatedFrames;
    return total;
}

}  // namespace velora
