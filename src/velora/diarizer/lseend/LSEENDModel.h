// One compiled LS-EEND model and its metadata, run one chunk at a time under
// a lock. The metadata comes from the model itself (its "config" entry).
//
//   auto model = velora::LSEENDModel::loadFromHuggingFace(velora::ModelNames::LSEEND::Variant::ami,
//                                                         velora::ModelNames::LSEEND::StepSize::step100ms);
//   velora::LSEENDInput input(model->metadata());
//   ... fill input ...
//   std::vector<float> rows = model->predict(input);   // maxSpeakers values per frame after the warm-up
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/diarizer/lseend/LSEENDInput.h"
#include "velora/diarizer/lseend/LSEENDMetadata.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velora {

class LSEENDModel {
public:
    // Loads a compiled ".mlmodelc" folder. Throws the load error, or
    // LSEENDError::initializationFailed without a usable "config" entry or
    // with malformed metadata, or the DecodingError of its JSON.
    LSEENDModel(const std::filesystem::path& modelURL, coreml::MLComputeUnits computeUnits);
    // Wraps a model already loaded; reads its metadata the same way.
    explicit LSEENDModel(std::shared_ptr<coreml::MLModel> model);
    virtual ~LSEENDModel() = default;

    LSEENDModel(const LSEENDModel&) = delete;
    LSEENDModel& operator=(const LSEENDModel&) = delete;

    // Runs one chunk: the state tensors of `input` are advanced in place and
    // the chunk's probabilities after its warm-up frames come back dense,
    // frame-major, maxSpeakers values per frame. Throws the prediction's error,
    // or LSEENDError::inferenceFailed for a "probs" output whose innermost
    // stride is not 1 (the state has then already advanced).
    virtual std::vector<float> predict(LSEENDInput& input);

    // The model of `variant` at `stepSize` from the hub's cache folder
    // (`cacheDirectory`, else the default models folder), downloading its
    // folder first when it is missing. Throws the download's errors, or
    // LSEENDError::initializationFailed when the download left no model.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::all,
        const DownloadProgressHandler& progressHandler = nullptr);

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }
    const std::shared_ptr<coreml::MLModel>& model() const noexcept { return model_; }

    // "LS-EEND Model"
    static const AppLogger& logger();

private:
    static LSEENDMetadata readMetadata(const coreml::MLModel& model);

    std::shared_ptr<coreml::MLModel> model_;
    LSEENDMetadata metadata_;
    std::mutex mutex_;
};

}  // namespace velora
