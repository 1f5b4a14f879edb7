// Any safetensors file for the Chatterbox engines' reader; every tensor its
// header names is then read as floats, as 32-bit integers, as a table and
// as a table widened row by row, and none may reach past the file.
#include "FuzzInput.h"

#include "velora/tts/chatterbox/SafetensorsFile.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace {

// The tensor names of the header, read here only to know what to ask for.
std::vector<std::string> safetensorsNames(std::string_view file) {
    std::vector<std::string> names;
    if (file.size() < 8) return names;
    uint64_t length = 0;
    std::memcpy(&length, file.data(), 8);
    if (length > file.size() - 8) return names;
    const auto header = nlohmann::json::parse(file.substr(8, length), nullptr, false);
    if (!header.is_object()) return names;
    for (const auto& [name, value] : header.items()) {
        if (name != "__metadata__") names.push_back(name);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzzing::scratchFolder() / "tables.safetensors";
    fuzzing::writeFile(file, fuzzing::asText(data, size));
    fuzzing::refusalsAllowed([&] {
        const velora::chatterbox::SafetensorsFile tensors(file);
        for (const auto& name : safetensorsNames(fuzzing::asText(data, size))) {
            fuzzing::refusalsAllowed([&] {
                if (tensors.floatValues(name).size() * 2 > size) __builtin_trap();
            });
            fuzzing::refusalsAllowed([&] {
                if (tensors.int32Values(name).size() * 4 > size) __builtin_trap();
            });
            fuzzing::refusalsAllowed([&] {
                const auto table = tensors.table(name);
                (void)table;
            });
            fuzzing::refusalsAllowed([&] {
                const auto lazy = tensors.lazyTable(name);
                if (lazy.cols > 0) {
                    for (std::int64_t r = 0; r < lazy.rows; ++r) (void)lazy.row(r)[lazy.cols - 1];
                }
            });
        }
    });
    return 0;
}
