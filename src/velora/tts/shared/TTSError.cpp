/*
 * Builds errors through one factory per kind; the description is composed once at construction, so
 * reading it later needs no work and cannot fail.
 */
#include "velora/tts/shared/TTSError.h"

#include <utility>

namespace velora {

namespace {

std::string descriptionOf(TTSError::Kind kind, const std::string& text) {
    using Kind = TTSError::Kind;
    switch (kind) {
        case Kind::downloadFailed: return "Download failed: " + text;
        case Kind::corruptedModel: return "Model " + text + " is corrupted";
        case Kind::modelNotFound: return "Model " + text + " not found";
        case Kind::processingFailed: return "Processing failed: " + text;
    }
    // Reached only by a value outside the enumerators.
    return text;
}

}  // namespace

// The description is built from the members, not from the parameter, which has been moved from.
// This relies on kind_ and text_ being declared before description_.
TTSError::TTSError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(descriptionOf(kind_, text_)) {}

TTSError TTSError::downloadFailed(std::string text) {
    return TTSError(Kind::downloadFailed, std::move(text));
}

TTSError TTSError::corruptedModel(std::string text) {
    return TTSError(Kind::corruptedModel, std::move(text));
}

TTSError TTSError::modelNotFound(std::string text) {
    return TTSError(Kind::modelNotFound, std::move(text));
}

TTSError TTSError::processingFailed(std::string text) {
    return TTSError(Kind::processingFailed, std::move(text));
}

}  // namespace velora
