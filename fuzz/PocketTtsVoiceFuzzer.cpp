// Any preset voice file (safetensors) for the PocketTTS constants loader: a
// voice it accepts has contiguous layers whose caches all came from the file.
#include "FuzzInput.h"

#include "velora/tts/pockettts/Assets/PocketTtsConstantsLoader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pack = fuzzing::scratchFolder() / "pack";
    std::filesystem::create_directories(pack / "constants_bin");
    fuzzing::writeFile(pack / "constants_bin" / "voice.safetensors", fuzzing::asText(data, size));
    fuzzing::refusalsAllowed([&] {
        const auto voice = velora::PocketTtsConstantsLoader::loadVoice("voice", pack);
        if (!voice.cacheSnapshot || voice.cacheSnapshot->layers.empty()) __builtin_trap();
        for (const auto& layer : voice.cacheSnapshot->layers) {
            if (layer.cache.size() * sizeof(float) > size) __builtin_trap();
        }
    });
    return 0;
}
