// The geometry of an English Nemotron streaming model folder, read from its
// "metadata.json": audio and mel sizes, chunk geometry, vocabulary and blank
// id, prediction-network and encoder-cache shapes. Plain value; copy freely.
//
//   velora::NemotronStreamingConfig config(folder / "metadata.json");
//   config.chunkMelFrames();   // 56 for the 560 ms models
//   config.chunkSamples();     // 8960
//
// Every key of the file is optional and read on its own: a missing key, or one
// whose value has the wrong type, takes that field's default when reading a
// file. Numbers count only as JSON integers within the signed 64-bit range;
// 224.0, true, "224" and integers beyond that range all take the default. A
// shape counts only as an array of such integers, else the whole default
// shape is taken. No relation between the fields is checked here: the loaders
// refuse a geometry they cannot run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velora {

class NemotronStreamingConfig {
public:
    // Samples per mel frame (the mel hop of the Nemotron front end).
    static constexpr std::int64_t melHopSamples = 160;

    // The 2240 ms geometry: 224 new mel frames per chunk, 2240 ms, 233 frames
    // per encoder input; everything else as when reading a file.
    NemotronStreamingConfig() = default;
    // Reads a "metadata.json". A missing or unreadable file throws
    // platform::FileError and text that is not a JSON object or array (a bare
    // number included) the JSON reader's error, both unchanged; an array throws
    // ASRError::processingFailed("Invalid metadata.json format"). Missing keys
    // take the 1120 ms geometry: 112, 1120 and 121.
    explicit NemotronStreamingConfig(const std::filesystem::path& metadataPath);

    std::int64_t sampleRate() const noexcept { return sampleRate_; }
    std::int64_t melFeatures() const noexcept { return melFeatures_; }
    // Mel frames of new audio per chunk.
    std::int64_t chunkMelFrames() const noexcept { return chunkMelFrames_; }
    // Chunk length for display and logs.
    std::int64_t chunkMs() const noexcept { return chunkMs_; }
    // Mel frames carried over from the previous chunk in front of the new ones.
    std::int64_t preEncodeCache() const noexcept { return preEncodeCache_; }
    // Mel frames in one encoder input (carried over plus new).
    std::int64_t totalMelFrames() const noexcept { return totalMelFrames_; }
    std::int64_t vocabSize() const noexcept { return vocabSize_; }
    std::int64_t blankIdx() const noexcept { return blankIdx_; }
    std::int64_t encoderDim() const noexcept { return encoderDim_; }
    std::int64_t decoderHidden() const noexcept { return decoderHidden_; }
    std::int64_t decoderLayers() const noexcept { return decoderLayers_; }
    const std::vector<std::int64_t>& cacheChannelShape() const noexcept { return cacheChannelShape_; }
    const std::vector<std::int64_t>& cacheTimeShape() const noexcept { return cacheTimeShape_; }

    // chunkMelFrames × 160, the 16 kHz samples of one chunk; none when the
    // product does not fit a signed 64-bit integer.
    std::optional<std::int64_t> chunkSamples() const noexcept;

    friend bool operator==(const NemotronStreamingConfig&, const NemotronStreamingConfig&) = default;

private:
    std::int64_t sampleRate_ = 16000;
    std::int64_t melFeatures_ = 128;
    std::int64_t chunkMelFrames_ = 224;
    std::int64_t chunkMs_ = 2240;
    std::int64_t preEncodeCache_ = 9;
    std::int64_t totalMelFrames_ = 233;
    std::int64_t vocabSize_ = 1024;
    std::int64_t blankIdx_ = 1024;
    std::int64_t encoderDim_ = 1024;
    std::int64_t decoderHidden_ = 640;
    std::int64_t decoderLayers_ = 2;
    std::vector<std::int64_t> cacheChannelShape_{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape_{1, 24, 1024, 8};
};

}  // namespace velora
