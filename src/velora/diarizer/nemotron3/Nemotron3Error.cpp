/*
 * Builds an error's full description once, at construction, so what() can return a pointer into
 * it.
 */
#include "velora/diarizer/nemotron3/Nemotron3Error.h"

#include <utility>

namespace velora {

namespace {

const char* prefixOf(Nemotron3Error::Kind kind) {
    switch (kind) {
        case Nemotron3Error::Kind::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: ";
        case Nemotron3Error::Kind::inferenceFailed: return "Nemotron 3 diarization inference failed: ";
        case Nemotron3Error::Kind::invalidState: return "Invalid Nemotron 3 diarization state: ";
    }
    return "";
}

}  // namespace

// description_ reads the member text_, since the parameter is moved from; text_ must stay declared
// before it.
Nemotron3Error::Nemotron3Error(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(prefixOf(kind) + text_) {}

}  // namespace velora
