// An in-process Parakeet pipeline for long-audio tests and benchmarks whose
// transcript is written into the audio itself: a spoken token is a 1280-sample
// encoder frame whose first samples carry a marker, the token id and its
// confidence, so every window that covers the frame, wherever it starts,
// decodes the same token at the same global frame. The rest of a spoken frame
// is speech-like noise, pauses are digital silence.
//
//   auto models = std::make_shared<content_coded::Models>();
//   auto speech = content_coded::makeScriptedSpeech(600 * 16000, 7);
//   content_coded::Recognizer recognizer(content_coded::config(4), models);
//   ... a ChunkProcessor over speech.samples ... == recognizer.convertTokensToText(speech.tokens)
//
// Models: a preprocessor that reads the codes of the valid samples, an
// encoder that lays them out as frames, a joint that emits a frame's token
// unless it is the token just fed, and a prediction network that counts the
// tokens fed since its state was zeroed. Recognizer stands in for the batch
// recogniser: the same inference road (length policies, decoder) over these
// models, one call at a time per recogniser, with fault switches.
// All values lie on the 16-bit PCM grid, so a WAV file of them reads back
// exactly.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/dispatch/CancellationToken.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/TdtModelDescriptions.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/ChunkRecognizer.h"
#include "velora/asr/parakeet/TdtDecoderV3.h"

namespace velora::content_coded {

using Vocabulary = std::unordered_map<int, std::string>;

inline constexpr int64_t samplesPerFrame = 1280;
inline constexpr int64_t modelSamples = 240000;
inline constexpr int64_t modelFrames = (modelSamples + samplesPerFrame - 1) / samplesPerFrame;  // 188
inline constexpr int blankId = 8192;
inline constexpr float marker = 26624.0f / 32768.0f;
inline constexpr float defaultConfidence = 28672.0f / 32768.0f;  // 0.875

// The nearest value a 16-bit PCM sample can hold.
inline float onPcmGrid(double value) {
    return static_cast<float>(std::clamp(std::round(value * 32768.0), -32768.0, 32767.0) / 32768.0);
}

// ---- Vocabulary --------------------------------------------------------------

// Ids of the generated vocabulary.
struct VocabularyIds {
    static constexpr int unknown = 0;
    static constexpr int period = 1;
    static constexpr int comma = 2;
    static constexpr int question = 3;
    static constexpr int theCapital = 4;  // ▁The
    static constexpr int theLower = 5;    // ▁the
    static constexpr int theUpper = 6;    // ▁THE
    static constexpr int firstWord = 10;  // ▁kalo ... (100 lower-case words)
    static constexpr int wordCount = 100;
    static constexpr int firstCapitalWord = firstWord + wordCount;  // ▁Kalo ... (the first 20 words capitalised)
    static constexpr int capitalWordCount = 20;
    static constexpr int firstContinuation = firstCapitalWord + capitalWordCount;  // ing, s, ed, er, ly
    static constexpr int continuationCount = 5;
};

inline std::string lowerWord(int index) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "do"};
    return std::string(syllables[index / 10]) + syllables[index % 10];
}

// Pieces with the word mark U+2581, case variants, continuations and punctuation.
inline Vocabulary makeVocabulary() {
    const std::string mark = "\xE2\x96\x81";
    Vocabulary vocabulary{{VocabularyIds::unknown, "<unk>"}, {VocabularyIds::period, "."},
                          {VocabularyIds::comma, ","},       {VocabularyIds::question, "?"},
                          {VocabularyIds::theCapital, mark + "The"}, {VocabularyIds::theLower, mark + "the"},
                          {VocabularyIds::theUpper, mark + "THE"}};
    for (int i = 0; i < VocabularyIds::wordCount; ++i) vocabulary[VocabularyIds::firstWord + i] = mark + lowerWord(i);
    for (int i = 0; i < VocabularyIds::capitalWordCount; ++i) {
        std::string word = lowerWord(i);
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        vocabulary[VocabularyIds::firstCapitalWord + i] = mark + word;
    }
    const char* continuations[] = {"ing", "s", "ed", "er", "ly"};
    for (int i = 0; i < VocabularyIds::continuationCount; ++i) vocabulary[VocabularyIds::firstContinuation + i] = continuations[i];
    return vocabulary;
}

// Every word mark as a space.
inline std::string withWordMarksAsSpaces(const std::string& text) {
    const std::string mark = "\xE2\x96\x81";
    std::string spaced;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, mark.size(), mark) == 0) {
            spaced += ' ';
            at += mark.size();
        } else {
            spaced += text[at++];
        }
    }
    return spaced;
}

// The batch recogniser's text of token ids: pieces joined, word marks as
// spaces, spaces and tabs trimmed; unknown ids skipped.
inline std::string textOf(const std::vector<int64_t>& tokenIds, const Vocabulary& vocabulary) {
    std::string text;
    for (int64_t id : tokenIds) {
        const auto found = vocabulary.find(static_cast<int>(id));
        if (found != vocabulary.end()) text += found->second;
    }
    text = withWordMarksAsSpaces(text);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// ---- Audio -------------------------------------------------------------------

// The values of std::uniform_real_distribution<double>(-0.25, 0.25) over
// std::minstd_rand, drawn without the library's per-draw logarithm, which
// made writing minutes of audio most of a long-audio test's time.
class FrameNoise {
public:
    explicit FrameNoise(uint32_t seed) : state_(seed % modulus == 0 ? 1 : seed % modulus) {}

    double operator()() {
        // Two draws make the 53 bits of a double, the first the low part.
        constexpr double range = modulus - 1.0;
        double sum = static_cast<double>(next() - 1);
        const double high = static_cast<double>(next() - 1) * range;
        sum += high;
        double unit = sum / (range * range);
        if (unit >= 1.0) unit = std::nextafter(1.0, 0.0);
        return unit * 0.5 - 0.25;
    }

private:
    static constexpr uint64_t modulus = 2147483647;
    uint64_t next() { return state_ = state_ * 48271 % modulus; }
    uint64_t state_;
};

// A recording with the tokens spoken in it, in time order.
struct ScriptedSpeech {
    std::vector<float> samples;
    std::vector<int64_t> tokens;
    std::vector<int64_t> frames;  // global frame of each token
    std::vector<float> confidences;

    explicit ScriptedSpeech(int64_t sampleCount = 0) : samples(static_cast<size_t>(sampleCount), 0.0f) {}

    int64_t frameCount() const { return static_cast<int64_t>(samples.size()) / samplesPerFrame; }

    // Speech-like noise over the whole frame (RMS about 0.14).
    void noise(int64_t frame) {
        FrameNoise amplitude(static_cast<uint32_t>(frame * 2654435761u + 12345u));
        const int64_t begin = frame * samplesPerFrame;
        const int64_t end = std::min<int64_t>(begin + samplesPerFrame, static_cast<int64_t>(samples.size()));
        for (int64_t i = begin; i < end; ++i) samples[static_cast<size_t>(i)] = onPcmGrid(amplitude());
    }

    // A spoken token at `frame` (a noise frame carrying its code).
    void speak(int64_t frame, int64_t token, float confidence = defaultConfidence) {
        noise(frame);
        const auto begin = static_cast<size_t>(frame * samplesPerFrame);
        samples[begin] = marker;
        samples[begin + 1] = static_cast<float>(token) / 16384.0f;
        samples[begin + 2] = onPcmGrid(confidence);
        tokens.push_back(token);
        frames.push_back(frame);
        confidences.push_back(onPcmGrid(confidence));
    }
};

struct SpeechShape {
    int64_t leadFrames = 4;            // silence before the first sentence
    int64_t trailingSilenceFrames = 0;  // silence after the last sentence
    int64_t framesPerToken = 3;
    int64_t minPauseFrames = 8;  // silence between sentences
    int64_t maxPauseFrames = 15;
};

// Sentences of 4 to 9 words (some with a continuation piece or a comma)
// ending in "." or "?", separated by pauses, filling the recording. No token
// follows an identical one and no word follows one that differs only in case.
inline ScriptedSpeech makeScriptedSpeech(int64_t sampleCount, uint32_t seed, SpeechShape shape = {}) {
    ScriptedSpeech speech(sampleCount);
    std::mt19937 random(seed);
    auto pick = [&](int from, int count) { return from + static_cast<int>(random() % static_cast<uint32_t>(count)); };
    const Vocabulary vocabulary = makeVocabulary();
    auto lowerOf = [&](int64_t token) {
        std::string piece = vocabulary.at(static_cast<int>(token));
        std::transform(piece.begin(), piece.end(), piece.begin(), [](unsigned char c) { return std::tolower(c); });
        return piece;
    };

    const int64_t lastFrame = speech.frameCount() - shape.trailingSilenceFrames;
    int64_t frame = shape.leadFrames;
    std::string previousWord;
    auto say = [&](int64_t token) {
        speech.speak(frame, token);
        for (int64_t k = 1; k < shape.framesPerToken; ++k) speech.noise(frame + k);
        frame += shape.framesPerToken;
    };
    const int64_t longestSentence = 9 * 3 * shape.framesPerToken + shape.framesPerToken;
    while (frame + longestSentence < lastFrame) {
        const int words = pick(4, 6);
        for (int w = 0; w < words; ++w) {
            int64_t word;
            do {
                const int kind = pick(0, 10);
                word = kind == 0   ? pick(VocabularyIds::theCapital, 3)
                       : kind == 1 ? pick(VocabularyIds::firstCapitalWord, VocabularyIds::capitalWordCount)
                                   : pick(VocabularyIds::firstWord, VocabularyIds::wordCount);
            } while (lowerOf(word) == previousWord);
            previousWord = lowerOf(word);
            say(word);
            if (pick(0, 10) < 3) say(pick(VocabularyIds::firstContinuation, VocabularyIds::continuationCount));
            if (w + 1 < words && pick(0, 10) == 0) say(VocabularyIds::comma);
        }
        say(pick(0, 4) == 0 ? VocabularyIds::question : VocabularyIds::period);
        frame += pick(static_cast<int>(shape.minPauseFrames),
                      static_cast<int>(shape.maxPauseFrames - shape.minPauseFrames + 1));
    }
    return speech;
}

// A 16-bit PCM mono WAV file of samples on the PCM grid.
inline void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sampleRate = 16000) {
    std::ofstream file(path, std::ios::binary);
    auto put32 = [&](uint32_t value) { file.write(reinterpret_cast<const char*>(&value), 4); };
    auto put16 = [&](uint16_t value) { file.write(reinterpret_cast<const char*>(&value), 2); };
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    file.write("RIFF", 4);
    put32(36 + dataBytes);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(sampleRate);
    put32(sampleRate * 2);
    put16(2);
    put16(16);
    file.write("data", 4);
    put32(dataBytes);
    // In blocks, each sample rounded half away from zero as std::lround does
    // but without a call per sample: recordings run to tens of millions.
    std::vector<int16_t> pcm(std::min<size_t>(samples.size(), 65536));
    for (size_t first = 0; first < samples.size(); first += pcm.size()) {
        const size_t count = std::min(pcm.size(), samples.size() - first);
        for (size_t i = 0; i < count; ++i) {
            const double scaled = static_cast<double>(samples[first + i]) * 32768.0;
            const double rounded = scaled < 0.0 ? scaled - 0.5 : scaled + 0.5;
            pcm[i] = static_cast<int16_t>(rounded <= -32768.0 ? -32768.0 : rounded >= 32767.0 ? 32767.0 : rounded);
        }
        file.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(count * 2));
    }
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// ---- Models ------------------------------------------------------------------

// A failure raised by the fail-on-call switch.
class PipelineFailure : public std::runtime_error {
public:
    explicit PipelineFailure(int64_t call) : std::runtime_error("scripted failure of inference " + std::to_string(call)) {}
};

struct Switches {
    // Windows decode to nothing unless the whole mel spectrogram is declared valid.
    std::atomic<bool> emptyUnlessFullLength{false};
    // Full windows (at least this many real samples) that do not end the
    // recording lose the tokens of their last `dropTailFrames` frames.
    std::atomic<int64_t> dropTailFrames{0};
    int64_t fullWindowSamples = 239360;
    // The inference call (1-based, counted over all recognisers) that throws PipelineFailure.
    std::atomic<int64_t> failOnCall{0};
    // The inference call whose hypothesis loses its last timestamp.
    std::atomic<int64_t> misalignOnCall{0};
    // Time each inference takes, by the window's global frame (set before a run).
    std::function<std::chrono::milliseconds(int64_t globalFrameOffset)> delay;
    // Runs as each window's first decode starts, by its global frame (set before a run).
    std::function<void(int64_t globalFrameOffset)> onDecodeStart;
};

// The four models, the vocabulary and the run's observations, shared by every
// recogniser of a run.
class Models {
public:
    explicit Models(int64_t hiddenSize = 1024, int64_t decoderLayers = 2)
        : hiddenSize_(hiddenSize) {
        using coreml::MLMultiArrayDataType;
        using coreml::test::arrayFeature;
        coreml::MLModelDescription pre;
        pre.inputDescriptionsByName["audio_signal"] = arrayFeature("audio_signal", {1, modelSamples});
        pre.inputDescriptionsByName["audio_length"] = arrayFeature("audio_length", {1}, MLMultiArrayDataType::int32);
        preprocessor = std::make_shared<coreml::test::ScriptedModel>(
            pre, [](const coreml::MLFeatureProvider& in, coreml::MLState*) { return preprocess(in); });

        coreml::MLModelDescription enc;
        enc.inputDescriptionsByName["mel"] = arrayFeature("mel", {1, 3, modelFrames});
        enc.inputDescriptionsByName["mel_length"] = arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32);
        encoder = std::make_shared<coreml::test::ScriptedModel>(
            enc, [this](const coreml::MLFeatureProvider& in, coreml::MLState*) { return encode(in); });

        decoder = std::make_shared<coreml::test::ScriptedModel>(
            tdt_test::predictionNetworkDescription(decoderLayers),
            [this](const coreml::MLFeatureProvider& in, coreml::MLState*) { return predict(in); });

        joint = std::make_shared<coreml::test::ScriptedModel>(
            tdt_test::jointNetworkDescription(hiddenSize),
            [](const coreml::MLFeatureProvider& in, coreml::MLState*) { return decide(in); });
    }
    Models(const Models&) = delete;
    Models& operator=(const Models&) = delete;

    std::shared_ptr<coreml::test::ScriptedModel> preprocessor;
    std::shared_ptr<coreml::test::ScriptedModel> encoder;
    std::shared_ptr<coreml::test::ScriptedModel> decoder;  // the prediction network
    std::shared_ptr<coreml::test::ScriptedModel> joint;
    Vocabulary vocabulary = makeVocabulary();
    Switches switches;

    // The set a recogniser takes, as the ultra version; copies share these models.
    AsrModels modelSet() const {
        AsrModels set;
        set.preprocessor = preprocessor;
        set.encoder = encoder;
        set.decoder = decoder;
        set.joint = joint;
        set.vocabulary = vocabulary;
        set.version = AsrModelVersion::ultra;
        return set;
    }

    // Observations.
    std::atomic<int64_t> inferenceCalls{0};
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<bool> workerServedTwoAtOnce{false};
    std::atomic<bool> sawUsedDecoderState{false};
    std::atomic<int64_t> lastChunkCalls{0};
    // A window padded with anything but zeros (say, an earlier window's samples).
    std::atomic<bool> sawDirtyPadding{false};
    // Inferences that slept their whole `delay`, not cut short by cancellation.
    std::atomic<int> delaysServedInFull{0};

    // Global frames of the windows decoded (retries of empty decodes not
    // counted), in the order their decodes started and finished.
    std::vector<int64_t> startedWindows() const {
        std::lock_guard lock(observationMutex_);
        return started_;
    }
    std::vector<int64_t> finishedWindows() const {
        std::lock_guard lock(observationMutex_);
        return finished_;
    }
    void noteStarted(int64_t globalFrameOffset) {
        {
            std::lock_guard lock(observationMutex_);
            started_.push_back(globalFrameOffset);
        }
        windowsChanged_.notify_all();
    }
    void noteFinished(int64_t globalFrameOffset) {
        {
            std::lock_guard lock(observationMutex_);
            finished_.push_back(globalFrameOffset);
        }
        windowsChanged_.notify_all();
    }
    // Wait, at most `limit`, until `count` window decodes have started or
    // finished; false when they have not.
    bool waitForStartedWindows(size_t count, std::chrono::milliseconds limit = std::chrono::minutes(1)) const {
        std::unique_lock lock(observationMutex_);
        return windowsChanged_.wait_for(lock, limit, [&] { return started_.size() >= count; });
    }
    bool waitForFinishedWindows(size_t count, std::chrono::milliseconds limit = std::chrono::minutes(1)) const {
        std::unique_lock lock(observationMutex_);
        return windowsChanged_.wait_for(lock, limit, [&] { return finished_.size() >= count; });
    }
    // Wait, at most `limit`, until the decode of the window at `globalFrameOffset` has started.
    bool waitForStartedWindow(int64_t globalFrameOffset, std::chrono::milliseconds limit = std::chrono::minutes(1)) const {
        std::unique_lock lock(observationMutex_);
        return windowsChanged_.wait_for(lock, limit, [&] {
            return std::find(started_.begin(), started_.end(), globalFrameOffset) != started_.end();
        });
    }

    int64_t hiddenSize() const { return hiddenSize_; }

    // The preprocessor's input for a window of `samples`, its storage recycled
    // from window to window (a caller overwrites every sample).
    std::shared_ptr<coreml::MLMultiArray> audioSignalBuffer(int64_t samples) const {
        return pooledArray(signalBuffers_, {1, samples});
    }

private:
    using Outputs = coreml::test::ScriptedModel::Outputs;

    struct BufferPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<std::vector<float>>> free;
    };

    static std::shared_ptr<coreml::MLMultiArray> scalar(double value) {
        return coreml::test::makeArray({1}, {value}, coreml::MLMultiArrayDataType::int32);
    }

    // "mel": per encoder frame the token code (-1 for none), its confidence and
    // the frame's RMS; "mel_length": frames of valid audio.
    static Outputs preprocess(const coreml::MLFeatureProvider& in) {
        const auto signal = in.featureValue("audio_signal")->multiArrayValue();
        const auto valid = static_cast<int64_t>(in.featureValue("audio_length")->multiArrayValue()->value(0));
        const float* samples = signal->data<float>();
        auto mel = coreml::MLMultiArray::make({1, 3, modelFrames}, coreml::MLMultiArrayDataType::float32);
        float* out = mel->data<float>();
        for (int64_t frame = 0; frame < modelFrames; ++frame) {
            const int64_t begin = frame * samplesPerFrame;
            const bool coded = begin + 2 < valid && samples[begin] == marker;
            out[frame] = coded ? std::round(samples[begin + 1] * 16384.0f) : -1.0f;
            out[modelFrames + frame] = coded ? samples[begin + 2] : 0.0f;
        }
        const int64_t frames = std::min<int64_t>((valid + samplesPerFrame - 1) / samplesPerFrame, modelFrames);
        return {{"mel", mel}, {"mel_length", scalar(static_cast<double>(frames))}};
    }

    Outputs encode(const coreml::MLFeatureProvider& in) const {
        const auto mel = in.featureValue("mel")->multiArrayValue();
        const auto frames = static_cast<int64_t>(in.featureValue("mel_length")->multiArrayValue()->value(0));
        auto encoded = encoderOutputBuffer();
        const bool silent = switches.emptyUnlessFullLength.load() && frames < modelFrames;
        for (int64_t frame = 0; frame < modelFrames; ++frame) {
            const bool valid = frame < frames && !silent;
            encoded->setValue({0, 0, frame}, valid ? mel->value({0, 0, frame}) : -1.0);
            encoded->setValue({0, 1, frame}, valid ? mel->value({0, 1, frame}) : 0.0);
        }
        return {{"encoder", encoded}, {"encoder_length", scalar(static_cast<double>(frames))}};
    }

    // Encoder outputs are large and written only in two rows, so their
    // storage is recycled instead of being allocated and zeroed per window,
    // which would make the benchmarks measure page faults.
    std::shared_ptr<coreml::MLMultiArray> encoderOutputBuffer() const {
        return pooledArray(encoderBuffers_, {1, hiddenSize_, modelFrames});
    }

    // A dense float32 array over storage of `pool` of its size, zeroed when
    // new and holding what it last held otherwise; back in the pool when the
    // array goes.
    static std::shared_ptr<coreml::MLMultiArray> pooledArray(const std::shared_ptr<BufferPool>& pool,
                                                             const std::vector<int64_t>& shape) {
        size_t count = 1;
        for (int64_t extent : shape) count *= static_cast<size_t>(extent);
        std::vector<float>* storage = nullptr;
        {
            std::lock_guard lock(pool->mutex);
            const auto found = std::find_if(pool->free.begin(), pool->free.end(),
                                            [count](const auto& buffer) { return buffer->size() == count; });
            if (found != pool->free.end()) {
                storage = found->release();
                pool->free.erase(found);
            }
        }
        if (!storage) storage = new std::vector<float>(count, 0.0f);
        return coreml::MLMultiArray::make(storage->data(), shape, coreml::MLMultiArrayDataType::float32,
                                          coreml::MLMultiArray::denseStrides(shape), [pool, storage](void*) {
                                              std::lock_guard lock(pool->mutex);
                                              pool->free.emplace_back(storage);
                                          });
    }

    // Emits the frame's token unless it was the token just fed (so a frame
    // visited again, as the end-of-audio flush does, yields it once).
    static Outputs decide(const coreml::MLFeatureProvider& in) {
        const auto step = in.featureValue("encoder_step")->multiArrayValue();
        const auto fed = static_cast<int64_t>(in.featureValue("decoder_step")->multiArrayValue()->value(0));
        const auto code = static_cast<int64_t>(step->value(0));
        const bool emits = code >= 0 && code != fed;
        using coreml::MLMultiArrayDataType;
        auto probability = coreml::MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
        *probability->data<float>() = emits ? static_cast<float>(step->value(1)) : 1.0f;
        return {{"token_id", coreml::test::makeArray({1, 1, 1}, {double(emits ? code : blankId)}, MLMultiArrayDataType::int32)},
                {"token_prob", probability},
                {"duration", coreml::test::makeArray({1, 1, 1}, {1.0}, MLMultiArrayDataType::int32)}};
    }

    // New state = old state + 1, so element 0 counts the tokens fed since the
    // state was zeroed; the projection carries the token fed and that count.
    // Its outputs are recycled as the encoder's are: a window takes a step per frame.
    Outputs predict(const coreml::MLFeatureProvider& in) const {
        const auto token = in.featureValue("targets")->multiArrayValue()->value(0);
        const auto hIn = in.featureValue("h_in")->multiArrayValue();
        const auto cIn = in.featureValue("c_in")->multiArrayValue();
        auto advanced = [this](const coreml::MLMultiArray& state) {
            // Every element is written.
            auto next = pooledArray(decoderBuffers_, state.shape());
            if (state.isDense() && state.dataType() == coreml::MLMultiArrayDataType::float32) {
                const float* from = state.data<float>();
                float* to = next->data<float>();
                for (int64_t i = 0; i < state.count(); ++i) to[i] = from[i] + 1.0f;
            } else {
                for (int64_t i = 0; i < state.count(); ++i) next->setValue(i, state.value(i) + 1.0);
            }
            return next;
        };
        // Only the first two elements are written and read.
        auto projection = pooledArray(decoderBuffers_, {1, 640, 1});
        projection->setValue(0, token);
        projection->setValue(1, hIn->value(0) + 1.0);
        return {{"h_out", advanced(*hIn)}, {"c_out", advanced(*cIn)}, {"decoder", projection}};
    }

    int64_t hiddenSize_;
    std::shared_ptr<BufferPool> encoderBuffers_ = std::make_shared<BufferPool>();
    std::shared_ptr<BufferPool> signalBuffers_ = std::make_shared<BufferPool>();
    std::shared_ptr<BufferPool> decoderBuffers_ = std::make_shared<BufferPool>();
    mutable std::mutex observationMutex_;
    mutable std::condition_variable windowsChanged_;
    std::vector<int64_t> started_;
    std::vector<int64_t> finished_;
};

// A recogniser configuration for the tests: the default one with the given
// concurrency and long-audio switches.
inline ASRConfig config(int64_t parallelChunkConcurrency, bool dualDecodeArbitration = false,
                        bool seamGapRepair = true, double minGapSeconds = 1.5,
                        std::optional<bool> melChunkContext = std::nullopt) {
    return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, parallelChunkConcurrency, true, 480000, melChunkContext,
                     dualDecodeArbitration, seamGapRepair, minGapSeconds);
}

// ---- Recogniser --------------------------------------------------------------

// Stands in for the batch recogniser over the content-coded models.
class Recognizer : public ChunkRecognizer {
public:
    // No models: a recogniser without a model set (no version, no clones).
    Recognizer(ASRConfig config, std::shared_ptr<Models> models,
               std::optional<AsrModelVersion> version = AsrModelVersion::ultra)
        : config_(std::move(config)), models_(std::move(models)), version_(models_ ? version : std::nullopt) {}

    const ASRConfig& config() const override { return config_; }
    std::optional<AsrModelVersion> modelVersion() const override { return version_; }
    bool melChunkContext() const override {
        if (config_.melChunkContextOverride()) return *config_.melChunkContextOverride();
        return !(version_ && version_->isV3Family());
    }
    std::unordered_map<int, std::string> vocabulary() const override {
        return models_ ? models_->vocabulary : Vocabulary{};
    }
    const AppLogger& logger() const override { return logger_; }

    std::shared_ptr<ChunkRecognizer> makeWorkerClone() const override {
        if (!models_) return nullptr;
        ++clonesMade;
        return std::make_shared<Recognizer>(config_, models_, version_);
    }

    InferenceResult runInference(const InferenceRequest& request, InferenceLengthPolicy policy,
                                 TdtDecoderState& state) override {
        if (!models_) throw ASRError::notInitialized();
        Models& models = *models_;
        std::unique_lock serving(mutex_, std::try_to_lock);
        if (!serving.owns_lock()) {
            models.workerServedTwoAtOnce = true;
            serving.lock();
        }
        const int running = ++models.running;
        for (int seen = models.maxRunning.load(); running > seen && !models.maxRunning.compare_exchange_weak(seen, running);) {
        }
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{models.running};

        const bool firstAttempt = policy == InferenceLengthPolicy();
        if (firstAttempt) {
            models.noteStarted(request.globalFrameOffset);
            if (models.switches.onDecodeStart) models.switches.onDecodeStart(request.globalFrameOffset);
        }
        const int64_t call = ++models.inferenceCalls;
        if (models.switches.failOnCall.load() == call) throw PipelineFailure(call);
        if (models.switches.delay) {
            const auto token = platform::dispatch::CancellationToken::current();
            if (token.sleepFor(models.switches.delay(request.globalFrameOffset))) ++models.delaysServedInFull;
            token.throwIfCancelled();
        }
        if (firstAttempt && (state.lastToken || state.hiddenState->value(0) != 0.0)) {
            models.sawUsedDecoderState = true;
        }
        if (request.isLastChunk) ++models.lastChunkCalls;
        const auto padding = static_cast<size_t>(std::clamp<int64_t>(request.originalLength.value_or(static_cast<int64_t>(request.samples.size())), 0,
                                                                     static_cast<int64_t>(request.samples.size())));
        if (std::any_of(request.samples.begin() + static_cast<std::ptrdiff_t>(padding), request.samples.end(),
                        [](float sample) { return sample != 0.0f; })) {
            models.sawDirtyPadding = true;
        }

        InferenceResult result = infer(request, policy, state);
        if (models.switches.misalignOnCall.load() == call && !result.hypothesis.timestamps.empty()) {
            result.hypothesis.timestamps.pop_back();
        }
        if (firstAttempt) models.noteFinished(request.globalFrameOffset);
        return result;
    }

    std::string convertTokensToText(const std::vector<int64_t>& tokenIds) const override {
        return textOf(tokenIds, vocabulary());
    }

    std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& ids, const std::vector<int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int64_t>& durations) const override {
        const size_t n = ids.size();
        if (n == 0 || timestamps.size() != n || confidences.size() != n) return {};
        const Vocabulary vocabulary = this->vocabulary();
        std::vector<TokenTiming> timings;
        for (size_t i = 0; i < n; ++i) {
            const double start = static_cast<double>(std::max<int64_t>(timestamps[i] - 1, 0)) * 0.08;
            const int64_t duration = i < durations.size() ? durations[i] : 0;
            double end = duration > 0 ? start + std::max(duration * 0.08, 0.08)
                         : i + 1 < n  ? std::max(static_cast<double>(std::max<int64_t>(timestamps[i + 1] - 1, 0)) * 0.08, start + 0.08)
                                      : start + 0.08;
            const auto found = vocabulary.find(static_cast<int>(ids[i]));
            const std::string piece = found != vocabulary.end() ? found->second : "token_" + std::to_string(ids[i]);
            timings.push_back({withWordMarksAsSpaces(piece), ids[i], start, std::max(end, start + 0.001), confidences[i]});
        }
        return timings;
    }

    float calculateConfidence(int64_t tokenCount, bool isEmpty, const std::vector<float>& confidences) const override {
        if (isEmpty) return 0.1f;
        if (confidences.empty() || static_cast<int64_t>(confidences.size()) != tokenCount) return 0.5f;
        float sum = 0.0f;
        for (float confidence : confidences) sum += confidence;
        return std::max(std::min(sum / static_cast<float>(confidences.size()), 1.0f), 0.1f);
    }

    mutable std::atomic<int> clonesMade{0};

private:
    // The batch recogniser's inference road: length policies, preprocessor,
    // encoder, TDT decoder.
    InferenceResult infer(const InferenceRequest& request, InferenceLengthPolicy policy, TdtDecoderState& state) {
        Models& models = *models_;
        // The window is copied once, straight into the model's input.
        const auto sampleCount = static_cast<int64_t>(request.samples.size());
        auto signal = models.audioSignalBuffer(sampleCount);
        float* samples = signal->data<float>();
        std::copy(request.samples.begin(), request.samples.end(), samples);
        int64_t length = request.originalLength.value_or(sampleCount);
        std::optional<int64_t> trimmedFrames;
        if (policy.contains(InferenceLengthPolicy::trimmedTail)) {
            const int64_t kept = std::max<int64_t>(length - 3200, 32000) / samplesPerFrame * samplesPerFrame;
            for (int64_t i = kept; i < std::min(length, sampleCount); ++i) samples[i] = 0.0f;
            length = kept;
            trimmedFrames = kept / samplesPerFrame;
        }
        const int64_t declared = policy.contains(InferenceLengthPolicy::preprocessorFull) ? sampleCount : length;
        coreml::MLDictionaryFeatureProvider preInput(
            {{"audio_signal", coreml::MLFeatureValue::make(signal)},
             {"audio_length", coreml::MLFeatureValue::make(coreml::test::makeArray({1}, {double(declared)},
                                                                                 coreml::MLMultiArrayDataType::int32))}});
        const auto mel = models.preprocessor->prediction(preInput);
        std::map<std::string, coreml::MLFeatureValue> encoderInput{{"mel", *mel->featureValue("mel")},
                                                                   {"mel_length", *mel->featureValue("mel_length")}};
        if (policy.contains(InferenceLengthPolicy::encoderFull)) {
            encoderInput.insert_or_assign("mel_length", coreml::MLFeatureValue::make(coreml::test::makeArray(
                                                            {1}, {double(modelFrames)}, coreml::MLMultiArrayDataType::int32)));
        }
        const auto encoded = models.encoder->prediction(coreml::MLDictionaryFeatureProvider(encoderInput));
        auto encoderOutput = encoded->featureValue("encoder")->multiArrayValue();
        const auto encoderLength = static_cast<int64_t>(encoded->featureValue("encoder_length")->multiArrayValue()->value(0));

        const int64_t frames = trimmedFrames ? *trimmedFrames
                                             : request.actualAudioFrames.value_or((length + samplesPerFrame - 1) / samplesPerFrame);
        const int64_t drop = models.switches.dropTailFrames.load();
        if (drop > 0 && !request.isLastChunk && length >= models.switches.fullWindowSamples) {
            for (int64_t frame = std::max<int64_t>(frames - drop, 0); frame < frames; ++frame) {
                encoderOutput->setValue({0, 0, frame}, -1.0);
            }
        }

        TdtDecoderV3 decoder(config_);
        TdtDecodeRequest decode;
        decode.encoderOutput = encoderOutput;
        decode.encoderSequenceLength = encoderLength;
        decode.actualAudioFrames = frames;
        decode.decoderModel = models.decoder.get();
        decode.jointModel = models.joint.get();
        decode.contextFrameAdjustment = request.contextFrameAdjustment;
        decode.isLastChunk = request.isLastChunk;
        decode.globalFrameOffset = request.globalFrameOffset;
        decode.language = request.language;
        decode.vocabulary = &models.vocabulary;
        decode.emitTokensAfterGlobalFrame = request.emitTokensAfterGlobalFrame;
        decode.initialTimeIndexOverride = request.initialTimeIndexOverride;
        return {decoder.decodeWithTimings(decode, state), encoderLength};
    }

    ASRConfig config_;
    std::shared_ptr<Models> models_;
    std::optional<AsrModelVersion> version_;
    AppLogger logger_{"ASR"};
    std::mutex mutex_;
};

}  // namespace velora::content_coded
