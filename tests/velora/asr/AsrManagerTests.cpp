// The batch recogniser as an object: defaults, model loading and release,
// availability per model version, worker clones, the shared array cache,
// progress, token text and the feature helpers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AsrManagerTestSupport.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/MLArrayCache.h"

namespace velora {
namespace {

using asr_manager_test::makeConfig;
using asr_manager_test::mark;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using scripted_parakeet::ScriptedParakeetModels;

// Checks the recogniser outside a transcription: what it answers before, during and after it holds
// a set of models. A test usually scripts a set for one version with an empty token script,
// creates a manager from it or loads it later, and then queries the manager. Models are shared by
// pointer among set, manager and worker clones, so cleanup on one manager leaves the others
// working. The array cache is shared by the whole process and filled and emptied in the
// background, so tests that count its arrays must clear it and wait first.
std::unique_ptr<ScriptedParakeetModels> scripted(AsrModelVersion version,
                                                 ScriptedParakeetModels::Vocabulary vocabulary = {}) {
    return std::make_unique<ScriptedParakeetModels>(version, std::vector<scripted_parakeet::ScriptedToken>{},
                                                    std::move(vocabulary));
}

// An empty manager still answers its queries: two decoder layers, mel context on and a built-in
// set of punctuation ids. Transcribing is what fails, with an error kind that callers can tell
// apart from a processing failure.
TEST(AsrManagerTest, WithoutModelsItIsUnavailableWithItsDefaults) {
    auto manager = AsrManager::create(makeConfig());
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(manager->decoderLayerCount(), 2);
    EXPECT_TRUE(manager->melChunkContext());
    EXPECT_FALSE(manager->modelVersion().has_value());
    EXPECT_FALSE(manager->asrModels().has_value());
    EXPECT_EQ(manager->punctuationTokenIds(), (std::set<int>{7883, 7956, 8020}));
    EXPECT_TRUE(manager->vocabulary().empty());
    EXPECT_TRUE(manager->predictionOptions().outputBackings.empty());
    // A clone shares loaded models, so with none loaded there is nothing to hand on and the result
    // is null rather than an empty manager.
    EXPECT_EQ(manager->makeWorkerClone(), nullptr);

    auto state = TdtDecoderState::make(2);
    try {
        manager->transcribe(asr_manager_test::loudAudio(16000), state);
        FAIL() << "transcribed without models";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
}

// Layer count and mel context follow from the version. v3, redux, ultra and davede2 run without
// mel context; v2, tdtJa and tdtCtc110m use it. Decoder states must be sized to match the layer
// count, which is 1 for tdtCtc110m.
TEST(AsrManagerTest, EachModelVersionReportsItsLayersContextAndAvailability) {
    struct Case {
        AsrModelVersion version;
        int64_t decoderLayers;
        bool melChunkContext;
    };
    const Case cases[] = {
        {AsrModelVersion::v2, 2, true},          {AsrModelVersion::v3, 2, false},
        {AsrModelVersion::redux, 2, false},      {AsrModelVersion::ultra, 2, false},
        {AsrModelVersion::davede2, 2, false},    {AsrModelVersion::tdtJa, 2, true},
        {AsrModelVersion::tdtCtc110m, 1, true},  // no encoder model: the preprocessor holds it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version.name()));
        auto models = scripted(c.version);
        auto manager = AsrManager::create(makeConfig(), models->modelSet());
        EXPECT_TRUE(manager->isAvailable());
        EXPECT_EQ(manager->decoderLayerCount(), c.decoderLayers);
        EXPECT_EQ(manager->melChunkContext(), c.melChunkContext);
        EXPECT_EQ(manager->modelVersion(), std::optional<AsrModelVersion>(c.version));
    }
}

// Each line sets the opposite of what would apply otherwise: v2 would be true, ultra false, and a
// manager without models true. The configured value therefore wins with and without a version.
TEST(AsrManagerTest, AnOverrideOfMelChunkContextWinsOverTheVersion) {
    auto v2 = scripted(AsrModelVersion::v2);
    auto ultra = scripted(AsrModelVersion::ultra);
    EXPECT_FALSE(AsrManager::create(makeConfig(false), v2->modelSet())->melChunkContext());
    EXPECT_TRUE(AsrManager::create(makeConfig(true), ultra->modelSet())->melChunkContext());
    EXPECT_FALSE(AsrManager::create(makeConfig(false))->melChunkContext());
}

// ultra keeps its encoder in a model of its own, so a set lacking it is incomplete, unlike
// tdtCtc110m, which is available with none. Each set is taken afresh, so one model is missing at a
// time.
TEST(AsrManagerTest, ASplitSetWithoutItsEncoderOrAnyOtherModelIsUnavailable) {
    auto models = scripted(AsrModelVersion::ultra);
    AsrModels noEncoder = models->modelSet();
    noEncoder.encoder = nullptr;
    EXPECT_FALSE(AsrManager::create(makeConfig(), noEncoder)->isAvailable());
    AsrModels noJoint = models->modelSet();
    noJoint.joint = nullptr;
    EXPECT_FALSE(AsrManager::create(makeConfig(), noJoint)->isAvailable());
    AsrModels noPreprocessor = models->modelSet();
    noPreprocessor.preprocessor = nullptr;
    EXPECT_FALSE(AsrManager::create(makeConfig(), noPreprocessor)->isAvailable());
}

TEST(AsrManagerTest, LoadingTakesTheSetItsVocabularyAndItsPunctuation) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    // A piece counts as punctuation when it is a punctuation mark by itself, with or without a
    // leading word mark. Ids 10 and 11 qualify; "!x" has a letter after the mark and does not.
    auto first = scripted(AsrModelVersion::ultra, {{10, "."}, {11, mark + "?"}, {12, mark + "word"}, {13, "!x"}});
    auto manager = AsrManager::create(makeConfig());
    manager->loadModels(first->modelSet());

    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->punctuationTokenIds(), (std::set<int>{10, 11}));
    EXPECT_EQ(manager->preprocessorModel(), first->preprocessor);
    EXPECT_EQ(manager->encoderModel(), first->encoder);
    EXPECT_EQ(manager->decoderModel(), first->decoder);
    EXPECT_EQ(manager->jointModel(), first->joint);
    // Compares the complete list, so it has to come before cleanup, which logs a line of its own.
    EXPECT_EQ(sink.messages("ASR"), (std::vector<std::string>{"Loading AsrManager with provided models",
                                                              "AsrManager loaded successfully with provided models"}));

    // Cleanup drops the models and the version but keeps the vocabulary, so ids decoded earlier
    // can still be turned into text.
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_FALSE(manager->modelVersion().has_value());
    EXPECT_EQ(manager->decoderModel(), nullptr);
    EXPECT_EQ(manager->vocabulary().size(), 4u) << "the vocabulary outlives cleanup";
    EXPECT_TRUE(sink.contains("AsrManager resources cleaned up"));

    auto second = scripted(AsrModelVersion::v2, {{20, mark + "other"}});
    manager->loadModels(second->modelSet());
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->vocabulary(), (AsrManager::Vocabulary{{20, mark + "other"}})) << "replaced, not merged";
    // The new vocabulary has no punctuation, so the set becomes empty. Neither the ids of the
    // first load nor the built-in defaults come back.
    EXPECT_TRUE(manager->punctuationTokenIds().empty());
}

// Models given at construction are usable at once without the loading message, which belongs to an
// explicit loadModels call.
TEST(AsrManagerTest, ConstructionWithModelsDoesNotLogTheLoad) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    auto models = scripted(AsrModelVersion::ultra);
    auto manager = AsrManager::create(makeConfig(), models->modelSet());
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_FALSE(sink.contains("Loading AsrManager"));
}

TEST(AsrManagerTest, WorkerClonesShareTheLoadedModelsAndConfiguration) {
    auto models = scripted(AsrModelVersion::tdtCtc110m, {{5, mark + "five"}});
    // The settings differ from makeConfig's defaults in each of its four arguments, so a clone
    // built from a default configuration would fail the comparison.
    const ASRConfig config = makeConfig(true, false, 1000, 3);
    auto manager = AsrManager::create(config, models->modelSet());

    // makeWorkerClone returns a more general pointer, so the cast is needed to reach the manager's
    // own queries.
    auto clone = std::dynamic_pointer_cast<AsrManager>(manager->makeWorkerClone());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, manager);
    EXPECT_EQ(clone->config(), config);
    EXPECT_EQ(clone->preprocessorModel(), models->preprocessor) << "the very same model, not a reload";
    EXPECT_EQ(clone->decoderModel(), models->decoder);
    EXPECT_EQ(clone->modelVersion(), std::optional<AsrModelVersion>(AsrModelVersion::tdtCtc110m));
    EXPECT_EQ(clone->vocabulary(), manager->vocabulary());
    EXPECT_EQ(clone->parallelChunkConcurrency(), 3);

    // Cleanup empties the original's set, and the clone goes on with its own references to the
    // same models.
    manager->cleanup();
    EXPECT_EQ(manager->makeWorkerClone(), nullptr);
    EXPECT_TRUE(clone->isAvailable()) << "a clone keeps the set it was given";
}

TEST(AsrManagerTest, ConstructionPrewarmsTheSharedCacheAndResetEmptiesIt) {
    auto& cache = sharedMLArrayCache();
    cache.clear();
    auto models = scripted(AsrModelVersion::ultra);
    auto manager = AsrManager::create(makeConfig(), models->modelSet());
    // Waiting matters twice: the counts below need the arrays in place, and a warm-up still
    // running could refill the cache after the reset.
    ASSERT_TRUE(asr_manager_test::waitForPrewarm());
    EXPECT_EQ(cache.cachedArrayCount({1, 240000}, MLMultiArrayDataType::float32), 5u);
    EXPECT_EQ(cache.cachedArrayCount({1}, MLMultiArrayDataType::int32), 5u);
    EXPECT_EQ(cache.cachedArrayCount({2, 1, 640}, MLMultiArrayDataType::float32), 5u);

    manager->reset();
    // The first reset is the manager's method and starts the emptying; this one releases the
    // pointer and destroys the manager, which waits for that work. Without it the key count could
    // be read too early.
    manager.reset();  // waits for the background emptying
    EXPECT_EQ(cache.keyCount(), 0u);
}

// Reset concerns the cached arrays. Someone already listening for progress must keep the same
// stream, and the models need no reload.
TEST(AsrManagerTest, ResetKeepsModelsAndProgress) {
    auto models = scripted(AsrModelVersion::ultra);
    auto manager = AsrManager::create(makeConfig(), models->modelSet());
    auto stream = manager->transcriptionProgressStream();
    manager->reset();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->transcriptionProgressStream(), stream);
}

// A listener can attach before any transcription starts and finds 0.0 waiting as the first value.
// Asking again while the session is open returns the same stream.
TEST(AsrManagerTest, AProgressSessionIsOpenFromConstruction) {
    auto manager = AsrManager::create(makeConfig());
    auto stream = manager->transcriptionProgressStream();
    EXPECT_EQ(stream->tryNext(), std::optional<double>(0.0));
    EXPECT_FALSE(stream->isEnded());
    EXPECT_EQ(manager->transcriptionProgressStream(), stream) << "the open session is reused";
}

TEST(AsrManagerTest, TokenIdsBecomeTrimmedTextWithWordMarksAsSpaces) {
    // Id 4 is an empty piece, 7 is two word marks and 8 is an em space, covering the ends and gaps
    // that trimming has to deal with.
    auto models = scripted(AsrModelVersion::ultra, {{1, mark + "Hel"}, {2, "lo"}, {3, mark + "world"}, {4, ""},
                                                    {5, "\t"}, {6, "\n"}, {7, mark + mark}, {8, "\xE2\x80\x83"}});
    auto manager = AsrManager::create(makeConfig(), models->modelSet());
    struct Case {
        std::vector<int64_t> ids;
        std::string text;
    };
    // Trimming works on the joined text, not on each piece. For {3, 7, 3} the parts are " world",
    // two spaces and " world", so the leading space goes and three remain in the middle. Negative
    // ids and ids too large for the vocabulary's int keys count as unknown.
    const Case cases[] = {
        {{1, 2, 3}, "Hello world"},
        {{1, 999, 2, 3}, "Hello world"},  // unknown ids are skipped
        {{}, ""},
        {{999, -5, int64_t(1) << 40}, ""},
        {{5, 1, 4, 2, 5}, "Hello"},     // tabs trimmed, empty pieces dropped
        {{7, 1, 8}, "Hel"},             // an em space is a space separator too
        {{1, 2, 6}, "Hello\n"},         // line breaks are kept
        {{3, 7, 3}, "world   world"},   // inner spaces stay
    };
    for (const Case& c : cases) EXPECT_EQ(manager->convertTokensToText(c.ids), c.text);
}

TEST(AsrManagerTest, PreprocessorInputReusesACachedArrayAndOverwritesIt) {
    auto manager = AsrManager::create(makeConfig());
    // The array comes from a temporary cache of its own, so it is new to the shared one, and the
    // pointer keeps it alive after that cache is gone. Filling it with 99 makes any element that
    // is not overwritten visible.
    auto dirty = MLArrayCache(1).getArray({1, 4}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < 4; ++i) dirty->setValue(i, 99.0);
    sharedMLArrayCache().returnArray(dirty);

    // Without a declared length the sample count is used, 4 here. The sample values are exact in
    // binary floating point, so they can be compared as doubles without a tolerance.
    auto input = manager->preparePreprocessorInput({0.5f, -0.25f, 0.125f, 1.0f}, std::nullopt);
    const auto signal = input->featureValue("audio_signal")->multiArrayValue();
    EXPECT_EQ(signal, dirty) << "the cached array is lent, not a new one";
    EXPECT_EQ(coreml::test::elements(*signal), (std::vector<double>{0.5, -0.25, 0.125, 1.0}));
    const auto length = input->featureValue("audio_length")->multiArrayValue();
    EXPECT_EQ(length->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(length->shape(), (std::vector<int64_t>{1}));
    EXPECT_EQ(length->value(0), 4.0);
    EXPECT_EQ(input->featureNames(), (std::set<std::string>{"audio_length", "audio_signal"}));
    // The caller owns the loan: preparing the input takes the array from the cache and does not
    // put it back. Returning it here lets the next call borrow it again.
    sharedMLArrayCache().returnArray(signal);

    // A declared length may be smaller than the buffer: four samples are passed and the model is
    // told 3.
    auto declared = manager->preparePreprocessorInput({1, 2, 3, 4}, 3);
    EXPECT_EQ(declared->featureValue("audio_length")->multiArrayValue()->value(0), 3.0);
    sharedMLArrayCache().returnArray(declared->featureValue("audio_signal")->multiArrayValue());
}

TEST(AsrManagerTest, FeatureHelpersBuildAndReadProviders) {
    auto first = coreml::test::makeArray({1}, {1});
    auto second = coreml::test::makeArray({1}, {2});
    auto third = coreml::test::makeArray({1}, {3});
    // The name "a" appears twice, and the provider ends up with two features, the later array
    // standing under "a".
    auto provider = AsrManager::createFeatureProvider({{"a", first}, {"b", second}, {"a", third}});
    EXPECT_EQ(provider->featureNames(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(provider->featureValue("a")->multiArrayValue(), third) << "a later pair replaces an earlier one";

    auto scalar = AsrManager::createScalarArray(160000, {1, 1}, MLMultiArrayDataType::int32);
    EXPECT_EQ(scalar->shape(), (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(scalar->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(scalar->value(0), 160000.0);

    EXPECT_EQ(AsrManager::extractFeatureValue(*provider, "b", "unused"), second);
    try {
        // The single lookup takes the complete error text from its caller, which is why "unused"
        // never shows when the feature exists.
        AsrManager::extractFeatureValue(*provider, "encoder", "Invalid encoder output");
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid encoder output");
    }
    const auto both = AsrManager::extractFeatureValues(*provider, {{"a", "a output"}, {"b", "b output"}});
    EXPECT_EQ(both.at("a"), third);
    EXPECT_EQ(both.at("b"), second);
    try {
        // The plural lookup takes a description for each name and puts "Invalid" in front of it.
        // One missing name fails the whole call, even though "a" was found.
        AsrManager::extractFeatureValues(*provider, {{"a", "a output"}, {"c", "c output"}});
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid c output");
    }
}

// Unlike convertTokensToText, this works on one token and keeps the leading space, so a reader of
// the timings can still see where a word begins.
TEST(AsrManagerTest, NormalisedTimingTokensTurnEveryWordMarkIntoASpace) {
    EXPECT_EQ(AsrManager::normalizedTimingToken(mark + "a" + mark + "b"), " a b");
    EXPECT_EQ(AsrManager::normalizedTimingToken("plain"), "plain");
}

}  // namespace
}  // namespace velora
