/*
 * Checks how a record of timing and memory figures is turned into a readable summary, written to
 * JSON and read back. Encoding and decoding are tested for their exact output and for failure,
 * where the error must name the offending key and the target must keep its earlier value. GPU
 * utilization is the one optional figure, so its absence is followed through each path.
 */
#include "velora/shared/ASRPerformanceMetrics.h"
#include "velora/shared/DecodingError.h"

#include <gtest/gtest.h>

#include <limits>

namespace velora {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Shared by the tests as a constant baseline without a GPU figure; tests that need a variation
// change a copy.
const ASRPerformanceMetrics sample{0.0123, 0.5, 0.25, 0.8, 37.5f, 512.0f, std::nullopt};

TEST(ASRPerformanceMetricsTest, SummaryListsEveryFigure) {
    EXPECT_EQ(sample.summary(),
              "Performance Metrics:\n- Preprocessor: 0.012s\n- Encoder: 0.500s\n- Decoder: 0.250s\n"
              "- Total: 0.800s\n- RTFx: 37.5x real-time\n- Peak Memory: 512.0 MB\n- GPU Utilization: N/A");

    // Values chosen for rounding: times get three decimals, so 0.0005 shows as 0.001, and the
    // float figures get one, so 0.04 shows as 0.0 and 1.96 as 2.0.
    ASRPerformanceMetrics measured{1234.56789, 0.0005, 2.0, 3.25, 0.04f, 1.96f, 45.0f};
    EXPECT_EQ(measured.summary(),
              "Performance Metrics:\n- Preprocessor: 1234.568s\n- Encoder: 0.001s\n- Decoder: 2.000s\n"
              "- Total: 3.250s\n- RTFx: 0.0x real-time\n- Peak Memory: 2.0 MB\n- GPU Utilization: 45.0%");
}

TEST(ASRPerformanceMetricsTest, EncodesKeysInFieldOrderAndOmitsAbsentGpu) {
    // The ordered kind keeps insertion order, which makes the exact text comparable; plain json
    // would sort the keys.
    ordered_json written = sample;
    EXPECT_EQ(written.dump(),
              R"({"preprocessorTime":0.0123,"encoderTime":0.5,"decoderTime":0.25,"totalProcessingTime":0.8,)"
              R"("rtfx":37.5,"peakMemoryMB":512.0})");

    ASRPerformanceMetrics withGpu = sample;
    withGpu.rtfx = 0.1f;  // written as the Float's shortest form, not 0.10000000149011612
    withGpu.gpuUtilization = 45.5f;
    ordered_json full = withGpu;
    EXPECT_EQ(full.dump(),
              R"({"preprocessorTime":0.0123,"encoderTime":0.5,"decoderTime":0.25,"totalProcessingTime":0.8,)"
              R"("rtfx":0.1,"peakMemoryMB":512.0,"gpuUtilization":45.5})");
}

TEST(ASRPerformanceMetricsTest, RoundTripsThroughBothJsonKinds) {
    ASRPerformanceMetrics withGpu = sample;
    withGpu.gpuUtilization = 12.3f;
    for (const auto& metrics : {sample, withGpu}) {
        // Plain json reorders the keys when parsing, so this also shows that decoding looks them
        // up by name. The figure 12.3f must return as the very same float after passing through
        // decimal text.
        EXPECT_EQ(json::parse(ordered_json(metrics).dump()).get<ASRPerformanceMetrics>(), metrics);
        EXPECT_EQ(ordered_json::parse(ordered_json(metrics).dump()).get<ASRPerformanceMetrics>(), metrics);
    }
}

TEST(ASRPerformanceMetricsTest, DecodesOptionalGpuAndIgnoresUnknownKeys) {
    struct Case { const char* text; std::optional<float> gpu; };
    // Whole numbers are accepted for floating-point fields, and a null GPU figure reads the same
    // as a missing one.
    const Case cases[] = {
        {R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,"totalProcessingTime":4,"rtfx":5,"peakMemoryMB":6})",
         std::nullopt},
        {R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,"totalProcessingTime":4,"rtfx":5,"peakMemoryMB":6,"gpuUtilization":null})",
         std::nullopt},
        {R"({"gpuUtilization":7.5,"extra":"x","rtfx":5,"peakMemoryMB":6,"preprocessorTime":1,"encoderTime":2,"decoderTime":3,"totalProcessingTime":4})",
         7.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto metrics = json::parse(c.text).get<ASRPerformanceMetrics>();
        EXPECT_EQ(metrics, (ASRPerformanceMetrics{1, 2, 3, 4, 5, 6, c.gpu}));
    }
}

TEST(ASRPerformanceMetricsTest, DecodingFailsNamingTheKeyAndLeavesTheTargetAlone) {
    const json complete = json::parse(
        R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,"totalProcessingTime":4,"rtfx":5,"peakMemoryMB":6})");
    struct Case { json input; DecodingError::Kind kind; std::string key; std::string text; };
    std::vector<Case> cases;
    // Breaks one required key at a time, first by removing it and then by giving it a string, so
    // each message must name precisely that key.
    for (const char* key : {"preprocessorTime", "encoderTime", "decoderTime", "totalProcessingTime", "rtfx", "peakMemoryMB"}) {
        json missing = complete;
        missing.erase(key);
        cases.push_back({missing, DecodingError::Kind::keyNotFound, key, "missing key \"" + std::string(key) + "\""});
        json mistyped = complete;
        mistyped[key] = "fast";
        cases.push_back({mistyped, DecodingError::Kind::typeMismatch, key,
                         "key \"" + std::string(key) + "\": expected a number"});
    }
    // For a required key, null is a wrong type, not a missing key and not an absent value as it is
    // for the GPU figure.
    json nullRtfx = complete;
    nullRtfx["rtfx"] = nullptr;
    cases.push_back({nullRtfx, DecodingError::Kind::typeMismatch, "rtfx", "key \"rtfx\": expected a number"});
    json textGpu = complete;
    textGpu["gpuUtilization"] = "45%";
    cases.push_back({textGpu, DecodingError::Kind::typeMismatch, "gpuUtilization",
                     "key \"gpuUtilization\": expected a number"});
    json hugeMemory = complete;
    // Valid as a double, but far above the largest float, about 3.4e38; narrowing it unchecked
    // would lose the figure.
    hugeMemory["peakMemoryMB"] = 1e300;
    cases.push_back({hugeMemory, DecodingError::Kind::valueOutOfRange, "peakMemoryMB",
                     "key \"peakMemoryMB\": number does not fit in a 32-bit float"});
    // The input is not an object at all, so there is no key to name and the error's key stays
    // empty.
    cases.push_back({json::array({1, 2}), DecodingError::Kind::typeMismatch, "",
                     "expected an object of performance metrics"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        ASRPerformanceMetrics target = sample;
        try {
            // Called directly rather than through get, which would create its own object and leave
            // no target to inspect.
            from_json(c.input, target);
            ADD_FAILURE() << "decoding should fail";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.key(), c.key);
            EXPECT_EQ(std::string(error.what()), c.text);
        }
        // Even when the faulty key comes after good ones, none of the good values may have been
        // stored, so decoding has to finish before it assigns.
        EXPECT_EQ(target, sample);
    }
}

TEST(ASRPerformanceMetricsTest, RefusesToEncodeNonFiniteFigures) {
    // Written as null they would make the whole record unreadable later.
    ASRPerformanceMetrics infiniteTotal = sample;
    infiniteTotal.totalProcessingTime = std::numeric_limits<double>::infinity();
    ASRPerformanceMetrics nanGpu = sample;
    nanGpu.gpuUtilization = std::numeric_limits<float>::quiet_NaN();

    const std::pair<ASRPerformanceMetrics, std::string> cases[] = {
        {infiniteTotal, "totalProcessingTime"}, {nanGpu, "gpuUtilization"}};
    for (const auto& [metrics, key] : cases) {
        // Starts as a string so that even a switch to an empty object before the throw would be
        // noticed.
        ordered_json target = "untouched";
        try {
            to_json(target, metrics);
            ADD_FAILURE() << key;
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.key(), key);
            EXPECT_EQ(std::string(error.what()), "key \"" + key + "\": cannot encode a non-finite number");
        }
        // Every figure must therefore be checked before the target is written, including the
        // optional one.
        EXPECT_EQ(target, "untouched");
    }
}

} // namespace
} // namespace velora
