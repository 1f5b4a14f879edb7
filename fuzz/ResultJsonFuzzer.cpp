// The recogniser's records read from JSON: a result, its performance figures,
// a token timing and a word timing. Whatever reads without error must write
// back and read again to the same value.
#include "FuzzInput.h"

#include "velora/asr/parakeet/ASRResult.h"
#include "velora/shared/DecodingError.h"

#include <cstdio>

namespace {

template <typename Record>
void roundTrip(const nlohmann::ordered_json& document, const char* what) {
    Record decoded;
    try {
        decoded = document.get<Record>();
    } catch (const velora::DecodingError&) {
        return;
    }
    const std::string written = nlohmann::ordered_json(decoded).dump();
    const Record again = nlohmann::ordered_json::parse(written).get<Record>();
    if (!(again == decoded)) {
        std::fprintf(stderr, "%s changed on the way through %s\n", what, written.c_str());
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto document = nlohmann::ordered_json::parse(fuzzing::asText(data, size), nullptr, false);
    if (document.is_discarded()) return 0;
    roundTrip<velora::ASRResult>(document, "ASRResult");
    roundTrip<velora::ASRPerformanceMetrics>(document, "ASRPerformanceMetrics");
    roundTrip<velora::TokenTiming>(document, "TokenTiming");
    roundTrip<velora::WordTiming>(document, "WordTiming");
    return 0;
}
