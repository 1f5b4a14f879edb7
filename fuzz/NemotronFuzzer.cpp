// Any metadata.json for both Nemotron streaming configurations, and the same
// bytes as the multilingual tokenizer's vocabulary, decoding the ids the
// input carries (ids as decimal words, a "\n--8<--\n" cut, the file); the
// ids are also its language tags.
#include "FuzzInput.h"

#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include <set>
#include <sstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 2);
    const auto file = fuzzing::scratchFolder() / "metadata.json";
    fuzzing::writeFile(file, parts[1]);
    std::vector<std::int64_t> ids;
    std::istringstream words{std::string(parts[0])};
    for (std::int64_t id = 0; ids.size() < 64 && words >> id;) ids.push_back(id);
    fuzzing::refusalsAllowed([&] { const velora::NemotronStreamingConfig config(file); });
    fuzzing::refusalsAllowed([&] { const velora::NemotronMultilingualStreamingConfig config(file); });
    fuzzing::refusalsAllowed([&] {
        const velora::NemotronMultilingualTokenizer tokenizer(file, std::set<std::int64_t>(ids.begin(), ids.end()));
        tokenizer.decode(ids);
        tokenizer.langTagTokenId("en");
    });
    return 0;
}
