// The sliding-window recogniser's own cost: one hour of audio pushed in 10 ms
// buffers through a recogniser whose batch decoder costs nothing, giving the
// scheduling cost per window (conversion, buffering, cutting, trimming, the
// hand-over to the recognition thread) and the sample buffer's peak against its
// bound (two chunks, both contexts and one pushed buffer). And the async
// stream's throughput between two threads against a plain mutex-and-deque queue.

#include "bench/support/BenchmarkSupport.h"
#include "platform/audio/AudioFormat.h"
#include "platform/dispatch/AsyncStream.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using velora::AsrManager;
using velora::SlidingWindowAsrConfig;
using velora::SlidingWindowAsrManager;

// One benchmark pushes an hour of audio through the sliding-window manager and waits now and then
// for its recogniser, whose atomic counters carry the number of windows and the largest buffer
// size back to the pushing thread. The other two pass the same integers from a producer thread to
// the benchmark's thread, once through the async stream and once through a locked deque. main runs
// them all and then prints the ratio of the two hand-offs from the collected results.
constexpr int64_t bufferSamples = 160;  // 10 ms
// 57,600,000 samples, or 360,000 pushes. It is a whole multiple of the buffer size, so the last
// push lands exactly on the end.
constexpr int64_t streamSamples = 3600LL * 16000;

// Decodes nothing, instantly; notes the sample buffer's size at every window.
class ZeroCostRecognizer final : public velora::SlidingWindowBatchRecognizer {
public:
    // Null until the benchmark sets it, because the recogniser is made before its manager. It does
    // not own the manager. These fields are atomic because the recognition thread and the pushing
    // thread both use them.
    std::atomic<const SlidingWindowAsrManager*> manager{nullptr};
    std::atomic<int64_t> windows{0};
    std::atomic<int64_t> peakBuffered{0};

    void loadModels(const velora::AsrModels&) override {}
    void cleanup() override {}
    int64_t decoderLayerCount() const override { return 2; }
    int64_t sampleRate() const override { return 16000; }
    AsrManager::ChunkTranscription transcribeChunk(const std::vector<float>&, velora::TdtDecoderState&,
                                                   const std::vector<int64_t>&,
                                                   const std::optional<std::vector<int64_t>>&, int64_t, bool,
                                                   std::optional<velora::Language>) override {
        ++windows;
        if (const auto* owner = manager.load()) {
            const int64_t buffered = owner->bufferedSampleCount();
            int64_t peak = peakBuffered.load();
            // Raises the peak without a lock. A failed exchange reloads peak, so the test runs
            // again on the newer value: with 150 buffered against a peak of 100, if another thread
            // stores 170 first, the exchange fails, 150 > 170 is false and the loop ends with 170
            // kept.
            while (buffered > peak && !peakBuffered.compare_exchange_weak(peak, buffered)) {
            }
        }
        return {};
    }
    std::string convertTokensToText(const std::vector<int64_t>&) const override { return ""; }
    std::vector<velora::TokenTiming> createTokenTimings(const std::vector<int64_t>&, const std::vector<int64_t>&,
                                                        const std::vector<float>&) const override {
        return {};
    }
    float calculateConfidence(int64_t, bool, const std::vector<float>&) const override { return 0.1f; }
};

platform::audio::PCMBuffer tenMilliseconds() {
    const auto format = platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false);
    auto buffer = platform::audio::PCMBuffer::make(*format, bufferSamples);
    // The frame length says how many frames are in use, so it is set to the full 160 before they
    // are filled. The samples step from 0 to 0.06 and repeat every seven.
    buffer->setFrameLength(bufferSamples);
    for (int64_t i = 0; i < bufferSamples; ++i) buffer->floatChannelData(0)[i] = 0.01f * static_cast<float>(i % 7);
    return *buffer;
}

void oneHourInTenMillisecondBuffers(benchmark::State& state) {
    const auto buffer = tenMilliseconds();
    const auto& config = SlidingWindowAsrConfig::defaultConfig();
    // A window needs its chunk and the right context after it, so none can be complete before this
    // many samples are in.
    const int64_t firstWindow = config.chunkSamples() + config.rightContextSamples();
    int64_t windows = 0;
    int64_t peak = 0;
    double secondsPerRun = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        // A new recogniser and manager for each run, so the counters start at zero.
        auto recognizer = std::make_shared<ZeroCostRecognizer>();
        // The factory returns the recogniser made above instead of a new one; that is how the loop
        // below can read its counters.
        auto manager = SlidingWindowAsrManager::create(
            config, [recognizer](const velora::ASRConfig&) { return recognizer; });
        // Set before streaming starts, so that the first window is already measured.
        recognizer->manager = manager.get();
        manager->loadModels(velora::AsrModels{});
        manager->startStreaming();
        for (int64_t pushed = bufferSamples; pushed <= streamSamples; pushed += bufferSamples) {
            manager->streamAudio(buffer);
            // Live audio arrives no faster than it is decoded: every 11 s wait for
            // the windows already complete, so the input queue stays short.
            if (pushed % config.chunkSamples() == 0 && pushed >= firstWindow) {
                // Whole chunks pushed beyond the first window. With an 11 s chunk and, say, 2 s of
                // right context, 33 s pushed gives (528,000 - 208,000) / 176,000 = 1, and pushing
                // pauses until one window has been decoded.
                const int64_t complete = (pushed - firstWindow) / config.chunkSamples();
                while (recognizer->windows.load() < complete) std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(manager->finish());
        // Adds up over the runs, despite the name. It covers set-up, pushing and finish(), but not
        // the destruction of the manager.
        secondsPerRun += benchsupport::seconds(std::chrono::steady_clock::now() - began);
        // Read after finish(), and overwritten by each run, so the reported counters are those of
        // the last one.
        windows = recognizer->windows.load();
        peak = recognizer->peakBuffered.load();
    }
    const int64_t bound = 2 * config.chunkSamples() + config.leftContextSamples() + config.rightContextSamples() +
                          bufferSamples;
    state.counters["windows"] = static_cast<double>(windows);
    // Divides the total by runs and then by windows: 0.3 s over 3 runs of 300 windows gives about
    // 333 µs. The max avoids dividing by zero when no window was decoded.
    state.counters["us_per_window"] =
        secondsPerRun * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(std::max<int64_t>(1, windows));
    state.counters["peak_buffered_samples"] = static_cast<double>(peak);
    state.counters["buffer_bound_samples"] = static_cast<double>(bound);
}
BENCHMARK(oneHourInTenMillisecondBuffers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int64_t handOffs = 200000;

void asyncStreamHandOff(benchmark::State& state) {
    for (auto _ : state) {
        auto [stream, feeder] = platform::dispatch::AsyncStream<int64_t>::make();
        // The producer gets its own copy of the feeder through the init-capture. Its finish() is
        // what ends the next() loop below; without it the consumer would go on waiting after the
        // last value.
        std::thread producer([feeder = feeder] {
            for (int64_t i = 0; i < handOffs; ++i) feeder.yield(i);
            feeder.finish();
        });
        // The sum of 0 to 199,999 is 19,999,900,000, too large for 32 bits.
        int64_t sum = 0;
        while (auto value = stream.next()) sum += *value;
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * handOffs);
}
BENCHMARK(asyncStreamHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void mutexDequeHandOff(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<int64_t> queue;
        bool done = false;
        std::thread producer([&] {
            for (int64_t i = 0; i < handOffs; ++i) {
                std::lock_guard lock(mutex);
                queue.push_back(i);
                changed.notify_one();
            }
            // done changes under the mutex, so the consumer cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard lock(mutex);
            done = true;
            changed.notify_one();
        });
        int64_t sum = 0;
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !queue.empty() || done; });
            // The wait ends with an empty queue only when done is set, so the values still queued
            // at that point are taken out before the loop stops.
            if (queue.empty()) break;
            sum += queue.front();
            queue.pop_front();
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * handOffs);
}
BENCHMARK(mutexDequeHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    // Needs the results of both hand-offs, so it comes after the run that fills the reporter.
    benchsupport::printRatio(reporter, "asyncStreamHandOff", "mutexDequeHandOff", " the time of a mutex and deque");
    return 0;
}
