/*
 * Checks the value types behind the engine's settings: the decoded configuration, the
 * quantizations, the vector-estimator choices and the voices. The configuration tests build JSON
 * from a shared fixture and either decode it whole or spoil one part and inspect the error. The
 * option tests are tables that compare each lookup or derived name with a fixed answer, including
 * the inputs that must yield no value.
 */
#include "velora/tts/supertonic3/Supertonic3Config.h"
#include "velora/tts/supertonic3/Supertonic3DecodingError.h"
#include "velora/tts/supertonic3/Supertonic3Quantization.h"
#include "velora/tts/supertonic3/Supertonic3VectorEstimator.h"
#include "velora/tts/supertonic3/Supertonic3Voice.h"

#include "velora/tts/supertonic3/Supertonic3Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velora {
namespace {

TEST(Supertonic3ConfigTest, DecodesTheRepositoryFileAndIgnoresOtherKeys) {
    supertonic3_fixtures::TemporaryFolder folder;
    // None of the four numbers equals its default, so a decoder that ignored a key and kept the
    // default would be caught.
    const auto file = supertonic3_fixtures::writeTTSConfig(folder.path(), supertonic3_fixtures::ttsConfigJSON(24000, 256, 4, 32));
    std::ifstream in(file);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto config = Supertonic3Config::decode(bytes.str());
    EXPECT_EQ(config.ae.sampleRate, 24000);
    EXPECT_EQ(config.ae.baseChunkSize, 256);
    EXPECT_EQ(config.ttl.chunkCompressFactor, 4);
    EXPECT_EQ(config.ttl.latentDim, 32);
    // Writing the configuration out and reading it back must lose nothing.
    EXPECT_EQ(Supertonic3Config::fromJSON(config.toJSON()), config);
}

TEST(Supertonic3ConfigTest, DefaultsMatchTheConstants) {
    const auto defaults = Supertonic3Config::defaults();
    EXPECT_EQ(defaults.ae.sampleRate, 44100);
    EXPECT_EQ(defaults.ae.baseChunkSize, 512);
    EXPECT_EQ(defaults.ttl.chunkCompressFactor, 6);
    EXPECT_EQ(defaults.ttl.latentDim, 24);
    // Ties the fixture's default document to the built-in defaults; changing one without the other
    // fails here.
    EXPECT_EQ(Supertonic3Config::fromJSON(supertonic3_fixtures::ttsConfigJSON()), defaults);
}

// A document to decode and a fragment its error message must contain.
struct Supertonic3BadConfigCase {
    const char* name;
    std::string json;
    const char* message;
};

// The first four cases start from a valid document and spoil one key, so the message can only
// concern that key. Each must name the key or section at fault, so a user can find it in the file.
TEST(Supertonic3ConfigTest, MissingOrNonIntegerKeysFailToDecode) {
    auto withoutLatentDim = supertonic3_fixtures::ttsConfigJSON();
    withoutLatentDim["ttl"].erase("latent_dim");
    auto fractional = supertonic3_fixtures::ttsConfigJSON();
    fractional["ae"]["sample_rate"] = 44100.5;
    auto textual = supertonic3_fixtures::ttsConfigJSON();
    textual["ttl"]["chunk_compress_factor"] = "6";
    auto huge = supertonic3_fixtures::ttsConfigJSON();
    // This is 2^64 - 1: an integer, so the type check alone would let it through, but too large
    // for a signed 64-bit field.
    huge["ae"]["base_chunk_size"] = 18446744073709551615ull;
    const Supertonic3BadConfigCase cases[] = {
        {"no latent_dim", withoutLatentDim.dump(), "missing key 'latent_dim' in 'ttl'"},
        {"fraction", fractional.dump(), "'ae.sample_rate' must be an integer, found number 44100.5"},
        {"text", textual.dump(), "'ttl.chunk_compress_factor' must be an integer, found string"},
        {"past 64 bits", huge.dump(), "'ae.base_chunk_size' must be a signed 64-bit integer"},
        {"no ae", R"({"ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})", "missing key 'ae' in the document"},
        {"ae not an object", R"({"ae": [], "ttl": {}})", "'ae' must be an object, found array"},
        {"not JSON", "{\"ae\": ", "parse error"},
    };
    for (const auto& c : cases) {
        try {
            Supertonic3Config::decode(c.json);
            ADD_FAILURE() << c.name << " decoded";
        } catch (const Supertonic3DecodingError& error) {
            // Searches for a fragment, since a parser's message may carry further detail such as a
            // position.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

// Matching is case-sensitive, and an unknown text gives no value instead of a nearest match. The
// order of allCases is part of the check.
TEST(Supertonic3OptionsTest, QuantizationRawValuesAreExact) {
    EXPECT_EQ(supertonic3QuantizationFromRawValue("int6"), Supertonic3Quantization::int6);
    EXPECT_EQ(supertonic3QuantizationFromRawValue("INT8"), std::nullopt);
    EXPECT_EQ(supertonic3QuantizationFromRawValue("int16"), std::nullopt);
    std::vector<std::string> raws;
    for (const auto q : Supertonic3QuantizationValues::allCases) raws.emplace_back(rawValue(q));
    EXPECT_EQ(raws, (std::vector<std::string>{"int8", "int6", "int4"}));
}

TEST(Supertonic3OptionsTest, VectorEstimatorDownloadVariants) {
    using Q = Supertonic3Quantization;
    // The half-precision estimator has no variant text, and the others join their kind and
    // quantization, as in "dyn-int6" or "ane-int8".
    const std::pair<Supertonic3VectorEstimator, std::optional<std::string>> cases[] = {
        {Supertonic3VectorEstimator::fp16Dynamic(), std::nullopt},
        {Supertonic3VectorEstimator::dynamic(Q::int6), "dyn-int6"},
        {Supertonic3VectorEstimator::dynamic(Q::int8), "dyn-int8"},
        {Supertonic3VectorEstimator::aneBucketed(Q::int8), "ane-int8"},
        {Supertonic3VectorEstimator::defaultEstimator(), "ane-int4"},
    };
    for (const auto& [estimator, variant] : cases) EXPECT_EQ(estimator.downloadVariant(), variant);
    EXPECT_EQ(Supertonic3VectorEstimator::defaultEstimator(), Supertonic3VectorEstimator::aneBucketed(Q::int4));
    // Equality looks at both parts: the same quantization with another kind differs, and so does
    // the same kind with another quantization.
    EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int4), Supertonic3VectorEstimator::aneBucketed(Q::int4));
    EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int4), Supertonic3VectorEstimator::dynamic(Q::int8));
}

TEST(Supertonic3OptionsTest, VoiceNamesAndFiles) {
    using V = Supertonic3Voice;
    // Lookup by name ignores case, while the raw value must match exactly: "f3" finds a voice by
    // name only. Out-of-range and empty names find nothing either way.
    const std::tuple<const char*, std::optional<V>, std::optional<V>> cases[] = {
        // name, fromName, fromRawValue
        {"f3", V::f3, std::nullopt},
        {"F3", V::f3, V::f3},
        {"m1", V::m1, std::nullopt},
        {"M5", V::m5, V::m5},
        {"M6", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& [name, byName, byRaw] : cases) {
        EXPECT_EQ(Supertonic3VoiceValues::fromName(name), byName) << name;
        EXPECT_EQ(Supertonic3VoiceValues::fromRawValue(name), byRaw) << name;
    }
    EXPECT_EQ(Supertonic3VoiceValues::defaultVoice(), V::m1);
    EXPECT_EQ(fileName(V::m1), "voice_styles/M1.json");
    std::string all;
    // Joining the raw values into one string checks their number, spelling and order in a single
    // comparison.
    for (const auto voice : Supertonic3VoiceValues::allCases) all += std::string(rawValue(voice)) + " ";
    EXPECT_EQ(all, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");
}

}  // namespace
}  // namespace velora
