/*
 * Builds the model-set error as one value carrying its kind, its details and a finished
 * description. The factories are thin: each picks a kind, fills the fields that kind uses and
 * leaves the rest empty, and the private constructor then composes the text once. Reading the
 * description later therefore formats nothing.
 */
#include "velora/asr/parakeet/AsrModelsError.h"

#include <utility>

namespace velora {

namespace {

std::string descriptionOf(AsrModelsError::Kind kind, const std::string& name, const std::filesystem::path& location,
                          const std::string& message) {
    using Kind = AsrModelsError::Kind;
    switch (kind) {
        case Kind::modelNotFound: return "ASR model '" + name + "' not found at: " + location.string();
        case Kind::downloadFailed: return "Failed to download ASR models: " + message;
        case Kind::loadingFailed: return "Failed to load ASR models: " + message;
        case Kind::modelCompilationFailed:
            return "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.";
    }
    // Reached only by a kind value outside the four enumerators, since every case above returns.
    return message;
}

}  // namespace

// The description is built from the stored members, not from the parameters, which have been moved
// from by then. This relies on description_ being declared last in the class, because members are
// initialised in declaration order.
AsrModelsError::AsrModelsError(Kind kind, std::string name, std::filesystem::path location, std::string message)
    : kind_(kind),
      name_(std::move(name)),
      location_(std::move(location)),
      message_(std::move(message)),
      description_(descriptionOf(kind_, name_, location_, message_)) {}

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
    return AsrModelsError(Kind::modelNotFound, std::move(name), std::move(location), "");
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
    return AsrModelsError(Kind::downloadFailed, "", {}, std::move(message));
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
    return AsrModelsError(Kind::loadingFailed, "", {}, std::move(message));
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
    return AsrModelsError(Kind::modelCompilationFailed, "", {}, std::move(message));
}

}  // namespace velora
