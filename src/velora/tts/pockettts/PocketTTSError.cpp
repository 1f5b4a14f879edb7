/*
 * Builds the error's full message once, at construction, so that what() can hand out a pointer
 * into a stored string.
 */
#include "velora/tts/pockettts/PocketTTSError.h"

#include <utility>

namespace velora {

namespace {

std::string describe(PocketTTSError::Kind kind, const std::string& text) {
    switch (kind) {
        case PocketTTSError::Kind::downloadFailed: return "Download failed: " + text;
        case PocketTTSError::Kind::corruptedModel: return "Model " + text + " is corrupted";
        case PocketTTSError::Kind::modelNotFound: return "Model " + text + " not found";
        case PocketTTSError::Kind::processingFailed: return "Processing failed: " + text;
    }
    return text;
}

}  // namespace

// describe() reads the members, not the moved-from parameter; this relies on description_ being
// declared after kind_ and text_.
PocketTTSError::PocketTTSError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(describe(kind_, text_)) {}

}  // namespace velora
