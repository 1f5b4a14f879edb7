// Any custom vocabulary file, as JSON or as text (the reader picks by the
// first byte).
#include "FuzzInput.h"

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzing::scratchFolder() / "terms";
    fuzzing::writeFile(path, fuzzing::asText(data, size));
    fuzzing::refusalsAllowed([&] { (void)velora::CustomVocabularyContext::loadVocabularyFile(path); });
    fuzzing::refusalsAllowed([&] { (void)velora::CustomVocabularyContext::loadFromSimpleFormat(path); });
    return 0;
}
