/*
 * Turns a metadata document into typed fields and answers prompt and chunk-size questions from
 * them. The constructor reads each key through small helpers that give none for a missing or
 * unsuitable value, and the field then takes its fallback. Some fallbacks come from values read
 * earlier, so the reading order matters. promptId() tries ever looser spellings of a language code
 * against the dictionary, while requireRecognisableIds() is a separate step that the constructor
 * does not run.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"

#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/JsonDocument.h"

#include <algorithm>
#include <limits>

namespace velora {

namespace {

using Json = nlohmann::json;
using Int64Limits = std::numeric_limits<std::int64_t>;

// The value as a signed 64-bit integer when it is a JSON integer in range.
// Fractions (even 224.0), booleans and strings are not integers here.
std::optional<std::int64_t> integerValue(const Json& value) noexcept {
    // The unsigned case must come first, because the JSON library's is_number_integer() is also
    // true for unsigned numbers. Without the range test, 2^63 would turn into a negative value
    // instead of giving none.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Int64Limits::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> readInt(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return integerValue(*found);
}

// An array of integers, taken whole or not at all.
std::optional<std::vector<std::int64_t>> readIntegers(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<std::int64_t> values;
    values.reserve(found->size());
    for (const auto& element : *found) {
        auto value = integerValue(element);
        // One unsuitable element drops the whole array: [1, 24, "x"] gives none, and the caller's
        // field keeps the value it had.
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// An object of string → integer, taken whole or not at all.
std::optional<std::map<std::string, std::int64_t>> readPromptDictionary(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> dictionary;
    for (const auto& [code, element] : found->items()) {
        auto value = integerValue(element);
        if (!value) return std::nullopt;
        dictionary.emplace(code, *value);
    }
    return dictionary;
}

// Derived fallbacks of absurdly large frame counts stay at the range's end
// instead of wrapping into small or negative values.
std::int64_t saturatedProduct(std::int64_t value, std::int64_t factor) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(value, factor, &product)) return product;
    // An overflowing product has no zero factor, so the signs alone tell which end was passed:
    // 2^62 × 10 stops at the maximum, -2^62 × 10 at the minimum.
    return (value < 0) != (factor < 0) ? Int64Limits::min() : Int64Limits::max();
}

std::int64_t saturatedSum(std::int64_t value, std::int64_t addend) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(value, addend, &sum)) return sum;
    // A sum can overflow only when both numbers have the same sign, so the sign of the addend is
    // enough to pick the end.
    return addend < 0 ? Int64Limits::min() : Int64Limits::max();
}

// The code split at "-" into at most two parts, empty parts left out and not
// counted: "-en-US" gives "en" and "US", "zh-hans-cn" gives "zh" and "hans-cn".
std::vector<std::string_view> codeParts(std::string_view code) {
    // The parts are views into `code`, so the caller's string must stay alive and unchanged while
    // they are used.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t index = 0; index < code.size(); ++index) {
        if (code[index] != '-') continue;
        if (index > start) parts.push_back(code.substr(start, index - start));
        start = index + 1;
        // Stopping after the first part leaves the rest unsplit, to be added below as one piece
        // with its hyphens. In "-en-US" the leading hyphen adds no part, so the scan goes on to
        // the one after "en".
        if (parts.size() == 1) break;
    }
    if (start < code.size()) parts.push_back(code.substr(start));
    return parts;
}

bool multilingualConfigFitsInt32(std::int64_t value) noexcept {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// The member initialisers have already run when the body starts, so value_or(member) means "keep
// the default". Any exception leaves no object behind.
NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataPath) {
    const Json document = JsonDocument::read(metadataPath);
    if (!document.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    // Read before chunk_ms and total_mel_frames, whose fallbacks are worked out from it: a file
    // that gives just 56 here ends up with 560 ms and 65 frames.
    chunkMelFrames_ = readInt(document, "chunk_mel_frames").value_or(112);
    sampleRate_ = readInt(document, "sample_rate").value_or(sampleRate_);
    melFeatures_ = readInt(document, "mel_features").value_or(melFeatures_);
    chunkMs_ = readInt(document, "chunk_ms").value_or(saturatedProduct(chunkMelFrames_, 10));
    preEncodeCache_ = readInt(document, "pre_encode_cache").value_or(preEncodeCache_);
    // The models always carry 9 frames over; "pre_encode_cache" does not move the total.
    totalMelFrames_ = readInt(document, "total_mel_frames").value_or(saturatedSum(chunkMelFrames_, 9));
    // Kept as an optional so that the blank id can tell a vocabulary size that was read from the
    // default one. With vocab_size 5000 and no blank_idx the blank is 5000; with neither key it
    // stays 13087.
    const auto vocabSize = readInt(document, "vocab_size");
    vocabSize_ = vocabSize.value_or(vocabSize_);
    blankIdx_ = readInt(document, "blank_idx").value_or(vocabSize.value_or(blankIdx_));
    encoderDim_ = readInt(document, "encoder_dim").value_or(encoderDim_);
    decoderHidden_ = readInt(document, "decoder_hidden").value_or(decoderHidden_);
    decoderLayers_ = readInt(document, "decoder_layers").value_or(decoderLayers_);
    if (auto shape = readIntegers(document, "cache_channel_shape")) cacheChannelShape_ = std::move(*shape);
    if (auto shape = readIntegers(document, "cache_time_shape")) cacheTimeShape_ = std::move(*shape);
    numPrompts_ = readInt(document, "num_prompts").value_or(numPrompts_);
    defaultPromptId_ = readInt(document, "default_prompt_id").value_or(defaultPromptId_);
    if (auto dictionary = readPromptDictionary(document, "prompt_dictionary")) promptDictionary_ = std::move(*dictionary);
    // The set drops duplicates and puts the ids in ascending order, whatever their order in the
    // file.
    if (auto ids = readIntegers(document, "lang_tag_token_ids")) langTagTokenIds_ = {ids->begin(), ids->end()};
}

std::optional<std::int64_t> NemotronMultilingualStreamingConfig::chunkSamples() const noexcept {
    std::int64_t samples = 0;
    // The default 112 frames give 17920 samples. None stands for overflow alone; the sign of the
    // frame count is not tested here.
    if (__builtin_mul_overflow(chunkMelFrames_, melHopSamples, &samples)) return std::nullopt;
    return samples;
}

std::optional<std::int64_t> NemotronMultilingualStreamingConfig::lookUpPrompt(const std::string& key) const {
    auto found = promptDictionary_.find(key);
    if (found == promptDictionary_.end()) return std::nullopt;
    return found->second;
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const {
    if (!language || language->empty() || promptDictionary_.empty()) return defaultPromptId_;
    const std::string code(*language);
    // The code as given comes first, so a dictionary key that itself contains "_" can still be
    // found before underscores are replaced.
    if (auto id = lookUpPrompt(code)) return *id;
    std::string hyphenated = code;
    std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
    if (auto id = lookUpPrompt(hyphenated)) return *id;
    const auto parts = codeParts(hyphenated);
    // "pt_br" has become "pt-br" by now and is looked up here as "pt-BR". A code with one part,
    // such as "EN", skips this step and goes straight to the lower-cased lookup.
    if (parts.size() == 2) {
        if (auto id = lookUpPrompt(platform::text::lowercased(parts[0]) + "-" + platform::text::uppercased(parts[1]))) {
            return *id;
        }
    }
    // A code made of a single separator, such as "_", has no parts at all; without this test
    // parts[0] would read past the end of an empty vector.
    if (!parts.empty()) {
        if (auto id = lookUpPrompt(platform::text::lowercased(parts[0]))) return *id;
    }
    return defaultPromptId_;
}

void NemotronMultilingualStreamingConfig::requireRecognisableIds() const {
    // The first value that does not fit ends the check, in the order blank id, default prompt,
    // then dictionary entries by key. Negative ids within 32 bits pass, and the language-tag ids
    // are not covered.
    auto require = [](std::int64_t value, const std::string& what) {
        if (multilingualConfigFitsInt32(value)) return;
        throw ASRError::processingFailed("Invalid metadata.json: " + what + " must fit a 32-bit integer (got " +
                                         std::to_string(value) + ")");
    };
    require(blankIdx_, "blank_idx");
    require(defaultPromptId_, "default_prompt_id");
    for (const auto& [code, id] : promptDictionary_) require(id, "prompt_dictionary[\"" + code + "\"]");
}

}  // namespace velora
