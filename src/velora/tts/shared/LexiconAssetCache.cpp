#include "velora/tts/shared/LexiconAssetCache.h"

#include "platform/error/FileError.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/shared/TTSError.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace velora {

namespace {

namespace fs = std::filesystem;

constexpr const char* fileName = "us_lexicon_cache.json";

const AppLogger& logger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

std::string readFile(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw platform::FileError(errno != 0 ? errno : EIO, "open", path);
    // A folder opens as a stream but reads as nothing.
    if (fs::is_directory(path)) throw platform::FileError(EISDIR, "read", path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw platform::FileError(errno != 0 ? errno : EIO, "read", path);
    return bytes;
}

// One of the file's two word maps, keeping only the allowed tokens of each
// pronunciation. Throws std::runtime_error naming what is malformed.
LexiconAssetCache::WordMap filteredWordMap(const nlohmann::json& root, const char* key,
                                           const std::unordered_set<std::string>& allowedTokens) {
    const auto member = root.find(key);
    if (member == root.end()) throw std::runtime_error(std::string("missing key \"") + key + "\"");
    if (!member->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object");
    LexiconAssetCache::WordMap words;
    words.reserve(member->size());
    for (const auto& [word, tokens] : member->items()) {
        if (!tokens.is_array()) {
            throw std::runtime_error(std::string("\"") + key + "\" entry \"" + word + "\" is not an array");
        }
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const auto& token : tokens) {
            if (!token.is_string()) {
                throw std::runtime_error(std::string("\"") + key + "\" entry \"" + word +
                                         "\" holds something other than a string");
            }
            const auto& text = token.get_ref<const std::string&>();
            if (allowedTokens.contains(text)) kept.push_back(text);
        }
        words.emplace(word, std::move(kept));
    }
    return words;
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const fs::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
    std::lock_guard lock(mutex_);
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;

    const fs::path file = kokoroDirectory / fileName;
    std::error_code error;
    if (!fs::exists(file, error)) {
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    }

    WordMap lower;
    WordMap caseSensitive;
    try {
        const nlohmann::json root = nlohmann::json::parse(readFile(file));
        if (!root.is_object()) throw std::runtime_error("the top level is not an object");
        lower = filteredWordMap(root, "lower", allowedTokens);
        caseSensitive = filteredWordMap(root, "caseSensitive", allowedTokens);
    } catch (const std::exception& failure) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    if (lower.empty()) {
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    }

    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

}  // namespace velora
