// The loaded multilingual Chatterbox model set: four compiled models, the text
// tokenizer, the embedding tables and the built-in voice, all read from one
// local folder that is filled from the model hub on first use.
//
//   auto models = velora::ChatterboxModels::load(std::nullopt, progress);
//   velora::ChatterboxSynthesizer synthesizer(models);
//
// The set is immutable once loaded; copies share the loaded parts.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/chatterbox/ChatterboxTables.h"
#include "velora/tts/chatterbox/ChatterboxTokenizer.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace velora {

struct ChatterboxModels {
    std::shared_ptr<coreml::MLModel> prefill;
    // Stateful: its key-value cache lives in 60 half-precision state buffers.
    std::shared_ptr<coreml::MLModel> decode;
    std::shared_ptr<coreml::MLModel> flow;
    std::shared_ptr<coreml::MLModel> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // The tokenizer, tables and voice of one folder, checked against each other.
    struct Aux {
        std::shared_ptr<const ChatterboxTokenizer> tokenizer;
        std::shared_ptr<const ChatterboxTables> tables;
        std::shared_ptr<const ChatterboxTables::Voice> voice;
    };

    // Loads the set from `directory`/chatterbox-multilingual (`directory`
    // absent: the default root), downloading what is missing first. Auxiliary
    // files that fail to load are deleted and fetched again once, except
    // offline or after a cancellation. Download, file, Core ML and asset
    // errors propagate unchanged.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = nullptr);

    // "Models" inside the speech-synthesis cache folder, created if missing.
    static std::filesystem::path defaultCacheRoot();

    // Fetches every missing auxiliary file of `repoDir` from the hub's "main"
    // revision. A status outside 200...299 is AssetDownloader::Error::invalidResponse
    // ("chatterbox <name>"), and the file is left as it was.
    static void ensureAuxAssets(const std::filesystem::path& repoDir);

    // Reads and checks the tokenizer, tables and voice of `repoDir`.
    static Aux loadAux(const std::filesystem::path& repoDir);

    // "ChatterboxModels".
    static const AppLogger& logger();
};

}  // namespace velora
