/*
 * Builds the engines behind the pipeline's interfaces, loading models before an engine is handed
 * out. loadWords and loadSpeakers construct a new engine on each call and keep no reference to it,
 * so reuse is up to the caller.
 */
#include "tamo/engines/SpeechEngines.h"

#include "platform/coreml/MLModelConfiguration.h"
#include "tamo/engines/AsrWords.h"
#include "tamo/engines/NemotronSpeakers.h"
#include "tamo/engines/OfflineSpeakers.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/diarizer/nemotron3/Nemotron3Models.h"

#include <utility>

namespace tamo {

SpeechEngines::SpeechEngines(OfflineLoad offline) : offline_(std::move(offline)) {}

std::shared_ptr<WordsEngine> SpeechEngines::loadWords(const std::filesystem::path& asrDirectory) {
    auto manager = velora::AsrManager::create(velora::ASRConfig::defaultConfig());
    const auto models = velora::AsrModels::loadLocal(asrDirectory, velora::AsrModelVersion::ultra, std::nullopt,
                                                     velora::ParakeetEncoderPrecision::int8, std::nullopt);
    // The models go in before the manager is wrapped, because AsrWords transcribes without loading
    // anything itself.
    manager->loadModels(models);
    return std::make_shared<AsrWords>(std::move(manager));
}

std::shared_ptr<SpeakersEngine> SpeechEngines::loadSpeakers() {
    // The same configuration selects the models and sets up the diarizer, so change both together.
    const auto& config = velora::Nemotron3Config::fast128();
    auto models = velora::Nemotron3Models::loadFromHuggingFace(config, std::nullopt, coreml::MLComputeUnits::all, nullptr);
    return std::make_shared<NemotronSpeakers>(velora::Nemotron3Diarizer(config, std::move(models)));
}

std::shared_ptr<OfflineEngine> SpeechEngines::loadOffline() {
    // An empty offline_, the default, falls through to OfflineSpeakers::load.
    return offline_ ? offline_() : OfflineSpeakers::load();
}

}  // namespace tamo
