// The recogniser's records keep their declared key order however they are
// encoded: as a value, inside another record, inside containers, and as text.
#include "velora/asr/parakeet/ASRResult.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/ASRPerformanceMetrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace velora {
namespace {

using nlohmann::ordered_json;

// Plain nlohmann::json sorts keys, so it cannot encode these records at all.
static_assert(!std::is_constructible_v<nlohmann::json, const ASRResult&>);
static_assert(!std::is_constructible_v<nlohmann::json, const TokenTiming&>);
static_assert(!std::is_constructible_v<nlohmann::json, const WordTiming&>);
static_assert(!std::is_constructible_v<nlohmann::json, const ASRPerformanceMetrics&>);

// The four key lists below are compared as vectors, so a missing, additional or moved key fails as
// well as a wrong one. A field added to a record has to be added here at its declared position.
const std::vector<std::string> resultKeys = {"text",         "confidence",         "duration",
                                             "processingTime", "tokenTimings",     "performanceMetrics",
                                             "ctcDetectedTerms", "ctcAppliedTerms"};
const std::vector<std::string> tokenKeys = {"token", "tokenId", "startTime", "endTime", "confidence"};
const std::vector<std::string> wordKeys = {"word", "startTime", "endTime"};
const std::vector<std::string> metricsKeys = {"preprocessorTime", "encoderTime", "decoderTime", "totalProcessingTime",
                                              "rtfx",             "peakMemoryMB", "gpuUtilization"};

// The token starts with the UTF-8 bytes of U+2581. buildWordTimings has to make at least one word
// from this single token, since a case below reads element 0 of its result.
TokenTiming sampleToken() { return {"\xE2\x96\x81zebra", 9, 0.5, 0.75, 0.5f}; }

ASRPerformanceMetrics sampleMetrics() { return {0.1, 0.2, 0.3, 0.6, 16.5f, 512.0f, 40.0f}; }

// The lists are filled after construction so that their keys can be expected in the output. The
// applied terms are an empty list on purpose: its key must still be written.
ASRResult sampleResult() {
    ASRResult result{"zebra", 0.5f, 1.0, 0.25, {}, {}, {}, {}};
    result.tokenTimings = std::vector<TokenTiming>{sampleToken(), sampleToken()};
    result.performanceMetrics = sampleMetrics();
    result.ctcDetectedTerms = std::vector<std::string>{"b", "a"};
    result.ctcAppliedTerms = std::vector<std::string>{};
    return result;
}

// Iteration over an ordered_json object follows insertion order, so this returns the order in
// which the encoder wrote the keys.
std::vector<std::string> recordKeysOf(const ordered_json& json) {
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The keys in the order they appear in a JSON text's top-level object.
std::vector<std::string> keysInText(const std::string& text) { return recordKeysOf(ordered_json::parse(text)); }

// Every row reaches the same record encoding by another route, because a conversion through a
// sorting container on just one of them would lose the order there.
TEST(RecordJsonKeyOrder, HoldsOnEveryEncodingPath) {
    struct Case {
        const char* path;
        std::function<ordered_json()> encode;
        std::vector<std::string> keys;
    };
    // Some rows index into a temporary JSON value. The lambda's return type is deduced as a value,
    // so the element is copied before the temporary is destroyed.
    const Case cases[] = {
        {"result by assignment", [] { ordered_json json = sampleResult(); return json; }, resultKeys},
        {"result by construction", [] { return ordered_json(sampleResult()); }, resultKeys},
        {"result through to_json", [] { ordered_json json; to_json(json, sampleResult()); return json; }, resultKeys},
        {"result under a key", [] { ordered_json json; json["result"] = sampleResult(); return json["result"]; },
         resultKeys},
        {"result in a list", [] { return ordered_json(std::vector<ASRResult>{sampleResult()})[0]; }, resultKeys},
        {"result in a map", [] { return ordered_json(std::map<std::string, ASRResult>{{"a", sampleResult()}})["a"]; },
         resultKeys},
        {"token alone", [] { return ordered_json(sampleToken()); }, tokenKeys},
        {"token in a result", [] { return ordered_json(sampleResult())["tokenTimings"][1]; }, tokenKeys},
        {"token in a list", [] { return ordered_json(std::vector<TokenTiming>{sampleToken()})[0]; }, tokenKeys},
        {"word alone", [] { return ordered_json(WordTiming{"zebra", 0.5, 0.75}); }, wordKeys},
        {"word in a list", [] { return ordered_json(buildWordTimings({sampleToken()}))[0]; }, wordKeys},
        {"metrics alone", [] { return ordered_json(sampleMetrics()); }, metricsKeys},
        {"metrics in a result", [] { return ordered_json(sampleResult())["performanceMetrics"]; }, metricsKeys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Encoding happens here and not while the table is built, so a failure or exception is
        // reported under the path named in the trace.
        const ordered_json json = c.encode();
        EXPECT_EQ(recordKeysOf(json), c.keys);
        // The text keeps the order too, compact or indented.
        EXPECT_EQ(keysInText(json.dump()), c.keys);
        // keysInText parses into ordered_json again; a parse into plain nlohmann::json would sort
        // the keys and hide the order of the text.
        EXPECT_EQ(keysInText(json.dump(2)), c.keys);
    }
}

// Looks at the raw text without parsing it, so the result does not depend on how a parser stores
// objects.
TEST(RecordJsonKeyOrder, TextOfAWholeResultListsKeysInDeclarationOrder) {
    const std::string text = ordered_json(sampleResult()).dump();
    std::size_t previous = 0;
    for (const auto& key : resultKeys) {
        // The compact dump puts no space after the colon, which this pattern relies on. The search
        // starts at the beginning each time and finds the first match: "confidence" also occurs
        // inside the token timings, but the record's own one comes earlier.
        const auto at = text.find("\"" + key + "\":");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, previous) << key << " comes too early in " << text;
        previous = at;
    }
}

}  // namespace
}  // namespace velora
