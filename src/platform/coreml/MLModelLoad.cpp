// MLModel's static entry points: loading compiled bundles into the CPU
// interpreter and compiling our own packages.
#include "platform/coreml/MLModel.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/BundleLoader.h"
#include "platform/coreml/mil/CompiledModel.h"
#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/PackageCompiler.h"

#include <cstdlib>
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

// Compiled bundles go to a fresh folder of their own under the temporary directory;
// callers move them where they want them.
std::filesystem::path makeCompileFolder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "tamo-compiled-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw MLModelError(MLModelError::Kind::io, base.string() + ": cannot create a folder for the compiled model");
    }
    return pattern;
}

}  // namespace

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& bundle, const MLModelConfiguration& configuration,
                                       const std::optional<std::string>& functionName) {
    return translatingErrors(bundle, [&]() -> std::shared_ptr<MLModel> {
        return std::make_shared<mil::CompiledModel>(mil::loadBundle(bundle, functionName), configuration);
    });
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path& package) {
    return translatingErrors(package, [&] {
        const std::filesystem::path folder = makeCompileFolder();
        try {
            return mil::compilePackage(package, folder);
        } catch (...) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            throw;
        }
    });
}

}  // namespace coreml
