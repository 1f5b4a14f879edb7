/*
 * Carries data between the decoder loop and the joint network. normalizeDecoderProjection brings a
 * prediction network output into the one layout the joint network's input uses, and
 * runJointPrepared then adds an encoder frame, runs the model and reads back one decision. Shapes
 * and element types are checked before raw pointers are read, so a model with another layout ends
 * in ASRError::processingFailed rather than a stray memory access. The caller allocates the step
 * arrays and output backings once and passes them in for each step.
 */
#include "velora/asr/parakeet/TdtModelInference.h"

#include <limits>
#include <string>
#include <utility>

#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/ArrayText.h"
#include "velora/shared/ANEMemoryUtils.h"

namespace velora {

namespace {

constexpr int64_t tdtProjectionWidth = 640;

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

bool tdtFitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// The hidden axis of a [1, 1, 640] or [1, 640, 1] projection, after checking it.
int projectionHiddenAxis(const MLMultiArray& projection) {
    // The rank check must come first, since the later checks index three dimensions.
    const auto& shape = projection.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid decoder projection rank: " + array_text::shapeList(shape));
    }
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    }
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         array_text::dataType(projection.dataType()));
    }
    int hiddenAxis;
    // The last axis is tried first: [1, 1, 640] gives axis 2 and [1, 640, 1] gives axis 1. [1,
    // 640, 640] also picks axis 2, then fails because its time axis isn't 1.
    if (shape[2] == tdtProjectionWidth) {
        hiddenAxis = 2;
    } else if (shape[1] == tdtProjectionWidth) {
        hiddenAxis = 1;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + array_text::shapeList(shape));
    }
    int timeAxis = hiddenAxis == 2 ? 1 : 2;
    if (shape[timeAxis] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + array_text::shapeList(shape));
    }
    return hiddenAxis;
}

// The copy writes 640 floats along axis 1 without further bounds checks, so a reused destination
// must have exactly this shape and type.
void checkPreparedDestination(const MLMultiArray& destination) {
    const std::vector<int64_t> expected{1, tdtProjectionWidth, 1};
    if (destination.dataType() != MLMultiArrayDataType::float32 || destination.shape() != expected) {
        throw ASRError::processingFailed("Prepared decoder step shape mismatch: " +
                                         array_text::dimensions(destination.shape()));
    }
}

// For outputs a decision can't do without; the optional top-K pair goes through extractArray,
// which reports absence instead of throwing.
std::shared_ptr<MLMultiArray> tdtRequiredOutput(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    auto value = outputs.featureValue(name);
    if (!value) throw ASRError::processingFailed("Joint decision output missing " + name);
    return value->multiArrayValue();
}

void requireType(const MLMultiArray& array, MLMultiArrayDataType type, const char* typeName, const std::string& name) {
    if (array.dataType() != type) {
        throw ASRError::processingFailed(std::string("Expected ") + typeName + " for " + name + ", got " +
                                         array_text::dataType(array.dataType()));
    }
}

// Every element of an output of `type` in logical order; none when the model
// did not return it.
template <class Element>
std::optional<std::vector<Element>> extractArray(const coreml::MLFeatureProvider& outputs, const std::string& key,
                                                 MLMultiArrayDataType type, const char* typeName) {
    // A missing output gives nullopt, while one of the wrong type throws. Element must be the C++
    // type that matches type, because the data pointer is read as Element.
    auto value = outputs.featureValue(key);
    if (!value) return std::nullopt;
    const MLMultiArray& array = *value->multiArrayValue();
    requireType(array, type, typeName, key);
    std::vector<Element> values(static_cast<size_t>(array.count()));
    const auto* data = array.data<Element>();
    // Strides may leave gaps between elements, so each logical index is turned into its storage
    // position instead of copying the block straight through.
    for (int64_t i = 0; i < array.count(); ++i) values[static_cast<size_t>(i)] = data[array.storageOffset(i)];
    return values;
}

// A model without top-K outputs is accepted: both fields stay empty and the decoder's filters
// leave its decisions alone. One output without the other, or 5 ids with 4 logits, throws, since
// each id is paired with the logit at its index.
void readTopK(const coreml::MLFeatureProvider& outputs, TdtJointDecision& decision) {
    decision.topKIds = extractArray<int32_t>(outputs, "top_k_ids", MLMultiArrayDataType::int32, "Int32");
    decision.topKLogits = extractArray<float>(outputs, "top_k_logits", MLMultiArrayDataType::float32, "Float32");
    if (decision.topKIds.has_value() != decision.topKLogits.has_value()) {
        throw ASRError::processingFailed(
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    if (decision.topKIds && decision.topKIds->size() != decision.topKLogits->size()) {
        throw ASRError::processingFailed("Joint decision top-K length mismatch: " +
                                         std::to_string(decision.topKIds->size()) + " vs " +
                                         std::to_string(decision.topKLogits->size()));
    }
}

void bindOutput(coreml::MLPredictionOptions& options, const char* name, const std::shared_ptr<MLMultiArray>& backing) {
    // Assigning over an existing entry keeps the per-step work free of allocation.
    options.outputBackings[name] = backing;
}

}  // namespace

// Copies along the hidden axis using each array's own stride, so both accepted layouts and padded
// arrays end up as [1, 640, 1]. A destination passed in is overwritten and returned, which lets
// the decode loop reuse one array; a null one is replaced by a new array.
std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                            std::shared_ptr<MLMultiArray> destination) {
    int hiddenAxis = projectionHiddenAxis(projection);
    if (destination) {
        checkPreparedDestination(*destination);
    } else {
        destination = ANEMemoryUtils::createAlignedArray({1, tdtProjectionWidth, 1}, MLMultiArrayDataType::float32, true);
    }
    int64_t sourceStride = projection.strides()[static_cast<size_t>(hiddenAxis)];
    int64_t destinationStride = destination->strides()[1];
    // Both strides are checked before the first write, so a rejected projection leaves the
    // destination's contents as they were.
    if (!tdtFitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    if (!tdtFitsInt32(destinationStride)) {
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    }
    const float* source = projection.data<float>();
    float* target = destination->data<float>();
    for (int64_t i = 0; i < tdtProjectionWidth; ++i) target[i * destinationStride] = source[i * sourceStride];
    return destination;
}

// encoderDestPtr and encoderDestStride must describe encoderStep, and inputProvider must serve
// encoderStep and preparedDecoderStep; otherwise the model would run on other data than this step
// prepared. predictionOptions keeps its bindings between calls and is rewritten here, so one
// instance should serve one decode at a time.
TdtJointDecision TdtModelInference::runJointPrepared(
    const EncoderFrameView& encoderFrames, int64_t timeIndex, const MLMultiArray& preparedDecoderStep,
    const coreml::MLModel& model, const MLMultiArray& encoderStep, float* encoderDestPtr, int64_t encoderDestStride,
    const ReusableJointInputProvider& inputProvider, const std::shared_ptr<MLMultiArray>& tokenIdBacking,
    const std::shared_ptr<MLMultiArray>& tokenProbBacking, const std::shared_ptr<MLMultiArray>& durationBacking,
    bool needsTopK) {
    // The frame has to be in place before the prefetch and the prediction, as both work on
    // encoderStep's current contents.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    prefetchToNeuralEngine(encoderStep);
    prefetchToNeuralEngine(preparedDecoderStep);

    bindOutput(predictionOptions, "token_id", tokenIdBacking);
    bindOutput(predictionOptions, "token_prob", tokenProbBacking);
    bindOutput(predictionOptions, "duration", durationBacking);
    std::shared_ptr<coreml::MLFeatureProvider> outputs = model.prediction(inputProvider, predictionOptions);

    // Results are read from the returned outputs rather than from the backings, so a model that
    // hands back arrays of its own is still read correctly.
    auto tokenId = tdtRequiredOutput(*outputs, "token_id");
    auto tokenProb = tdtRequiredOutput(*outputs, "token_prob");
    auto duration = tdtRequiredOutput(*outputs, "duration");
    // Only the element count matters, so any shape holding a single value passes. Together with
    // the type checks below, this makes reading the first element valid.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }
    requireType(*tokenId, MLMultiArrayDataType::int32, "Int32", "token_id");
    requireType(*tokenProb, MLMultiArrayDataType::float32, "Float32", "token_prob");
    requireType(*duration, MLMultiArrayDataType::int32, "Int32", "duration");

    TdtJointDecision decision;
    decision.token = *tokenId->data<int32_t>();
    decision.probability = *tokenProb->data<float>();
    decision.durationBin = *duration->data<int32_t>();
    // Copying the top K allocates two vectors, so it is done only on request; otherwise both
    // fields stay unset.
    if (needsTopK) readTopK(*outputs, decision);
    return decision;
}

}  // namespace velora
