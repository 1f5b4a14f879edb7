// The Kokoro engine's shared vocabulary: variants, stages, voice lists,
// error texts and the joining of chunk results.

#include "velora/models/ModelNames.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/RorudiVurStage.h"
#include "velora/tts/rorudivur/RorudiVurSynthesisResult.h"
#include "velora/tts/rorudivur/RorudiVurVariant.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace velora {
namespace {

// Matching is on the whole string with nothing trimmed or folded: "English", "english " with its
// trailing space, and the short form "en" all give an empty optional instead of the nearest
// variant.
TEST(RorudiVurVariantTests, RawValuesMatchExactlyAndCaseSensitively) {
    struct Case {
        const char* raw;
        std::optional<RorudiVurVariant::Value> expected;
    };
    const Case cases[] = {
        {"english", RorudiVurVariant::english}, {"mandarin", RorudiVurVariant::mandarin},
        {"japanese", RorudiVurVariant::japanese}, {"spanish", RorudiVurVariant::spanish},
        {"french", RorudiVurVariant::french},   {"English", std::nullopt},
        {"english ", std::nullopt},             {"", std::nullopt},
        {"en", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto variant = RorudiVurVariant::fromRawValue(c.raw);
        // The fatal check comes first because the loop goes on to dereference c.expected, which is
        // undefined for an empty optional. Once it passes, either both sides hold a value or
        // neither does, so testing variant alone is enough.
        ASSERT_EQ(variant.has_value(), c.expected.has_value()) << c.raw;
        if (variant) {
            EXPECT_EQ(static_cast<RorudiVurVariant::Value>(*variant), *c.expected) << c.raw;
        }
    }
}

// English, spanish and french share one repository and keep their voices outside a subfolder,
// while mandarin and japanese each have a repository of their own and use the subfolder. A new
// variant needs a row here, or the order check after the loop fails.
TEST(RorudiVurVariantTests, EachVariantNamesItsVoicesRepositoryAndVoiceFolder) {
    struct Case {
        RorudiVurVariant variant;
        const char* defaultVoice;
        Repo repo;
        bool voicesSubdir;
        std::size_t voices;
    };
    const Case cases[] = {
        {RorudiVurVariant::english, "af_heart", Repo::rorudiVur, false, 54},
        {RorudiVurVariant::mandarin, "zf_001", Repo::rorudiVurZh, true, 103},
        {RorudiVurVariant::japanese, "jf_alpha", Repo::rorudiVurJa, true, 5},
        {RorudiVurVariant::spanish, "ef_dora", Repo::rorudiVur, false, 3},
        {RorudiVurVariant::french, "ff_siwis", Repo::rorudiVur, false, 1},
    };
    // Collects the variants in table order, so the comparison with allCases() catches a missing,
    // extra or moved variant as well as a wrong one.
    std::vector<RorudiVurVariant> order;
    for (const auto& c : cases) {
        // Adds the variant's name to each failure inside this pass of the loop; without it a
        // mismatch such as 53 against 54 would not tell which row it came from.
        SCOPED_TRACE(std::string(c.variant.rawValue()));
        order.push_back(c.variant);
        EXPECT_EQ(c.variant.defaultVoice(), c.defaultVoice);
        EXPECT_EQ(c.variant.repo(), c.repo);
        EXPECT_EQ(c.variant.useVoicesSubdir(), c.voicesSubdir);
        const auto& voices = c.variant.knownVoices();
        EXPECT_EQ(voices.size(), c.voices);
        // A set drops repeats, so if one name were listed twice among 54 voices the set would hold
        // 53 and the sizes would differ.
        EXPECT_EQ(std::set<std::string>(voices.begin(), voices.end()).size(), voices.size()) << "duplicate voice";
        // The default voice is one the variant offers.
        EXPECT_NE(std::find(voices.begin(), voices.end(), c.defaultVoice), voices.end());
    }
    EXPECT_EQ(RorudiVurVariant::allCases(), order);
    EXPECT_EQ(Repo(Repo::rorudiVur).rawValue(), "Corvane/kokoro-82m-coreml/ANE");

    // Spot checks of the list order that callers see.
    const auto& english = RorudiVurConstants::englishVoices();
    EXPECT_EQ(english.front(), "af_alloy");
    // The english default sits at index 3, so taking the first entry of the list would pick
    // af_alloy instead. Index 38 holds jf_alpha, which is also the japanese default: a voice name
    // alone does not tell which variant it was chosen for.
    EXPECT_EQ(english[3], "af_heart");
    EXPECT_EQ(english[38], "jf_alpha");
    EXPECT_EQ(english.back(), "zm_yunyang");
    const auto& mandarin = RorudiVurConstants::mandarinVoices();
    EXPECT_EQ(mandarin[2], "bf_vale");
    // These two neighbours pin the place where the zf_ names give way to the zm_ names. With 103
    // voices the last index is 102, so an entry inserted before index 57 shifts both checks.
    EXPECT_EQ(mandarin[57], "zf_099");
    EXPECT_EQ(mandarin[58], "zm_009");
    EXPECT_EQ(mandarin.back(), "zm_100");
}

TEST(RorudiVurConstantsTests, ModelNumbersAndFrontEndFiles) {
    // The first two checks are relations, not fixed numbers: raising maxInputTokens by 10 passes
    // only if maxPhonemeLength and voicePackRows rise by 10 as well.
    EXPECT_EQ(RorudiVurConstants::maxPhonemeLength, RorudiVurConstants::maxInputTokens - 2);
    EXPECT_EQ(RorudiVurConstants::voicePackRows, RorudiVurConstants::maxPhonemeLength);
    EXPECT_EQ(RorudiVurConstants::sampleRate, 24000);
    EXPECT_EQ(RorudiVurConstants::maxAcousticFrames, 2000);
    // Copying through begin and end gives a vector that can be compared with the literal list
    // below, whatever container the constant uses. The views point at the constants' own
    // characters, and the order of the names counts.
    const std::vector<std::string_view> japanese(RorudiVurConstants::japaneseG2PFiles.begin(),
                                                 RorudiVurConstants::japaneseG2PFiles.end());
    EXPECT_EQ(japanese, (std::vector<std::string_view>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
    EXPECT_EQ(RorudiVurConstants::g2pwRemoteSubdir, "ANE-zh/g2pw");
    EXPECT_EQ(RorudiVurConstants::japaneseG2PRemoteSubdir, "ANE-ja/assets");
}

TEST(RorudiVurStageTests, StagesInChainOrderWithTheirBundles) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"},
    };
    const auto& stages = RorudiVurStage::allCases();
    // Has to be fatal: the loop runs to stages.size() but also indexes expected, so a longer stage
    // list would read past the end of the table.
    ASSERT_EQ(stages.size(), expected.size());
    std::set<std::string> bundles;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(stages[i].rawValue(), expected[i].first);
        EXPECT_EQ(stages[i].bundleName(), expected[i].second);
        // Round trip: the raw name parsed back must give the very stage found at this position, so
        // two stages cannot trade names unnoticed.
        const auto parsed = RorudiVurStage::fromRawValue(expected[i].first);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, stages[i]);
        bundles.insert(expected[i].second);
    }
    // Compared as sets, so order does not matter here. A stage whose bundle is absent from the
    // required models fails, and so does a required model that no stage uses.
    EXPECT_EQ(bundles, ModelNames::RorudiVur::requiredCoreMLModels());
    // Parsing is case-sensitive and takes only the raw name; a bundle file name is not accepted in
    // its place.
    EXPECT_FALSE(RorudiVurStage::fromRawValue("PostAlbert"));
    EXPECT_FALSE(RorudiVurStage::fromRawValue("KokoroAlbert.mlmodelc"));
}

TEST(RorudiVurErrorTests, DescriptionsAreTheFixedTexts) {
    const std::runtime_error underlying("model exploded");
    // Arguments go into the texts as they are, so the path with a space is neither quoted nor
    // escaped. Voice names are joined with ", ", and an empty list leaves the text ending in
    // "Available: " with its trailing space. For predictionFailed the last part is the wrapped
    // exception's what() text.
    const std::pair<RorudiVurError, std::string> cases[] = {
        {RorudiVurError::modelNotLoaded("vocab"), "RorudiVur model 'vocab' not loaded. Call initialize() first."},
        {RorudiVurError::downloadFailed("offline"), "RorudiVur download failed: offline"},
        {RorudiVurError::vocabMissing("/models/a b/vocab.json"),
         "RorudiVur vocab.json not found at /models/a b/vocab.json."},
        {RorudiVurError::vocabParseFailed("/m/vocab.json", "expected top-level JSON object"),
         "RorudiVur vocab.json at /m/vocab.json is malformed: expected top-level JSON object"},
        {RorudiVurError::voicePackMissing("/m/voices/x.bin"), "RorudiVur voice pack not found at /m/voices/x.bin."},
        {RorudiVurError::voiceNotFound("xx", RorudiVurVariant::spanish, RorudiVurConstants::spanishVoices()),
         "RorudiVur voice 'xx' is not available for the spanish variant. Available: ef_dora, em_alex, em_santa"},
        {RorudiVurError::voiceNotFound("xx", RorudiVurVariant::french, {}),
         "RorudiVur voice 'xx' is not available for the french variant. Available: "},
        {RorudiVurError::invalidVoicePack("bad"), "RorudiVur voice pack is invalid: bad"},
        {RorudiVurError::phonemeSequenceTooLong(600), "RorudiVur phoneme sequence has 600 characters (max 510)."},
        {RorudiVurError::inputProcessingFailed("empty"), "RorudiVur input processing failed: empty"},
        {RorudiVurError::acousticFramesExceedCap(2345, 2000),
         "RorudiVur PostAlbert produced T_a=2345 frames > MAX_FRAMES=2000. Chunk the input."},
        {RorudiVurError::predictionFailed("vocoder", std::make_exception_ptr(underlying)),
         "RorudiVur stage 'vocoder' failed: model exploded"},
        {RorudiVurError::unexpectedOutputShape("noise", "[1, 2]", "[1, 3]"),
         "RorudiVur stage 'noise' returned unexpected shape (expected [1, 2], got [1, 3])."},
        {RorudiVurError::nonFiniteModelOutput("tail", "audio"),
         "RorudiVur stage 'tail' returned non-finite values in 'audio'. The CoreML runtime mis-executed the model "
         "on this OS (seen on iOS 27 betas, see Velora issue #738)."},
        {RorudiVurError::audioConversionFailed("no samples"), "RorudiVur audio conversion failed: no samples"},
    };
    std::set<RorudiVurError::Kind> kinds;
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(std::string(error.what()), text);
        EXPECT_EQ(error.errorDescription(), text);
        kinds.insert(error.kind());
    }
    // There are fifteen rows but voiceNotFound appears twice, which leaves fourteen kinds. A
    // factory that tagged its error with another one's kind would bring the count down.
    EXPECT_EQ(kinds.size(), 14u);

    const auto tooLong = RorudiVurError::phonemeSequenceTooLong(600);
    EXPECT_EQ(tooLong.count(), 600);
    // The error reports the list it was given, here one name, and not the three voices the spanish
    // variant really offers.
    const auto missingVoice = RorudiVurError::voiceNotFound("xx", RorudiVurVariant::spanish, {"ef_dora"});
    EXPECT_EQ(missingVoice.variant(), RorudiVurVariant::spanish);
    EXPECT_EQ(missingVoice.available(), std::vector<std::string>{"ef_dora"});
    // The pointer was made from a std::runtime_error, so rethrowing it must give that type back;
    // callers can still reach the original failure behind the text.
    const auto failed = RorudiVurError::predictionFailed("albert", std::make_exception_ptr(underlying));
    EXPECT_THROW(std::rethrow_exception(failed.underlying()), std::runtime_error);
}

// Builds a chunk whose ids are all 7 and whose durations are all 1, one per token, so both lengths
// agree with the token count. The token count must not be negative, since the cast would turn it
// into a huge size. Text and phonemes are filled in so that a test can see them being cleared.
RorudiVurSynthesisResult result(std::vector<float> samples, int rate, int tokens, int frames,
                                RorudiVurStageTimings timings, bool fast) {
    std::vector<std::int32_t> ids(static_cast<std::size_t>(tokens), 7);
    std::vector<std::int32_t> durations(static_cast<std::size_t>(tokens), 1);
    return RorudiVurSynthesisResult(std::move(samples), rate, tokens, frames, timings, std::move(ids),
                                    std::move(durations), "some text", "ˈab", fast);
}

TEST(RorudiVurSynthesisResultTests, ConcatenatingJoinsChunksBackToBack) {
    RorudiVurStageTimings first;
    first.albert = 2;
    RorudiVurStageTimings second;
    second.tail = 3;
    auto a = result({0.1f, 0.2f}, 24000, 4, 9, first, true);
    auto b = result({0.3f}, 22050, 3, 2, second, false);
    // Both chunks would otherwise carry only 7s, and a join in the wrong order would look the
    // same. Three ids keep the length equal to this chunk's token count.
    b.inputIds = {9, 8, 7};

    const auto joined = RorudiVurSynthesisResult::concatenating({a, b});
    EXPECT_EQ(joined.samples, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(joined.sampleRate, 24000);  // the first result's
    // Counts add up across chunks: 4 + 3 tokens and 9 + 2 frames. Ids and durations are appended,
    // so their length stays equal to the summed token count.
    EXPECT_EQ(joined.encoderTokens, 7);
    EXPECT_EQ(joined.acousticFrames, 11);
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{7, 7, 7, 7, 9, 8, 7}));
    EXPECT_EQ(joined.predictedDurations.size(), 7u);
    EXPECT_EQ(joined.timings.albert, 2);
    EXPECT_EQ(joined.timings.tail, 3);
    EXPECT_EQ(joined.timings.totalMs(), 5);
    // One chunk made without the fast vocoder is enough to clear the flag here, although the first
    // chunk has it set; joining two fast chunks further down keeps it.
    EXPECT_FALSE(joined.usedFastVocoder);
    // Both chunks carry text and phonemes, yet the joined result has neither.
    EXPECT_FALSE(joined.normalizedText);
    EXPECT_EQ(joined.phonemes, "");

    EXPECT_TRUE(RorudiVurSynthesisResult::concatenating({a, a}).usedFastVocoder);

    // Every one of the ten timings is summed on its own.
    const RorudiVurStageTimings distinct{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The ten values all differ, so a field summed from its neighbour shows: 1 + 2 gives 3 where
    // the second entry should be 4.
    const RorudiVurStageTimings doubled{2, 4, 6, 8, 10, 12, 14, 16, 18, 20};
    // No samples and no tokens, so the timings are all this case has to join.
    const auto c = result({}, 24000, 0, 0, distinct, true);
    EXPECT_EQ(RorudiVurSynthesisResult::concatenating({c, c}).timings, doubled);
}

TEST(RorudiVurSynthesisResultTests, ConcatenatingNoneOrOneResult) {
    // Joining nothing is not an error: it gives an empty result that still has a usable sample
    // rate of 24000.
    const auto none = RorudiVurSynthesisResult::concatenating({});
    EXPECT_TRUE(none.samples.empty());
    EXPECT_EQ(none.sampleRate, 24000);
    EXPECT_EQ(none.encoderTokens, 0);
    EXPECT_EQ(none.acousticFrames, 0);
    EXPECT_EQ(none.timings, RorudiVurStageTimings{});
    EXPECT_FALSE(none.usedFastVocoder);

    RorudiVurStageTimings timings;
    timings.decoder = 4;
    const auto one = result({1, 2, 3}, 16000, 5, 6, timings, true);
    // A single chunk is not handed back untouched. It loses its text and phonemes like a longer
    // join, while its own rate of 16000, its counts, flag and timings stay.
    auto expected = one;
    expected.normalizedText.reset();
    expected.phonemes.clear();
    EXPECT_EQ(RorudiVurSynthesisResult::concatenating({one}), expected);
}

TEST(RorudiVurSynthesisResultTests, DurationAndTimingTotals) {
    RorudiVurStageTimings timings;
    timings.albert = 2;
    timings.tail = 3;
    EXPECT_EQ(timings.totalMs(), 5);
    // With every field at 1 the total equals the number of fields, so one left out of the sum
    // would give 9.
    RorudiVurStageTimings each{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(each.totalMs(), 10);

    // 36000 samples at 24000 per second last 1.5 seconds; the token and frame counts play no part
    // in the duration.
    EXPECT_DOUBLE_EQ(result(std::vector<float>(36000), 24000, 2, 0, {}, false).durationSeconds(), 1.5);
    // A result without a rate has no duration rather than an infinite one.
    EXPECT_EQ(result(std::vector<float>(10), 0, 2, 0, {}, false).durationSeconds(), 0);
}

}  // namespace
}  // namespace velora
