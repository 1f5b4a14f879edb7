/*
 * Runs a recurrent voice model over 16 kHz audio in chunks of 4096 samples and turns the
 * probabilities into segments or streaming events. Each step needs the hidden state, cell state
 * and last samples left by the step before, so chunks of one recording must go through in order,
 * each with the state returned by its predecessor. Whole recordings thread that state internally,
 * while streaming callers carry it themselves. The methods ending in Locked expect turn_ to be
 * held already, because the model's input buffers are shared by all calls on one manager.
 */
#include "velora/vad/VadManager.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/text/NumberFormat.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/vad/VadError.h"
#include "velora/vad/VadSegmentation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace velora {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using coreml::MLMultiArrayDataType;

// The model sees the tail of the previous chunk in front of the new one: 64 + 4096 samples.
constexpr std::int64_t audioInputLength = VadManager::chunkSize + std::int64_t(VadState::contextLength);  // 4160
constexpr auto stateLength = std::int64_t(VadState::stateLength);

// The unsigned char parameter matters: tolower is undefined for negative char values.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Exactly one chunk: cut to 4096, or extended by repeating the last sample.
std::vector<float> fullChunk(std::span<const float> chunk) {
    const auto size = static_cast<std::size_t>(VadManager::chunkSize);
    std::vector<float> samples(chunk.begin(), chunk.begin() + std::min(chunk.size(), size));
    // A chunk of 1000 samples gets 3096 copies of its last one, which avoids a sudden jump to zero
    // at the end. An empty chunk becomes silence.
    samples.resize(size, chunk.empty() ? 0.0f : samples.back());
    return samples;
}

// The first `count` values of an output as 32-bit floats; a shorter output
// is a failed step, not a read past its end.
std::vector<float> leadingValues(const coreml::MLMultiArray& array, std::int64_t count, const char* what) {
    if (array.count() < count)
        throw VadError::modelProcessingFailed(std::string(what) + " has " + std::to_string(array.count()) +
                                              " values, expected at least " + std::to_string(count));
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Copies at most limit values, so an oversized state vector cannot run into the next part of the
// buffer. A shorter one leaves the rest as it was, which is why callers zero the buffer first.
void fill(coreml::MLMultiArray& buffer, const std::vector<float>& values, std::int64_t limit, std::int64_t offset,
          ANEMemoryOptimizer& optimizer) {
    const auto count = std::min<std::int64_t>(std::int64_t(values.size()), limit);
    optimizer.optimizedCopy(std::span<const float>(values.data(), static_cast<std::size_t>(count)), buffer, offset, false);
}

}  // namespace

// A null model is accepted here. isAvailable then returns false and the first chunk processed
// throws notInitialized.
VadManager::VadManager(VadConfig config, std::shared_ptr<const coreml::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

// Returns the parent of the models directory because load appends "Models" itself, for this
// default as well as for a caller's base directory.
fs::path VadManager::getDefaultBaseDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(std::nullopt).parent_path();
}

std::shared_ptr<VadManager> VadManager::load(VadConfig config, const std::optional<fs::path>& baseDirectory,
                                             const DownloadProgressHandler& progressHandler) {
    // Started before the download, so the logged time includes fetching the model.
    const auto start = Clock::now();
    const fs::path models = (baseDirectory ? *baseDirectory : getDefaultBaseDirectory()) / "Models";
    const std::string file(ModelNames::VAD::sileroVadFile);
    const auto loaded = ModelHub::loadModels(Repo::vad, {file}, models, config.computeUnits, std::nullopt,
                                             DownloadConfig::defaultConfig(), progressHandler);
    const AppLogger logger("VadManager");
    const auto found = loaded.find(file);
    // Covers both a missing entry and an entry holding a null model.
    if (found == loaded.end() || !found->second) {
        logger.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    logger.info("VAD model loaded successfully");
    auto manager = std::make_shared<VadManager>(config, found->second);
    const std::string elapsed =
        platform::text::formatFixed(std::chrono::duration<double>(Clock::now() - start).count(), 2);
    logger.info("VAD system initialized in " + elapsed + "s");
    return manager;
}

bool VadManager::isAvailable() const { return vadModel_ != nullptr; }

// Tries exact names first, then ignores case and accepts a name contained in a longer one, so
// "vad_output" also finds "VAD_Output_1". Features that hold no array are skipped, and null means
// nothing matched.
std::shared_ptr<coreml::MLMultiArray> VadManager::featureValue(const coreml::MLFeatureProvider& outputs,
                                                               const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (const auto value = outputs.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    const auto available = outputs.featureNames();
    for (const auto& name : names) {
        const std::string wanted = lowered(name);
        const auto match = std::find_if(available.begin(), available.end(),
                                        [&](const std::string& feature) { return lowered(feature).find(wanted) != std::string::npos; });
        if (match == available.end()) continue;
        if (const auto value = outputs.featureValue(*match); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    return nullptr;
}

// Performs one model step: fills three pooled buffers from the chunk and the state, predicts, and
// copies the results out. Must run under turn_, since another call would get the same buffers by
// name. Any standard exception leaves as a VadError after being logged.
VadManager::Step VadManager::runModel(std::span<const float> chunk, const VadState& state) {
    try {
        auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, audioInputLength}, MLMultiArrayDataType::float32);
        auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, stateLength}, MLMultiArrayDataType::float32);
        auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, stateLength}, MLMultiArrayDataType::float32);
        // The buffers are reused between steps, so values from an earlier call would remain
        // wherever the state or chunk is shorter than its slot.
        memoryOptimizer_.optimizedCopy({}, *audio, 0, true);  // every element zeroed
        fill(*audio, state.context, std::int64_t(VadState::contextLength), 0, memoryOptimizer_);
        // The chunk starts right behind the context, filling positions 64 to 4159.
        memoryOptimizer_.optimizedCopy(chunk.first(std::min<std::size_t>(chunk.size(), chunkSize)), *audio,
                                       std::int64_t(VadState::contextLength), false);
        memoryOptimizer_.optimizedCopy({}, *hidden, 0, true);
        fill(*hidden, state.hiddenState, stateLength, 0, memoryOptimizer_);
        memoryOptimizer_.optimizedCopy({}, *cell, 0, true);
        fill(*cell, state.cellState, stateLength, 0, memoryOptimizer_);

        const coreml::MLDictionaryFeatureProvider inputs({{"audio_input", coreml::MLFeatureValue(audio)},
                                                          {"hidden_state", coreml::MLFeatureValue(hidden)},
                                                          {"cell_state", coreml::MLFeatureValue(cell)}});
        const auto outputs = vadModel_->prediction(inputs);
        struct Wanted {
            const char* name;
            const char* logged;
            const char* thrown;
        };
        // Per output: its name, the text for the log and the text for the exception. The first one
        // missing ends the step.
        const Wanted wanted[] = {{"vad_output", "No vad output found", "No VAD output"},
                                 {"new_hidden_state", "No new hidden state output found", "No new hidden state output"},
                                 {"new_cell_state", "No new cell state output found", "No new cell state output"}};
        std::shared_ptr<coreml::MLMultiArray> found[3];
        for (int i = 0; i < 3; ++i) {
            found[i] = featureValue(*outputs, {wanted[i].name});
            if (!found[i]) {
                logger_.error(wanted[i].logged);
                throw std::runtime_error(wanted[i].thrown);
            }
        }
        Step step;
        // The outputs are copied into plain vectors, so the returned step does not refer to the
        // model's arrays.
        step.probability = leadingValues(*found[0], 1, "vad_output").front();
        step.hiddenState = leadingValues(*found[1], stateLength, "new_hidden_state");
        step.cellState = leadingValues(*found[2], stateLength, "new_cell_state");
        return step;
    } catch (const VadError& error) {
        logger_.error(error.what());
        throw;
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

// Pads or cuts the chunk, runs the model and packs the state for the next chunk. The caller must
// hold turn_.
VadResult VadManager::chunkLocked(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = Clock::now();
    const std::vector<float> samples = fullChunk(chunk);
    // Taken from the full-length chunk, so after a short chunk the next context contains repeated
    // padding samples as well.
    std::vector<float> context(samples.end() - std::int64_t(VadState::contextLength), samples.end());
    Step step = runModel(samples, state);
    VadResult result;
    result.probability = step.probability;
    // Uses the detector's own threshold. Streaming decides from the probability instead, with the
    // thresholds of its segmentation settings.
    result.isVoiceActive = step.probability >= config_.defaultThreshold;
    result.processingTime = std::chrono::duration<double>(Clock::now() - start).count();
    result.outputState = {std::move(step.hiddenState), std::move(step.cellState), std::move(context)};
    return result;
}

// Without an input state the chunk is treated as the start of a new recording.
VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard turn(turn_);
    return chunkLocked(chunk, inputState ? *inputState : VadState::initial());
}

// Starts from a fresh state and hands each result's state to the next chunk. 10000 samples give
// three results, for 4096, 4096 and 1808 samples, the last one padded. Empty audio gives no
// results and never touches the model, so a null model goes unnoticed.
std::vector<VadResult> VadManager::samplesLocked(std::span<const float> samples) {
    std::vector<VadResult> results;
    VadState state = VadState::initial();
    for (std::size_t first = 0; first < samples.size(); first += chunkSize) {
        results.push_back(chunkLocked(samples.subspan(first, std::min<std::size_t>(chunkSize, samples.size() - first)), state));
        state = results.back().outputState;
    }
    return results;
}

// Holds the lock for the whole recording, so other calls on this manager wait until it is done.
std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard turn(turn_);
    return samplesLocked(samples);
}

std::vector<VadResult> VadManager::process(const fs::path& file) {
    // Decoding and resampling happen before the lock is taken, so they do not hold up other
    // callers.
    const auto samples = audioConverter_.resampleAudioFile(file);
    return processAudioSamples(samples);
}

// Feeds one chunk of a live stream and reports at most one event, a speech start or a speech end.
// The state passed in is not changed: the caller must pass the returned one with the next chunk.
// Positions advance by the chunk's real size, though the model sees exactly 4096 samples, so
// chunks of that size keep both in step.
VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    // A field assigned after construction is not checked there; an infinite
    // padding or silence has no sample count.
    if (!std::isfinite(config.speechPadding) || !std::isfinite(config.minSilenceDuration))
        throw std::invalid_argument("VadSegmentationConfig: streaming needs a finite speechPadding and minSilenceDuration");
    VadResult result;
    {
        // Only the model step needs the lock; the decision below works on local values and the
        // caller's state.
        std::lock_guard turn(turn_);
        result = chunkLocked(chunk, state.modelState);
    }
    const float p = result.probability;
    const auto n = static_cast<std::int64_t>(chunk.size());
    const std::int64_t end = state.processedSamples + n;
    // Huge finite durations hold at the 64-bit range, and so do the sums below.
    const std::int64_t pad = VadSegmentation::samplesOf(config.speechPadding);
    const std::int64_t minSilence = VadSegmentation::samplesOf(config.minSilenceDuration);
    // Adds but stops at the 64-bit limits, since signed overflow is undefined. Overflow can occur
    // only when both operands have the same sign, so the sign of b tells which limit applies.
    const auto plus = [](std::int64_t a, std::int64_t b) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(a, b, &sum)) return sum;
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    };
    // Negating the smallest 64-bit value would overflow, so that case is added in two parts.
    const auto minus = [&](std::int64_t a, std::int64_t b) {
        return b == std::numeric_limits<std::int64_t>::min() ? plus(plus(a, std::numeric_limits<std::int64_t>::max()), 1)
                                                             : plus(a, -b);
    };
    const auto [speech, silence] = config.thresholds(config_.defaultThreshold);

    // Starting from a copy means a probability between the two thresholds changes nothing but
    // position and model state: speech goes on, and a pending end stays pending.
    VadStreamState next = state;
    std::optional<VadStreamEvent> event;
    auto emit = [&](VadStreamEvent::Kind kind, std::int64_t index) {
        // Padding can reach before the stream: a start in the first chunk gives 0 - 1600 with the
        // default 0.1 s and is held at 0.
        index = std::max<std::int64_t>(0, index);
        std::optional<double> time;
        if (returnSeconds) {
            // timeResolution is the number of decimals: sample 2496 is 0.156 s, reported as 0.2
            // with a resolution of 1.
            const double scale = std::pow(10.0, timeResolution);
            time = std::round(double(index) / sampleRate * scale) / scale;
        }
        event = VadStreamEvent{kind, index, time};
    };
    if (p >= speech) {
        // Renewed speech cancels a pending end, so a later pause is measured from its own
        // beginning.
        next.tempEndSample.reset();
        if (!state.triggered) {
            next.triggered = true;
            emit(VadStreamEvent::Kind::speechStart, minus(state.processedSamples, pad));
        }
    } else if (p < silence && state.triggered) {
        // The end of the first silent chunk is remembered and the pause measured from there. With
        // the default 0.75 s (12000 samples) and chunks of 4096, the differences run 0, 4096,
        // 8192, 12288, so the fourth silent chunk ends the speech.
        const std::int64_t tentative = state.tempEndSample.value_or(end);
        if (end - tentative < minSilence) {
            next.tempEndSample = tentative;
        } else {
            // Subtracting one chunk moves from the end of the first silent chunk back to its
            // start, given chunks of equal size; the padding is then added.
            emit(VadStreamEvent::Kind::speechEnd, plus(tentative - n, pad));
            next.tempEndSample.reset();
            next.triggered = false;
        }
    }
    // The model state and position advance for every chunk, whether or not there was an event.
    next.modelState = std::move(result.outputState);
    next.processedSamples = end;
    return {std::move(next), event, p};
}

// Runs the model first, then segments the results. The lock is released in between, as the second
// part needs no model.
std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    const auto results = processAudioSamples(samples);
    return segmentSpeech(results, std::int64_t(samples.size()), config);
}

// Works on existing results without model or lock, so one pass over a recording can be segmented
// again with other settings. totalSamples is the recording's true length, which the padded last
// chunk does not show.
std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    return VadSegmentation::segments(results, totalSamples, config, config_.defaultThreshold);
}

// Returns the audio of the segments that segmentSpeech finds, cut from the same samples the
// positions refer to.
std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    return VadSegmentation::audioOf(samples, segmentSpeech(samples, config));
}

}  // namespace velora
