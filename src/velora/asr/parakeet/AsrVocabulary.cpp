/*
 * Turns a JSON vocabulary file into a map from token id to text piece. parse checks that the file
 * exists, reads it whole, parses it, and requires every value to be a string before it picks the
 * array or the object reading. An array gives ids by position, an object by its keys. A missing
 * file, a failed parse and a non-string value each end in an AsrModelsError, and no partial map is
 * returned.
 */
#include "velora/asr/parakeet/AsrVocabulary.h"

#include "platform/error/FileError.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/AsrModelsError.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace velora::AsrVocabulary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unexpectedFormat = "Vocabulary file has unexpected format";
constexpr std::string_view parsingFailed = "Vocabulary parsing failed";

std::string readWhole(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    // EIO stands in when the failed open left errno at zero, so the error does not carry a success
    // code.
    if (!stream) throw platform::FileError(errno ? errno : EIO, "open", file);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw platform::FileError(EIO, "read", file);
    return text;
}

// The JSON parser accepts a bare string or number at the top level; a
// vocabulary file must hold an array or an object, so anything else counts
// as a parse failure, not as a file of another shape.
nlohmann::json parseDocument(const std::string& text) {
    auto document = nlohmann::json::parse(text);
    if (!document.is_array() && !document.is_object()) {
        throw std::runtime_error("top-level JSON value is neither an array nor an object");
    }
    return document;
}

// True for an empty container, so [] and {} pass and give an empty map.
bool allStrings(const nlohmann::json& container) {
    for (const auto& value : container) {
        if (!value.is_string()) return false;
    }
    return true;
}

Map fromArray(const nlohmann::json& array) {
    Map vocabulary;
    vocabulary.reserve(array.size());
    int id = 0;
    // The position is the id: ["a", "b"] gives 0 for a and 1 for b.
    for (const auto& piece : array) vocabulary.insert_or_assign(id++, piece.get<std::string>());
    return vocabulary;
}

Map fromObject(const nlohmann::json& object) {
    Map vocabulary;
    vocabulary.reserve(object.size());
    for (const auto& [key, piece] : object.items()) {
        // Keys that tokenId does not accept are skipped without an error, so the map can be
        // smaller than the object. Should two keys yield the same id, the one visited later wins.
        if (auto id = tokenId(key)) vocabulary.insert_or_assign(*id, piece.get<std::string>());
    }
    return vocabulary;
}

}  // namespace

std::optional<int> tokenId(std::string_view key) noexcept { return RecognizerText::tokenIdFromKey(key); }

Map parse(const fs::path& file) {
    const auto& logger = AsrModels::logger();
    std::error_code existsError;
    // The error_code overload does not throw on a file system error; it returns false, so a path
    // that cannot be examined is also reported as not found.
    if (!fs::exists(file, existsError)) {
        logger.warning("Vocabulary file not found at " + file.string() +
                       ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }

    // The texts name the file, so a damaged one can be told from the model files.
    nlohmann::json document;
    try {
        document = parseDocument(readWhole(file));
    } catch (const std::exception& error) {
        // The underlying cause goes to the log only; the thrown error names just the file.
        logger.error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
        throw AsrModelsError::loadingFailed(std::string(parsingFailed) + ": " + file.string());
    }

    // This must come before the conversion, where get<std::string> would throw a JSON type error
    // outside the try block. It covers all values, so {"x": 1} is rejected even if its key would
    // have been skipped.
    if (!allStrings(document)) {
        throw AsrModelsError::loadingFailed(std::string(unexpectedFormat) + ": " + file.string());
    }
    Map vocabulary = document.is_array() ? fromArray(document) : fromObject(document);
    logger.info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
    return vocabulary;
}

}  // namespace velora::AsrVocabulary
