// The geometry and language set-up of a multilingual Nemotron model folder,
// read from its "metadata.json": audio and mel sizes, chunk geometry,
// vocabulary and blank id, decoder and encoder-cache shapes, the prompt id the
// encoder takes per language and the ids of the language-tag tokens
// ("<en>", "<pt-BR>", ...). Plain value; copy freely.
//
//   velora::NemotronMultilingualStreamingConfig config(folder / "metadata.json");
//   config.promptId("pt_br");   // the "pt-BR" prompt, else the default prompt
//   config.chunkSamples();      // chunkMelFrames × 160
//
// Every key is optional and read on its own: a missing key, or one whose value
// has the wrong kind, takes its fallback. Numbers count only as JSON integers
// within the signed 64-bit range (224.0, true and "224" fall back); an array of
// integers and a prompt dictionary are taken whole or not at all. No relation
// between the fields is checked while reading: requireRecognisableIds() is the
// loaders' check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class NemotronMultilingualStreamingConfig {
public:
    // Samples per mel frame (the mel hop of the Nemotron front end).
    static constexpr std::int64_t melHopSamples = 160;

    // The 1120 ms geometry of the multilingual models: 112 new mel frames per
    // chunk, 121 per encoder input, 13087 tokens with the blank after them,
    // default prompt 101, the dictionary {"auto": 101} and no language tags.
    NemotronMultilingualStreamingConfig() = default;
    // Reads a "metadata.json". A missing or unreadable file throws
    // platform::FileError and text that is not a JSON object or array (a bare
    // number included) the JSON reader's error, both unchanged; an array throws
    // ASRError::processingFailed("Invalid multilingual metadata.json format").
    // Missing "chunk_ms" and "total_mel_frames" follow "chunk_mel_frames"
    // (× 10 and + 9); a missing "blank_idx" is the "vocab_size" read.
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataPath);

    std::int64_t sampleRate() const noexcept { return sampleRate_; }
    std::int64_t melFeatures() const noexcept { return melFeatures_; }
    std::int64_t chunkMelFrames() const noexcept { return chunkMelFrames_; }
    std::int64_t chunkMs() const noexcept { return chunkMs_; }
    std::int64_t preEncodeCache() const noexcept { return preEncodeCache_; }
    std::int64_t totalMelFrames() const noexcept { return totalMelFrames_; }
    std::int64_t vocabSize() const noexcept { return vocabSize_; }
    std::int64_t blankIdx() const noexcept { return blankIdx_; }
    std::int64_t encoderDim() const noexcept { return encoderDim_; }
    std::int64_t decoderHidden() const noexcept { return decoderHidden_; }
    std::int64_t decoderLayers() const noexcept { return decoderLayers_; }
    const std::vector<std::int64_t>& cacheChannelShape() const noexcept { return cacheChannelShape_; }
    const std::vector<std::int64_t>& cacheTimeShape() const noexcept { return cacheTimeShape_; }
    // Prompt ids the model knows; reported, never used to check a prompt id.
    std::int64_t numPrompts() const noexcept { return numPrompts_; }
    std::int64_t defaultPromptId() const noexcept { return defaultPromptId_; }
    // Language code to prompt id, keys exactly as in the file.
    const std::map<std::string, std::int64_t>& promptDictionary() const noexcept { return promptDictionary_; }
    const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

    // chunkMelFrames × 160, the 16 kHz samples of one chunk; none when the
    // product does not fit a signed 64-bit integer.
    std::optional<std::int64_t> chunkSamples() const noexcept;

    // The prompt for a language code: none or "" gives defaultPromptId; else the
    // code as given, then with "_" made "-", then as "<lower>-<UPPER>" when it
    // has two parts, then its first part lower-cased; else defaultPromptId.
    // "EN-gb" finds "en", "pt_br" finds "pt-BR", "zh-hans-cn" finds "zh-HANS-CN".
    std::int64_t promptId(std::optional<std::string_view> language) const;

    // Throws ASRError::processingFailed naming the key and its value when the
    // blank id, the default prompt id or a prompt of the dictionary does not
    // fit the signed 32-bit integers the models take: a loader refuses such
    // metadata rather than cut an id down to another one.
    void requireRecognisableIds() const;

    friend bool operator==(const NemotronMultilingualStreamingConfig&,
                           const NemotronMultilingualStreamingConfig&) = default;

private:
    std::optional<std::int64_t> lookUpPrompt(const std::string& key) const;

    std::int64_t sampleRate_ = 16000;
    std::int64_t melFeatures_ = 128;
    std::int64_t chunkMelFrames_ = 112;
    std::int64_t chunkMs_ = 1120;
    std::int64_t preEncodeCache_ = 9;
    std::int64_t totalMelFrames_ = 121;
    std::int64_t vocabSize_ = 13087;
    std::int64_t blankIdx_ = 13087;
    std::int64_t encoderDim_ = 1024;
    std::int64_t decoderHidden_ = 640;
    std::int64_t decoderLayers_ = 2;
    std::vector<std::int64_t> cacheChannelShape_{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape_{1, 24, 1024, 8};
    std::int64_t numPrompts_ = 128;
    std::int64_t defaultPromptId_ = 101;
    std::map<std::string, std::int64_t> promptDictionary_{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace velora
