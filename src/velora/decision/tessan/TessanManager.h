// Tessan, the option-choosing model: scores a context against 2 to 32 option
// texts and returns the chosen option, a probability per option and the
// model's raw outputs. The model comes from the model hub (with one purge
// and fresh download after a failed load) or from a local bundle or package.
//
//   auto tessan = velora::TessanManager::load(std::nullopt, coreml::MLComputeUnits::cpuOnly, nullptr);
//   velora::TessanResult result = tessan->score("Which city?", {"Paris", "Lyon", "Nice"});
//
// One mutex serialises scoring; the model never changes after construction.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/net/URL.h"
#include "velora/decision/tessan/TessanTypes.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class TessanManager {
public:
    static constexpr std::int64_t contextByteLimit = 224;
    static constexpr std::int64_t optionByteLimit = 96;
    static constexpr std::int64_t maximumOptions = 32;

    // Validates the model's interface (TessanError::invalidModel).
    explicit TessanManager(std::shared_ptr<coreml::MLModel> model);
    TessanManager(const TessanManager&) = delete;
    TessanManager& operator=(const TessanManager&) = delete;

    // The hub's model under `cacheDirectory` (default: the user's
    // Velora/Models folder) in the folder "tessan", downloaded when missing.
    // A failed load that is not offline, cancelled or transient purges that
    // folder and tries once more.
    static std::unique_ptr<TessanManager> load(const std::optional<std::filesystem::path>& cacheDirectory,
                                               coreml::MLComputeUnits computeUnits,
                                               const DownloadProgressHandler& progressHandler);
    // A local ".mlmodelc" bundle, or a ".mlpackage" compiled first (from a
    // copy with links resolved when it has any; the compiled bundle is
    // removed once loaded). Other URLs are TessanError::invalidModel.
    static std::unique_ptr<TessanManager> load(const platform::net::URL& from, coreml::MLComputeUnits computeUnits);
    static std::unique_ptr<TessanManager> load(const std::filesystem::path& from, coreml::MLComputeUnits computeUnits);

    // Throws platform::CancellationError when the calling thread's task is
    // already cancelled, the TessanError of the request or of the outputs,
    // and the model's errors unchanged.
    TessanResult score(std::string_view context, const std::vector<std::string>& options) const;

    // $XDG_DATA_HOME/Velora/Models (the temporary folder's when there is no home).
    static std::filesystem::path defaultCacheDirectory();
    static void validateModel(const coreml::MLModelDescription& description);
    // A 32-bit integer array of the shape holding the values in row-major order.
    static std::shared_ptr<coreml::MLMultiArray> makeArray(std::span<const std::int32_t> values,
                                                           const std::vector<std::int64_t>& shape);
    // The 32 values of a float32 [1, 32] output, read through its strides.
    static std::vector<float> readOutput(const std::string& name, const coreml::MLFeatureProvider& provider);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<coreml::MLModel> model_;
};

}  // namespace velora
