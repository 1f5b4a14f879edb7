/*
 * Composes the message of a SortformerError once, at construction, so what() and
 * errorDescription() return stored text and format nothing when the error is caught.
 */
#include "velora/diarizer/sortformer/SortformerError.h"

namespace velora {

namespace {

std::string describe(SortformerError::Kind kind, const std::string& text) {
    using Kind = SortformerError::Kind;
    switch (kind) {
        case Kind::modelLoadFailed: return "Failed to load Sortformer model: " + text;
        case Kind::preprocessorFailed: return "Preprocessor failed: " + text;
        case Kind::inferenceFailed: return "Inference failed: " + text;
        case Kind::invalidState: return "Invalid state: " + text;
        case Kind::configurationError: return "Configuration error: " + text;
        case Kind::insufficientChunkLength: return "Insufficient chunk length: " + text;
        case Kind::insufficientPredsLength: return "Insufficient preds length: " + text;
        case Kind::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
        case Kind::invalidAudioData: return "Invalid audio data provided.";
    }
    // Reached when kind holds a value outside the enumerators; the payload then serves as the
    // whole message.
    return text;
}

}  // namespace

// describe() reads kind_ and text_, so both must stay declared before description_: members are
// initialised in declaration order.
SortformerError::SortformerError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(describe(kind_, text_)) {}

}  // namespace velora
