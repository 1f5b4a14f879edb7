/*
 * Turns a chunk length in milliseconds into one of three known cases, and a case into its model
 * repository and folder name.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronChunkSize.h"

namespace velora {

std::optional<NemotronChunkSize> NemotronChunkSize::fromRawValue(std::int64_t rawValue) noexcept {
    switch (rawValue) {
        case ms2240: return ms2240;
        case ms1120: return ms1120;
        case ms560: return ms560;
        default: return std::nullopt;
    }
}

const std::vector<NemotronChunkSize>& NemotronChunkSize::allCases() {
    static const std::vector<NemotronChunkSize> cases{ms2240, ms1120, ms560};
    return cases;
}

Repo NemotronChunkSize::repo() const noexcept {
    switch (value_) {
        case ms2240: return Repo::nemotronStreaming2240;
        case ms1120: return Repo::nemotronStreaming1120;
        case ms560: return Repo::nemotronStreaming560;
    }
    // Reached only when value_ holds a number outside the enumerators, which a cast to Value can
    // produce; the function still has to return a repository.
    return Repo::nemotronStreaming2240;
}

std::string NemotronChunkSize::subdirectory() const {
    return "nemotron_coreml_" + std::to_string(rawValue()) + "ms";
}

}  // namespace velora
