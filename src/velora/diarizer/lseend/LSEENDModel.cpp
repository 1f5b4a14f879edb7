/*
 * Loads a compiled model, from a path or through a download cache, and runs it chunk by chunk.
 * Construction reads the metadata out of the model and validates it, so predict can rely on the
 * sizes. A prediction reads the tensors held by the caller's LSEENDInput, leaves the next state in
 * those same tensors, and then copies the probabilities after the warm-up into a dense vector.
 * Since the recurrent state lives in the input and not here, a stream has to keep using its own
 * input and pass its chunks in order.
 */
#include "velora/diarizer/lseend/LSEENDModel.h"

#include "platform/coreml/MLModelError.h"
#include "velora/diarizer/lseend/LSEENDError.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelHub.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

std::string stridesText(const std::vector<std::int64_t>& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

std::string shapeText(const std::vector<std::int64_t>& shape) { return stridesText(shape); }

// A compiled bundle is complete once its coremldata.bin is there; a folder
// without it (an interrupted download) is fetched again rather than failing
// to load for ever.
bool bundleExists(const fs::path& bundle) {
    std::error_code error;
    // The link itself is tested, not its target, so a symlinked file counts as present. With the
    // error code overload a failed lookup reads as missing instead of throwing.
    return fs::exists(fs::symlink_status(bundle / "coremldata.bin", error));
}

// The model normally writes its state outputs into the bound state tensors; a
// model that returns one in an array of its own still gets it carried over,
// so the stream never silently stops advancing.
void adoptUnboundState(const coreml::MLFeatureProvider& result, const LSEENDInput& input) {
    for (std::size_t i = 0; i < LSEENDInput::stateOutputNames.size(); ++i) {
        const auto value = result.featureValue(std::string(LSEENDInput::stateOutputNames[i]));
        // An output the model does not return leaves its state tensor as the prediction left it.
        if (!value) continue;
        const auto& tensor = *input.stateTensor(LSEENDInput::stateInputNames[i]);
        // This compares the array pointers, not their contents: the same array means the output
        // backing was used and the state is already in place.
        if (value->multiArrayValue() != tensor) coreml::copyElements(*value->multiArrayValue(), *tensor);
    }
}

// The "probs" the model produced: its returned array (the bound output array
// when the model honoured the backing), else the bound array.
std::shared_ptr<MLMultiArray> producedProbs(const coreml::MLFeatureProvider& result, const LSEENDInput& input) {
    if (auto value = result.featureValue("probs")) return value->multiArrayValue();
    return input.outputProbs();
}

}  // namespace

const AppLogger& LSEENDModel::logger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

LSEENDModel::LSEENDModel(const fs::path& modelURL, coreml::MLComputeUnits computeUnits)
    : LSEENDModel(coreml::MLModel::load(modelURL, MLModelConfigurationUtils::defaultConfiguration(computeUnits))) {}

// model_ is declared before metadata_ in the class, so it is already set when readMetadata uses
// it. Swapping the two members would dereference an empty pointer. The model passed in must not be
// null.
LSEENDModel::LSEENDModel(std::shared_ptr<coreml::MLModel> model)
    : model_(std::move(model)), metadata_(readMetadata(*model_)) {
    metadata_.validate();
}

LSEENDMetadata LSEENDModel::readMetadata(const coreml::MLModel& model) {
    const auto& metadata = model.modelDescription().userDefinedMetadata;
    const auto config = metadata.find("config");
    if (config == metadata.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    return LSEENDMetadata::decode(config->second);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) {
    // Held until the rows are copied out, because probs may be the input's own output array, which
    // the next prediction with that input overwrites.
    std::lock_guard lock(mutex_);
    const auto result = model_->prediction(input, input.predictionOptions());
    // Done before the early return and the checks below, so a chunk that is all warm-up still
    // advances the state, and so does one whose probs are rejected.
    adoptUnboundState(*result, input);

    const std::int64_t chunkSize = metadata_.chunkSize;
    const std::int64_t speakers = metadata_.maxSpeakers;
    const std::int64_t warmup = std::max(0, input.warmupFrames());
    // With chunkSize 10 and 4 warm-up frames, 6 frames are valid and frame 4 becomes row 0 of the
    // result. A warm-up of 10 or more gives an empty result, and a negative one counts as 0.
    const std::int64_t valid = chunkSize - warmup;
    if (valid < 1 || speakers < 1) return {};

    const auto probs = producedProbs(*result, input);
    const auto& strides = probs->strides();
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                           stridesText(strides) + ".");
    }
    // This also fixes the rank at 3, which makes reading strides[1] below valid.
    if (probs->shape() != std::vector<std::int64_t>{1, chunkSize, speakers}) {
        throw LSEENDError::inferenceFailed("Probs shape must be " + shapeText({1, chunkSize, speakers}) +
                                           ". CoreML model produced shape: " + shapeText(probs->shape()) + ".");
    }

    // Rows may be padded in the model's array but are packed in the result. With 10 speakers and a
    // row stride of 16, frame 4 is read from offset 64, and without warm-up it is written at
    // offset 40.
    const std::int64_t rowStride = strides[1];
    std::vector<float> rows(static_cast<std::size_t>(valid * speakers));
    for (std::int64_t frame = warmup; frame < chunkSize; ++frame) {
        float* out = rows.data() + (frame - warmup) * speakers;
        if (probs->dataType() == MLMultiArrayDataType::float32) {
            std::memcpy(out, probs->data<float>() + frame * rowStride, static_cast<std::size_t>(speakers) * sizeof(float));
        } else {
            // Other element types cannot be copied as bytes, so each value is converted to float.
            for (std::int64_t s = 0; s < speakers; ++s) {
                out[s] = static_cast<float>(probs->valueAtOffset(frame * rowStride + s));
            }
        }
    }
    return rows;
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              coreml::MLComputeUnits computeUnits,
                                                              const DownloadProgressHandler& progressHandler) {
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    fs::create_directories(base);
    const Repo repo = variant.repo();
    const fs::path repositoryFolder = base / repo.folderName();
    const auto subPath = repo.subPath();
    // The same relative path names the model in the repository and under the local folder, so the
    // download must keep that layout for the check after it to succeed.
    const std::string relativePath = subPath ? *subPath + "/" + variant.fileName(stepSize) : variant.fileName(stepSize);
    const fs::path modelURL = repositoryFolder / relativePath;

    if (!bundleExists(modelURL)) {
        logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relativePath + "…");
        ModelHub::download(repo, relativePath, repositoryFolder, DownloadConfig::defaultConfig(), progressHandler);
        // A download can return without error and still leave no coremldata.bin at the expected
        // path; this reports both paths rather than letting the load fail later.
        if (!bundleExists(modelURL)) {
            throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                    modelURL.string() + ". Expected HF path: " + relativePath);
        }
    }
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

}  // namespace velora
