// The loaded NeuTTS model set: the prefill and stateful decode language
// models, the codec decoder, the tokenizer and the folder holding the
// speaker reference files, all in one local folder filled from the model hub
// on first use.
//
//   auto models = velora::NeuTtsModels::load(std::nullopt, progress);
//   velora::NeuTtsSynthesizer synthesizer(models);
//
// The set is immutable once loaded; copies share the loaded parts.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/neutts/NeuTtsBpeTokenizer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velora {

struct NeuTtsModels {
    std::shared_ptr<coreml::MLModel> prefill;
    // Stateful: its key-value cache lives in 56 half-precision state buffers.
    std::shared_ptr<coreml::MLModel> decode;
    std::shared_ptr<coreml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // Loads the set from `directory`/neutts-2e (`directory` absent: the
    // default root), downloading the repository and fetching the speaker
    // references first when anything is missing. Download, file, Core ML and
    // tokenizer errors propagate unchanged; nothing is deleted.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const DownloadProgressHandler& progressHandler = nullptr);

    // "Models" inside the speech-synthesis cache folder, created if missing.
    static std::filesystem::path defaultCacheRoot();

    // Fetches every missing "samples/<preset>.json" of `repoDir` from the
    // hub's "main" revision. A status outside 200...299 is
    // AssetDownloader::Error::invalidResponse ("neutts samples/<preset>.json").
    static void ensureSpeakerReferences(const std::filesystem::path& repoDir);

    // "samples/<label>.json".
    static std::string referencePath(std::string_view label);

    // "NeuTtsModels".
    static const AppLogger& logger();
};

}  // namespace velora
