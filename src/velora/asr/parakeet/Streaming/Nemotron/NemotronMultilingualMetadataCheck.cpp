/*
 * Tests a config that has already been read and throws at the first value that fails, so a plain
 * return means every check for the given source passed. Ids are tested first, then the mel sizes,
 * the carried-over length and the two cache shapes. The config is only read, and the source
 * decides which checks run and how much a message shows.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualMetadataCheck.h"

#include "velora/asr/ArrayText.h"
#include "velora/asr/parakeet/ASRError.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velora::NemotronMultilingualMetadataCheck {

namespace {

bool metadataIdFitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void requireUsable(const NemotronMultilingualStreamingConfig& config, Source source, std::string_view where) {
    const bool modelFolder = source == Source::modelFolder;
    // requireRecognisableIds() tests these two ids again below, but its message has no `where`.
    // Testing them here first lets the error for a folder say which folder it was.
    if (modelFolder) {
        const std::pair<const char*, std::int64_t> ids[] = {{"blank_idx", config.blankIdx()},
                                                            {"default_prompt_id", config.defaultPromptId()}};
        for (const auto& [key, id] : ids) {
            if (!metadataIdFitsInt32(id)) {
                throw ASRError::processingFailed(std::string(key) + " " + std::to_string(id) +
                                                 " does not fit a 32-bit id" + std::string(where));
            }
        }
    }
    config.requireRecognisableIds();
    for (std::int64_t id : config.langTagTokenIds()) {
        if (!metadataIdFitsInt32(id)) {
            throw ASRError::processingFailed("lang_tag_token_ids value " + std::to_string(id) +
                                             " does not fit a 32-bit token id" + std::string(where));
        }
    }
    const std::pair<const char*, std::int64_t> counts[] = {{"mel_features", config.melFeatures()},
                                                           {"chunk_mel_frames", config.chunkMelFrames()}};
    for (const auto& [key, count] : counts) {
        if (count < 1) {
            throw ASRError::processingFailed(std::string(key) + " must be at least 1, got " + std::to_string(count) +
                                             std::string(where));
        }
    }
    // Both ends are allowed: with a total of 121, the lengths 0 and 121 pass and 122 is refused. A
    // negative total refuses every length.
    if (modelFolder && (config.preEncodeCache() < 0 || config.preEncodeCache() > config.totalMelFrames())) {
        throw ASRError::processingFailed("pre_encode_cache " + std::to_string(config.preEncodeCache()) +
                                         " must lie between 0 and total_mel_frames " +
                                         std::to_string(config.totalMelFrames()) + std::string(where));
    }
    const std::pair<const char*, const std::vector<std::int64_t>*> caches[] = {
        {"cache_channel_shape", &config.cacheChannelShape()}, {"cache_time_shape", &config.cacheTimeShape()}};
    for (const auto& [key, shape] : caches) {
        // An empty shape has no dimension for the loop to refuse, so it has to start as unusable.
        // A shape such as {1, 24, 0, 8} fails on its 0.
        bool usable = !shape->empty();
        for (std::int64_t dimension : *shape) usable = usable && dimension > 0;
        if (!usable) {
            const std::string shown = modelFolder ? " " + array_text::shapeList(*shape) : std::string();
            throw ASRError::processingFailed(std::string(key) + shown + " needs positive dimensions" +
                                             std::string(where));
        }
    }
}

}  // namespace velora::NemotronMultilingualMetadataCheck
