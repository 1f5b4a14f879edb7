/*
 * Joins the kind's fixed prefix to the message once, at construction, so what() can return a
 * pointer into a string the error itself owns.
 */
#include "velora/asr/cohere/CohereAsrError.h"

#include <utility>

namespace velora {

namespace {

std::string prefixOf(CohereAsrError::Kind kind) {
    using Kind = CohereAsrError::Kind;
    switch (kind) {
        case Kind::modelNotFound: return "Model not found: ";
        case Kind::encodingFailed: return "Encoding failed: ";
        case Kind::decodingFailed: return "Decoding failed: ";
        case Kind::invalidInput: return "Invalid input: ";
        case Kind::generationFailed: return "Generation failed: ";
    }
    return "";
}

}  // namespace

// description_ reads the member message_, since the parameter has been moved from; message_ must
// therefore stay declared before description_.
CohereAsrError::CohereAsrError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(prefixOf(kind) + message_) {}

}  // namespace velora
