/*
 * Converts the variant and call size to text and back, and gives the samples in one model call.
 */
#include "velora/enhancement/LocalVqeConfig.h"

namespace velora {

std::string_view rawValue(LocalVqeVariant variant) { return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2"; }

std::string_view rawValue(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms"; }

// Matches exact spellings as rawValue writes them, so "V1.3" yields nullopt.
std::optional<LocalVqeVariant> localVqeVariant(std::string_view text) {
    for (auto variant : allLocalVqeVariants)
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

std::optional<LocalVqeChunk> localVqeChunk(std::string_view text) {
    for (auto chunk : allLocalVqeChunks)
        if (rawValue(chunk) == text) return chunk;
    return std::nullopt;
}

// 16 frames give 16 × 256 = 4096 samples.
int samplesPerCall(LocalVqeChunk chunk) { return 256 * framesPerCall(chunk); }

int framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? 1 : 16; }

}  // namespace velora
