/*
 * Drives the manager end to end with scripted models in place of the eight synthesis stages and a
 * local hub that serves the G2P files. Each test's fixture lays out a private folder tree, points
 * the environment at it, and hands the manager hooks that record model openings, G2P loads and G2P
 * words. A test usually builds a manager, initializes it, synthesizes from a one-second reference
 * WAV, and then reads back the inputs the scripted models received. Those recordings belong to the
 * current set of stages, so they must be read before a second manager is built in the same test.
 * Expected lengths and counts rest on 24 kHz audio, a hop of 300 samples and a limit of 256
 * tokens.
 */
#include "velora/tts/styletts2/StyleTTS2Manager.h"

#include "StyleTTS2ScriptedStages.h"

#include "support/hub/LocalHub.h"
#include "velora/shared/AudioWAV.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/shared/ChunkJoin.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2TextCleaner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view managerKokoroRepo = "Corvane/kokoro-82m-coreml";
// Two lower-case entries and one case-sensitive entry, the counts that the log line in the first
// test repeats. The single symbol "O" comes out as the two characters "oʊ" in the expected IPA, so
// "hello" is six characters long.
const std::string managerLexicon =
    R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ː", "l", "d"]},
        "caseSensitive": {"A": ["A"]}})";

// Writes a quiet mono tone at 24 kHz. The default reference of 1.0 s has 24000 samples, which
// gives 24000 / 300 + 1 = 81 mel frames in the tests below.
void managerWriteWav(const fs::path& file, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(24000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto bytes = AudioWAV::data(samples, 24000, false);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// State shared by the hooks and the tests. The hooks capture the fixture, so a manager must not
// outlive it; as a local of the test body it is destroyed first.
class StyleTTS2ManagerTest : public ::testing::Test {
protected:
    StyleTTS2ManagerTest() {
        static std::atomic<int> counter{0};
        // The process id keeps parallel test processes apart and the counter keeps tests within
        // one process apart.
        temp_ = fs::temp_directory_path() / ("styletts2-manager-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(temp_);
        // HOME and the cache root move into the temporary folder, so the default Kokoro folder
        // lands there too and no file of the real user is read or written. This has to be in place
        // before a manager is built.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_ / "home").string())
            .set("XDG_CACHE_HOME", (temp_ / "cache").string())
            .unset("CI");
        ModelHub::setOfflineMode(false);
        // The hub offers none of the synthesis stages, so their bundles must already exist on
        // disk. Empty folders are enough because the model opener hook never reads them.
        for (std::size_t i = 0; i < StyleTTS2ModelStore::stageCount; ++i) {
            fs::create_directories(base() / "styletts2" /
                                   StyleTTS2ModelStore::stageFileName(static_cast<StyleTTS2ModelStore::Stage>(i)));
        }
        // The bucket bundles for longer token counts are likewise found on disk, so a long text
        // needs no download.
        for (int t : {64, 128, 256}) {
            fs::create_directories(base() / "styletts2" / ("bert_fp16_t" + std::to_string(t) + ".mlmodelc"));
            fs::create_directories(base() / "styletts2" / ("fused_diffusion_sampler_fp16_t" + std::to_string(t) + ".mlmodelc"));
        }
        // The contents are placeholders: these files only have to download, since the loadG2PModel
        // hook replaces the real loading.
        for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
            for (const char* file : {"/coremldata.bin", "/model.mil"}) {
                hub_.addFile(managerKokoroRepo, std::string(bundle) + file, "x");
            }
        }
        hub_.addFile(managerKokoroRepo, "g2p_vocab.json", "{}");
        hub_.addFile(managerKokoroRepo, "us_lexicon_cache.json", managerLexicon);
        managerWriteWav(reference(), 1.0);
    }
    ~StyleTTS2ManagerTest() override {
        ModelHub::setOfflineMode(false);
        std::error_code error;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the whole test run.
        fs::remove_all(temp_, error);
    }

    fs::path base() const { return temp_ / "models"; }
    fs::path reference() const { return temp_ / "voice.wav"; }
    fs::path defaultKokoro() const { return temp_ / "cache" / "velora" / "Models" / "kokoro"; }

    // Replaces stages_ with a fresh set, so runs() afterwards sees only the newest manager's
    // predictions. The counters opens_ and g2pLoads_ are not reset and add up over every
    // initialize() in a test.
    std::unique_ptr<StyleTTS2Manager> makeManager(const SynthScript& script = {}) {
        stages_ = synthStages(script);
        StyleTTS2Manager::Hooks hooks;
        hooks.modelOpener = [this](const fs::path& bundle, const coreml::MLModelConfiguration&) {
            ++opens_;
            // Looks the scripted model up by bundle file name. A name outside the script makes
            // at() throw, so an unexpected bundle fails the test instead of passing unnoticed.
            return std::static_pointer_cast<coreml::MLModel>(stages_.at(bundle.filename().string()));
        };
        hooks.loadG2PModel = [this] { ++g2pLoads_; };
        // Answers every word with the same two phonemes. What matters is g2pWords_, which shows
        // which words reached the G2P model instead of being found in the lexicon.
        hooks.g2p = [this](std::string_view word) -> std::optional<std::vector<std::string>> {
            g2pWords_.emplace_back(word);
            return std::vector<std::string>{"ɡ", "O"};
        };
        return std::make_unique<StyleTTS2Manager>(base(), coreml::MLComputeUnits::cpuAndNeuralEngine, hooks);
    }

    std::vector<ct::RecordedPrediction> runs(const std::string& file) const { return stages_.at(file)->recordedPredictions(); }
    std::vector<std::string> managerLines() const { return sink_->messages("StyleTTS2Manager"); }

    fs::path temp_;
    velora::testing::ScopedEnvironment environment_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Declared after sink_ because members are initialized in declaration order and this one is
    // built from sink_.
    ScopedLogSink scope_{sink_};
    std::map<std::string, std::shared_ptr<ct::ScriptedModel>> stages_;
    int opens_ = 0;
    int g2pLoads_ = 0;
    std::vector<std::string> g2pWords_;
};

// Compares only the beginning of the message, so a test can leave out a variable tail such as a
// path or a system error. An exception of another type is not caught here and fails the test
// through the framework.
void expectManagerError(const std::function<void()>& action, StyleTTS2Error::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text);
    }
}

TEST_F(StyleTTS2ManagerTest, InitializeLoadsEverythingOnce) {
    auto manager = makeManager();
    EXPECT_FALSE(manager->isAvailable());
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    // Only the eight default stages open during initialize(); the bucket bundles, though present
    // on disk, are left until a token count needs one.
    EXPECT_EQ(opens_, 8);
    EXPECT_EQ(g2pLoads_, 1);
    const auto lines = managerLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first", 0), 0u);
    EXPECT_EQ(lines[1], "Loaded Misaki lexicon cache: 2 lower entries, 1 case-sensitive entries");
    EXPECT_EQ(lines[2], "StyleTTS2 ready (compute units: cpuAndNeuralEngine)");
    // The G2P files also land in the default root, which the shared model reads.
    EXPECT_TRUE(fs::exists(defaultKokoro() / "g2p_vocab.json"));
    EXPECT_TRUE(fs::exists(base() / "kokoro" / "g2p_vocab.json"));
    // With the sink emptied, any line logged by the second initialize() would show that it did
    // work again.
    sink_->clear();
    manager->initialize();
    EXPECT_TRUE(sink_->messages().empty());
    EXPECT_EQ(opens_, 8);
}

TEST_F(StyleTTS2ManagerTest, ShortTextIsOneCallOverTheWholeReference) {
    auto manager = makeManager();
    manager->initialize();
    const auto samples = manager->synthesizeText("Hello world.", reference(), 0.3f, 0.7f, 9);
    EXPECT_EQ(samples.size(), 24000u);
    const auto text = runs("text_encoder_fp16.mlmodelc");
    ASSERT_EQ(text.size(), 1u);
    Doubles expected;
    // The expected ids are built from the IPA the lexicon should give, with the full stop as a
    // separate symbol after a space. The leading pad is part of the encoded sequence.
    for (auto id : StyleTTS2TextCleaner::encode("həlˈoʊ wˈɜːld .", true)) expected.push_back(id);
    EXPECT_EQ(text[0].inputs.at("tokens").values, expected);
    const auto ref = runs("ref_encoder_fp16.mlmodelc");
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(ref[0].inputs.at("mel").shape, (std::vector<std::int64_t>{1, 1, 80, 81}));
}

TEST_F(StyleTTS2ManagerTest, LongTextIsChunkedWithOneMelAndSeed) {
    auto manager = makeManager();
    manager->initialize();
    std::string text;
    // Each "hello" is six IPA characters plus a space, and the last space is dropped. With the pad
    // a chunk holds at most 255 symbols, so two chunks could carry only 510 and a third is needed.
    for (int i = 0; i < 85; ++i) text += "hello ";  // 85 x 7 - 1 = 594 IPA characters
    const auto samples = manager->synthesizeText(text, reference(), 0.3f, 0.7f, 9);
    const auto encoded = runs("text_encoder_fp16.mlmodelc");
    ASSERT_EQ(encoded.size(), 3u);
    // Each of the two joins overlaps 240 samples, 10 ms at 24 kHz, so the result is 72000 - 480 =
    // 71520 samples long.
    EXPECT_EQ(samples.size(), 3u * 24000u - 2u * 240u) << "the cuts fall between words: 10 ms crossfades";
    const auto ref = runs("ref_encoder_fp16.mlmodelc");
    // The last, shorter chunk may use a smaller bucket.
    std::vector<ct::RecordedPrediction> sampler;
    // Runs are gathered from the default sampler and all three buckets, since the chunk's token
    // count decides which one is used. The order follows the files, not the chunks, which does not
    // matter as all the noise must be equal.
    for (const char* file : {"fused_diffusion_sampler_fp16.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc",
                             "fused_diffusion_sampler_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}) {
        const auto fileRuns = runs(file);
        sampler.insert(sampler.end(), fileRuns.begin(), fileRuns.end());
    }
    ASSERT_EQ(ref.size(), 3u);
    ASSERT_EQ(sampler.size(), 3u);
    // Every chunk must see the same reference and start from the same noise, so a single seed
    // governs the whole text.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(ref[i].inputs.at("mel").values, ref[0].inputs.at("mel").values);
        EXPECT_EQ(sampler[i].inputs.at("noise_init").values, sampler[0].inputs.at("noise_init").values);
    }
    std::size_t symbols = 0;
    for (const auto& run : encoded) {
        EXPECT_EQ(run.inputs.at("tokens").values.front(), 0.0);  // each chunk has its pad
        EXPECT_LE(run.inputs.at("tokens").values.size(), 256u);
        // The pad is subtracted to count the symbols that came from the text.
        symbols += run.inputs.at("tokens").values.size() - 1;
    }
    EXPECT_EQ(symbols, 594u - 2u);  // the two spaces at the cuts are dropped

    // Each chunk crossfades into the next: the cuts are inside a sentence.
    auto single = makeManager();
    single->initialize();
    std::vector<float> joined;
    for (const auto& run : encoded) {
        std::vector<std::int32_t> ids;
        for (double id : run.inputs.at("tokens").values) ids.push_back(static_cast<std::int32_t>(id));
        const auto piece = single->synthesize(ids, reference(), 0.3f, 0.7f, 9);
        // The same text without closing punctuation is passed for each piece, so every join is a
        // crossfade like the cuts between words in the chunked call.
        ChunkJoin::append(joined, piece, "h\u0259l\u02c8o\u028a", 24000);
    }
    EXPECT_EQ(joined, samples);
}

TEST_F(StyleTTS2ManagerTest, ChunksEndingASentenceAreFollowedByAPause) {
    auto manager = makeManager();
    manager->initialize();
    std::string text;
    // A sentence is 22 IPA characters, counting the space before its full stop, plus a separating
    // space: 20 x 23 - 1 = 459 symbols. That exceeds one chunk of 255 but fits in two.
    for (int i = 0; i < 20; ++i) text += "hello hello hello. ";
    const auto samples = manager->synthesizeText(text, reference(), 0.3f, 0.7f, 9);
    const auto encoded = runs("text_encoder_fp16.mlmodelc");
    ASSERT_EQ(encoded.size(), 2u);

    auto single = makeManager();
    single->initialize();
    std::vector<std::vector<float>> pieces;
    for (const auto& run : encoded) {
        std::vector<std::int32_t> ids;
        for (double id : run.inputs.at("tokens").values) ids.push_back(static_cast<std::int32_t>(id));
        pieces.push_back(single->synthesize(ids, reference(), 0.3f, 0.7f, 9));
    }
    // The first chunk was cut after a full stop: 0.22 s of silence, then the second.
    std::vector<float> expected = pieces[0];
    // 0.22 s x 24000 = 5280 zero samples. The pieces are not overlapped here, so the total is the
    // sum of both plus the pause.
    expected.insert(expected.end(), 5280, 0.0f);
    expected.insert(expected.end(), pieces[1].begin(), pieces[1].end());
    EXPECT_EQ(samples, expected);
}

TEST_F(StyleTTS2ManagerTest, IpaAndIdFormsAndAPrecomputedMel) {
    auto manager = makeManager();
    manager->initialize();
    // Empty input is accepted and becomes the pad alone.
    manager->synthesizeIPA("", reference(), 0.3f, 0.7f, 1);
    // The snowman has no entry in the symbol table and is dropped, so the ids equal those of "ab".
    manager->synthesizeIPA("a\u2603b", reference(), 0.3f, 0.7f, 1);
    const auto text = runs("text_encoder_fp16.mlmodelc");
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0].inputs.at("tokens").values, Doubles{0});
    Doubles ab;
    for (auto id : StyleTTS2TextCleaner::encode("ab", true)) ab.push_back(id);
    EXPECT_EQ(text[1].inputs.at("tokens").values, ab);

    // IPA input is not split into chunks as plain text is: 300 symbols plus the pad make 301
    // tokens, and the call is refused.
    expectManagerError([&] { manager->synthesizeIPA(std::string(300, 'a'), reference(), 0.3f, 0.7f, 1); },
                       StyleTTS2Error::Kind::noBucketAvailable,
                       "No StyleTTS2 token-axis bucket fits 301 tokens (max bucket = 256).");

    const auto mel = manager->referenceMel(reference());
    EXPECT_EQ(mel.frames, 81);
    EXPECT_EQ(mel.mel.size(), 80u * 81u);
    const std::vector<std::int32_t> ids = {0, 20, 30, 40};
    // A mel computed once can stand in for the file: with the same ids, blend values and seed both
    // overloads must return identical samples.
    EXPECT_EQ(manager->synthesize(ids, mel.mel, mel.frames, 0.4f, 0.6f, 3),
              manager->synthesize(ids, reference(), 0.4f, 0.6f, 3));
}

TEST_F(StyleTTS2ManagerTest, NothingWorksBeforeInitializeOrAfterCleanup) {
    auto manager = makeManager();
    const std::string text = "StyleTTS2 manager has not been initialized. Call initialize() first.";
    // Covers each synthesis form and the mel computation. The reference file exists and the mel
    // argument has a valid 80 x 1 size, so the refusal comes from the missing initialization and
    // not from bad input.
    const auto expectAllRefused = [&] {
        const auto kind = StyleTTS2Error::Kind::notInitialized;
        expectManagerError([&] { manager->synthesizeText("hi", reference(), 0.3f, 0.7f, 1); }, kind, text);
        expectManagerError([&] { manager->synthesizeIPA("hi", reference(), 0.3f, 0.7f, 1); }, kind, text);
        expectManagerError([&] { manager->synthesize({0, 1}, reference(), 0.3f, 0.7f, 1); }, kind, text);
        expectManagerError([&] { manager->synthesize({0, 1}, std::vector<float>(80, 0), 1, 0.3f, 0.7f, 1); }, kind, text);
        expectManagerError([&] { manager->referenceMel(reference()); }, kind, text);
    };
    expectAllRefused();
    manager->initialize();
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    expectAllRefused();
    EXPECT_NO_THROW(manager->cleanup());
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    // cleanup() released the models, so the second initialize() opens all eight again: 8 + 8.
    EXPECT_EQ(opens_, 16);
}

TEST_F(StyleTTS2ManagerTest, ACleanupDuringAChunkedCallEndsItCleanly) {
    SynthScript script;
    StyleTTS2Manager* target = nullptr;
    // Calls cleanup() from within a prediction, while the chunked call is still running. The
    // pointer stays null until the manager is initialized and is cleared again after the call.
    script.onUpsample = [&] {
        if (target) target->cleanup();
    };
    auto manager = makeManager(script);
    manager->initialize();
    target = manager.get();
    std::string text;
    for (int i = 0; i < 85; ++i) text += "hello ";
    expectManagerError([&] { manager->synthesizeText(text, reference(), 0.3f, 0.7f, 9); },
                       StyleTTS2Error::Kind::notInitialized, "StyleTTS2 manager has not been initialized.");
    target = nullptr;
    // The first chunk had been encoded when the cleanup struck; the second was refused before its
    // text encoder ran.
    EXPECT_EQ(runs("text_encoder_fp16.mlmodelc").size(), 1u);
}

TEST_F(StyleTTS2ManagerTest, BadReferencesAreNamed) {
    auto manager = makeManager();
    manager->initialize();
    std::ofstream(temp_ / "notes.txt") << "not audio at all";
    // A file that does not exist and a file that is not audio must be reported alike, both by
    // synthesis and by referenceMel().
    for (const fs::path& bad : {temp_ / "missing.wav", temp_ / "notes.txt"}) {
        expectManagerError([&] { manager->synthesizeIPA("a", bad, 0.3f, 0.7f, 1); },
                           StyleTTS2Error::Kind::unsupportedReferenceAudio,
                           "StyleTTS2 reference audio could not be loaded: ");
        expectManagerError([&] { manager->referenceMel(bad); }, StyleTTS2Error::Kind::unsupportedReferenceAudio,
                           "StyleTTS2 reference audio could not be loaded: ");
    }
}

TEST_F(StyleTTS2ManagerTest, AnUnreadableLexiconLeavesEveryWordToTheG2PModel) {
    // Replaces the good lexicon on the hub with broken JSON. The download still succeeds, and the
    // parse failure is only logged, so initialize() completes.
    hub_.addFile(managerKokoroRepo, "us_lexicon_cache.json", "{not json");
    auto manager = makeManager();
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    const auto lines = managerLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Lexicon cache load failed (", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("); falling back to G2P-only path"), std::string::npos) << lines[1];
    manager->synthesizeText("hello world", reference(), 0.3f, 0.7f, 1);
    // Both words are in the normal lexicon; seeing them here proves that no lookup succeeded.
    EXPECT_EQ(g2pWords_, (std::vector<std::string>{"hello", "world"}));
}

TEST_F(StyleTTS2ManagerTest, AFailedDownloadLeavesThePartlyInitialisedManagerToRetry) {
    fs::remove(hub_.filePath(managerKokoroRepo, "us_lexicon_cache.json"));
    auto manager = makeManager();
    expectManagerError([&] { manager->initialize(); }, StyleTTS2Error::Kind::downloadFailed,
                       "StyleTTS2 download failed: us_lexicon_cache.json: ");
    EXPECT_FALSE(manager->isAvailable());
    // The stages were opened before the lexicon download failed. They do not count as a finished
    // initialization, so the retry opens all eight again and the total reaches 16.
    EXPECT_EQ(opens_, 8);
    hub_.addFile(managerKokoroRepo, "us_lexicon_cache.json", managerLexicon);
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(opens_, 16);
}

TEST(StyleTTS2ManagerNames, ComputeUnitNames) {
    EXPECT_EQ(StyleTTS2Manager::computeUnitsName(coreml::MLComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(StyleTTS2Manager::computeUnitsName(coreml::MLComputeUnits::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(StyleTTS2Manager::computeUnitsName(coreml::MLComputeUnits::all), "all");
    EXPECT_EQ(StyleTTS2Manager::computeUnitsName(coreml::MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // A value that matches no enumerator must yield a fallback name.
    EXPECT_EQ(StyleTTS2Manager::computeUnitsName(static_cast<coreml::MLComputeUnits>(9)), "unknown");
}

}  // namespace
}  // namespace velora
