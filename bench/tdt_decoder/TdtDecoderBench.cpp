// The TDT decoder's own cost per joint step, on top of the two networks:
// decodeWithTimings over a [1, 1024, 188] encoder output (both layouts) with
// trivial models that emit a token every 4th frame. The models time
// themselves, and their time is taken out of the figure. For scale, the same
// run measures one step of a joint network of the real size (1024 and 640
// inputs, 640 hidden, 8198 outputs) as matrix-vector products on one thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cblas.h>

#include "bench/support/TrivialTdtModels.h"
#include "velora/asr/parakeet/TdtDecoderV3.h"

namespace {

using coreml::MLFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr int64_t hiddenSize = 1024;
constexpr int64_t frames = 188;

using bench::FixedOutputs;
using bench::TrivialJoint;

// Writes its state into the bound backings and answers with a fixed projection.
class TrivialPredictionNetwork : public bench::TimedModel {
public:
    TrivialPredictionNetwork() : outputs_(std::make_shared<FixedOutputs>()) {
        projection_ = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    }

protected:
    std::shared_ptr<MLFeatureProvider> answer(const MLFeatureProvider& inputs,
                                              const coreml::MLPredictionOptions& options) const override {
        auto hidden = options.outputBackings.at("h_out");
        auto cell = options.outputBackings.at("c_out");
        // Touching one element of each bound array stands for a state update at almost no cost.
        // The projection's first element carries the target token, so the answer depends on the
        // input.
        hidden->data<float>()[0] += 1.0f;
        cell->data<float>()[0] += 1.0f;
        projection_->data<float>()[0] = static_cast<float>(*inputs.featureValue("targets")->multiArrayValue()->data<int32_t>());
        outputs_->values = {{"decoder", MLFeatureValue(projection_)}, {"h_out", MLFeatureValue(hidden)},
                            {"c_out", MLFeatureValue(cell)}};
        // The same provider is returned on each call with its values replaced, so a caller has to
        // read an answer before asking for the next.
        return outputs_;
    }

private:
    std::shared_ptr<MLMultiArray> projection_;
    std::shared_ptr<FixedOutputs> outputs_;
};

// Frame f holds f in every element.
std::shared_ptr<MLMultiArray> encoderOutput(bool hiddenByTime) {
    std::vector<int64_t> shape = hiddenByTime ? std::vector<int64_t>{1, hiddenSize, frames}
                                              : std::vector<int64_t>{1, frames, hiddenSize};
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    const int timeAxis = hiddenByTime ? 2 : 1;
    // The batch axis is 0, so the other two add up to 3: time axis 2 leaves hidden axis 1, and the
    // reverse.
    const int hiddenAxis = 3 - timeAxis;
    float* data = array->data<float>();
    for (int64_t f = 0; f < frames; ++f) {
        for (int64_t h = 0; h < hiddenSize; ++h) {
            // Going through the strides lets one loop fill both layouts. With packed strides, f =
            // 3 and h = 2 land at 3 × 1 + 2 × 188 = 379 when hidden comes first, and at 3 × 1024 +
            // 2 = 3074 when time does.
            data[f * array->strides()[timeAxis] + h * array->strides()[hiddenAxis]] = static_cast<float>(f);
        }
    }
    return array;
}

// One step of a joint network of the real size, plainly computed.
double referenceJointStepNanoseconds() {
    // Measured once, on the first call, and then returned from the static. The limit to one
    // OpenBLAS thread stays in force for the process afterwards.
    static const double measured = [] {
        openblas_set_num_threads(1);
        std::vector<float> encoderWeights(640 * 1024, 0.01f), predictionWeights(640 * 640, 0.01f);
        std::vector<float> outputWeights(8198 * 640, 0.01f);
        std::vector<float> encoderFrame(1024, 0.5f), projection(640, 0.5f), hidden(640), logits(8198);
        auto step = [&] {
            // The factor 0.0f overwrites hidden with the encoder part; the next call's 1.0f adds
            // the prediction part to it, so their order is fixed. Per element that is 1024 × 0.01
            // × 0.5 = 5.12 plus 640 × 0.01 × 0.5 = 3.2, so 8.32 passes the clamp at 0 and each
            // output comes to 640 × 0.01 × 8.32, about 53.2.
            cblas_sgemv(CblasRowMajor, CblasNoTrans, 640, 1024, 1.0f, encoderWeights.data(), 1024,
                        encoderFrame.data(), 1, 0.0f, hidden.data(), 1);
            cblas_sgemv(CblasRowMajor, CblasNoTrans, 640, 640, 1.0f, predictionWeights.data(), 640,
                        projection.data(), 1, 1.0f, hidden.data(), 1);
            for (float& value : hidden) value = std::max(value, 0.0f);
            cblas_sgemv(CblasRowMajor, CblasNoTrans, 8198, 640, 1.0f, outputWeights.data(), 640, hidden.data(), 1,
                        0.0f, logits.data(), 1);
            benchmark::DoNotOptimize(std::max_element(logits.begin(), logits.end()));
        };
        // Untimed rounds first, so caches and the library's buffers are warm.
        for (int i = 0; i < 20; ++i) step();
        std::vector<double> runs;
        for (int run = 0; run < 7; ++run) {
            const auto start = Clock::now();
            for (int i = 0; i < 50; ++i) step();
            runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 50.0);
        }
        std::sort(runs.begin(), runs.end());
        // The middle of seven sorted runs, index 3, so one slow or fast run does not shift the
        // figure. Each run is already the mean of 50 steps.
        return runs[runs.size() / 2];
    }();
    return measured;
}

void BM_DecoderOverheadPerJointStep(benchmark::State& benchState, bool hiddenByTime) {
    TrivialPredictionNetwork predictionNetwork;
    TrivialJoint joint;
    velora::TdtDecoderState decoderState(2);
    velora::TdtDecodeRequest request;
    request.encoderOutput = encoderOutput(hiddenByTime);
    request.encoderSequenceLength = frames;
    request.actualAudioFrames = frames;
    request.decoderModel = &predictionNetwork;
    request.jointModel = &joint;
    const platform::dispatch::CancellationToken token;

    int64_t tokens = 0;
    Clock::duration total{};
    for (auto _ : benchState) {
        // decoderState serves all iterations, so the time jump left by the previous decode is
        // cleared before the clock starts. The rest of the state carries over.
        decoderState.timeJump.reset();
        const auto start = Clock::now();
        velora::TdtDecoderV3 decoder(velora::ASRConfig::defaultConfig());
        velora::TdtHypothesis hypothesis = decoder.decodeWithTimings(request, decoderState, token);
        total += Clock::now() - start;
        tokens += static_cast<int64_t>(hypothesis.ySequence.size());
        benchmark::DoNotOptimize(hypothesis);
    }
    // calls and timeInside add up over the iterations, as total does, so the three can be combined
    // without scaling.
    const double steps = static_cast<double>(joint.calls);
    const double totalNs = std::chrono::duration<double, std::nano>(total).count();
    const double modelNs =
        std::chrono::duration<double, std::nano>(joint.timeInside + predictionNetwork.timeInside).count();
    // For example, 1,000,000 ns in total with 400,000 ns inside the models over 200 steps leaves
    // 3000 ns per step.
    const double overhead = (totalNs - modelNs) / steps;
    benchState.counters["joint_steps_per_call"] = steps / static_cast<double>(benchState.iterations());
    benchState.counters["tokens_per_call"] = static_cast<double>(tokens) / static_cast<double>(benchState.iterations());
    benchState.counters["overhead_ns_per_step"] = overhead;
    benchState.counters["model_ns_per_step"] = modelNs / steps;
    benchState.counters["real_joint_ns_per_step"] = referenceJointStepNanoseconds();
    benchState.counters["overhead_vs_real_joint"] = overhead / referenceJointStepNanoseconds();
}

BENCHMARK_CAPTURE(BM_DecoderOverheadPerJointStep, hiddenByTime, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecoderOverheadPerJointStep, timeByHidden, false)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
