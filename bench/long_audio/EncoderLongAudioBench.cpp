// Ten minutes of audio through the long-audio road (the recogniser's chunked
// transcription) with the recogniser-sized FastConformer encoder of
// bench/fastconformer_encoder running through the interpreter for every
// window, and trivial preprocessor, prediction and joint models: audio seconds
// per wall second (times real time) with the encoder on one thread and on
// every core the process may use, at 1 chunk worker, and at 4 parallel chunk
// workers on every core (the workers and the encoder's threads share one pool).
// The transcript still comes from the content-coded audio, so a run that
// loses or doubles a window is reported as an error. The encoder reads one
// fixed random mel spectrogram: its cost does not depend on the values.
// $TAMO_BENCH_AUDIO_MINUTES shortens or lengthens the recording (default 10).
#include "bench/fastconformer_encoder/EncoderBundle.h"
#include "platform/coreml/MLModel.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/ContentCodedPipeline.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/shared/AudioSampleSource.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

namespace content_coded = velora::content_coded;

int64_t recordingSamples() {
    const char* minutes = std::getenv("TAMO_BENCH_AUDIO_MINUTES");
    const double value = minutes && *minutes ? std::atof(minutes) : 10.0;
    return static_cast<int64_t>((value > 0 ? value : 10.0) * 60 * 16000);
}

struct Recording {
    content_coded::ScriptedSpeech speech = content_coded::makeScriptedSpeech(recordingSamples(), 23);
    std::string transcript = content_coded::textOf(speech.tokens, content_coded::makeVocabulary());

    double seconds() const { return static_cast<double>(speech.samples.size()) / 16000.0; }

    static const Recording& shared() {
        static const Recording recording;
        return recording;
    }
};

// The content-coded models with an encoder that runs the big encoder on every
// call before giving the coded frames.
class HeavyModels {
public:
    explicit HeavyModels(int threads) {
        mel_ = coreml::MLMultiArray::make({1, fastconformer::kMel, fastconformer::kFrames}, coreml::MLMultiArrayDataType::float32);
        const std::vector<float> values = fastconformer::Noise(5).values(size_t(fastconformer::kMel) * fastconformer::kFrames, 2.0f);
        std::copy(values.begin(), values.end(), mel_->data<float>());
        coreml::MLModelConfiguration configuration;
        configuration.threadCount = threads;
        encoder_ = coreml::MLModel::load(fastconformer::EncoderBundle::shared().path, configuration);
        wrapped_ = std::make_shared<coreml::test::ScriptedModel>(
            coded_.encoder->modelDescription(),
            [this](const coreml::MLFeatureProvider& in, coreml::MLState*) { return encode(in); });
    }

    velora::AsrModels modelSet() const {
        velora::AsrModels set = coded_.modelSet();
        set.encoder = wrapped_;
        return set;
    }

    int64_t encoderCalls() const { return calls_.load(); }

    // One loaded encoder at a time (each is 2.3 GB), loaded again when the
    // thread count changes; 0 threads is every core.
    static HeavyModels& with(int threads) {
        static std::unique_ptr<HeavyModels> models;
        static int loadedThreads = -1;
        if (!models || loadedThreads != threads) {
            models.reset();
            models = std::make_unique<HeavyModels>(threads);
            loadedThreads = threads;
        }
        return *models;
    }

private:
    coreml::test::ScriptedModel::Outputs encode(const coreml::MLFeatureProvider& in) const {
        ++calls_;
        const coreml::MLDictionaryFeatureProvider mel({{"mel", coreml::MLFeatureValue(mel_)}});
        benchmark::DoNotOptimize(encoder_->prediction(mel));
        const auto coded = coded_.encoder->prediction(in);
        return {{"encoder", coded->featureValue("encoder")->multiArrayValue()},
                {"encoder_length", coded->featureValue("encoder_length")->multiArrayValue()}};
    }

    content_coded::Models coded_;
    std::shared_ptr<coreml::MLMultiArray> mel_;
    std::shared_ptr<coreml::MLModel> encoder_;
    std::shared_ptr<coreml::test::ScriptedModel> wrapped_;
    mutable std::atomic<int64_t> calls_{0};
};

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_TenMinutesWithRecogniserSizedEncoder(benchmark::State& state) {
    const Recording& recording = Recording::shared();
    const int64_t concurrency = state.range(0);
    HeavyModels& models = HeavyModels::with(static_cast<int>(state.range(1)));
    const auto source = std::make_shared<velora::ArrayAudioSampleSource>(recording.speech.samples);
    double seconds = 0.0;
    const double cpuBefore = processCpuSeconds();
    const int64_t callsBefore = models.encoderCalls();
    for (auto _ : state) {
        const auto manager = velora::AsrManager::create(content_coded::config(concurrency), models.modelSet());
        const velora::ChunkProcessor processor(source, source->sampleCount(), velora::AppLogger("ChunkProcessor"), 2.0,
                                               1280, 0);
        const auto started = std::chrono::steady_clock::now();
        const velora::ASRResult result = processor.process(*manager, velora::ChunkProcessor::Clock::now(), nullptr, std::nullopt);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result.text != recording.transcript) state.SkipWithError("transcript differs from the script");
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["audio_s"] = recording.seconds();
    state.counters["audio_s_per_wall_s"] = recording.seconds() * runs / seconds;   // times real time
    state.counters["cpu_s_per_audio_s"] = (processCpuSeconds() - cpuBefore) / (recording.seconds() * runs);
    state.counters["encoder_windows"] = static_cast<double>(models.encoderCalls() - callsBefore) / runs;
}
// Arguments: parallel chunk workers, encoder threads (0: every core).
BENCHMARK(BM_TenMinutesWithRecogniserSizedEncoder)
    ->ArgNames({"workers", "threads"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
