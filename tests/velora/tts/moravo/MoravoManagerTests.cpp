/*
 * Runs the Moravo manager from text or phonemes to samples with scripted models in place of the
 * real ones. The acoustic model returns its noise input as audio, so a test can rebuild the
 * expected samples from the seed and the recorded lengths. The path is sentence splitting,
 * phonemes from lexicon or fallback, chunking, one text and one acoustic run per chunk, then
 * joining. The manager has to be initialized before its first use, and the tests also cover what
 * it keeps or drops across calls, failures, cancellation and cleanup.
 */
#include "velora/tts/moravo/MoravoManager.h"

#include "MoravoFixtures.h"
#include "platform/dispatch/CancellationToken.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/moravo/MoravoConstants.h"
#include "velora/tts/moravo/MoravoError.h"
#include "velora/tts/shared/ChunkJoin.h"
#include "velora/tts/moravo/Pipeline/MoravoSynthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;

struct MoravoManagerSentenceCase {
    std::string text;
    std::vector<std::string> sentences;
};

// A mark ends a sentence only when white space or the end of the text follows, so the point in
// 3.14 does not split. White space around a piece is trimmed, and pieces left empty are dropped.
TEST(MoravoManagerSentenceTests, SplitsAtLineBreaksAndAfterClosingMarks) {
    const std::vector<MoravoManagerSentenceCase> cases = {
        {"Hello world. How are you?", {"Hello world.", "How are you?"}},
        {"Pi is 3.14 today", {"Pi is 3.14 today"}},
        {"Wait\u2026  what", {"Wait\u2026", "what"}},
        {"one\ntwo", {"one", "two"}},
        {"\n\n  hi  ", {"hi"}},
        {"Stop!\tGo", {"Stop!", "Go"}},
        {"", {}},
        {" \n \t", {}},
    };
    for (const auto& entry : cases) EXPECT_EQ(MoravoManager::sentences(entry.text), entry.sentences) << entry.text;
}

// Holds the scripted models and counts what the manager asks of its front end. The counters and
// models belong to the fixture, so two managers made in one test share the counters, while text_
// and acoustic_ belong to the one made last.
class MoravoManagerTests : public ::testing::Test {
protected:
    MoravoManagerTests() {
        // Home, cache and registry are redirected before any manager exists, so a lookup outside
        // the prepared folders finds neither the user's files nor a real hub.
        environment_.clearHubVariables()
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string())
            .set("REGISTRY_URL", "http://127.0.0.1:9/");
        auto vocab = moravotest::letterVocab();
        // Id 50 is used by no other symbol, so its presence or absence in a recorded input shows
        // whether the flap reached the model.
        vocab["\u027E"] = 50;  // a flap the text path never hands over
        moravotest::writeVariantFolder(temp_.path() / "models/moravo-8m-coreml/int8", vocab);
        const fs::path lexicon = temp_.path() / "kokoro";
        fs::create_directories(lexicon);
        // "hello" is spelled with a single l here, so a result of "helo" can come only from this
        // lexicon; the fallback would give "x".
        std::ofstream(lexicon / "us_lexicon_cache.json")
            << R"({"lower": {"hello": ["h", "e", "l", "o"]}, "caseSensitive": {}})";
    }

    // Replaces text_ and acoustic_ on each call. A test that makes a second manager and still
    // needs the first one's recordings has to keep its own pointer. The closures refer to the
    // fixture, so a manager must not outlive it.
    MoravoManager makeManager(moravotest::TextScript script = {.duration = [](std::int64_t) { return 1.0F; }}) {
        text_ = moravotest::scriptedText(script);
        acoustic_ = moravotest::echoAcoustic();
        MoravoManager::FrontEnd frontEnd;
        frontEnd.prepareG2P = [this] { ++prepareCalls_; };
        frontEnd.lexiconFolder = [this]() -> std::optional<fs::path> {
            // Counted before the availability check, so attempts that find no lexicon count too.
            ++lexiconCalls_;
            if (!lexiconAvailable_) return std::nullopt;
            return temp_.path() / "kokoro";
        };
        // Records each word it is asked for, which lets a test tell a lexicon hit from a fallback.
        // Two words yield a flap and a glottal stop, the symbols the text path has to replace.
        frontEnd.fallback = [this](const std::string& word) -> std::optional<std::vector<std::string>> {
            fallbackWords_.push_back(word);
            if (word == "water") return std::vector<std::string>{"w", "a", "\u027E", "e", "r"};
            if (word == "button") return std::vector<std::string>{"b", "a", "\u0294", "n"};
            return std::vector<std::string>{"x"};
        };
        return MoravoManager(
            MoravoVariant::int8, temp_.path() / "models", coreml::MLComputeUnits::cpuOnly,
            [this](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
                // The file name alone decides: a bundle with any other name gets the acoustic
                // model.
                if (bundle.filename() == "MoravoText.mlmodelc") return text_;
                return acoustic_;
            },
            frontEnd);
    }

    // One entry per text model run, in call order, so the size of the result also counts the
    // chunks that reached the model.
    std::vector<std::vector<double>> textIds() const {
        std::vector<std::vector<double>> ids;
        for (const auto& call : text_->recordedPredictions()) ids.push_back(call.inputs.at("input_ids").values);
        return ids;
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    std::shared_ptr<coreml::test::ScriptedModel> text_;
    std::shared_ptr<coreml::test::ScriptedModel> acoustic_;
    int prepareCalls_ = 0;
    int lexiconCalls_ = 0;
    bool lexiconAvailable_ = true;
    std::vector<std::string> fallbackWords_;
};

// Checks kind and full text together. An exception of another type is not caught here and fails
// the test that called it.
void expectMoravoManagerError(const std::function<void()>& action, MoravoError::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const MoravoError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()), text);
    }
}

const std::string moravoNotInitializedText = "Moravo backend is not initialized; call initialize() first.";
const std::string moravoNothingSpeakableText = "Moravo input processing failed: no speakable phonemes in input";

// The empty text also gives "not initialized" at first, so that check comes before the one on the
// input. Afterwards, input without a usable symbol is an error and not silent empty audio.
TEST_F(MoravoManagerTests, NothingRunsBeforeInitializeAndEmptyInputIsRefusedAfter) {
    auto manager = makeManager();
    EXPECT_EQ(MoravoManager::sampleRate(), 24000);
    EXPECT_FALSE(manager.isAvailable());
    for (const std::function<void()>& call : std::vector<std::function<void()>>{
             [&] { manager.synthesize("Hello.", 1.0F, 1); }, [&] { manager.synthesize("", 1.0F, 1); },
             [&] { manager.synthesizePhonemes("abc", 1.0F, 1); }, [&] { manager.phonemes("Hello"); }}) {
        expectMoravoManagerError(call, MoravoError::Kind::notInitialized, moravoNotInitializedText);
    }
    manager.initialize();
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(prepareCalls_, 1) << "the front end is prepared once";
    expectMoravoManagerError([&] { manager.synthesize(" \n ", 1.0F, 1); },
                             MoravoError::Kind::inputProcessingFailed, moravoNothingSpeakableText);
    // This symbol is not in the vocabulary. Unknown symbols are dropped, which leaves nothing of
    // the input.
    expectMoravoManagerError([&] { manager.synthesizePhonemes("\u0283\u0283\u0283", 1.0F, 1); },
                             MoravoError::Kind::inputProcessingFailed, moravoNothingSpeakableText);
    // Refused input never reaches the text model, and initialize itself makes no prediction
    // either.
    EXPECT_TRUE(textIds().empty());
}

TEST_F(MoravoManagerTests, LongPhonemesAreChunkedWithConsecutiveWrappingSeeds) {
    auto manager = makeManager();
    manager.initialize();
    std::string phonemes;
    while (phonemes.size() < 1200) phonemes += "abcdefghi ";
    phonemes.resize(1200);
    // One below the largest value, so three chunks cross the wrap: the seeds are max - 1, max and
    // 0.
    const std::uint64_t seed = std::numeric_limits<std::uint64_t>::max() - 1;
    const auto samples = manager.synthesizePhonemes(phonemes, 1.0F, seed);
    const auto calls = acoustic_->recordedPredictions();
    // A model input holds at most 512 ids, two of them the zeros at the ends, so 1200 phonemes
    // need three chunks.
    ASSERT_EQ(calls.size(), 3U);
    std::vector<float> joined;
    const std::vector<std::uint64_t> seeds = {seed, seed + 1, 0};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& noiseInput = calls[i].inputs.at("noise").values;
        // Rebuilt from the seed and the recorded length, so a wrong seed or a wrong order of
        // chunks shows up as different noise.
        const auto reference = MoravoSynthesizer::noise(seeds[i], noiseInput.size());
        ASSERT_TRUE(std::equal(noiseInput.begin(), noiseInput.end(), reference.begin())) << "chunk " << i;
        // The cuts fall between words: each chunk crossfades into the next.
        ChunkJoin::append(joined, reference, "abcdefghi", MoravoConstants::sampleRate);
    }
    EXPECT_EQ(samples, joined);
    EXPECT_EQ(MoravoSynthesizer::noise(0, 8), MoravoSynthesizer::noise(0x9E3779B97F4A7C15ULL, 8))
        << "the wrapped seed is the default stream";
    for (const auto& ids : textIds()) EXPECT_LE(ids.size(), 512U);
}

TEST_F(MoravoManagerTests, AChunkEndingASentenceIsFollowedByAPause) {
    auto manager = makeManager();
    manager.initialize();
    std::string phonemes;
    while (phonemes.size() < 600) phonemes += "abcdefghi abcdefghi. ";
    // The 21-character pattern repeats 29 times, giving 609 phonemes: too many for one chunk,
    // enough for two.
    const auto samples = manager.synthesizePhonemes(phonemes, 1.0F, 5);
    const auto calls = acoustic_->recordedPredictions();
    ASSERT_EQ(calls.size(), 2U);
    const auto first = MoravoSynthesizer::noise(5, calls[0].inputs.at("noise").values.size());
    const auto second = MoravoSynthesizer::noise(6, calls[1].inputs.at("noise").values.size());
    // 0.22 s of silence after the full stop that ends the first chunk.
    std::vector<float> expected(first.begin(), first.end());
    // 0.22 times 24000 samples a second is 5280. The samples on both sides stay whole, without the
    // crossfade used between words, and no pause follows the last chunk although it ends in a full
    // stop too.
    expected.insert(expected.end(), 5280, 0.0F);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(samples, expected);
}

// The flap becomes "T" and the glottal stop "t", giving "waTer" and "batn". A caller who passes
// phonemes directly gets the symbols as given.
TEST_F(MoravoManagerTests, TextPathSubstitutesFlapAndGlottalStopButPhonemePathDoesNot) {
    auto manager = makeManager();
    manager.initialize();
    const std::string phonemes = manager.phonemes("water button");
    EXPECT_EQ(phonemes.find("\u027E"), std::string::npos) << phonemes;
    EXPECT_EQ(phonemes.find("\u0294"), std::string::npos) << phonemes;
    EXPECT_NE(phonemes.find("waTer"), std::string::npos) << phonemes;
    EXPECT_NE(phonemes.find("batn"), std::string::npos) << phonemes;

    manager.synthesize("water.", 1.0F, 3);
    manager.synthesizePhonemes("a\u027Ea", 1.0F, 3);
    const auto ids = textIds();
    ASSERT_EQ(ids.size(), 2U);
    // Id 40 is "T" in the letter vocabulary.
    EXPECT_NE(std::find(ids[0].begin(), ids[0].end(), 40.0), ids[0].end()) << "the text path speaks T";
    EXPECT_EQ(std::find(ids[0].begin(), ids[0].end(), 50.0), ids[0].end());
    // "a" is 1 and the flap 50, with a 0 added at each end.
    EXPECT_EQ(ids[1], (std::vector<double>{0, 1, 50, 1, 0}));
}

TEST_F(MoravoManagerTests, LexiconWordsWinAndThePhonemizerIsKeptOnlyWithALexicon) {
    auto manager = makeManager();
    manager.initialize();
    // Initializing may ask for the lexicon as well, so the later counts are taken relative to this
    // point.
    const int afterInitialize = lexiconCalls_;
    EXPECT_EQ(manager.phonemes("hello"), "helo");
    EXPECT_TRUE(fallbackWords_.empty());
    manager.phonemes("hello");
    // Two calls but one request: the second reuses the phonemizer built by the first.
    EXPECT_EQ(lexiconCalls_, afterInitialize + 1) << "a phonemizer with a lexicon is kept";

    // Read when the manager asks, not when it is made, so the flag has to change before the next
    // manager needs its lexicon.
    lexiconAvailable_ = false;
    auto bare = makeManager();
    bare.initialize();
    const int bareStart = lexiconCalls_;
    bare.phonemes("hello");
    bare.phonemes("hello");
    EXPECT_EQ(lexiconCalls_, bareStart + 2) << "without a lexicon every call tries again";
    // The first manager left this list empty, so both words come from the one without a lexicon.
    // Keeping a lexicon-less phonemizer would hide a lexicon that becomes available later.
    EXPECT_EQ(fallbackWords_.size(), 2U);
}

// Cleanup is not the same as never having been initialized: phonemes() throws before the first
// initialize but still answers after cleanup, through the fallback alone. Synthesis is refused
// until the next initialize, which does not prepare the front end again.
TEST_F(MoravoManagerTests, CleanupKeepsTheFrontEndButStopsSynthesis) {
    auto manager = makeManager();
    manager.initialize();
    manager.phonemes("hello");
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    expectMoravoManagerError([&] { manager.synthesize("Hello.", 1.0F, 1); }, MoravoError::Kind::notInitialized,
                             moravoNotInitializedText);
    expectMoravoManagerError([&] { manager.synthesizePhonemes("abc", 1.0F, 1); },
                             MoravoError::Kind::notInitialized, moravoNotInitializedText);
    // Taken as a baseline because earlier steps may already have logged warnings.
    const std::size_t warningsBefore = sink_->messages("MoravoManager").size();
    EXPECT_FALSE(manager.phonemes("hello").empty());
    const auto warnings = sink_->messages("MoravoManager");
    ASSERT_EQ(warnings.size(), warningsBefore + 1) << ::testing::PrintToString(warnings);
    // The reason in brackets is the text of the "not initialized" error: the lexicon step fails on
    // it, and the call goes on instead of passing it to the caller.
    EXPECT_EQ(warnings.back(), "English lexicon unavailable (" + moravoNotInitializedText + "); using BART G2P only");
    manager.initialize();
    EXPECT_EQ(prepareCalls_, 1);
    EXPECT_FALSE(manager.synthesize("Hello.", 1.0F, 1).empty());
}

// `length` phoneme scalars of words of nine letters.
std::string moravoLetterPhonemes(std::size_t length) {
    std::string phonemes;
    while (phonemes.size() < length) phonemes += "abcdefghi ";
    // The cut may fall inside a word: a length of 12 gives "abcdefghi ab".
    phonemes.resize(length);
    return phonemes;
}

// One manager speaking a long, a short and a mid-length text gives
// what a fresh manager gives for each: no audio or input of an earlier call
// or a longer chunk leaks into a later one through the kept memory.
TEST_F(MoravoManagerTests, CallsInARowSoundAsOnFreshManagers) {
    struct Call {
        std::size_t phonemes;
        std::uint64_t seed;
    };
    // The longest call comes first, so the later ones run while the kept memory still holds more
    // data than they need. 900 and 520 phonemes exceed one chunk; 12 fit easily.
    const std::vector<Call> calls = {{900, 3}, {12, 4}, {520, 5}};
    // Durations alternate between one and two frames by token position, so frames shifted by a
    // token would differ from those of the fresh manager.
    const moravotest::TextScript script{.duration = [](std::int64_t t) { return 1.0F + static_cast<float>(t % 2); }};
    auto reused = makeManager(script);
    reused.initialize();
    // Making a fresh manager in the loop replaces acoustic_, so the reused manager's model is held
    // separately.
    const auto reusedAcoustic = acoustic_;
    for (const auto& call : calls) {
        // The reused model's recordings pile up over the calls; this offset marks where the
        // current call begins.
        const std::size_t before = reusedAcoustic->recordedPredictions().size();
        const auto samples = reused.synthesizePhonemes(moravoLetterPhonemes(call.phonemes), 1.0F, call.seed);
        auto fresh = makeManager(script);
        fresh.initialize();
        EXPECT_EQ(samples, fresh.synthesizePhonemes(moravoLetterPhonemes(call.phonemes), 1.0F, call.seed))
            << call.phonemes << " phonemes";
        const auto reusedCalls = reusedAcoustic->recordedPredictions();
        const auto freshCalls = acoustic_->recordedPredictions();
        ASSERT_EQ(reusedCalls.size() - before, freshCalls.size());
        for (std::size_t i = 0; i < freshCalls.size(); ++i) {
            // The echoed audio shows only the noise, so stale values in the other inputs would
            // pass the sample comparison and are caught here.
            EXPECT_EQ(reusedCalls[before + i].inputs, freshCalls[i].inputs) << call.phonemes << " phonemes, chunk " << i;
        }
    }
}

// The audio of a chunk joined before a later chunk of the same call failed
// stays in the manager's kept memory: the next call must not start from it.
TEST_F(MoravoManagerTests, ACallThatFailsAfterItsFirstChunkLeavesNothingForTheNext) {
    const auto durationOf = [](std::int64_t t) { return 1.0F + static_cast<float>(t % 2); };
    // Shared through a pointer because the script is copied into the model: a plain counter would
    // change in the copy and stay 0 here.
    auto textRuns = std::make_shared<int>(0);
    auto manager = makeManager({.duration = [textRuns, durationOf](std::int64_t t) {
        // Position 0 is asked for once per run, first of all, so this counts runs and not tokens.
        if (t == 0) ++*textRuns;
        // The second text run, the second chunk of the first call, gives a
        // duration no frame count fits.
        return *textRuns == 2 ? std::numeric_limits<float>::quiet_NaN() : durationOf(t);
    }});
    manager.initialize();
    // 600 phonemes make two chunks, so the first is already joined when the second one throws.
    EXPECT_THROW(manager.synthesizePhonemes(moravoLetterPhonemes(600), 1.0F, 3), MoravoError);
    ASSERT_EQ(*textRuns, 2) << "the first call's first chunk ran";
    // This is the third text run, so its durations are normal again. It has to match a fresh
    // manager sample for sample, which audio left from the failed call would prevent.
    const auto samples = manager.synthesizePhonemes(moravoLetterPhonemes(40), 1.0F, 4);
    auto fresh = makeManager({.duration = durationOf});
    fresh.initialize();
    EXPECT_EQ(samples, fresh.synthesizePhonemes(moravoLetterPhonemes(40), 1.0F, 4));
}

TEST_F(MoravoManagerTests, CancellationBetweenChunksReturnsNoPartialAudio) {
    platform::dispatch::CancellationToken token;
    // The copy in the closure cancels the same token as the scope below. The first text run
    // triggers it, so cancellation arrives while the call is under way.
    auto manager = makeManager({.duration = [token](std::int64_t) {
        token.cancel();
        return 1.0F;
    }});
    manager.initialize();
    platform::dispatch::CancellationScope scope(token);
    EXPECT_THROW(manager.synthesize("Hello. Hello again.", 1.0F, 1), platform::CancellationError);
    // One run only: the call stops before the text model is asked again, and throwing means the
    // finished part is not returned.
    EXPECT_EQ(textIds().size(), 1U);
}

}  // namespace
}  // namespace velora
