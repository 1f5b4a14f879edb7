// Any text for the SSML pre-pass, its word counter and its phoneme
// tokenizer: only the pre-pass may refuse, with its own error.
#include "FuzzInput.h"

#include "velora/tts/ssml/SSMLProcessor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzing::asText(data, size);
    fuzzing::refusalsAllowed([&] {
        const auto result = velora::SSMLProcessor::process(text);
        (void)result;
    });
    velora::SSMLProcessor::countWordsBeforeIndex(text, size / 2);
    velora::SSMLProcessor::countWordsBeforeIndex(text, size + 1);
    velora::SSMLProcessor::tokenizePhonemes(text);
    return 0;
}
