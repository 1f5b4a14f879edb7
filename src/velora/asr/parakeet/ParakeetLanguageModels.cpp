/*
 * Reads a model set's vocabulary file into a map from token id to piece, accepting a JSON array or
 * object and logging the number of entries, as plain functions that the header's template calls
 * for each language.
 */
#include "velora/asr/parakeet/ParakeetLanguageModels.h"

#include "velora/asr/parakeet/AsrVocabulary.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace velora::parakeet_language {

namespace fs = std::filesystem;

bool fileExists(const fs::path& file) {
    // The error-code overload reports failure instead of throwing; a path that cannot be queried
    // counts as absent.
    std::error_code error;
    return fs::exists(file, error);
}

Vocabulary readVocabulary(const fs::path& folder, const std::string& file, const std::string& displayName,
                          const AppLogger& logger) {
    const fs::path path = folder / file;
    if (!fileExists(path)) throw AsrModelsError::modelNotFound("vocab.json", path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto failed = [] {
        return AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    };
    // With exceptions turned off, malformed JSON yields a discarded value, neither array nor
    // object, and so ends in the last branch's `loadingFailed`.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    Vocabulary vocabulary;
    if (document.is_array()) {
        for (std::size_t i = 0; i < document.size(); ++i) {
            if (!document[i].is_string()) throw failed();
            vocabulary[static_cast<int>(i)] = document[i].get<std::string>();
        }
    } else if (document.is_object()) {
        for (const auto& [key, value] : document.items()) {
            // The value is checked before the key, so a non-string value fails the load even under
            // a key that would be skipped.
            if (!value.is_string()) throw failed();
            if (const auto id = AsrVocabulary::tokenId(key)) vocabulary[*id] = value.get<std::string>();
        }
    } else {
        throw failed();
    }
    logger.info("Loaded " + displayName + " vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                path.string());
    return vocabulary;
}

}  // namespace velora::parakeet_language
