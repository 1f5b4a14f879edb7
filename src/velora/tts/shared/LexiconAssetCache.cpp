/*
 * Loads the lexicon JSON into two word maps and hands out copies of them under a mutex.
 * ensureLoaded reads the whole file into memory and streams it through LexiconReader, which
 * filters the tokens while it fills maps of its own. Those maps are moved into the cache only
 * after parsing and the checks on the sections have succeeded, so lexicons never shows a half-read
 * file.
 */
#include "velora/tts/shared/LexiconAssetCache.h"

#include "platform/error/FileError.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/shared/TTSError.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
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
    // Cleared first so that an older error is not reported for this file; EIO stands in when the
    // stream fails without setting errno.
    errno = 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw platform::FileError(errno != 0 ? errno : EIO, "open", path);
    // A folder opens as a stream but reads as nothing.
    if (fs::is_directory(path)) throw platform::FileError(EISDIR, "read", path);
    // The stream was opened at its end, so the position is the file size.
    const std::streamoff size = in.tellg();
    std::string bytes;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(bytes.data(), size);
    }
    // A short read counts as a failure, for instance when the file shrank after its size was
    // taken.
    if (in.bad() || (size > 0 && in.gcount() != size)) throw platform::FileError(errno != 0 ? errno : EIO, "read", path);
    return bytes;
}

// Reads the lexicon file event by event into the two filtered word maps,
// without building the whole document first (a hundred thousand words would
// otherwise cost millions of short-lived allocations). Fails with a text
// naming what is malformed, or the JSON reader's own error.
class LexiconReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit LexiconReader(const std::unordered_set<std::string>& allowedTokens) : allowedTokens_(allowedTokens) {}

    // Both maps may be partly filled when parsing fails, so they are to be used only after
    // sax_parse has returned true.
    LexiconAssetCache::WordMap lower;
    LexiconAssetCache::WordMap caseSensitive;
    // These tell a missing section from an empty one: "lower": {} sets sawLower and still leaves
    // the map empty.
    bool sawLower = false;
    bool sawCaseSensitive = false;
    std::string failure;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }

    bool string(string_t& value) override {
        // Depth 3 is the only place where a string belongs; elsewhere scalar decides between
        // ignoring it and failing.
        if (skipping_ || depth_ != 3) return scalar();
        if (allowedTokens_.contains(value)) tokens_.push_back(std::move(value));
        return true;
    }

    bool key(string_t& value) override {
        if (skipping_) return true;
        if (depth_ == 1) {
            sectionName_ = value;
            // A null section marks a member that is neither word map; whatever value follows is
            // passed over.
            section_ = value == "lower" ? &lower : value == "caseSensitive" ? &caseSensitive : nullptr;
        } else if (depth_ == 2) {
            word_ = std::move(value);
        }
        return true;
    }

    bool start_object(std::size_t) override {
        // Inside a skipped member only the nesting is counted, so its content cannot touch the
        // maps or raise an error about the layout.
        if (skipping_) return ++depth_, true;
        switch (depth_) {
            case 0: depth_ = 1; return true;
            case 1:
                if (section_ == nullptr) return startSkipping();
                // When a section appears twice in the file, the later one replaces the earlier
                // instead of merging with it.
                section_->clear();
                (section_ == &lower ? sawLower : sawCaseSensitive) = true;
                depth_ = 2;
                return true;
            // An object inside a word map or a pronunciation is as misplaced as a number there, so
            // scalar words the failure from the depth.
            default: return scalar();
        }
    }

    bool end_object() override {
        if (skipping_) return stopSkippingAt();
        if (depth_ == 2) section_ = nullptr;
        --depth_;
        return true;
    }

    bool start_array(std::size_t) override {
        if (skipping_) return ++depth_, true;
        // An array is passed over under an unknown member but refused as the value of "lower" or
        // "caseSensitive", which must be objects.
        if (depth_ == 1 && section_ == nullptr) return startSkipping();
        if (depth_ != 2) return scalar();
        tokens_.clear();
        depth_ = 3;
        return true;
    }

    bool end_array() override {
        if (skipping_) return stopSkippingAt();
        (*section_)[word_] = std::move(tokens_);
        // The list was just moved into the map, where a repeated word overwrites its earlier
        // pronunciation; this puts it back into a known empty state.
        tokens_ = {};
        depth_ = 2;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        failure = error.what();
        return false;
    }

private:
    // A value where it does not belong; members other than the two word maps
    // may hold anything.
    bool scalar() {
        if (skipping_) return true;
        switch (depth_) {
            case 0: return fail("the top level is not an object");
            // Under an unknown member the value is accepted; otherwise fail records the text and
            // its false result stops the parser.
            case 1: return section_ == nullptr || fail("\"" + sectionName_ + "\" is not an object");
            case 2: return fail("\"" + sectionName_ + "\" entry \"" + word_ + "\" is not an array");
            default:
                return fail("\"" + sectionName_ + "\" entry \"" + word_ + "\" holds something other than a string");
        }
    }

    bool startSkipping() {
        skipping_ = true;
        // Skipping starts at depth 1, and this counts the container just opened. For "meta":
        // [{"a": 1}] the depth goes to 2 and 3, then back to 2 and 1, where stopSkippingAt resumes
        // normal reading.
        ++depth_;
        return true;
    }

    bool stopSkippingAt() {
        if (--depth_ == 1) skipping_ = false;
        return true;
    }

    bool fail(std::string text) {
        failure = std::move(text);
        return false;
    }

    // Held by reference, so the set must outlive the reader.
    const std::unordered_set<std::string>& allowedTokens_;
    int depth_ = 0;  // 1: the top object, 2: a word map, 3: a pronunciation
    bool skipping_ = false;
    LexiconAssetCache::WordMap* section_ = nullptr;
    std::string sectionName_;
    std::string word_;
    std::vector<std::string> tokens_;
};

}  // namespace

void LexiconAssetCache::ensureLoaded(const fs::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
    std::lock_guard lock(mutex_);
    // The lock is held through reading and parsing, so a second caller waits and then finds the
    // maps ready. A load that gave no case-sensitive entries does not count here, and the next
    // call reads the file again with its own token set.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;

    const fs::path file = kokoroDirectory / fileName;
    // The error code keeps exists from throwing; a check that fails is treated like a missing
    // file.
    std::error_code error;
    if (!fs::exists(file, error)) {
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    }

    LexiconReader reader(allowedTokens);
    try {
        // A false result means that a handler stopped the parse or the JSON was invalid; either
        // way the reason is in reader.failure.
        if (!nlohmann::json::sax_parse(readFile(file), &reader)) throw std::runtime_error(reader.failure);
        if (!reader.sawLower) throw std::runtime_error("missing key \"lower\"");
        if (!reader.sawCaseSensitive) throw std::runtime_error("missing key \"caseSensitive\"");
    } catch (const std::exception& failure) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    WordMap& lower = reader.lower;
    WordMap& caseSensitive = reader.caseSensitive;
    // Checked outside the try block and before the members are assigned, so this failure does not
    // clear what an earlier call loaded.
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
    // Copied while the lock is held, so a later load cannot change the maps a caller already has.
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

}  // namespace velora
