// Any Supertonic configuration and voice style (the same bytes read as both,
// the style also from a file).
#include "FuzzInput.h"

#include "velora/tts/supertonic3/Supertonic3Config.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyleData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(fuzzing::asText(data, size));
    fuzzing::refusalsAllowed([&] { velora::Supertonic3Config::decode(bytes); });
    fuzzing::refusalsAllowed([&] { velora::Supertonic3VoiceStyleData::decode(bytes); });
    const auto file = fuzzing::scratchFolder() / "voice.json";
    fuzzing::writeFile(file, bytes);
    fuzzing::refusalsAllowed([&] { velora::Supertonic3VoiceStyle::load(file); });
    return 0;
}
