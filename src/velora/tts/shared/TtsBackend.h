// The speech-synthesis engines of the package. A plain enumeration: engines
// compare and hash it (std::hash of an enumeration), nothing more.
#pragma once

namespace velora {

enum class TtsBackend {
    pocketTts,
    rorudiVur,  // Kokoro, neural-engine build
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    vantil,
    chatterbox,
    chatterboxNano,
    moravo,
};

}  // namespace velora
