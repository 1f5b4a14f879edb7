// Any Tessan request (context and options, one a line after the first cut)
// and any pair of model outputs (the float bytes after the second cut, half
// logits, half probabilities): the request's ids stay in byte range and a
// choice made is one of the options.
#include "FuzzInput.h"

#include "velora/decision/tessan/TessanInput.h"
#include "velora/decision/tessan/TessanOutput.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzzing::parts(fuzzing::asText(data, size), 3);
    std::vector<std::string> options;
    for (std::string_view rest = parts[1]; !rest.empty() && options.size() < 40;) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        options.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    fuzzing::refusalsAllowed([&] {
        const velora::TessanInput input(parts[0], options);
        for (const auto id : input.contextIds) {
            if (id < 0 || id > 256) __builtin_trap();
        }
    });
    std::vector<float> values(std::min<size_t>(parts[2].size() / sizeof(float), 128));
    // memcpy may not be given the null data of an empty vector, even for no bytes.
    if (!values.empty()) std::memcpy(values.data(), parts[2].data(), values.size() * sizeof(float));
    const std::vector<float> logits(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
    const std::vector<float> probabilities(values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    fuzzing::refusalsAllowed([&] {
        const auto count = static_cast<std::int64_t>(std::max<size_t>(options.size(), 2));
        const velora::TessanOutput output(logits, probabilities, count);
        if (output.selectedIndex < 0 || output.selectedIndex >= count) __builtin_trap();
    });
    return 0;
}
