// A speaker's style vectors in the flattened, checked form the synthesizer
// feeds to the models.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velora {

struct Supertonic3VoiceStyle {
    std::string name;                  // the file name without its extension
    std::vector<float> ttlValues;      // "style_ttl", row-major
    std::vector<std::int64_t> ttlDims; // [1, 50, 256] for a loaded style
    std::vector<float> dpValues;       // "style_dp", row-major
    std::vector<std::int64_t> dpDims;  // [1, 8, 16] for a loaded style

    // Reads and decodes a voice-style file and checks both shapes ("style_ttl"
    // first). The value count is not compared with the dims; the synthesizer
    // rejects a short tensor. Throws Supertonic3Error voiceStyleLoadFailed
    // (unreadable file, or "decode: <reason>") or voiceStyleShapeMismatch.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace velora
