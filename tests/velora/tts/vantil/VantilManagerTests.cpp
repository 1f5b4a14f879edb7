/*
 * Drives VantilManager from initialize() to finished audio, with scripted models in place of real
 * ones and a local hub that serves the G2P files. The tests follow a manager through its states:
 * refused before initialize(), ready after it, and refused again after cleanup(). In between they
 * check how text is cut into chunks, turned into ids, seeded and joined with pauses, mostly
 * through the inputs that the scripted models record. Log lines, hub requests and G2P calls are
 * recorded too, which shows what a repeated or failed initialize() really does.
 */
#include "velora/tts/vantil/VantilManager.h"

#include "VantilScriptedModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/vantil/VantilError.h"
#include "velora/tts/vantil/VantilSymbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
namespace vt = vantiltest;

// The repository under which the local hub serves the G2P bundles, their vocabulary and the
// lexicon.
constexpr std::string_view managerVantilKokoro = "Corvane/kokoro-82m-coreml";
// "world" has a two-scalar token the Vantil models do not take as one.
const std::string managerVantilLexicon =
    R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "o"], "world": ["w", "ɜː", "l", "d"]},
        "caseSensitive": {"A": ["A"]}})";

std::string managerRepeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The kind must match exactly, but the message only from its start, so callers can leave out
// details that vary. An exception of another type is not caught here and fails the test through
// gtest.
void expectManagerVantilError(const std::function<void()>& action, VantilError::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const VantilError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text);
    }
}

// Surrounds each test with its own folders, environment, hub, log sink and scripted models. The
// hooks hold a pointer to the fixture, so a manager must not outlive it; the tests keep theirs as
// local variables, which are gone before the fixture is.
class VantilManagerTest : public ::testing::Test {
protected:
    VantilManagerTest() {
        // Points downloads at hub_ and moves the home and cache folders under temp_, so that
        // results do not depend on the machine's own settings or on files it has cached.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string())
            .unset("CI");
        // The offline switch is static and shared by the whole process, so it is reset here and
        // again in the destructor.
        ModelHub::setOfflineMode(false);
        // The micro models are already in place, so micro tests download only the G2P files.
        // Nothing is placed for nano, which the last test relies on.
        vt::placeBundleFolders(base() / "vantil-v2-coreml" / "micro");
        for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
            hub_.addFile(managerVantilKokoro, std::string(bundle) + "/model.mil", "x");
        }
        hub_.addFile(managerVantilKokoro, "g2p_vocab.json", "{}");
        hub_.addFile(managerVantilKokoro, "us_lexicon_cache.json", managerVantilLexicon);
    }
    ~VantilManagerTest() override { ModelHub::setOfflineMode(false); }

    fs::path base() const { return temp_.path() / "models"; }
    // Follows from XDG_CACHE_HOME as set in the constructor; the two must change together.
    fs::path defaultKokoro() const { return temp_.path() / "cache" / "velora" / "Models" / "kokoro"; }

    // Builds the hooks that replace the real models: the opener gives scripted ones, loading G2P
    // only raises a counter, and G2P notes each word it is asked for. It answers with the same two
    // tokens, except for "zzz", where nullopt plays the word that cannot be read.
    VantilManager::Hooks hooks(vt::ScriptedModelSet& models) {
        VantilManager::Hooks result;
        result.modelOpener = models.opener();
        result.loadG2PModel = [this] { ++g2pLoads_; };
        result.g2p = [this](std::string_view word) -> std::optional<std::vector<std::string>> {
            g2pWords_.emplace_back(word);
            if (word == "zzz") return std::nullopt;
            return std::vector<std::string>{"ɡ", "o"};
        };
        return result;
    }

    std::unique_ptr<VantilManager> makeManager(vt::ScriptedModelSet& models, float noiseScale = 0.667f) {
        return std::make_unique<VantilManager>(VantilVariant::micro, base(), coreml::MLComputeUnits::all, noiseScale,
                                               1.0f, hooks(models));
    }

    std::size_t lexiconRequests() const { return hub_.requests("us_lexicon_cache.json").size(); }

    coreml::testing::TemporaryFolder temp_;
    velora::testing::ScopedEnvironment environment_;
    testsupport::LocalHub hub_;
    // Declared before scope_, which is built from it; members are set up in this order and taken
    // down in reverse.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    vt::ScriptedModelSet models_;
    int g2pLoads_ = 0;
    std::vector<std::string> g2pWords_;
};

TEST_F(VantilManagerTest, NothingWorksBeforeInitialize) {
    auto manager = makeManager(models_);
    EXPECT_EQ(VantilManager::sampleRate(), 24000);
    EXPECT_FALSE(manager->isAvailable());
    const std::string text = "Vantil backend is not initialized; call initialize() first.";
    expectManagerVantilError([&] { manager->synthesizeIPA("a", 0); }, VantilError::Kind::notInitialized, text);
    expectManagerVantilError([&] { manager->synthesizeText("hello", 0); }, VantilError::Kind::notInitialized, text);
    // A refused call must fail before it opens a model.
    EXPECT_TRUE(models_.opens().empty());
    manager->cleanup();  // harmless
}

TEST_F(VantilManagerTest, InitializeLoadsTheEncoderAndTheFrontEndOnce) {
    auto manager = makeManager(models_);
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    // Only the encoder is opened at this point, and no synthesizer.
    EXPECT_EQ(models_.opens(), (std::vector<std::string>{"encoder.mlmodelc"}));
    EXPECT_EQ(g2pLoads_, 1);
    EXPECT_EQ(sink_->messages("VantilManager"),
              (std::vector<std::string>{"Vantil micro ready \u2014 lexicon 2 entries, compute all"}));
    // The G2P files land in the custom folder and in the default root, which the shared model reads.
    EXPECT_TRUE(fs::exists(base() / "kokoro" / "g2p_vocab.json"));
    EXPECT_TRUE(fs::exists(defaultKokoro() / "g2p_vocab.json"));
    EXPECT_TRUE(fs::exists(defaultKokoro() / "us_lexicon_cache.json"));

    // Cleared first, so that an empty list afterwards shows that the second initialize() logged
    // nothing and did no work.
    sink_->clear();
    manager->initialize();
    EXPECT_TRUE(sink_->messages("VantilManager").empty());
    EXPECT_EQ(models_.opens().size(), 1u);
    EXPECT_EQ(g2pLoads_, 1);

    // The lexicon keeps only tokens the models know: "ɜː" is not one scalar.
    manager->synthesizeText("world", 3);
    const auto runs = models_.encoderModel()->recordedPredictions();
    ASSERT_EQ(runs.size(), 1u);
    const auto& tokens = runs[0].inputs.at("tokens").values;
    // Of the four tokens of "world" three remain: w, l and d with ids 65, 54 and 46. Zeros around
    // them make 2 * 3 + 1 = 7 ids, and the eighth value is padding.
    EXPECT_EQ(std::vector<double>(tokens.begin(), tokens.begin() + 8), (std::vector<double>{0, 65, 0, 54, 0, 46, 0, 0}));
    // The word was found in the lexicon, so G2P was not asked.
    EXPECT_TRUE(g2pWords_.empty());

    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    expectManagerVantilError([&] { manager->synthesizeIPA("a", 0); }, VantilError::Kind::notInitialized,
                             "Vantil backend is not initialized; call initialize() first.");
}

TEST_F(VantilManagerTest, ChunksArePausedAndSeededInTurn) {
    auto manager = makeManager(models_);
    manager->initialize();
    // 151 + 1 + 150 characters: cut after the blank, two chunks of 303 and 301 ids.
    const std::string second = managerRepeat("b", 150);
    const std::string ipa = managerRepeat("a", 150) + "? " + second;
    const std::uint64_t seed = 41;
    const auto audio = manager->synthesizeIPA(ipa, seed);
    // The scripted models yield 256 samples for each id. The first chunk has 150 letters and the
    // "?", so 2 * 151 + 1 = 303 ids; the blank at the cut is not among them. Between the chunks
    // lies the pause for a question mark, 6720 samples.
    ASSERT_EQ(audio.size(), 303u * 256u + 6720u + 301u * 256u);
    const auto gapStart = audio.begin() + 303 * 256;
    EXPECT_EQ(std::count(gapStart, gapStart + 6720, 0.0f), 6720);
    // Read 200 samples away from the gap, since the edge of a chunk is not at full level:
    // InputsWithoutSpeech finds the first sample of a chunk at 0.
    EXPECT_EQ(audio[303 * 256 - 200], 0.5f);
    EXPECT_EQ(audio[303 * 256 + 6720 + 200], 0.5f);
    const auto runs = models_.bucketRuns();
    ASSERT_EQ(runs.size(), 2u);

    // The second chunk alone with seed + 1 draws the same latent.
    vt::ScriptedModelSet alone;
    auto reference = makeManager(alone);
    reference->initialize();
    reference->synthesizeIPA(second, seed + 1);
    // The counter-check: with the unchanged seed the latent must differ, or the match with seed +
    // 1 would prove nothing.
    reference->synthesizeIPA(second, seed);
    const auto aloneRuns = alone.bucketRuns();
    ASSERT_EQ(aloneRuns.size(), 2u);
    EXPECT_EQ(runs[1].inputs.at("z_p").values, aloneRuns[0].inputs.at("z_p").values);
    EXPECT_NE(runs[1].inputs.at("z_p").values, aloneRuns[1].inputs.at("z_p").values);

    // The largest seed wraps: the second chunk draws as seed 0 (and so as the golden seed).
    manager->synthesizeIPA(ipa, std::numeric_limits<std::uint64_t>::max());
    reference->synthesizeIPA(second, 0x9E3779B97F4A7C15ULL);
    // Recorded runs pile up over all calls, so back() picks the second chunk of the latest one.
    EXPECT_EQ(models_.bucketRuns().back().inputs.at("z_p").values, alone.bucketRuns().back().inputs.at("z_p").values);

    // Same input, same seed: the same samples.
    EXPECT_EQ(manager->synthesizeIPA(ipa, seed), audio);
}

TEST_F(VantilManagerTest, PauseByTheChunksLastMark) {
    struct VantilPauseCase {
        std::string chunk;
        std::size_t samples;
    };
    // At 24000 samples a second these are pauses from 0.28 s for "?" down to 0.08 s when no listed
    // mark ends the chunk. Blanks, tabs and no-break spaces after the mark are skipped, but a line
    // break is not: "a?\n" gets the default of 1920. The ellipsis character does not count as a
    // period.
    const std::vector<VantilPauseCase> cases = {
        {"a?", 6720}, {"a!", 5760},  {"a.", 5280},      {"a;", 3840},         {"a:", 3120},     {"a,", 2160},
        {"ab", 1920}, {"a\u2026", 1920}, {"", 1920},    {" \t", 1920},        {"a? \t ", 6720}, {"a.\u00A0", 5280},
        {"a?\n", 1920},
    };
    for (const auto& entry : cases) EXPECT_EQ(VantilManager::pauseSamples(entry.chunk), entry.samples) << entry.chunk;
}

TEST_F(VantilManagerTest, InputsWithoutSpeech) {
    auto manager = makeManager(models_);
    manager->initialize();
    const std::string prefix = "Vantil input processing failed: ";
    // Digits are not blank, so the input passes the first check and is cut into chunks, but none
    // of its characters has a symbol and no audio results. Input of blanks alone is stopped
    // earlier, with the other message.
    expectManagerVantilError([&] { manager->synthesizeIPA("12345\t678", 1); }, VantilError::Kind::inputProcessingFailed,
                             prefix + "synthesis produced no audio");
    expectManagerVantilError([&] { manager->synthesizeIPA(" \t\n ", 1); }, VantilError::Kind::inputProcessingFailed,
                             prefix + "no speakable phonemes in input");
    expectManagerVantilError([&] { manager->synthesizeText("", 1); }, VantilError::Kind::inputProcessingFailed,
                             prefix + "no speakable phonemes in input");
    // 240 characters, 16 of them with a combining mark: 256 symbols, 513 ids.
    expectManagerVantilError([&] { manager->synthesizeIPA(managerRepeat("a\u0329", 16) + managerRepeat("a", 224), 1); },
                             VantilError::Kind::inputProcessingFailed,
                             prefix + "token count 513 out of range (1...512)");
    // None of the failed calls may have reached a synthesizer.
    EXPECT_TRUE(models_.bucketRuns().empty());

    // A skipped chunk still leads to the pause after it.
    const auto audio = manager->synthesizeIPA(managerRepeat("1", 200) + " " + managerRepeat("b", 100), 1);
    ASSERT_EQ(audio.size(), 1920u + 201u * 256u);
    // The 1920 samples are the default pause, as the digits end without a mark. One more zero
    // follows because the first sample of the next chunk is 0 as well.
    EXPECT_EQ(std::count(audio.begin(), audio.begin() + 1921, 0.0f), 1921);

    // A word nothing can read fails the phonemizer.
    try {
        manager->synthesizeText("zzz", 1);
        ADD_FAILURE() << "no error";
    } catch (const VantilError& error) {
        EXPECT_EQ(error.kind(), VantilError::Kind::phonemizationFailed);
        EXPECT_EQ(std::string(error.what()).rfind("Vantil phonemization failed: ", 0), 0u) << error.what();
    }
}

TEST_F(VantilManagerTest, MissingLexiconLeavesIpaSynthesis) {
    fs::remove(hub_.filePath(managerVantilKokoro, "us_lexicon_cache.json"));
    auto manager = makeManager(models_);
    // Must not throw: without the lexicon the manager is still ready for phoneme input.
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    const auto lines = sink_->messages("VantilManager");
    // The warning takes the place of the "ready" line; the two are not both logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("English frontend load failed (StyleTTS2 download failed: us_lexicon_cache.json", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("); text synthesis unavailable, use synthesize(ipa:). Detail: StyleTTS2 download failed"),
              std::string::npos)
        << lines[0];
    // Four symbols give 2 * 4 + 1 = 9 ids.
    EXPECT_EQ(manager->synthesizeIPA("həlo", 2).size(), 9u * 256u);
    // Every word goes to the G2P model now.
    manager->synthesizeText("hello", 2);
    EXPECT_EQ(g2pWords_, (std::vector<std::string>{"hello"}));

    // The failed load is remembered: another initialize() without cleanup() does not ask the hub
    // for the lexicon again.
    const auto requests = lexiconRequests();
    manager->initialize();
    EXPECT_EQ(lexiconRequests(), requests);

    hub_.addFile(managerVantilKokoro, "us_lexicon_cache.json", managerVantilLexicon);
    // cleanup() also forgets the failure, so the next initialize() tries the download again and
    // now succeeds.
    manager->cleanup();
    manager->initialize();
    EXPECT_GT(lexiconRequests(), requests);
    EXPECT_EQ(sink_->messages("VantilManager").back(), "Vantil micro ready \u2014 lexicon 2 entries, compute all");
}

TEST_F(VantilManagerTest, DownloadAndCreateUsesTheDefaults) {
    auto manager = VantilManager::downloadAndCreate(VantilVariant::micro, base(), coreml::MLComputeUnits::cpuOnly,
                                                    hooks(models_));
    EXPECT_TRUE(manager->isAvailable());
    // Neither value was passed in, so these are the defaults of downloadAndCreate().
    EXPECT_EQ(manager->noiseScale(), 0.667f);
    EXPECT_EQ(manager->speed(), 1.0f);
    EXPECT_EQ(sink_->messages("VantilManager").back(), "Vantil micro ready \u2014 lexicon 2 entries, compute cpuOnly");

    // A missing variant folder with nothing on the hub: the download failure, not ready.
    auto nano = std::make_unique<VantilManager>(VantilVariant::nano, base(), coreml::MLComputeUnits::all, 0.667f, 1.0f,
                                                hooks(models_));
    // Only the start is compared, as the rest comes from the download error.
    expectManagerVantilError([&] { nano->initialize(); }, VantilError::Kind::downloadFailed,
                             "Vantil model download failed: ");
    // A failed initialize() must not leave the manager marked as ready.
    EXPECT_FALSE(nano->isAvailable());
}

}  // namespace
}  // namespace velora
