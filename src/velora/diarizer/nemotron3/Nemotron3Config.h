// Every size of the Nemotron 3 diarizer's chunk loop, the constants of its
// speaker-cache compression, the model file to load and whether that model is
// the split graph; nine named presets and a lookup of presets by name.
//
//   auto config = velora::Nemotron3Config::fast128();
//   config.chunkMelFrames();                                   // 1056
//   velora::Nemotron3Config::preset("c128-split-int8");        // split graph, "..._int8.mlmodelc"
//
// Units: chunkLen, contexts, fifoLen, spkcacheLen, the update period and the
// silence frames count encoder frames (8 mel frames, 80 ms); everything the
// diarizer returns counts output frames (10 ms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

struct Nemotron3Config {
    // Fixed model geometry.
    int numSpeakers = 8;
    int preEncoderDims = 512;
    int subsamplingFactor = 8;
    int melFeatures = 128;
    int sampleRate = 16000;
    int upsampleFactor = 8;
    // Chunk loop, in encoder frames.
    int chunkLen = 0;
    int chunkLeftContext = 0;
    int chunkRightContext = 0;
    int fifoLen = 0;
    int spkcacheLen = 0;
    int spkcacheUpdatePeriod = 0;
    // Kept with the configuration; nothing reads it.
    float silenceThreshold = 0.2f;
    // Speaker-cache compression.
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int spkcacheSilFramesPerSpk = 1;
    int maxIndex = 99999;
    // Kept with the configuration; nothing reads it.
    bool debugMode = false;
    std::string modelFileName;
    // True: the model takes a packed embedding sequence and the chunk's
    // pre-encode projection runs outside it.
    bool splitGraph = false;

    Nemotron3Config() = default;
    // Every other field keeps its default; nothing is validated.
    Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                    int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    // chunkLen + both contexts.
    std::int64_t chunkEncFrames() const noexcept;
    // chunkEncFrames × subsamplingFactor.
    std::int64_t chunkMelFrames() const noexcept;
    // fifoLen + spkcacheLen + chunkEncFrames: rows of the packed input and of the predictions.
    std::int64_t packedFrames() const noexcept;
    // "split" or "monolithic/v2": the hub folder holding the model file.
    std::string hubSubdirectory() const;
    float outputFrameSeconds() const noexcept { return 0.01f; }
    double chunkSeconds() const noexcept;
    double latencySeconds() const noexcept;

    static const Nemotron3Config& offline();
    static const Nemotron3Config& low();
    static const Nemotron3Config& veryLow();
    static const Nemotron3Config& ultraLow();
    static const Nemotron3Config& fast();
    static const Nemotron3Config& efficient();
    static const Nemotron3Config& fast24();
    static const Nemotron3Config& fast32();
    static const Nemotron3Config& fast128();

    // The configuration of a lookup name ("verylow", "ultra", "c128-split", ...);
    // a trailing "-int8" (nestable) switches to the "_int8" model file. None for
    // an unknown name.
    static std::optional<Nemotron3Config> preset(std::string_view name);

    bool operator==(const Nemotron3Config&) const = default;
};

}  // namespace velora
