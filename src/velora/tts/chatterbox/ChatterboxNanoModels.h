// The loaded Chatterbox nano model set for one output capacity: four compiled
// models, the byte-level BPE tokenizer, the two embedding tables and the
// built-in voice, all read from one local folder that is filled from the
// model hub on first use.
//
//   auto models = velora::ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard);
//   velora::ChatterboxNanoSynthesizer synthesizer(models);
//
// The set is immutable once loaded; copies share the loaded parts.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/chatterbox/ChatterboxNanoOutputCapacity.h"
#include "velora/tts/chatterbox/ChatterboxNanoTokenizer.h"
#include "velora/tts/chatterbox/ChatterboxTables.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace velora {

struct ChatterboxNanoModels {
    std::shared_ptr<coreml::MLModel> prefill;
    // Stateful: its key-value cache lives in 24 half-precision state buffers.
    std::shared_ptr<coreml::MLModel> decode;
    std::shared_ptr<coreml::MLModel> flow;
    std::shared_ptr<coreml::MLModel> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // The tokenizer, tables and voice of one folder, checked against each other.
    struct Aux {
        std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
        std::shared_ptr<const ChatterboxTables::Nano> tables;
        std::shared_ptr<const ChatterboxTables::Voice> voice;
    };

    // Loads the set from `directory`/chatterbox-nano (`directory` absent: the
    // default root), downloading what the capacity needs first. Auxiliary
    // files that fail to load are deleted and fetched again once, except
    // offline or after a cancellation. Download, file, Core ML and asset
    // errors propagate unchanged.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler& progressHandler = nullptr);

    // "Models" inside the speech-synthesis cache folder, created if missing.
    static std::filesystem::path defaultCacheRoot();

    // Fetches every missing auxiliary file of `repoDir` from the hub's "main"
    // revision. A status outside 200...299 is AssetDownloader::Error::invalidResponse
    // ("chatterbox-nano <path>"); files fetched before it stay.
    static void ensureAuxAssets(const std::filesystem::path& repoDir);

    // Reads and checks the tokenizer, tables and voice of `repoDir`.
    static Aux loadAux(const std::filesystem::path& repoDir);

    // "ChatterboxNanoModels".
    static const AppLogger& logger();
};

}  // namespace velora
