/*
 * Runs one audio chunk at a time through a loaded Core ML model and hands back plain float
 * vectors. The constructor allocates the input arrays and output backings once, and run() or
 * runSplit() refills those arrays for each chunk. Both then go through predict(), which may drop
 * the output backings after a failure, and through outputArray(), which decides where each result
 * is read from. The flag usedBackings carries that decision from one to the other, so the two
 * calls belong together. Results are copied out before returning, since the next run reuses the
 * same memory.
 */
#include "velora/diarizer/nemotron3/Nemotron3Models.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ops/Gemm.h"
#include "velora/diarizer/nemotron3/Nemotron3Error.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/MLModelCompat.h"
#include "velora/shared/MultiArrayFloats.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace velora {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t projectionRows = 1024;  // 8 mel frames × 128 bands
constexpr std::int64_t projectionColumns = 512;
// Written to "attn_bias" for rows that hold no frame. It is finite and within the Float16 range,
// whose largest magnitude is 65504, so it does not turn into infinity if the value is narrowed to
// half precision.
constexpr float paddingBias = -30000.0f;

using Clock = std::chrono::steady_clock;

double nemotron3ModelsSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The length inputs are Int32 arrays, so a wider value is refused here with its input name in the
// message instead of being cut to its low bits.
std::int32_t int32Length(std::int64_t value, const char* name) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw Nemotron3Error::invalidState(std::string(name) + " " + std::to_string(value) +
                                           " is outside the Int32 range");
    }
    return static_cast<std::int32_t>(value);
}

// Rounds up, so a partly filled group of mel frames still counts as one encoder frame. With a
// factor of 8, 17 mel frames give (17 + 7) / 8 = 3, 16 give 2 and 0 gives 0.
std::int64_t encoderFrames(std::int64_t melFrames, const Nemotron3Config& config) {
    return (melFrames + config.subsamplingFactor - 1) / config.subsamplingFactor;
}

void writeLength(MLMultiArray& array, std::int64_t value, const char* name) {
    array.setValue(0, int32Length(value, name));
}

}  // namespace

// The reference objects every copy of a value shares.
struct Nemotron3Models::Buffers {
    ANEMemoryOptimizer memoryOptimizer;
    std::shared_ptr<MLMultiArray> chunkArray;
    std::shared_ptr<MLMultiArray> chunkLengthArray;
    std::shared_ptr<MLMultiArray> spkcacheArray;
    std::shared_ptr<MLMultiArray> spkcacheLengthArray;
    std::shared_ptr<MLMultiArray> fifoArray;
    std::shared_ptr<MLMultiArray> fifoLengthArray;
    // This and the next two arrays stay null unless the configuration asks for the split graph;
    // runSplit() uses that to recognise a value built for the other model.
    std::shared_ptr<MLMultiArray> packedArray;
    std::shared_ptr<MLMultiArray> attnBiasArray;
    std::shared_ptr<MLMultiArray> outputMaskArray;
    std::shared_ptr<MLMultiArray> predsBacking;
    std::shared_ptr<MLMultiArray> hiresBacking;
    // Set for the monolithic model alone, because the split graph's embeddings are computed
    // outside the prediction.
    std::shared_ptr<MLMultiArray> embsBacking;
    // Held while predict() and outputBackings() copy or clear the options. It does not cover the
    // arrays, so it does not make overlapping runs possible.
    std::mutex optionsLock;
    // Starts with the backings bound by the constructor and loses them for good once predict() has
    // to retry. Copies of the model value see the change too, since they share this object.
    coreml::MLPredictionOptions predictionOptions;
};

const AppLogger& Nemotron3Models::logger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

// `model` must not be null, because its output descriptions are read below. The configuration is
// not stored: run() and runSplit() take it again, and it has to describe the same sizes as the one
// given here.
Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<coreml::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model_(std::move(model)),
      silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)),
      compilationDuration_(compilationDuration),
      buffers_(std::make_shared<Buffers>()) {
    auto& b = *buffers_;
    auto& optimizer = b.memoryOptimizer;
    const std::int64_t D = config.preEncoderDims;
    const std::int64_t S = config.numSpeakers;
    const std::int64_t packed = config.packedFrames();
    b.chunkArray = optimizer.createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, MLMultiArrayDataType::float32);
    b.spkcacheArray = optimizer.createAlignedArray({1, config.spkcacheLen, D}, MLMultiArrayDataType::float32);
    b.fifoArray = optimizer.createAlignedArray({1, config.fifoLen, D}, MLMultiArrayDataType::float32);
    b.chunkLengthArray = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    b.spkcacheLengthArray = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    b.fifoLengthArray = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    if (config.splitGraph) {
        b.packedArray = optimizer.createAlignedArray({1, packed, D}, MLMultiArrayDataType::float32);
        // Both arrays have one value per packed row, which lets runSplit() fill them through a raw
        // pointer with a single index.
        b.attnBiasArray = MLMultiArray::make({1, 1, 1, packed}, MLMultiArrayDataType::float32);
        b.outputMaskArray = MLMultiArray::make({1, packed, 1}, MLMultiArrayDataType::float32);
    }

    // A buffer holds what the model declares for the output; Float16 when it declares nothing.
    auto outputBacking = [&](const std::string& name, std::vector<std::int64_t> shape) {
        auto dataType = MLMultiArrayDataType::float16;
        const auto& outputs = model_->modelDescription().outputDescriptionsByName;
        // An output that is declared with a type other than a multi-array is treated like an
        // undeclared one, since its data type would say nothing about a buffer.
        if (auto found = outputs.find(name); found != outputs.end() && found->second.type == coreml::MLFeatureType::multiArray) {
            dataType = found->second.dataType;
        }
        return optimizer.createAlignedArray(shape, dataType);
    };
    b.predsBacking = outputBacking("speaker_preds", {1, packed, S});
    // The fine-grained output has upsampleFactor rows for each packed row: with a factor of 8,
    // packed row 5 corresponds to rows 40 to 47 here.
    b.hiresBacking = outputBacking("speaker_preds_10ms", {1, packed * config.upsampleFactor, S});
    b.predictionOptions.outputBackings = {{"speaker_preds", b.predsBacking}, {"speaker_preds_10ms", b.hiresBacking}};
    if (!config.splitGraph) {
        b.embsBacking = outputBacking("chunk_pre_encode_embs", {1, config.chunkEncFrames(), D});
        b.predictionOptions.outputBackings.emplace("chunk_pre_encode_embs", b.embsBacking);
    }
}

// Returns a copy of the map, so a later clear in predict() does not affect the caller's map. The
// arrays it points to are still the shared ones and change with the next run.
std::map<std::string, std::shared_ptr<MLMultiArray>> Nemotron3Models::outputBackings() const {
    std::lock_guard guard(buffers_->optionsLock);
    return buffers_->predictionOptions.outputBackings;
}

std::shared_ptr<coreml::MLFeatureProvider> Nemotron3Models::predict(const coreml::MLFeatureProvider& inputs,
                                                                    bool& usedBackings) const {
    coreml::MLPredictionOptions options;
    {
        std::lock_guard guard(buffers_->optionsLock);
        // Copied so that the lock is not held during the prediction. The copy also shares
        // ownership of the backing arrays, which keeps them alive even if the shared map is
        // cleared meanwhile.
        options = buffers_->predictionOptions;
    }
    usedBackings = !options.outputBackings.empty();
    try {
        return compatPrediction(*model_, inputs, options);
    } catch (const std::exception& error) {
        // Without backings there is nothing left to change for a second attempt, so the error goes
        // to the caller as it is.
        if (!usedBackings) throw;
        logger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
        {
            std::lock_guard guard(buffers_->optionsLock);
            // Clearing the shared options spares later chunks a failed attempt each. The cause of
            // the error is not examined: if the retry fails as well, its error is thrown and the
            // backings stay off.
            buffers_->predictionOptions.outputBackings.clear();
        }
        // Must be reset before returning, otherwise outputArray() could take a backing left over
        // from an earlier chunk for this result.
        usedBackings = false;
        return compatPrediction(*model_, inputs, coreml::MLPredictionOptions{});
    }
}

std::shared_ptr<MLMultiArray> Nemotron3Models::outputArray(const coreml::MLFeatureProvider& result,
                                                           const std::string& name, bool usedBackings) const {
    // An array delivered by the prediction itself takes precedence; the backings are a fallback
    // for results that do not list the output.
    if (auto value = result.featureValue(name)) return value->multiArrayValue();
    // A backing holds this prediction's output only when the prediction ran
    // with backings and the model declares the output; otherwise it holds an
    // earlier chunk's values (or zeros), which must never pass for this one's.
    const auto& declared = model_->modelDescription().outputDescriptionsByName;
    if (usedBackings && declared.count(name)) {
        auto backing = buffers_->predictionOptions.outputBackings.find(name);
        if (backing != buffers_->predictionOptions.outputBackings.end() && backing->second) return backing->second;
    }
    throw Nemotron3Error::inferenceFailed("Missing " + name + " output");
}

// Copies the chunk and both state matrices into the fixed arrays, with separate lengths telling
// the model how many frames of each are valid. Each of the three phases is timed on a steady
// clock, so adjustments of the system time cannot distort the durations.
Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, int chunkLength,
                                             const Nemotron3StreamingState& state,
                                             const Nemotron3Config& config) const {
    auto& b = *buffers_;
    Output output;
    const auto inputStart = Clock::now();
    b.memoryOptimizer.optimizedCopy(chunk, *b.chunkArray, 0, true);
    b.memoryOptimizer.optimizedCopy(state.spkcache, *b.spkcacheArray, 0, true);
    b.memoryOptimizer.optimizedCopy(state.fifo, *b.fifoArray, 0, true);
    writeLength(*b.chunkLengthArray, chunkLength, "chunk_lengths");
    writeLength(*b.spkcacheLengthArray, state.spkcacheLength, "spkcache_lengths");
    writeLength(*b.fifoLengthArray, state.fifoLength, "fifo_lengths");
    ZeroCopyDiarizerFeatureProvider inputs({
        {"chunk", MLFeatureValue(b.chunkArray)},
        {"chunk_lengths", MLFeatureValue(b.chunkLengthArray)},
        {"spkcache", MLFeatureValue(b.spkcacheArray)},
        {"spkcache_lengths", MLFeatureValue(b.spkcacheLengthArray)},
        {"fifo", MLFeatureValue(b.fifoArray)},
        {"fifo_lengths", MLFeatureValue(b.fifoLengthArray)},
    });
    output.inputPrepSeconds = nemotron3ModelsSecondsSince(inputStart);

    const auto predictStart = Clock::now();
    bool usedBackings = false;
    auto result = predict(inputs, usedBackings);
    output.predictSeconds = nemotron3ModelsSecondsSince(predictStart);

    const auto readStart = Clock::now();
    auto preds = outputArray(*result, "speaker_preds", usedBackings);
    auto hires = outputArray(*result, "speaker_preds_10ms", usedBackings);
    auto embs = outputArray(*result, "chunk_pre_encode_embs", usedBackings);
    // Each read produces a vector of its own, so the output stays unchanged when the next run
    // overwrites the backings.
    output.predictions = floats(*preds);
    output.highResPredictions = floats(*hires);
    output.chunkEmbeddings = floats(*embs);
    // Derived from the mel length and not capped at the chunk's encoder frames;
    // Nemotron3StateUpdater::update() limits it to the part between the contexts.
    output.chunkLength = static_cast<int>(encoderFrames(chunkLength, config));
    output.readbackSeconds = nemotron3ModelsSecondsSince(readStart);
    return output;
}

// Does outside the model what the monolithic graph takes as separate inputs: it projects the mel
// frames to embeddings, packs cache, FIFO and chunk without gaps, and marks which rows are filled.
Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
    auto& b = *buffers_;
    if (!b.packedArray || !b.attnBiasArray || !b.outputMaskArray || !preEncodeProjection_) {
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    }
    const std::int64_t D = config.preEncoderDims;
    const std::int64_t E = config.chunkEncFrames();
    const std::int64_t packed = config.packedFrames();
    // The multiplication below reads all E rows whatever chunkLength says, so a short last chunk
    // must arrive padded to full size.
    if (static_cast<std::int64_t>(chunk.size()) < E * projectionRows) {
        throw Nemotron3Error::invalidState("runSplit needs " + std::to_string(E * projectionRows) +
                                           " chunk values, got " + std::to_string(chunk.size()));
    }
    // Catches a configuration that differs from the one used at construction. The width check
    // matters because the projected rows are 512 values wide but are later addressed with a stride
    // of D.
    if (D != projectionColumns || b.packedArray->shape() != std::vector<std::int64_t>{1, packed, D}) {
        throw Nemotron3Error::invalidState("runSplit configuration does not match the loaded split graph");
    }

    Output output;
    const auto inputStart = Clock::now();
    std::vector<float> projected(static_cast<std::size_t>(E * projectionColumns));
    // Row-major product of E × 1024 by 1024 × 512. Each group of 8 mel frames, laid end to end as
    // 1024 values, becomes one embedding of 512.
    coreml::mil::gemm(false, false, E, projectionColumns, projectionRows, chunk.data(), projectionRows,
                      preEncodeProjection_->data(), projectionColumns, projected.data(), projectionColumns);

    const std::int64_t chunkEncLength = std::min(encoderFrames(chunkLength, config), E);
    // The clamped counts delimit the iterator ranges below, so a negative length copies nothing
    // and one above the capacity stops at the capacity.
    const std::int64_t sL = std::clamp<std::int64_t>(state.spkcacheLength, 0, config.spkcacheLen);
    const std::int64_t fL = std::clamp<std::int64_t>(state.fifoLength, 0, config.fifoLen);
    const std::int64_t valid = sL + fL + std::max<std::int64_t>(chunkEncLength, 0);
    std::vector<float> rows;
    rows.reserve(static_cast<std::size_t>(valid * D));
    // The order cache, FIFO, chunk fixes the row numbers in the predictions. With 2 cached and 3
    // FIFO frames the chunk begins at row 5, the position from which the state updater later reads
    // it.
    rows.insert(rows.end(), state.spkcache.begin(), state.spkcache.begin() + sL * D);
    rows.insert(rows.end(), state.fifo.begin(), state.fifo.begin() + fL * D);
    rows.insert(rows.end(), projected.begin(), projected.begin() + std::max<std::int64_t>(chunkEncLength, 0) * D);
    b.memoryOptimizer.optimizedCopy(rows, *b.packedArray, 0, true);
    float* bias = b.attnBiasArray->data<float>();
    float* mask = b.outputMaskArray->data<float>();
    // Both arrays are rewritten in full, because the previous run may have had more valid rows.
    // With valid = 9, rows 0 to 8 get bias 0 and mask 1, and rows from 9 on get the padding bias
    // and mask 0.
    for (std::int64_t i = 0; i < packed; ++i) {
        bias[i] = i < valid ? 0.0f : paddingBias;
        mask[i] = i < valid ? 1.0f : 0.0f;
    }
    ZeroCopyDiarizerFeatureProvider inputs({
        {"packed", MLFeatureValue(b.packedArray)},
        {"attn_bias", MLFeatureValue(b.attnBiasArray)},
        {"output_mask", MLFeatureValue(b.outputMaskArray)},
    });
    output.inputPrepSeconds = nemotron3ModelsSecondsSince(inputStart);

    const auto predictStart = Clock::now();
    bool usedBackings = false;
    auto result = predict(inputs, usedBackings);
    output.predictSeconds = nemotron3ModelsSecondsSince(predictStart);

    const auto readStart = Clock::now();
    output.predictions = floats(*outputArray(*result, "speaker_preds", usedBackings));
    output.highResPredictions = floats(*outputArray(*result, "speaker_preds_10ms", usedBackings));
    // The packed input holds its own copy of these rows, so they can be moved out. All E rows are
    // returned, including those past the valid length; chunkLength tells how many count.
    output.chunkEmbeddings = std::move(projected);
    output.chunkLength = static_cast<int>(chunkEncLength);
    output.readbackSeconds = nemotron3ModelsSecondsSince(readStart);
    return output;
}

std::vector<float> Nemotron3Models::floatsViaSubscript(const MLMultiArray& array, std::int64_t count) {
    return MultiArrayFloats::viaSubscript(array, count);
}

std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) { return MultiArrayFloats::floats(array); }

}  // namespace velora
