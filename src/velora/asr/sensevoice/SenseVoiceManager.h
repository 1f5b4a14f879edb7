// Speech to text in several languages with the small SenseVoice model set:
// scaled waveform -> feature frames -> encoder with a CTC head (four leading
// query rows) -> greedy CTC decoding; the model's tags ("<|en|>",
// "<|NEUTRAL|>", ...) are lifted out of the text and name the language.
//
//   auto manager = velora::SenseVoiceManager::load(velora::SenseVoiceEncoderPrecision::int8);
//   auto result = manager->transcribeDetailed(samples16kMono);   // text, language, tags
//
// Transcriptions on one manager run one at a time; any thread may call.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/sensevoice/SenseVoiceConfig.h"
#include "velora/asr/sensevoice/SenseVoiceModels.h"
#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velora {

struct SenseVoiceTranscription {
    std::string text;                 // without tags
    std::optional<std::string> language;
    std::vector<std::string> tags;    // every tag's content, in order

    bool operator==(const SenseVoiceTranscription&) const = default;
};

class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, int32_t language = SenseVoiceConfig::defaultLanguage,
                      int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

    // A manager over SenseVoiceModels::downloadAndLoad with language 0 and text normalisation 15.
    static std::shared_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler = nullptr);

    std::string transcribe(const std::filesystem::path& audioURL);
    std::string transcribe(std::span<const float> audio);
    // At most 1800 feature frames are used (a warning says when more are cut).
    // Missing or misshapen model outputs are ASRError::processingFailed.
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

    // The greedy CTC decoding of the first `validFrames` rows of "ctc_logits"
    // (all rows when fewer) with its tags lifted out.
    SenseVoiceTranscription decodeLogits(const coreml::MLMultiArray& logits, int64_t validFrames) const;

    // Every "<|content|>" tag lifted out of `rawText`; the language is the first
    // of zh, en, yue, ja, ko, nospeech among the tags, else the first tag.
    static SenseVoiceTranscription splitTags(const std::string& rawText);

private:
    std::shared_ptr<coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::pair<std::shared_ptr<coreml::MLMultiArray>, int64_t> runEncoder(const coreml::MLMultiArray& features) const;
    std::string decodeRaw(const coreml::MLMultiArray& logits, int64_t validFrames) const;

    const AppLogger logger_{"SenseVoiceManager"};
    const SenseVoiceModels models_;
    const int32_t language_;
    const int32_t textNorm_;
    std::mutex mutex_;  // one transcription at a time
};

}  // namespace velora
