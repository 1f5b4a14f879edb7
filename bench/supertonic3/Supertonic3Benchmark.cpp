// Text preparation of 20 KB of mixed-language text (chunking at each
// language's length, then preprocessing and encoding every chunk), goal at
// most 1 ms per KB; and loading a voice-style file of the shipped size
// ([1, 50, 256] and [1, 8, 16] floats).
// The synthesis host work: sampleNoisyLatent for 20 s of speech (L 288), and
// one chunk's infer with models that cost nothing (they hand back prepared
// outputs, the vector estimator its own input) at bucket 512 and 8 steps,
// goal at most 5 ms per chunk.
// Speaking one sentence and a paragraph of six through the manager with those
// models: host time to the first chunk's audio and per denoising step, fresh
// memory per step and per chunk, and the peak resident memory.

#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"
#include "velora/tts/supertonic3/Supertonic3UnicodeProcessor.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"
#include "velora/tts/supertonic3/Supertonic3Fixtures.h"
#include "velora/tts/supertonic3/Supertonic3EngineFixtures.h"
#include "velora/tts/supertonic3/Supertonic3LatentSampler.h"
#include "velora/tts/supertonic3/Supertonic3Manager.h"
#include "velora/tts/supertonic3/Supertonic3Synthesizer.h"

#include "platform/coreml/MLFeatureProvider.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>

#include <iostream>

namespace {

namespace fx = supertonic3_fixtures;

// One language and the whole text it contributes. The language travels with the text because both
// the chunk length and the encoding depend on it.
struct Supertonic3BenchText {
    std::string language;
    std::string text;
};

// The samples repeated, each language's paragraphs kept together, until 20 KB.
const std::vector<Supertonic3BenchText>& benchTexts() {
    static const std::vector<Supertonic3BenchText> texts = [] {
        std::vector<Supertonic3BenchText> built;
        // One empty entry per sample, in sample order: the fill loop below pairs `built[i]` with
        // `textSamples()[i]` by index alone.
        for (const auto& sample : fx::textSamples()) built.push_back({sample.language, ""});
        std::size_t total = 0;
        // The size is checked only between full rounds, so each language gets the same number of
        // paragraphs and the total may pass 20480 bytes by up to one round. At least one sample
        // must exist, or `total` would never grow.
        while (total < 20 * 1024) {
            for (std::size_t i = 0; i < built.size(); ++i) {
                const std::string paragraph = std::string(fx::textSamples()[i].text) + "\n\n";
                built[i].text += paragraph;
                total += paragraph.size();
            }
        }
        return built;
    }();
    return texts;
}

// The real size of the texts rather than a flat 20, since the last round can overshoot. The
// summary divides the time of a pass by this figure.
double benchKilobytes() {
    std::size_t bytes = 0;
    for (const auto& text : benchTexts()) bytes += text.text.size();
    return static_cast<double>(bytes) / 1024.0;
}

void textPreparation(benchmark::State& state) {
    // Built before the loop, so that only chunking and encoding are timed, not the making of the
    // index.
    const velora::Supertonic3UnicodeProcessor processor(fx::shiftedIndexer(0x30000));
    std::size_t chunks = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter gives the chunks of one pass and not a sum that grows
        // with the number of iterations.
        chunks = 0;
        for (const auto& text : benchTexts()) {
            const auto maxLen = velora::Supertonic3Constants::maxChunkLength(text.language);
            for (const auto& chunk : velora::Supertonic3TextChunker::chunk(text.text, maxLen)) {
                // Each chunk is encoded as a batch of one. The two lists run in parallel, one
                // language for each text.
                auto encoded = processor.encode({chunk}, {text.language});
                benchmark::DoNotOptimize(encoded);
                ++chunks;
            }
        }
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["KB"] = benchKilobytes();
}

void voiceStyleLoad(benchmark::State& state) {
    // The folder has to outlive the loop, as each iteration reads the same file from disk again,
    // and its size is asked for afterwards.
    const fx::TemporaryFolder folder;
    const auto file = fx::writeVoiceStyle(folder.path(), "M1");
    for (auto _ : state) {
        auto style = velora::Supertonic3VoiceStyle::load(file);
        benchmark::DoNotOptimize(style);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

// A model that does no work: fixed outputs, or the named input handed back.
class Supertonic3BenchModel : public coreml::MLModel {
public:
    // An empty `echoInput` selects the fixed `output`. With a name given, `output` is never read
    // and may be null, which is how the vector estimator is set up below.
    Supertonic3BenchModel(std::string outputName, std::shared_ptr<coreml::MLMultiArray> output, std::string echoInput = {})
        : outputName_(std::move(outputName)), output_(std::move(output)), echoInput_(std::move(echoInput)) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        // Echoing gives the answer the shape of the input, so one model serves whatever latent
        // length the caller works with. The result map and provider are still built on each call,
        // and that small cost is part of the measured host time.
        auto value = echoInput_.empty() ? output_ : inputs.featureValue(echoInput_)->multiArrayValue();
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(
            std::map<std::string, coreml::MLFeatureValue>{{outputName_, coreml::MLFeatureValue(value)}});
    }
    // These models keep no state, so a caller that takes the stateful path stops with an exception
    // instead of yielding a meaningless figure.
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        throw std::logic_error("stateless");
    }
    std::shared_ptr<coreml::MLState> makeState() const override { throw std::logic_error("stateless"); }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    std::string outputName_;
    std::shared_ptr<coreml::MLMultiArray> output_;
    std::string echoInput_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// Makes a float32 array with every element set to `value`: {1, 256, 128} gives 32768 floats. The
// element type has to stay float32, because the fill writes through a `float*`.
std::shared_ptr<coreml::MLMultiArray> supertonic3BenchArray(std::vector<std::int64_t> shape, float value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(static_cast<float*>(array->dataPointer()), array->count(), value);
    return array;
}

void sampleNoisyLatent20s(benchmark::State& state) {
    const auto source = velora::Supertonic3LatentSampler::systemUniformSource();
    for (auto _ : state) {
        // 20 s at 44100 Hz are 882000 samples. Divided by 512 * 6 = 3072 samples per latent frame
        // that is 287.1, rounded up to the 288 frames named in the summary.
        auto sample = velora::Supertonic3LatentSampler::sampleNoisyLatent({20.0f}, 44100, 512, 6, 24, source);
        benchmark::DoNotOptimize(sample);
    }
}

// Sets up the store, the synthesizer and the voice style once, then times `infer` alone. As the
// models do next to nothing, what remains is the work around them: encoding, sampling, moving
// arrays between the steps and collecting the audio.
void inferHostWork(benchmark::State& state) {
    const fx::TemporaryFolder folder;
    supertonic3_engine::writeRepository(folder.path() / "supertonic-3");
    // Takes the place of opening a real bundle and chooses the model by the bundle's file name.
    // `model` is declared with the base type so that all branches can assign to it.
    const auto opener = [](const std::filesystem::path& bundle, const coreml::MLModelConfiguration&) {
        const std::string name = bundle.filename().string();
        std::shared_ptr<coreml::MLModel> model;
        if (name == "DurationPredictor.mlmodelc") {
            // The duration is 20 s whatever the text says, so the short sentence below still
            // causes the work of a long chunk. The vocoder's 20 * 44100 samples have to agree with
            // it.
            model = std::make_shared<Supertonic3BenchModel>("duration", supertonic3BenchArray({1}, 20.0f));
        } else if (name == "TextEncoder.mlmodelc") {
            model = std::make_shared<Supertonic3BenchModel>("text_emb", supertonic3BenchArray({1, 256, 128}, 0.5f));
        } else if (name == "Vocoder.mlmodelc") {
            model = std::make_shared<Supertonic3BenchModel>("wav", supertonic3BenchArray({1, 20 * 44100}, 0.1f));
        } else {
            // Any other bundle name ends up here, so the estimator is matched without spelling out
            // its name. It returns `noisy_latent` under the name `denoised_latent`.
            model = std::make_shared<Supertonic3BenchModel>("denoised_latent", nullptr, "noisy_latent");
        }
        return model;
    };
    auto store = std::make_shared<velora::Supertonic3ModelStore>(
        folder.path(), coreml::MLComputeUnits::all, velora::Supertonic3VectorEstimator::defaultEstimator(), opener);
    // Loaded ahead of the loop, so that the first timed `infer` does not pay for it.
    store->loadIfNeeded();
    const velora::Supertonic3Synthesizer synthesizer(store, velora::Supertonic3UnicodeProcessor(fx::shiftedIndexer(0x3400)));
    const auto style = velora::Supertonic3VoiceStyle::load(fx::writeVoiceStyle(folder.path(), "M1"));
    const std::string chunk = "The first sentence here is written to be sixty letters long.";
    for (auto _ : state) {
        auto result = synthesizer.infer(chunk, "en", style, 8, 1.0f);
        benchmark::DoNotOptimize(result);
    }
}

// --- Speaking through the manager, with models that cost nothing ---

// Each vector-estimator step and each vocoder run, with when it came and the
// pages the process had touched by then.
struct Supertonic3Mark {
    // False for a vector-estimator step. The marking model fills this struct by position, so the
    // order of the fields matters.
    bool vocoder = false;
    std::chrono::steady_clock::time_point at;
    // A running total for the whole process; only the difference between two marks says anything.
    std::int64_t pages = 0;
};

// Hands back prepared outputs (the estimator its own input) and notes each
// estimator step and vocoder run in the log.
class Supertonic3MarkingModel : public Supertonic3BenchModel {
public:
    // Keeps a reference to `log`, so the log must outlive the model and stay at the same address.
    Supertonic3MarkingModel(std::string outputName, std::shared_ptr<coreml::MLMultiArray> output, std::string echoInput,
                            bool vocoder, std::vector<Supertonic3Mark>& log)
        : Supertonic3BenchModel(std::move(outputName), std::move(output), std::move(echoInput)), vocoder_(vocoder),
          log_(log) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        // The mark is taken on entry, before the answer is made, so the gap between two steps
        // spans one full step with the host work that follows it. Nothing locks the log: calls
        // have to come one at a time.
        log_.push_back({vocoder_, std::chrono::steady_clock::now(), benchsupport::freshPages()});
        return Supertonic3BenchModel::prediction(inputs, options);
    }

private:
    bool vocoder_;
    std::vector<Supertonic3Mark>& log_;
};

// Five seconds of speech per chunk, as a sentence of 60 letters takes.
constexpr float supertonic3ChunkSeconds = 5.0f;

const std::string& supertonic3ShortText() {
    static const std::string text = "The first sentence here is written to be sixty letters long.";
    return text;
}

// Six sentences: six chunks.
const std::string& supertonic3LongText() {
    // Each literal but the last ends in a space, which keeps the sentences apart once the compiler
    // joins them.
    static const std::string text =
        "The first sentence here is written to be sixty letters long. "
        "A second one follows it, and it is about as long as the first. "
        "Then comes a third sentence that talks about the weather today. "
        "The fourth sentence tells us that the meeting starts at three. "
        "Number five asks whether everybody has read the notes by now. "
        "And the last one thanks everyone for their time and patience.";
    return text;
}

// A manager ready to speak, with the log its models write to. Members are destroyed in reverse
// order, so `manager` goes before `log` and `folder`, which its models and files depend on; keep
// it declared after them. The object must also stay where it was built, since the opener captures
// `this` and the models refer to `log`.
struct Supertonic3Speaker {
    fx::TemporaryFolder folder;
    std::vector<Supertonic3Mark> log;
    std::unique_ptr<velora::Supertonic3Manager> manager;
    velora::Supertonic3VoiceStyle style;

    Supertonic3Speaker() {
        supertonic3_engine::writeRepository(folder.path() / "supertonic-3");
        const auto opener = [this](const std::filesystem::path& bundle, const coreml::MLModelConfiguration&) {
            const std::string name = bundle.filename().string();
            std::shared_ptr<coreml::MLModel> model;
            if (name == "DurationPredictor.mlmodelc") {
                model = std::make_shared<Supertonic3BenchModel>("duration",
                                                                supertonic3BenchArray({1}, supertonic3ChunkSeconds));
            } else if (name == "TextEncoder.mlmodelc") {
                model = std::make_shared<Supertonic3BenchModel>("text_emb", supertonic3BenchArray({1, 256, 128}, 0.5f));
            } else if (name == "Vocoder.mlmodelc") {
                // 5 s * 44100 = 220500 samples, the length that belongs to the duration the
                // predictor reports.
                const auto samples = static_cast<std::int64_t>(supertonic3ChunkSeconds * 44100);
                model = std::make_shared<Supertonic3MarkingModel>("wav", supertonic3BenchArray({1, samples}, 0.1f), "",
                                                                  true, log);
            } else {
                model = std::make_shared<Supertonic3MarkingModel>("denoised_latent", nullptr, "noisy_latent", false, log);
            }
            return model;
        };
        manager = std::make_unique<velora::Supertonic3Manager>(
            folder.path(), coreml::MLComputeUnits::all, velora::Supertonic3VectorEstimator::defaultEstimator(), opener);
        manager->initialize();
        // Room for the marks is set aside here and kept by `clear()`, so a push during a measured
        // call does not reallocate and distort the step's time or page count.
        log.reserve(1024);
        style = velora::Supertonic3VoiceStyle::load(fx::writeVoiceStyle(folder.path(), "M1"));
    }
};

// From the call to the first chunk's audio (the vocoder's run; the manager
// hands all chunks back at once, at the call's end), the host time per
// denoising step and per chunk, and the pages touched for the first time per
// step and per chunk after a first call (256 to a MiB).
void speakSupertonic3(benchmark::State& state) {
    const std::string& text = state.range(0) == 0 ? supertonic3ShortText() : supertonic3LongText();
    Supertonic3Speaker speaker;
    // A first call outside the loop takes the one-time costs, such as memory touched for the first
    // time, so the figures describe a manager already in use. Its marks are dropped by the
    // `clear()` in the loop.
    benchmark::DoNotOptimize(speaker.manager->synthesize(text, "en", speaker.style));
    // `firstAudio`, `stepTime` and `lastAudios` add up over all iterations and are divided at the
    // end, whereas `lastAudio` and `samples` hold the latest call's value.
    double firstAudio = 0, stepTime = 0, lastAudio = 0, lastAudios = 0;
    std::int64_t steps = 0, stepPages = 0, worstStepPages = 0, chunks = 0, samples = 0;
    const auto pages = benchsupport::freshPages();
    for (auto _ : state) {
        speaker.log.clear();
        const auto start = std::chrono::steady_clock::now();
        const auto spoken = speaker.manager->synthesize(text, "en", speaker.style);
        samples = static_cast<std::int64_t>(spoken.samples.size());
        // Reading the log is kept out of the reported time. `spoken` is released only at the end
        // of the loop body, after timing resumes, so freeing the audio does count.
        state.PauseTiming();
        bool heard = false;
        for (std::size_t i = 0; i < speaker.log.size(); ++i) {
            const auto& mark = speaker.log[i];
            // A vocoder mark closes a chunk. Its time is when the vocoder was called, counted from
            // the start of the call; the first one in a call gives the time to first audio, and
            // the last one to be seen stays in `lastAudio`.
            if (mark.vocoder) {
                if (!heard) firstAudio += benchsupport::seconds(mark.at - start);
                heard = true;
                lastAudio = benchsupport::seconds(mark.at - start);
                ++chunks;
                continue;
            }
            // Only gaps between two steps of the same chunk count. With three steps per chunk the
            // log reads step, step, step, vocoder, step and so on: entries 1 and 2 each give a
            // gap, while entry 4 is skipped because the time since the vocoder mark includes
            // finishing one chunk and preparing the next. A chunk of n steps thus adds n - 1 to
            // `steps`.
            if (i == 0 || speaker.log[i - 1].vocoder) continue;  // a chunk's first step
            stepTime += benchsupport::seconds(mark.at - speaker.log[i - 1].at);
            stepPages += mark.pages - speaker.log[i - 1].pages;
            worstStepPages = std::max(worstStepPages, mark.pages - speaker.log[i - 1].pages);
            ++steps;
        }
        lastAudios += lastAudio;
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["firstAudioMs"] = 1000 * firstAudio / runs;
    state.counters["lastAudioMs"] = 1000 * lastAudios / runs;
    // With a single step per chunk there are no gaps, and the figure is 0 instead of a division by
    // zero.
    state.counters["perStepUs"] = steps ? 1e6 * stepTime / static_cast<double>(steps) : 0;
    state.counters["chunks"] = static_cast<double>(chunks) / runs;
    state.counters["freshPagesPerStep"] = steps ? static_cast<double>(stepPages) / static_cast<double>(steps) : 0;
    state.counters["worstStepPages"] = static_cast<double>(worstStepPages);
    // Takes all pages since the first call, so unlike the per-step figure it also covers text
    // preparation, the vocoder's output and joining the audio.
    state.counters["freshPagesPerChunk"] =
        static_cast<double>(benchsupport::freshPages() - pages) / static_cast<double>(std::max<std::int64_t>(chunks, 1));
    state.counters["outputSamples"] = static_cast<double>(samples);
    // The kernel's peak for the whole process, so set-up and benchmarks that ran earlier in the
    // same process can raise it.
    state.counters["peakRssMiB"] = static_cast<double>(benchsupport::processStatusKiB("VmHWM")) / 1024;
}

// The units chosen here matter to `main`: `figures.time` answers in the benchmark's display unit,
// and the summary prints its labels on that basis.
BENCHMARK(textPreparation)->Unit(benchmark::kMicrosecond);
BENCHMARK(voiceStyleLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(sampleNoisyLatent20s)->Unit(benchmark::kMicrosecond);
BENCHMARK(inferHostWork)->Unit(benchmark::kMicrosecond);
// `ArgName` and `UseRealTime` shape the run names, such as "speakSupertonic3/long:0/real_time",
// which `main` looks up literally. Change them together.
BENCHMARK(speakSupertonic3)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // A filter on the command line can leave benchmarks out, so each summary line is printed only
    // if its benchmark ran. Here that also keeps `kb` from being 0 in the division.
    if (figures.has("textPreparation")) {
        const double kb = figures.counter("textPreparation", "KB");
        std::cout << "textPreparation: " << figures.time("textPreparation") / kb << " us per KB (" << kb
                  << " KB, goal <= 1000 us per KB)\n";
    }
    if (figures.has("voiceStyleLoad")) {
        std::cout << "voiceStyleLoad: " << figures.time("voiceStyleLoad") << " us per file of "
                  << figures.counter("voiceStyleLoad", "bytes") << " bytes\n";
    }
    if (figures.has("sampleNoisyLatent20s")) {
        std::cout << "sampleNoisyLatent (20 s, L 288): " << figures.time("sampleNoisyLatent20s") << " us\n";
    }
    if (figures.has("inferHostWork")) {
        // Registered in microseconds, hence the division by 1000 to compare with a goal in
        // milliseconds.
        std::cout << "infer host work (bucket 512, 8 steps): " << figures.time("inferHostWork") / 1000.0
                  << " ms per chunk (goal <= 5 ms)\n";
    }
    for (const char* name : {"speakSupertonic3/long:0/real_time", "speakSupertonic3/long:1/real_time"}) {
        if (!figures.has(name)) continue;
        const double perChunk = figures.counter(name, "freshPagesPerChunk");
        // "speakSupertonic3/long:" is 22 characters long, so `name[22]` is the argument's digit, 0
        // for the single sentence. The goal of 256 pages is 1 MiB at 4 KiB a page.
        std::cout << "Supertonic, " << (name[22] == '0' ? "one sentence" : "a paragraph of six sentences") << " ("
                  << figures.counter(name, "chunks") << " chunks): first chunk's audio made after "
                  << figures.counter(name, "firstAudioMs") << " ms, all audio returned after " << figures.time(name) << " ms, "
                  << figures.counter(name, "perStepUs") << " us per denoising step; fresh pages "
                  << figures.counter(name, "freshPagesPerStep") << " per step (worst "
                  << figures.counter(name, "worstStepPages") << "), " << perChunk << " per chunk"
                  << (perChunk <= 256 ? "" : " -- over the goal of 256") << "; peak RSS "
                  << figures.counter(name, "peakRssMiB") << " MiB\n";
    }
    std::string load;
    // The times are wall-clock times, so the machine's load is printed beside them to show whether
    // other work may have slowed the runs. Where the file cannot be read, the line stays empty.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
