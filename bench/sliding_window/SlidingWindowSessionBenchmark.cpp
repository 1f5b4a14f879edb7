// The session's and the variant factory's own costs, without models: building
// each variant's engine (nothing loaded), making and starting a stream when the
// shared set is already loaded (a batch recogniser that costs nothing), and
// cleaning up a session with two streams and two engines.

#include "platform/audio/PCMBuffer.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrSession.h"
#include "velora/asr/parakeet/Streaming/ParakeetModelVariant.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using velora::AudioSource;
using velora::SlidingWindowAsrSession;
using velora::StreamingModelVariant;

// Recogniser and engine classes with empty methods are handed to a real session through its
// factories, so the stream and cleanup benchmarks time the session's own bookkeeping.
// benchSession() loads the models before returning, which has to come before the streams are made
// for loading to stay out of the measurement. Undoing each pass happens with the timer paused. The
// variant benchmark goes round the session and calls each variant's own createManager().
class SessionBenchRecognizer final : public velora::SlidingWindowBatchRecognizer {
public:
    void loadModels(const velora::AsrModels&) override {}
    void cleanup() override {}
    int64_t decoderLayerCount() const override { return 2; }
    int64_t sampleRate() const override { return 16000; }
    velora::AsrManager::ChunkTranscription transcribeChunk(const std::vector<float>&, velora::TdtDecoderState&,
                                                           const std::vector<int64_t>&,
                                                           const std::optional<std::vector<int64_t>>&, int64_t, bool,
                                                           std::optional<velora::Language>) override {
        return {};
    }
    std::string convertTokensToText(const std::vector<int64_t>&) const override { return ""; }
    std::vector<velora::TokenTiming> createTokenTimings(const std::vector<int64_t>&, const std::vector<int64_t>&,
                                                        const std::vector<float>&) const override {
        return {};
    }
    float calculateConfidence(int64_t, bool, const std::vector<float>&) const override { return 0.1f; }
};

// An engine whose methods do nothing, so that cleaning up a session with engines costs little
// beyond the session's own work.
class SessionBenchEngine final : public velora::StreamingAsrManager {
public:
    std::string displayName() const override { return "bench"; }
    void loadModels() override {}
    void appendAudio(const platform::audio::PCMBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return ""; }
    void reset() override {}
    void cleanup() noexcept override {}
    void setPartialTranscriptCallback(PartialTranscriptCallback) override {}
    std::string getPartialTranscript() const override { return ""; }
};

// A session whose shared set is "loaded" at once and whose parts cost nothing.
std::unique_ptr<SlidingWindowAsrSession> benchSession() {
    // The three callables supply the model set, the engine for a variant and the batch recogniser.
    // The engine factory ignores which variant it is asked for, so the variants named in the
    // cleanup benchmark do not affect the cost of its engines.
    auto session = std::make_unique<SlidingWindowAsrSession>(
        [] { return velora::AsrModels{}; },
        [](StreamingModelVariant) { return std::make_shared<SessionBenchEngine>(); },
        [](const velora::ASRConfig&) { return std::make_shared<SessionBenchRecognizer>(); });
    session->loadModels();
    return session;
}

void createManagerPerVariant(benchmark::State& state) {
    // The benchmark argument is an index into allCases(), and the label puts the variant's name
    // beside the bare number in the results.
    const StreamingModelVariant variant = StreamingModelVariant::allCases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(variant.rawValue()));
    for (auto _ : state) benchmark::DoNotOptimize(variant.createManager());
}
// Both ends are included, so this runs indices 0 to 10, eleven cases. The upper end must stay
// below the number of variants, and a variant added past it would go unmeasured.
BENCHMARK(createManagerPerVariant)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

void createStreamWithLoadedModels(benchmark::State& state) {
    auto session = benchSession();
    for (auto _ : state) {
        auto stream = session->createStream(AudioSource::microphone);
        benchmark::DoNotOptimize(stream);
        state.PauseTiming();
        // Takes the stream out of the session again, so that the next pass starts without a
        // microphone stream. Cancelling and releasing it here, with the timer paused, keeps the
        // teardown out of the creation time.
        session->removeStream(AudioSource::microphone);
        stream->cancel();
        stream.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(createStreamWithLoadedModels)->Unit(benchmark::kMicrosecond)->UseRealTime();

void cleanupTwoStreamsTwoEngines(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // cleanup() uses up what it is given, so each pass gets a fresh session with one stream
        // and one engine per audio source, built while the timer is paused.
        auto session = benchSession();
        auto microphone = session->createStream(AudioSource::microphone);
        auto system = session->createStream(AudioSource::system);
        session->createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
        session->createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system);
        state.ResumeTiming();
        session->cleanup();
        state.PauseTiming();
        // The benchmark's own references to the streams, and then the session, are released with
        // the timer paused, so their destruction does not count as cleanup time. The timer has to
        // run again before the pass ends.
        microphone.reset();
        system.reset();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(cleanupTwoStreamsTwoEngines)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
