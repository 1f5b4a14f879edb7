/*
 * Parses JSON text or a whole file; read goes through parse, so both obey the same top-level rule.
 */
#include "velora/asr/parakeet/Streaming/JsonDocument.h"

#include "velora/asr/parakeet/SlidingWindow/CTC/TextFile.h"

namespace velora::JsonDocument {

nlohmann::json parse(std::string_view text) {
    auto document = nlohmann::json::parse(text);
    // The library accepts a bare scalar such as 42 as a complete document, so the top level is
    // tested after parsing succeeds.
    if (!document.is_object() && !document.is_array()) {
        throw nlohmann::json::parse_error::create(101, 1, "the top-level value is neither an object nor an array",
                                                  nullptr);
    }
    return document;
}

nlohmann::json read(const std::filesystem::path& path) { return parse(readWholeTextFile(path)); }

}  // namespace velora::JsonDocument
