// Any version text of the update server: a text taken as a version has one
// to four decimal parts, and comparing is a strict order.
#include "FuzzInput.h"

#include "tamo/core/Update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzing::asText(data, size);
    const size_t cut = text.find('\n');
    const std::string_view a = text.substr(0, cut);
    const std::string_view b = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (const auto parts = tamo::Update::numbers(a)) {
        if (parts->empty() || parts->size() > 4) __builtin_trap();
        for (long long part : *parts) {
            if (part < 0) __builtin_trap();
        }
        for (char c : a) {
            if (c != '.' && (c < '0' || c > '9')) __builtin_trap();
        }
    }
    if (tamo::Update::isNewer(a, a)) __builtin_trap();
    if (tamo::Update::isNewer(a, b) && tamo::Update::isNewer(b, a)) __builtin_trap();
    return 0;
}
