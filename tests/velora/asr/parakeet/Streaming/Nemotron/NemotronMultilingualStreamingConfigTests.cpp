/*
 * Checks how the multilingual config is built from JSON: which values are read, which are derived
 * from others, and which fall back to defaults. The fixture writes a text to a temporary file and
 * constructs the config from it, so file and parser errors take the same path as good input. Later
 * tests use the finished config for prompt lookup and for the separate check that ids fit 32 bits.
 * Reading accepts ids beyond that range; requireRecognisableIds is what refuses them.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"

#include "platform/error/FileError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using velora::NemotronMultilingualStreamingConfig;
using MultilingualShape = std::vector<std::int64_t>;
using MultilingualPrompts = std::map<std::string, std::int64_t>;

class NemotronMultilingualStreamingConfigTest : public ::testing::Test {
protected:
    // Overwrites the same file on each call. The stream is a temporary that closes before the
    // constructor runs, and errors from the constructor reach the caller.
    NemotronMultilingualStreamingConfig read(const std::string& text) {
        const auto path = folder_.path() / "metadata.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return NemotronMultilingualStreamingConfig(path);
    }

    coreml::testing::TemporaryFolder folder_;
};

// The fifteen numbers of the record, in declaration order.
std::vector<std::int64_t> multilingualNumbers(const NemotronMultilingualStreamingConfig& config) {
    // Expected lists are matched by position, so a change of order here must be repeated in the
    // tests that compare with it.
    return {config.sampleRate(),    config.melFeatures(),   config.chunkMelFrames(), config.chunkMs(),
            config.preEncodeCache(), config.totalMelFrames(), config.vocabSize(),     config.blankIdx(),
            config.encoderDim(),    config.decoderHidden(), config.decoderLayers(),  config.numPrompts(),
            config.defaultPromptId()};
}

TEST_F(NemotronMultilingualStreamingConfigTest, AnEmptyObjectIsTheDefaultRecord) {
    const NemotronMultilingualStreamingConfig defaults;
    // The defaults agree with the derivation rules: 112 frames give 112 × 10 = 1120 ms, 112 + 9 =
    // 121 total frames and 112 × 160 = 17920 samples.
    EXPECT_EQ(multilingualNumbers(defaults),
              (std::vector<std::int64_t>{16000, 128, 112, 1120, 9, 121, 13087, 13087, 1024, 640, 2, 128, 101}));
    EXPECT_EQ(defaults.cacheChannelShape(), (MultilingualShape{1, 24, 56, 1024}));
    EXPECT_EQ(defaults.cacheTimeShape(), (MultilingualShape{1, 24, 1024, 8}));
    EXPECT_EQ(defaults.promptDictionary(), (MultilingualPrompts{{"auto", 101}}));
    EXPECT_TRUE(defaults.langTagTokenIds().empty());
    EXPECT_EQ(defaults.chunkSamples(), 17920);
    // Compares whole records, so reading an empty object must give the same values as the default
    // constructor, shapes and dictionary included.
    EXPECT_EQ(read("{}"), defaults);
}

TEST_F(NemotronMultilingualStreamingConfigTest, EveryKeyIsReadAndUnknownKeysAreIgnored) {
    // "chunk_ms" 99 and "total_mel_frames" 14 differ from the 100 and 19 that 10 frames would
    // derive, so the test shows that given values win. "blank_idx" 7 likewise differs from the
    // vocabulary size of 500.
    const auto config = read(R"({
        "sample_rate": 8000, "mel_features": 80, "chunk_mel_frames": 10, "chunk_ms": 99, "pre_encode_cache": 3,
        "total_mel_frames": 14, "vocab_size": 500, "blank_idx": 7, "encoder_dim": 256, "decoder_hidden": 320,
        "decoder_layers": 1, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [5, 6], "num_prompts": 4,
        "default_prompt_id": 2, "prompt_dictionary": {"de": 1, "fr": 3}, "lang_tag_token_ids": [9, 4],
        "prompts": [1]
    })");
    EXPECT_EQ(multilingualNumbers(config),
              (std::vector<std::int64_t>{8000, 80, 10, 99, 3, 14, 500, 7, 256, 320, 1, 4, 2}));
    EXPECT_EQ(config.cacheChannelShape(), (MultilingualShape{1, 2, 3, 4}));
    EXPECT_EQ(config.cacheTimeShape(), (MultilingualShape{5, 6}));
    EXPECT_EQ(config.promptDictionary(), (MultilingualPrompts{{"de", 1}, {"fr", 3}}));
    EXPECT_EQ(config.langTagTokenIds(), (std::set<std::int64_t>{4, 9}));
    // The factor stays at 160 samples a frame even with a sample rate of 8000: 10 × 160 = 1600.
    EXPECT_EQ(config.chunkSamples(), 1600);
}

TEST_F(NemotronMultilingualStreamingConfigTest, MissingKeysFollowTheKeysTheyDeriveFrom) {
    // With 28 frames, the missing values become 28 × 10 = 280 ms, 28 + 9 = 37 total frames and 28
    // × 160 = 4480 samples. A missing blank takes the vocabulary size, but a given 0 is a real
    // value and stays. At the extremes the milliseconds and the total are clamped, while
    // chunkSamples gives no value at all, so a caller must handle the empty optional.
    const struct {
        const char* json;
        std::int64_t chunkMs, totalMelFrames, vocabSize, blankIdx;
        std::optional<std::int64_t> chunkSamples;
    } cases[] = {
        {R"({"chunk_mel_frames": 28, "vocab_size": 1025})", 280, 37, 1025, 1025, 4480},
        {R"({"chunk_mel_frames": 56})", 560, 65, 13087, 13087, 8960},
        // The total always carries 9 frames over, whatever "pre_encode_cache" says.
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})", 560, 65, 13087, 13087, 8960},
        {R"({"vocab_size": 4000})", 1120, 121, 4000, 4000, 17920},
        {R"({"vocab_size": 4000, "blank_idx": 0})", 1120, 121, 4000, 0, 17920},
        // A vocabulary size of the wrong kind is missing: it cannot give the blank either.
        {R"({"vocab_size": "4000"})", 1120, 121, 13087, 13087, 17920},
        {R"({"vocab_size": 4000.0})", 1120, 121, 13087, 13087, 17920},
        // Derived values of huge frame counts stay at the range's end, never wrap.
        {R"({"chunk_mel_frames": 9223372036854775807})", std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max(), 13087, 13087, std::nullopt},
        {R"({"chunk_mel_frames": -9223372036854775807})", std::numeric_limits<std::int64_t>::min(),
         -9223372036854775807 + 9, 13087, 13087, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto config = read(c.json);
        EXPECT_EQ(config.chunkMs(), c.chunkMs) << c.json;
        EXPECT_EQ(config.totalMelFrames(), c.totalMelFrames) << c.json;
        EXPECT_EQ(config.vocabSize(), c.vocabSize) << c.json;
        EXPECT_EQ(config.blankIdx(), c.blankIdx) << c.json;
        EXPECT_EQ(config.chunkSamples(), c.chunkSamples) << c.json;
    }
}

TEST_F(NemotronMultilingualStreamingConfigTest, ValuesOfTheWrongKindFallBackWhole) {
    // A missing or unusable dictionary becomes this one entry. A valid but empty dictionary is
    // kept empty, as is an empty shape.
    const MultilingualPrompts fallback{{"auto", 101}};
    // Integers must be written as integers: 7.0 is refused although it is whole, and
    // 9223372036854775808 is one past the signed 64-bit range. One bad element discards its whole
    // container, so the good "en": 3 beside "de": "4" is lost too.
    const struct {
        const char* json;
        std::int64_t defaultPromptId;
        MultilingualPrompts prompts;
        std::set<std::int64_t> tags;
        MultilingualShape timeShape;
    } cases[] = {
        {R"({"default_prompt_id": "7"})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"default_prompt_id": 7.0})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"default_prompt_id": true})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"default_prompt_id": null})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"default_prompt_id": 9223372036854775808})", 101, fallback, {}, {1, 24, 1024, 8}},
        // Dictionaries are all or nothing.
        {R"({"prompt_dictionary": {"en": 3, "de": "4"}})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"prompt_dictionary": {"en": 3, "de": 4.5}})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"prompt_dictionary": [["en", 3]]})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"prompt_dictionary": {}})", 101, {}, {}, {1, 24, 1024, 8}},
        // Tags are a set: duplicates collapse.
        {R"({"lang_tag_token_ids": [5, 5, 7]})", 101, fallback, {5, 7}, {1, 24, 1024, 8}},
        {R"({"lang_tag_token_ids": "5"})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"lang_tag_token_ids": [5, "7"]})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"lang_tag_token_ids": [5, 7.0]})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"cache_time_shape": [1, "24", 1024, 8]})", 101, fallback, {}, {1, 24, 1024, 8}},
        {R"({"cache_time_shape": []})", 101, fallback, {}, {}},
    };
    for (const auto& c : cases) {
        const auto config = read(c.json);
        EXPECT_EQ(config.defaultPromptId(), c.defaultPromptId) << c.json;
        EXPECT_EQ(config.promptDictionary(), c.prompts) << c.json;
        EXPECT_EQ(config.langTagTokenIds(), c.tags) << c.json;
        EXPECT_EQ(config.cacheTimeShape(), c.timeShape) << c.json;
    }
}

TEST_F(NemotronMultilingualStreamingConfigTest, PromptsAreFoundThroughTheCodesVariants) {
    // "en" and "de" stand for their regional variants, while "pt-BR" and "zh-HANS-CN" have no
    // shorter key beside them. That separates a match on the full code from one on its language
    // part.
    const auto config = read(R"({"prompt_dictionary": {"en": 3, "pt-BR": 9, "zh-HANS-CN": 12, "de": 4}})");
    // Case and the choice of "_" or "-" do not matter. "en_GB" has no entry of its own and falls
    // to "en", which gives 3; empty parts are passed over, so "-en-us" gives 3 as well. The search
    // does not widen: "pt" misses "pt-BR" and takes the default 101. Spaces are not trimmed, so "
    // en" misses too.
    const struct {
        std::optional<std::string_view> language;
        std::int64_t prompt;
    } cases[] = {
        {"en", 3},         {"EN", 3},         {"en-US", 3},       {"EN-gb", 3},  {"en_GB", 3},
        {"De", 4},         {"pt-BR", 9},      {"pt_br", 9},       {"pt-br", 9},  {"PT_BR", 9},
        {"zh-hans-cn", 12}, {"zh_hans_cn", 12}, {"-en-us", 3},      {"en--", 3},
        {"pt", 101},       {"fr", 101},       {"_", 101},         {"-", 101},    {"", 101},
        {std::nullopt, 101}, {" en", 101},    {"auto", 101},
    };
    for (const auto& c : cases) EXPECT_EQ(config.promptId(c.language), c.prompt) << c.language.value_or("<none>");
}

TEST_F(NemotronMultilingualStreamingConfigTest, TheDefaultPromptAndTheFallbackDictionaryAreSeparate) {
    // "auto" is only a key: no language at all takes the default prompt.
    const auto autoElsewhere = read(R"({"prompt_dictionary": {"auto": 5, "en": 3}})");
    // The missing language gives 101 although the dictionary maps "auto" to 5, so the two must not
    // be merged into one lookup.
    EXPECT_EQ(autoElsewhere.promptId(std::nullopt), 101);
    EXPECT_EQ(autoElsewhere.promptId("auto"), 5);

    // The dictionary is missing here, so "auto" still finds 101 in the fallback entry, while "fr"
    // finds nothing and takes the given default. That default is 0, which must not be mistaken for
    // an absent value.
    const auto zeroDefault = read(R"({"default_prompt_id": 0})");
    EXPECT_EQ(zeroDefault.promptId(std::nullopt), 0);
    EXPECT_EQ(zeroDefault.promptId("auto"), 101);
    EXPECT_EQ(zeroDefault.promptId("fr"), 0);

    // With no entries to match, each of these codes ends at the default prompt.
    const auto empty = read(R"({"prompt_dictionary": {}, "default_prompt_id": 42})");
    for (const char* language : {"auto", "en", "pt_BR", ""}) EXPECT_EQ(empty.promptId(language), 42) << language;
}

TEST_F(NemotronMultilingualStreamingConfigTest, FilesThatAreNoMetadataObject) {
    // The error is caught by hand because both its kind and its exact text are compared. Without
    // the failure after the read, an accepted array would pass unnoticed.
    try {
        read("[1, 2]");
        ADD_FAILURE() << "an array was accepted";
    } catch (const velora::ASRError& error) {
        EXPECT_EQ(error.kind(), velora::ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid multilingual metadata.json format");
    }
    // A bare number or string is valid JSON but is reported as a parse error, like truncated and
    // empty text. An array gets the ASRError above instead.
    for (const char* text : {"17", "\"metadata\"", "{\"chunk_ms\": ", ""}) {
        EXPECT_THROW(read(text), nlohmann::json::parse_error) << text;
    }
    EXPECT_THROW(NemotronMultilingualStreamingConfig(folder_.path() / "missing.json"), platform::FileError);
}

TEST_F(NemotronMultilingualStreamingConfigTest, IdsBeyondThirtyTwoBitsAreRefusedByTheLoadersCheck) {
    EXPECT_NO_THROW(NemotronMultilingualStreamingConfig().requireRecognisableIds());
    // Both ends of the signed 32-bit range are allowed, in the blank, the default prompt and the
    // dictionary.
    EXPECT_NO_THROW(read(R"({"blank_idx": 2147483647, "default_prompt_id": -2147483648,
                             "prompt_dictionary": {"en": 2147483647}})")
                        .requireRecognisableIds());
    // The second case gives just a vocabulary size, yet the message names "blank_idx", since the
    // blank is derived from it. Narrowed to 32 bits, 4294967305 would turn into 9, a plausible but
    // different prompt, so it has to be refused rather than cast. For a dictionary the message
    // names the offending key.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"blank_idx": 2147483648})",
         "ASR processing failed: Invalid metadata.json: blank_idx must fit a 32-bit integer (got 2147483648)"},
        {R"({"vocab_size": 4294967296})",
         "ASR processing failed: Invalid metadata.json: blank_idx must fit a 32-bit integer (got 4294967296)"},
        {R"({"default_prompt_id": -2147483649})",
         "ASR processing failed: Invalid metadata.json: default_prompt_id must fit a 32-bit integer (got -2147483649)"},
        {R"({"prompt_dictionary": {"en": 3, "pt-BR": 4294967305}})",
         "ASR processing failed: Invalid metadata.json: prompt_dictionary[\"pt-BR\"] must fit a 32-bit integer (got "
         "4294967305)"},
    };
    for (const auto& c : cases) {
        // Reading stays outside the try block: these files must load, and the refusal may come
        // from the check alone.
        const auto config = read(c.json);
        try {
            config.requireRecognisableIds();
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const velora::ASRError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
