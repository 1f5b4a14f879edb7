// The model configuration read from the repository's "tts.json": the waveform
// ("ae") and latent ("ttl") settings. Other keys of the file are ignored.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace velora {

struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 0;     // "sample_rate", Hz
        std::int64_t baseChunkSize = 0;  // "base_chunk_size", samples per uncompressed latent frame
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 0;  // "chunk_compress_factor"
        std::int64_t latentDim = 0;            // "latent_dim", channels per uncompressed frame
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    bool operator==(const Supertonic3Config&) const = default;

    // 44100 Hz, 512 samples per frame, 6 frames per latent frame, 24 channels.
    static Supertonic3Config defaults();

    // Every key is required and must be an integer; throws Supertonic3DecodingError naming the key.
    static Supertonic3Config fromJSON(const nlohmann::json& json);
    static Supertonic3Config decode(const std::string& bytes);
    nlohmann::json toJSON() const;
};

}  // namespace velora
