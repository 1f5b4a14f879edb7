// The batch recogniser's own cost around the models: one pass over 15 s of
// audio with trivial models that time themselves (their time is taken out),
// the allocations a pass makes once the shared array cache is warm (all of
// them, and those of a model-input size), and token timings for 3000 tokens.
//
// Counters: overhead_us (per pass, without the models), models_us (time
// inside the trivial models), allocs (operator new calls per pass),
// input_array_allocs (aligned allocations of at least one window's samples
// per pass: the cache should make them 0), overhead_vs_copy (the overhead
// against one copy of the window's samples, measured in the same run).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/TrivialTdtModels.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/shared/MLArrayCache.h"

// ---- Allocation counting ----------------------------------------------------------

namespace {
// Atomic because allocations can come from any thread. Both counters are initialised at compile
// time, so they already work for allocations made before main.
std::atomic<int64_t> newCalls{0};
std::atomic<int64_t> largeAlignedAllocations{0};
// 240000 floats are 960000 bytes. The trivial models' own large outputs lie below that: the mel
// array has 768512 bytes and the encoder's 770048, so neither would be counted.
constexpr std::size_t windowBytes = 240000 * sizeof(float);
}  // namespace

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Relaxed order is enough: the count orders no other memory, and the benchmark only needs the
    // difference between two readings. The standard array form of new calls this one, so vectors
    // and arrays are counted alike.
    newCalls.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of 0, while operator new must return a usable address, so
    // an empty request asks for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

// Model inputs are aligned arrays; count the ones of a whole window's size.
extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
    using Real = int (*)(void**, std::size_t, std::size_t);
    // RTLD_NEXT finds the next definition in load order after this one, normally the C library's.
    // Calling posix_memalign by name would end up here again and recurse without end. The static
    // keeps the look-up to the first call.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_memalign"));
    if (size >= windowBytes) largeAlignedAllocations.fetch_add(1, std::memory_order_relaxed);
    return real(memory, alignment, size);
}

namespace {

using coreml::MLFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr int64_t windowSamples = 240000;
constexpr int64_t encoderFrames = 188;
constexpr int64_t hiddenSize = 1024;
constexpr int blankId = bench::TrivialJoint::blankId;

using bench::FixedOutputs;
using bench::TimedModel;
using bench::TrivialJoint;

// Wraps one number in an array of shape 1, the form in which the models report their lengths.
std::shared_ptr<MLMultiArray> int32Scalar(int32_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    *array->data<int32_t>() = value;
    return array;
}

class Preprocessor : public TimedModel {
public:
    // The outputs are built once here, and answer only hands out another reference to them. A
    // prediction therefore creates no arrays of its own that would show up in the allocation
    // counts.
    Preprocessor() : outputs_(std::make_shared<FixedOutputs>()) {
        // 1501 is the number of mel frames for the window at a hop of 160 samples: 240000 / 160 +
        // 1.
        outputs_->values = {{"mel", MLFeatureValue(MLMultiArray::make({1, 128, 1501}, MLMultiArrayDataType::float32))},
                            {"mel_length", MLFeatureValue(int32Scalar(1501))}};
    }

protected:
    std::shared_ptr<MLFeatureProvider> answer(const MLFeatureProvider& inputs,
                                              const coreml::MLPredictionOptions&) const override {
        // Reads a single sample, so the cost does not grow with the window while the input still
        // counts as used.
        benchmark::DoNotOptimize(inputs.featureValue("audio_signal")->multiArrayValue()->data<float>()[0]);
        return outputs_;
    }

private:
    std::shared_ptr<FixedOutputs> outputs_;
};

// Frame f carries f; the joint emits a token on every 4th frame (47 per pass).
class Encoder : public TimedModel {
public:
    static coreml::MLModelDescription describe() {
        coreml::MLModelDescription description;
        // The declared inputs carry the names of the preprocessor's two outputs; the names have to
        // stay equal on both sides.
        for (const char* name : {"mel", "mel_length"}) description.inputDescriptionsByName[name].name = name;
        return description;
    }
    Encoder() : TimedModel(describe()), outputs_(std::make_shared<FixedOutputs>()) {
        auto encoded = MLMultiArray::make({1, hiddenSize, encoderFrames}, MLMultiArrayDataType::float32);
        // The array is laid out channel by channel, so its first 188 floats are channel 0 of all
        // frames. Writing there gives frame f the value f without touching the other 1023
        // channels.
        for (int64_t f = 0; f < encoderFrames; ++f) encoded->data<float>()[f] = static_cast<float>(f);
        outputs_->values = {{"encoder", MLFeatureValue(encoded)},
                            {"encoder_length", MLFeatureValue(int32Scalar(encoderFrames))}};
    }

protected:
    std::shared_ptr<MLFeatureProvider> answer(const MLFeatureProvider&,
                                              const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }

private:
    std::shared_ptr<FixedOutputs> outputs_;
};

// Gives the same single step of 640 values whatever it is asked, so its answer does not depend on
// the tokens decoded before.
class PredictionNetwork : public TimedModel {
public:
    PredictionNetwork() : outputs_(std::make_shared<FixedOutputs>()) {
        outputs_->values = {
            {"decoder", MLFeatureValue(MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32))}};
    }

protected:
    std::shared_ptr<MLFeatureProvider> answer(const MLFeatureProvider&,
                                              const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }

private:
    std::shared_ptr<FixedOutputs> outputs_;
};

struct TrivialModels {
    std::shared_ptr<Preprocessor> preprocessor = std::make_shared<Preprocessor>();
    std::shared_ptr<Encoder> encoder = std::make_shared<Encoder>();
    std::shared_ptr<PredictionNetwork> decoder = std::make_shared<PredictionNetwork>();
    std::shared_ptr<TrivialJoint> joint = std::make_shared<TrivialJoint>();

    // Hands out the same model objects that this struct keeps, not copies. That is why timeInside
    // can still read their clocks while the manager uses them.
    velora::AsrModels set() const {
        velora::AsrModels models;
        models.preprocessor = preprocessor;
        models.encoder = encoder;
        models.decoder = decoder;
        models.joint = joint;
        // Ids 0 to blankId - 1 each get their own text, and the blank has none. The last hex
        // escape ends at the w only because w is not a hex digit; a letter from a to f there would
        // be read as part of it.
        for (int id = 0; id < blankId; ++id) models.vocabulary[id] = "\xE2\x96\x81w" + std::to_string(id);
        models.version = velora::AsrModelVersion::ultra;
        return models;
    }
    // The sum has grown since the models were built, warm-up included, so a caller has to subtract
    // an earlier reading.
    Clock::duration timeInside() const {
        return preprocessor->timeInside + encoder->timeInside + decoder->timeInside + joint->timeInside;
    }
};

std::vector<float> speech(int64_t count) {
    // The fixed seed gives the same samples in every run, so figures from different runs can be
    // compared.
    std::minstd_rand random(7);
    std::uniform_real_distribution<float> amplitude(-0.25f, 0.25f);
    std::vector<float> samples(static_cast<size_t>(count));
    for (float& sample : samples) sample = amplitude(random);
    return samples;
}

void BM_OnePassOf15Seconds(benchmark::State& state) {
    TrivialModels models;
    auto manager = velora::AsrManager::create(velora::ASRConfig::defaultConfig(), models.set());
    const std::vector<float> samples = speech(windowSamples);
    auto decoderState = velora::TdtDecoderState::make(2);
    // Warm-up: the cache is pre-warmed in the background and then holds the arrays.
    for (int i = 0; i < 3; ++i) manager->transcribe(samples, decoderState);

    // The counters cover the whole process, including the building of the models and the warm-up,
    // so they are read here and only the growth after this point is reported.
    const int64_t newBefore = newCalls.load();
    const int64_t largeBefore = largeAlignedAllocations.load();
    const Clock::duration modelsBefore = models.timeInside();
    Clock::duration total{};
    size_t tokens = 0;
    for (auto _ : state) {
        // An own clock around transcribe alone leaves out the freeing of the result, which happens
        // at the end of each iteration, and can be set against the models' own clocks.
        const auto start = Clock::now();
        auto result = manager->transcribe(samples, decoderState);
        total += Clock::now() - start;
        tokens = result.tokenTimings->size();
        benchmark::DoNotOptimize(result);
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double modelSeconds = std::chrono::duration<double>(models.timeInside() - modelsBefore).count();
    const double totalSeconds = std::chrono::duration<double>(total).count();
    // Total minus model time, per pass. If 10 passes took 3 ms, 1 ms of it inside the models, the
    // overhead is 200 microseconds and models_us is 100.
    state.counters["overhead_us"] = (totalSeconds - modelSeconds) / iterations * 1e6;
    state.counters["models_us"] = modelSeconds / iterations * 1e6;
    state.counters["allocs"] = static_cast<double>(newCalls.load() - newBefore) / iterations;
    state.counters["input_array_allocs"] =
        static_cast<double>(largeAlignedAllocations.load() - largeBefore) / iterations;
    state.counters["tokens"] = static_cast<double>(tokens);

    // Reference: copying the window's samples once, the least a pass must do.
    std::vector<float> copy(samples.size());
    const auto copyStart = Clock::now();
    constexpr int copies = 200;
    for (int i = 0; i < copies; ++i) {
        std::copy(samples.begin(), samples.end(), copy.begin());
        // These two calls make the compiler assume the copy is read each time. Without them it
        // could drop all but one of the 200 identical copies.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    const double copySeconds = std::chrono::duration<double>(Clock::now() - copyStart).count() / copies;
    // Both sides are seconds for one window, so the result has no unit: 4 means that a pass costs
    // as much as four copies of its samples.
    state.counters["overhead_vs_copy"] = (totalSeconds - modelSeconds) / iterations / copySeconds;
}
BENCHMARK(BM_OnePassOf15Seconds)->Unit(benchmark::kMicrosecond);

void BM_CreateTokenTimings3000(benchmark::State& state) {
    TrivialModels models;
    auto manager = velora::AsrManager::create(velora::ASRConfig::defaultConfig(), models.set());
    std::vector<int64_t> ids, frames, durations;
    std::vector<float> confidences;
    for (int64_t i = 0; i < 3000; ++i) {
        // The ids wrap around below blankId, so each has an entry in the vocabulary.
        ids.push_back(i % blankId);
        // Tokens start 3 frames apart, at 0, 3, 6 and so on up to 8997, and last 0, 1 or 2 frames,
        // so they stay in order, do not overlap and include the case of no duration.
        frames.push_back(i * 3);
        durations.push_back(i % 3);
        confidences.push_back(0.9f);
    }
    for (auto _ : state) {
        // The four lists belong together by index and have equal lengths. Ids, frames and
        // durations share one type, so the compiler would not notice if they were swapped.
        auto timings = manager->createTokenTimings(ids, frames, confidences, durations);
        benchmark::DoNotOptimize(timings);
    }
}
BENCHMARK(BM_CreateTokenTimings3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
