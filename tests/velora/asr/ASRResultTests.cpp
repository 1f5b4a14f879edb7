/*
 * Checks a recognition result as a value and as JSON: its speed figure, the copy made after
 * rescoring, and the way it is written and read back. Two builders supply a bare result and one
 * with its optional fields filled, and the tests change copies of these. Reading tolerates null
 * optionals and unknown keys, but bad fields raise an error that names the key.
 */
#include "velora/asr/parakeet/ASRResult.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velora/shared/DecodingError.h"

namespace velora {
namespace {

using nlohmann::ordered_json;

// 0.75 and 0.5 are exact in binary, so they print in JSON without rounding digits.
ASRResult plainResult() { return ASRResult{"hello world", 0.75f, 10.0, 0.5, {}, {}, {}, {}}; }

// Leaves one metric absent and one term list empty, so the round trip must keep "no value" and
// "empty list" apart.
ASRResult fullResult() {
    ASRResult result = plainResult();
    result.tokenTimings = std::vector<TokenTiming>{{"\xE2\x96\x81hello", 3, 0.0, 0.08, 0.9f}};
    result.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 16.5f, 512.0f, std::nullopt};
    result.ctcDetectedTerms = std::vector<std::string>{"Velora"};
    result.ctcAppliedTerms = std::vector<std::string>{};
    return result;
}

std::vector<std::string> keysOf(const ordered_json& json) {
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Ten seconds of audio in half a second gives 10 / 0.5 = 20. There is no special case for zero
// time: 10 / 0 is infinity and 0 / 0 is NaN, as floating-point division defines.
TEST(ASRResult, RealTimeFactorDividesDurationByProcessingTime) {
    EXPECT_FLOAT_EQ(plainResult().rtfx(), 20.0f);
    ASRResult instant = plainResult();
    instant.processingTime = 0.0;
    EXPECT_TRUE(std::isinf(instant.rtfx()));
    instant.duration = 0.0;
    EXPECT_TRUE(std::isnan(instant.rtfx()));
}

TEST(ASRResult, RescoringReplacesTextAndTermsOnly) {
    ASRResult original = fullResult();
    // Passing nullopt clears the applied terms and does not keep the earlier empty list.
    ASRResult rescored = original.withRescoring("hello Velora", std::vector<std::string>{"Velora"}, std::nullopt);
    EXPECT_EQ(rescored.text, "hello Velora");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"Velora"});
    EXPECT_EQ(rescored.ctcAppliedTerms, std::nullopt);
    EXPECT_EQ(rescored.confidence, original.confidence);
    EXPECT_EQ(rescored.duration, original.duration);
    EXPECT_EQ(rescored.processingTime, original.processingTime);
    EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);
    EXPECT_EQ(rescored.performanceMetrics, original.performanceMetrics);
}

TEST(ASRResultJson, AbsentOptionalsAreOmitted) {
    ordered_json json = plainResult();
    // Comparing the whole text proves that absent optionals leave no key behind, not even one set
    // to null.
    EXPECT_EQ(json.dump(), R"({"text":"hello world","confidence":0.75,"duration":10.0,"processingTime":0.5})");
}

// ordered_json keeps insertion order, whereas plain nlohmann::json sorts its keys, so the order
// can be checked only on the former.
TEST(ASRResultJson, KeysFollowDeclarationOrder) {
    ordered_json json = fullResult();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"text", "confidence", "duration", "processingTime",
                                                      "tokenTimings", "performanceMetrics", "ctcDetectedTerms",
                                                      "ctcAppliedTerms"}));
    EXPECT_EQ(keysOf(json["performanceMetrics"]).front(), "preprocessorTime");
    EXPECT_EQ(keysOf(json["tokenTimings"][0]).front(), "token");
}

TEST(ASRResultJson, RoundTrips) {
    ASRResult result = fullResult();
    // Read back through both JSON types, since ordered_json and json are distinct and the decoder
    // has to work with either.
    EXPECT_EQ(ordered_json::parse(ordered_json(result).dump()).get<ASRResult>(), result);
    EXPECT_EQ(nlohmann::json::parse(ordered_json(result).dump()).get<ASRResult>(), result);
}

TEST(ASRResultJson, NullOptionalsReadAsAbsent) {
    // Whole numbers are accepted for floating-point fields, and the unknown key "other" is
    // ignored.
    auto result = nlohmann::json::parse(R"({"text":"a","confidence":1,"duration":2,"processingTime":3,
        "tokenTimings":null,"performanceMetrics":null,"ctcDetectedTerms":null,"ctcAppliedTerms":null,"other":1})")
                      .get<ASRResult>();
    EXPECT_EQ(result, (ASRResult{"a", 1.0f, 2.0, 3.0, {}, {}, {}, {}}));
}

// The innermost key is the one reported: a timing without an id names "tokenId", not the list
// around it. A wrong element in a plain list has no key of its own, so the list is named.
TEST(ASRResultJson, RejectsMissingOrMistypedFieldsNamingTheKey) {
    struct Case { const char* json; const char* key; };
    const Case cases[] = {
        {R"({"text":"a","confidence":1,"processingTime":3})", "duration"},
        {R"({"confidence":1,"duration":2,"processingTime":3})", "text"},
        {R"({"text":"a","confidence":"high","duration":2,"processingTime":3})", "confidence"},
        {R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"tokenTimings":{}})", "tokenTimings"},
        {R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"tokenTimings":[{"token":"x"}]})", "tokenId"},
        {R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"ctcAppliedTerms":[1]})", "ctcAppliedTerms"},
        {R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"performanceMetrics":{"preprocessorTime":1}})",
         "encoderTime"},
    };
    for (const Case& c : cases) {
        try {
            nlohmann::json::parse(c.json).get<ASRResult>();
            // Runs only if decoding succeeds, which would otherwise pass in silence.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.key(), c.key) << c.json;
        }
    }
}

TEST(ASRResultJson, RefusesToWriteNonFiniteFigures) {
    ASRResult result = plainResult();
    result.duration = std::numeric_limits<double>::quiet_NaN();
    // The conversion itself must throw, before any text is written, because the library's dump()
    // would turn NaN into null without an error. The cast discards the unused value.
    EXPECT_THROW(static_cast<void>(ordered_json(result)), EncodingError);
}

}  // namespace
}  // namespace velora
