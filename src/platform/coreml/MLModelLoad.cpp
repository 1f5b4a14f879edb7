// MLModel's static entry points: loading compiled bundles into the CPU
// interpreter and compiling our own packages.
#include "platform/coreml/MLModel.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/BundleLoader.h"
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/CompiledModel.h"
#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/PackageCompiler.h"

#include <new>

namespace coreml {

namespace {

MLModelError toModelError(const mil::LoadError& error) {
    switch (error.kind()) {
        case mil::LoadError::Kind::missingFile:
        case mil::LoadError::Kind::blob: return MLModelError(MLModelError::Kind::io, error.what());
        default: return MLModelError(MLModelError::Kind::generic, error.what());
    }
}

template <typename Body>
auto translatingErrors(const std::filesystem::path& path, Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const mil::LoadError& error) {
        throw toModelError(error);
    } catch (const MLModelError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw MLModelError(MLModelError::Kind::generic, path.string() + ": out of memory while loading");
    } catch (const std::exception& error) {
        throw MLModelError(MLModelError::Kind::generic, path.string() + ": " + error.what());
    }
}

}  // namespace

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& bundle, const MLModelConfiguration& configuration,
                                       const std::optional<std::string>& functionName) {
    return translatingErrors(bundle, [&]() -> std::shared_ptr<MLModel> {
        // Preparing the weights for speed runs on the threads the model may use.
        const mil::ScopedThreadBudget threads(mil::resolvedThreadCount(configuration.threadCount));
        return std::make_shared<mil::CompiledModel>(mil::loadBundle(bundle, functionName), configuration);
    });
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path& package) {
    return translatingErrors(package, [&] {
        // The bundle itself is the unique temporary folder, so a caller that
        // moves or deletes it leaves nothing behind.
        return mil::compilePackageToNewBundle(package, std::filesystem::temp_directory_path());
    });
}

std::shared_ptr<MLModel> MLModel::loadPackage(const std::filesystem::path& package,
                                              const MLModelConfiguration& configuration) {
    struct RemoveWhenDone {
        std::filesystem::path path;
        ~RemoveWhenDone() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removal{compileModel(package)};
    return load(removal.path, configuration);
}

}  // namespace coreml
