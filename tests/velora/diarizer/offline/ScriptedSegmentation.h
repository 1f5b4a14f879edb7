// A segmentation stand-in for tests. Input "audio" [B, 1, W]; output "segments"
// [B, F, K]. Frame f of a window covers samples [⌊f·W/F⌋, ⌊(f+1)·W/F⌋) and gets
// the tone speakers heard there; local slots 0, 1, 2 go to them in order of
// first appearance inside the window, and the powerset class of the slots gets
// logit +8, every other class 0. Options change the class count, the rank, the
// output name or drop it; every call's batch size and input windows are kept.
#pragma once

#include "ToneVoices.h"
#include "support/coreml_models/ScriptedModel.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace offlinetest {

struct ScriptedSegmentationOptions {
    std::int64_t frames = 589;
    std::int64_t classes = 8;
    bool rank2 = false;
    bool rank4 = false;
    bool omitOutput = false;
    std::string outputName = "segments";
    bool keepInputs = false;
    std::function<void()> duringPrediction = {};  // runs inside every prediction but the warm-up
};

struct ScriptedSegmentation {
    using Options = ScriptedSegmentationOptions;

    struct Record {
        std::mutex lock;
        std::vector<std::int64_t> batchSizes;
        std::vector<std::vector<float>> windows;  // every window of every call after the warm-up
    };

    std::shared_ptr<coreml::test::ScriptedModel> model;
    std::shared_ptr<Record> record = std::make_shared<Record>();

    // The class of a set of local slots.
    static std::int64_t powersetClass(const std::vector<int>& slots) {
        static const std::map<std::vector<int>, std::int64_t> classes{
            {{}, 0}, {{0}, 1}, {{1}, 2}, {{2}, 3}, {{0, 1}, 4}, {{0, 2}, 5}, {{1, 2}, 6}, {{0, 1, 2}, 7}};
        return classes.at(slots);
    }

    explicit ScriptedSegmentation(Options options = {}) {
        coreml::MLModelDescription description;
        auto input = coreml::test::arrayFeature("audio", {1, 1, 160000});
        input.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
        input.shapeConstraint.sizeRangeForDimension = {{1, 32}, {1, 1}, {1, std::nullopt}};
        description.inputDescriptionsByName["audio"] = input;
        auto shared = record;
        model = std::make_shared<coreml::test::ScriptedModel>(
            description, [options, shared](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                const auto audio = inputs.featureValue("audio")->multiArrayValue();
                const std::int64_t batch = audio->shape()[0], width = audio->shape()[2];
                std::vector<float> samples(static_cast<std::size_t>(audio->count()));
                for (std::int64_t i = 0; i < audio->count(); ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(audio->value(i));
                bool warmup;
                {
                    std::lock_guard<std::mutex> hold(shared->lock);
                    warmup = shared->batchSizes.empty();
                    shared->batchSizes.push_back(batch);
                    if (options.keepInputs && !warmup)
                        for (std::int64_t b = 0; b < batch; ++b)
                            shared->windows.emplace_back(samples.begin() + b * width, samples.begin() + (b + 1) * width);
                }
                if (!warmup && options.duringPrediction) options.duringPrediction();
                coreml::test::ScriptedModel::Outputs outputs;
                if (options.omitOutput) return outputs;
                const std::int64_t F = options.frames, K = options.classes;
                std::vector<std::int64_t> shape = options.rank2 ? std::vector<std::int64_t>{F, K}
                                                  : options.rank4 ? std::vector<std::int64_t>{batch, 1, F, K}
                                                                  : std::vector<std::int64_t>{batch, F, K};
                auto scores = coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float32);
                const std::int64_t windows = options.rank2 ? 1 : batch;
                for (std::int64_t b = 0; b < windows; ++b) {
                    std::vector<int> slotOf(8, -1);
                    int nextSlot = 0;
                    for (std::int64_t f = 0; f < F; ++f) {
                        const std::int64_t begin = f * width / F, end = (f + 1) * width / F;
                        std::vector<int> slots;
                        for (int speaker : activeTones(samples.data() + b * width + begin, end - begin)) {
                            if (slotOf[static_cast<std::size_t>(speaker)] < 0 && nextSlot < 3)
                                slotOf[static_cast<std::size_t>(speaker)] = nextSlot++;
                            if (slotOf[static_cast<std::size_t>(speaker)] >= 0) slots.push_back(slotOf[static_cast<std::size_t>(speaker)]);
                        }
                        std::sort(slots.begin(), slots.end());
                        const std::int64_t k = powersetClass(slots);
                        if (k < K) scores->setValue((b * F + f) * K + k, 8.0);
                    }
                }
                outputs[options.outputName] = scores;
                return outputs;
            });
    }

    std::vector<std::int64_t> batchSizes() const {
        std::lock_guard<std::mutex> hold(record->lock);
        return record->batchSizes;
    }
    std::vector<std::vector<float>> windows() const {
        std::lock_guard<std::mutex> hold(record->lock);
        return record->windows;
    }
};

}  // namespace offlinetest
