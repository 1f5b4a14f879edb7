// Settings of the chunked diarizer. A plain value: build it with designated
// initializers (every field has its default) or start from defaultConfig().
//
//     velora::DiarizerConfig config{.clusteringThreshold = 0.6f, .numClusters = 3};
#pragma once

namespace velora {

struct DiarizerConfig {
    float clusteringThreshold = 0.7f;         // threshold of the speaker assignment
    float minSpeechDuration = 1.0f;           // seconds
    float minEmbeddingUpdateDuration = 2.0f;  // seconds
    float minSilenceGap = 0.5f;               // seconds
    int numClusters = -1;                     // speaker clusters; -1 lets the diarizer decide
    float minActiveFramesCount = 10.0f;       // a count of frames, held as a float
    bool debugMode = false;
    float chunkDuration = 10.0f;  // seconds of audio per chunk
    float chunkOverlap = 0.0f;    // seconds shared by neighbouring chunks

    // The shared default configuration (made once, safe under concurrent first use).
    static const DiarizerConfig& defaultConfig();

    bool operator==(const DiarizerConfig&) const = default;
};

inline const DiarizerConfig& DiarizerConfig::defaultConfig() {
    static const DiarizerConfig config;
    return config;
}

}  // namespace velora
