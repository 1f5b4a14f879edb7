/*
 * Builds the exception text and keeps the kind and key beside it, so a caller can test them
 * without parsing the message. The constructors are private; the static factories choose the kind
 * and its wording.
 */
#include "velora/shared/DecodingError.h"

#include <utility>

namespace velora {

namespace {

std::string quotedKey(const std::string& key) { return "key \"" + key + "\""; }

} // namespace

DecodingError::DecodingError(Kind kind, std::string key, const std::string& text)
    : std::runtime_error(text), kind_(kind), key_(std::move(key)) {}

DecodingError DecodingError::keyNotFound(std::string key) {
    // The text is built before the key is moved into the exception, since a moved-from key could
    // no longer be quoted.
    std::string text = "missing " + quotedKey(key);
    return DecodingError(Kind::keyNotFound, std::move(key), text);
}

DecodingError DecodingError::typeMismatch(std::string key, std::string_view expected) {
    // For the key "rate" and "a number" the text is: key "rate": expected a number.
    std::string text = key.empty() ? "expected " + std::string(expected)
                                   : quotedKey(key) + ": expected " + std::string(expected);
    return DecodingError(Kind::typeMismatch, std::move(key), text);
}

DecodingError DecodingError::valueOutOfRange(std::string key, std::string_view problem) {
    std::string text = quotedKey(key) + ": " + std::string(problem);
    return DecodingError(Kind::valueOutOfRange, std::move(key), text);
}

EncodingError::EncodingError(Kind kind, std::string key, const std::string& text)
    : std::runtime_error(text), kind_(kind), key_(std::move(key)) {}

EncodingError EncodingError::invalidValue(std::string key, std::string_view what) {
    std::string text = quotedKey(key) + ": cannot encode " + std::string(what);
    return EncodingError(Kind::invalidValue, std::move(key), text);
}

} // namespace velora
