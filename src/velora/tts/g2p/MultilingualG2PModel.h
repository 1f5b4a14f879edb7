// Turns one word of nine languages into phoneme characters with a byte-level
// encoder-decoder run through Core ML: the word goes in as UTF-8 bytes behind
// a language tag and comes back as UTF-8 bytes. Both networks are read from
// the synthesis cache's "Models/kokoro" folder. One call runs at a time.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/tts/g2p/G2PDependencies.h"
#include "velora/tts/g2p/MultilingualG2PError.h"
#include "velora/tts/g2p/MultilingualG2PLanguage.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class MultilingualG2PModel {
public:
    using Dependencies = G2PDependencies;

    // The process-wide instance over the standard dependencies.
    static MultilingualG2PModel& shared();

    explicit MultilingualG2PModel(Dependencies dependencies);
    ~MultilingualG2PModel();
    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

    // Loads both models unless already loaded. Missing files throw
    // MultilingualG2PError; cache-folder and Core ML errors pass through.
    void ensureModelsAvailable();
    void loadIfNeeded();

    // One string per phoneme character (blanks and tabs dropped, line breaks
    // kept); none when the output is empty or not UTF-8. With "CI" in the
    // environment a failed load gives none and a warning instead of the error.
    std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);

private:
    void loadLocked();
    std::optional<std::vector<std::string>> decodeLocked(std::string_view word, MultilingualG2PLanguage language);

    Dependencies dependencies_;
    AppLogger logger_{"com.velora.tts", "MultilingualG2PModel"};
    std::mutex mutex_;
    std::shared_ptr<coreml::MLModel> encoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
};

}  // namespace velora
