// A whole compiled bundle loaded as a model: the input holds metadata.json,
// model.mil and weights/weight.bin, separated by lines "%%%%".
#include "FuzzInput.h"

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"

#include <array>

namespace {

constexpr std::string_view kSeparator = "\n%%%%\n";

// Cuts at the first two separators; the last part keeps everything left, further separators
// included. "a", a separator and "b" give "a", "b" and an empty third part. The parts are views
// into the input.
std::array<std::string_view, 3> splitParts(std::string_view text) {
    std::array<std::string_view, 3> parts{};
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t end = i + 1 < parts.size() ? text.find(kSeparator) : std::string_view::npos;
        parts[i] = text.substr(0, end);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + kSeparator.size());
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto bundle = fuzzing::scratchFolder() / "Fuzz.mlmodelc";
    // The folders must exist before any file is written, since writeFile does not make them. The
    // empty coremldata.bin is written once and stays for all inputs.
    std::filesystem::create_directories(bundle / "weights");
    fuzzing::writeFile(bundle / "coremldata.bin", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bundle = fuzzing::scratchFolder() / "Fuzz.mlmodelc";
    const auto parts = splitParts(fuzzing::asText(data, size));
    // All three files are rewritten each time, even when a part is empty, so nothing from the
    // previous input remains.
    fuzzing::writeFile(bundle / "metadata.json", parts[0]);
    fuzzing::writeFile(bundle / "model.mil", parts[1]);
    fuzzing::writeFile(bundle / "weights" / "weight.bin", parts[2]);
    try {
        const auto model = coreml::MLModel::load(bundle, coreml::MLModelConfiguration{});
        model->modelDescription();
    } catch (const coreml::MLModelError&) {
    }
    return 0;
}
