// Long-audio transcription of a 60-minute recording with trivial in-process
// models (the content-coded pipeline) through the batch recogniser, so the
// figures are the cost of the long-audio machinery, the recogniser and the
// decoder loop rather than of real networks:
//   - audio seconds transcribed per wall-clock second at 1, 2 and 4 parallel
//     recognisers, and the speed-up over one (measured in the same run), for
//     the whole road from the WAV file and for the chunked transcription of
//     an already decoded disk-backed source;
//   - mergeChunks over the chunk lists of one hour;
//   - the peak resident memory of a process that transcribes the hour from a
//     disk-backed file (measured in a fresh child process, so the recording
//     this program generates does not count).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "support/parakeet/ContentCodedPipeline.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/shared/AudioSourceFactory.h"

namespace {

using velora::ChunkProcessor;
namespace content_coded = velora::content_coded;

constexpr int64_t hourSamples = int64_t(60) * 60 * 16000;

// The scripted hour, written once as a 16-bit WAV file.
struct Hour {
    content_coded::ScriptedSpeech speech = content_coded::makeScriptedSpeech(hourSamples, 11);
    std::filesystem::path wav =
        std::filesystem::temp_directory_path() / ("bench-long-audio-" + std::to_string(::getpid()) + ".wav");
    std::string transcript = content_coded::textOf(speech.tokens, content_coded::makeVocabulary());

    Hour() { content_coded::writeWav(wav, speech.samples); }
    ~Hour() { std::filesystem::remove(wav); }

    static Hour& shared() {
        static Hour hour;
        return hour;
    }
};

std::shared_ptr<velora::DiskBackedAudioSampleSource> diskBackedSource(const std::filesystem::path& wav) {
    auto made = velora::AudioSourceFactory().makeDiskBackedSource(wav, 16000);
    return std::make_shared<velora::DiskBackedAudioSampleSource>(made.source);
}

std::shared_ptr<velora::AsrManager> recogniser(int64_t concurrency) {
    static const auto models = std::make_shared<content_coded::Models>();
    return velora::AsrManager::create(content_coded::config(concurrency), models->modelSet());
}

velora::ASRResult transcribeFile(const std::filesystem::path& wav, int64_t concurrency) {
    const auto manager = recogniser(concurrency);
    velora::TdtDecoderState state = velora::TdtDecoderState::make(manager->decoderLayerCount());
    return manager->transcribe(wav, state);
}

velora::ASRResult transcribeSource(std::shared_ptr<const velora::AudioSampleSource> source, int64_t concurrency) {
    const auto manager = recogniser(concurrency);
    const ChunkProcessor processor(source, source->sampleCount(), velora::AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    return processor.process(*manager, ChunkProcessor::Clock::now(), nullptr, std::nullopt);
}

// Audio seconds per wall second at one recogniser, per benchmark family.
double& rateAtOne(const std::string& family) {
    static std::map<std::string, double> rates;
    return rates[family];
}

template <class Transcribe>
void measureHour(benchmark::State& state, const std::string& family, Transcribe transcribe) {
    const Hour& hour = Hour::shared();
    const int64_t concurrency = state.range(0);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const velora::ASRResult result = transcribe(concurrency);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result.text != hour.transcript) state.SkipWithError("transcript differs from the script");
    }
    const double rate = 3600.0 * static_cast<double>(state.iterations()) / seconds;
    if (concurrency == 1) rateAtOne(family) = rate;
    state.counters["audio_s_per_wall_s"] = rate;
    if (rateAtOne(family) > 0.0) state.counters["speedup_over_1"] = rate / rateAtOne(family);
}

// From the WAV file to the result: decoding into a disk-backed source, then
// the chunked transcription.
void BM_TranscribeHourFile(benchmark::State& state) {
    const Hour& hour = Hour::shared();
    measureHour(state, "file", [&](int64_t concurrency) { return transcribeFile(hour.wav, concurrency); });
}
BENCHMARK(BM_TranscribeHourFile)->Arg(1)->Arg(2)->Arg(4)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The chunked transcription alone, over a disk-backed source made once.
void BM_ChunkedTranscriptionOfAnHour(benchmark::State& state) {
    const auto source = diskBackedSource(Hour::shared().wav);
    measureHour(state, "chunks", [&](int64_t concurrency) { return transcribeSource(source, concurrency); });
    source->cleanup();
}
BENCHMARK(BM_ChunkedTranscriptionOfAnHour)->Arg(1)->Arg(2)->Arg(4)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The token lists of one hour's chunks, as the decoder would return them:
// each chunk's tokens inside its window except its last frame.
std::vector<std::vector<velora::FrameToken>> hourOfChunkLists(const Hour& hour, const ChunkProcessor& processor) {
    const auto layout = processor.chunkLayout(false, velora::AsrModelVersion::ultra);
    const auto starts = processor.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, false);
    std::vector<std::vector<velora::FrameToken>> chunks;
    for (const auto& start : starts) {
        const int64_t first = start.start / 1280;
        const int64_t last = first + layout.chunkSamples / 1280 - 1;
        std::vector<velora::FrameToken> tokens;
        for (size_t i = 0; i < hour.speech.tokens.size(); ++i) {
            const int64_t frame = hour.speech.frames[i];
            if (frame >= first && frame < last) tokens.push_back({hour.speech.tokens[i], frame, 0.875f, 1});
        }
        chunks.push_back(std::move(tokens));
    }
    return chunks;
}

void BM_MergeChunksOneHour(benchmark::State& state) {
    Hour& hour = Hour::shared();
    const ChunkProcessor processor(std::make_shared<velora::ArrayAudioSampleSource>(hour.speech.samples), hourSamples,
                                   velora::AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const auto chunks = hourOfChunkLists(hour, processor);
    const auto vocabulary = content_coded::makeVocabulary();
    const auto safeIds = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    size_t merged = 0;
    for (auto _ : state) {
        std::vector<velora::FrameToken> tokens = chunks.front();
        for (size_t i = 1; i < chunks.size(); ++i) tokens = processor.mergeChunks(tokens, chunks[i], safeIds, caseVariants);
        merged = tokens.size();
        benchmark::DoNotOptimize(tokens.data());
    }
    if (merged != hour.speech.tokens.size()) state.SkipWithError("merge lost or doubled tokens");
    state.counters["chunks"] = static_cast<double>(chunks.size());
    state.counters["tokens"] = static_cast<double>(merged);
}
BENCHMARK(BM_MergeChunksOneHour)->Unit(benchmark::kMillisecond);

int64_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
    }
    return -1;
}

// Child mode: transcribe the hour from the WAV file and print, in kB, the
// peak resident memory at the start and at the end, and the peak of its
// anonymous part (sampled every 2 ms): the resident figure also counts the
// pages of the mapped sample file, which the system can drop at any time.
int peakMemoryChild(const char* wav) {
    const int64_t before = statusKilobytes("VmHWM:");
    std::atomic<bool> done{false};
    std::atomic<int64_t> anonymousPeak{0};
    std::thread sampler([&] {
        while (!done) {
            anonymousPeak = std::max(anonymousPeak.load(), statusKilobytes("RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const velora::ASRResult result = transcribeFile(wav, 4);
    done = true;
    sampler.join();
    std::printf("%lld %lld %lld %zu\n", static_cast<long long>(before), static_cast<long long>(statusKilobytes("VmHWM:")),
                static_cast<long long>(anonymousPeak.load()), result.text.size());
    return 0;
}

void BM_PeakResidentMemoryOfAnHour(benchmark::State& state) {
    Hour& hour = Hour::shared();
    long long before = 0, after = 0, anonymous = 0;
    for (auto _ : state) {
        const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --peak-memory-child " + hour.wav.string();
        FILE* child = ::popen(command.c_str(), "r");
        size_t textSize = 0;
        if (!child || std::fscanf(child, "%lld %lld %lld %zu", &before, &after, &anonymous, &textSize) != 4) {
            state.SkipWithError("child run failed");
        }
        if (child) ::pclose(child);
        if (textSize != hour.transcript.size()) state.SkipWithError("child transcript differs");
    }
    state.counters["peak_rss_MB"] = static_cast<double>(after) / 1024.0;
    state.counters["peak_anon_MB"] = static_cast<double>(anonymous) / 1024.0;
    state.counters["startup_rss_MB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_PeakResidentMemoryOfAnHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak-memory-child") return peakMemoryChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
