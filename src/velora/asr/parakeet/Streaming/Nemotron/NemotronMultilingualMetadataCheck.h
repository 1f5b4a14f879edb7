// Metadata a multilingual streaming recogniser cannot run with, refused before
// it replaces anything: ids beyond 32 bits, sizes that never make a chunk,
// caches that cannot be made.
//
//   NemotronMultilingualMetadataCheck::requireUsable(config, Source::modelFolder, " in " + path.string());
#pragma once

#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"

#include <string_view>

namespace velora::NemotronMultilingualMetadataCheck {

enum class Source {
    // A folder one recogniser loads: also refuses blank and prompt ids beyond
    // 32 bits and a pre-encode length outside the mel window, and names a
    // refused cache shape.
    modelFolder,
    // A model set shared by many recognisers: the checks every set needs.
    sharedSet,
};

// ASRError::processingFailed naming the key, its value and then `where`.
void requireUsable(const NemotronMultilingualStreamingConfig& config, Source source, std::string_view where);

}  // namespace velora::NemotronMultilingualMetadataCheck
