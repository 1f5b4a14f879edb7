/*
 * These tests drive a manager from text to audio with scripted model stages and a scripted G2P
 * hook in place of real models. Text becomes phonemes through the custom lexicon, the downloaded
 * lexicon or the hook, then vocabulary ids, then stage runs whose inputs and run counts the
 * fixture records. Expectations are read back from those recordings, from the log sink and from
 * the counters the hooks update. Hub files have to be written or removed before the first request
 * that reads them, so each test arranges them first.
 */
#include "RorudiVurChainFixture.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

using rorudivurchain::RorudiVurPreparedChainFixture;

// Restores the process-wide platform version a test changes.
class ManagerPlatformVersionGuard {
public:
    explicit ManagerPlatformVersionGuard(platform::sysinfo::OperatingSystemVersion version)
        : saved_(platform::sysinfo::PlatformVersion::current()) {
        // The member initialiser has already read the old version by now. Saving after this call
        // would make the destructor restore the test's own value.
        platform::sysinfo::PlatformVersion::set(version);
    }
    ~ManagerPlatformVersionGuard() { platform::sysinfo::PlatformVersion::set(saved_); }

private:
    platform::sysinfo::OperatingSystemVersion saved_;
};

class RorudiVurManagerTest : public RorudiVurPreparedChainFixture {
protected:
    RorudiVurManagerTest() {
        // Each id is distinct, so an id sequence identifies the phonemes it came from. A phoneme
        // used by a test's expected ids must be listed here.
        rorudivurfixtures::writeText(
            hubRoot() / "ANE" / "vocab.json",
            R"({"h": 1, "ə": 2, "l": 3, "ˈ": 4, "O": 5, " ": 6, "T": 7, ",": 8, "!": 9, "b": 10, "ʌ": 11, "ɚ": 12})");
    }

    // The hooks capture the fixture by pointer, so a manager must not outlive the test that made
    // it. Tests may still change g2pAnswers_ and g2pFailure_ after this returns, because the hook
    // reads them at each call.
    std::unique_ptr<RorudiVurManager> makeManager() {
        RorudiVurManager::Hooks hooks;
        hooks.loadEnglishG2PModel = [this] { ++g2pLoads_; };
        hooks.englishG2P = [this](const std::string& word) -> std::optional<std::vector<std::string>> {
            // Recorded before the failure check, so a word whose lookup throws is still listed.
            g2pWords_.push_back(word);
            if (g2pFailure_) throw std::runtime_error("g2p broke");
            const auto found = g2pAnswers_.find(word);
            // An unlisted word is answered with nullopt, which is different from an empty phoneme
            // list.
            if (found == g2pAnswers_.end()) return std::nullopt;
            return found->second;
        };
        std::shared_ptr<RorudiVurModelStore> store = makeStore();
        return std::make_unique<RorudiVurManager>(RorudiVurVariant::english, std::nullopt, std::nullopt, std::nullopt,
                                                  store, RorudiVurVersion::legacy, hooks);
    }
    std::vector<std::string> managerWarnings() const { return sink_->messages("RorudiVurManager"); }

    int g2pLoads_ = 0;
    bool g2pFailure_ = false;
    std::vector<std::string> g2pWords_;
    std::map<std::string, std::vector<std::string>> g2pAnswers_;
};

TEST_F(RorudiVurManagerTest, SpeaksCustomLexiconWordsWithTheStyleRowOfTheirLength) {
    // With the file gone from the hub, "hello" can come only from the custom lexicon or the hook,
    // and g2pWords_ below rules out the hook.
    std::filesystem::remove(hubRoot() / "us_lexicon_cache.json");
    auto manager = makeManager();
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(g2pLoads_, 1);
    manager->setEnglishCustomLexicon({{"hello", "həlˈO"}});

    const auto result = manager->synthesizeDetailed("Hello");
    EXPECT_EQ(result.phonemes, "həlˈO");
    EXPECT_EQ(result.normalizedText, std::optional<std::string>("Hello"));
    // The five phonemes h, ə, l, ˈ, O map to 1 to 5, and a 0 is added at each end.
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 0}));
    // Row 4 of a pack whose element i holds i: timbre 1024..., style 1152....
    const auto timbre = stages_.input(RorudiVurStage::noise, "style_timbre").values;
    // Five phonemes select row 5 - 1 = 4, and 1024 / 4 gives 256 values per row. The style half
    // starts 128 values later, at 1152.
    EXPECT_EQ(timbre.front(), 1024);
    EXPECT_EQ(stages_.input(RorudiVurStage::postAlbert, "style_s").values.front(), 1152);

    const auto wav = manager->synthesize("Hello");
    // A WAV header of 44 bytes is followed by two bytes for each 16-bit sample.
    EXPECT_EQ(wav.size(), 44 + 2 * stages_.script().audio.size());
    EXPECT_TRUE(g2pWords_.empty());
    // The lexicon download is tried again on every English request, silently here.
    EXPECT_TRUE(managerWarnings().empty());
}

TEST_F(RorudiVurManagerTest, LongPhonemeStringsRunInChunksAndJoin) {
    std::filesystem::remove(hubRoot() / "us_lexicon_cache.json");
    auto manager = makeManager();
    manager->setEnglishCustomLexicon({{"hello", "həlˈO"}});
    std::string text;
    for (int i = 0; i < 86; ++i) text += i == 0 ? "hello" : " hello";
    const auto result = manager->synthesizeDetailed(text);
    // 86 words of 5 phonemes plus 85 spaces make 515, more than the 511 that is refused below when
    // passed as one phoneme string.
    EXPECT_EQ(RorudiVurVocab::phonemeLength(result.phonemes), 86u * 5 + 85);
    EXPECT_GE(stages_.runs(RorudiVurStage::albert), 2);
    // Each tail run returns the same scripted audio, so three runs would give three times its
    // length. Equality shows that joining neither drops nor pads samples.
    EXPECT_EQ(result.samples.size(), stages_.script().audio.size() * static_cast<std::size_t>(stages_.runs(RorudiVurStage::tail)));
    EXPECT_EQ(result.normalizedText, std::optional<std::string>(text));

    // Phonemes handed in directly are not split into chunks as text is, so a string that is too
    // long is an error here.
    std::string phonemes(511, 'h');
    try {
        manager->synthesizeFromPhonemes(phonemes);
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::phonemeSequenceTooLong);
    }
}

TEST_F(RorudiVurManagerTest, CancellationBetweenChunksStopsTheCall) {
    std::filesystem::remove(hubRoot() / "us_lexicon_cache.json");
    auto manager = makeManager();
    manager->setEnglishCustomLexicon({{"hello", "həlˈO"}});
    std::string text;
    // The words alone give 200 * 5 = 1000 phonemes, enough to need a second chunk.
    for (int i = 0; i < 200; ++i) text += i == 0 ? "hello," : " hello,";
    platform::dispatch::CancellationToken token;
    int albertRuns = 0;
    // The token is cancelled from inside the second chunk's first stage, while the call is already
    // running. The first chunk has then passed through the tail and the second has not, hence two
    // albert runs but one tail run.
    stages_.script().onStage = [&](RorudiVurStage stage) {
        if (stage == RorudiVurStage::albert && ++albertRuns == 2) token.cancel();
    };
    platform::dispatch::CancellationScope scope(token);
    EXPECT_THROW(manager->synthesizeDetailed(text), platform::CancellationError);
    EXPECT_EQ(albertRuns, 2);
    EXPECT_EQ(stages_.runs(RorudiVurStage::tail), 1);
}

TEST_F(RorudiVurManagerTest, FallbackAnswersAreSpokenWithTapsAsT) {
    std::filesystem::remove(hubRoot() / "us_lexicon_cache.json");
    auto manager = makeManager();
    // The tap ɾ is not in the test vocabulary, while T is. The manager replaces it, so b ˈ ʌ ɾ ɚ
    // comes out as bˈʌTɚ.
    g2pAnswers_["butter"] = {"b", "ˈ", "ʌ", "ɾ", "ɚ"};
    EXPECT_EQ(manager->englishPhonemes("butter"), "bˈʌTɚ");
    EXPECT_EQ(g2pWords_, (std::vector<std::string>{"butter"}));
    // There was no initialize() call, so the first request loaded the G2P model itself. The second
    // request must not load it again.
    EXPECT_EQ(g2pLoads_, 1);
    manager->englishPhonemes("butter");
    EXPECT_EQ(g2pLoads_, 1);
}

TEST_F(RorudiVurManagerTest, UnreadableLexiconWarnsOnEveryRequest) {
    // The hub's lexicon file is left in place here: a file that is present but unreadable warns,
    // whereas a missing one stays silent.
    auto manager = makeManager();
    g2pAnswers_["butter"] = {"b", "ʌ"};
    manager->phonemes("butter");
    manager->phonemes("butter");
    const auto warnings = managerWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].starts_with("English lexicon unavailable ("));
    EXPECT_TRUE(warnings[0].ends_with("); using BART G2P only"));

    // The word was answered twice before, so the exception also shows that the manager asks the
    // hook again instead of reusing an answer. The error is logged with its word and still reaches
    // the caller.
    g2pFailure_ = true;
    EXPECT_THROW(manager->phonemes("butter"), std::runtime_error);
    EXPECT_TRUE(sink_->contains("G2P failed on word 'butter': g2p broke"));
}

TEST_F(RorudiVurManagerTest, LexiconEntriesAndCustomLexiconChanges) {
    rorudivurfixtures::writeText(hubRoot() / "us_lexicon_cache.json",
                                 R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"]}, "caseSensitive": {"A": ["ˈ", "A"]}})");
    auto manager = makeManager();
    // The lexicon's phoneme list is joined into one string and the punctuation mark is kept behind
    // it.
    EXPECT_EQ(manager->phonemes("hello!"), "həlˈO!");
    // Set after a request has already used the downloaded entry, the custom entry must win from
    // the next request on.
    manager->setEnglishCustomLexicon({{"hello", "bˈʌ"}});
    EXPECT_EQ(manager->phonemes("hello"), "bˈʌ");
    EXPECT_TRUE(g2pWords_.empty());
    EXPECT_TRUE(managerWarnings().empty());
}

TEST_F(RorudiVurManagerTest, BnnsWarningOnAffectedPlatformsOnly) {
    struct Case {
        platform::sysinfo::OperatingSystemVersion version;
        std::size_t warnings;
    };
    std::filesystem::remove(hubRoot() / "us_lexicon_cache.json");
    for (const auto& c : std::vector<Case>{{{26, 4, 1}, 1}, {{26, 5, 0}, 1}, {{26, 6, 0}, 0}, {{25, 4, 0}, 0}}) {
        // The sink is shared by the rows, so without this a row would also count the warnings of
        // the rows before it.
        sink_->clear();
        ManagerPlatformVersionGuard version(c.version);
        auto manager = makeManager();
        manager->initialize();
        manager->initialize();
        const auto warnings = managerWarnings();
        // Both initialize() calls warn, so an affected version gives 2 * 1 = 2 messages and an
        // unaffected one gives 0.
        EXPECT_EQ(warnings.size(), 2 * c.warnings) << c.version.minorVersion;
        for (const auto& warning : warnings) {
            EXPECT_TRUE(warning.starts_with("This OS build has a known Apple BNNS bug"));
            EXPECT_TRUE(warning.ends_with(std::string("See ") + std::string(RorudiVurManager::bnnsIssueURL)));
        }
    }
}

TEST_F(RorudiVurManagerTest, BadTextIsRejectedWithItsReason) {
    std::filesystem::remove(hubRoot() / "us_lexicon_cache.json");
    auto manager = makeManager();
    const auto expectMessage = [&](const std::string& text, const std::string& message) {
        try {
            manager->synthesize(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(error.errorDescription(), message);
        }
    };
    // Blank text is refused as empty, while text that is not blank but yields no phonemes is
    // quoted in the error. In both cases no stage may run.
    expectMessage("   ", "RorudiVur input processing failed: (empty input)");
    expectMessage("%%%", "RorudiVur input processing failed: produced no phonemes for input '%%%'");
    EXPECT_EQ(stages_.runs(RorudiVurStage::albert), 0);
}

TEST_F(RorudiVurManagerTest, DefaultVoiceAndCleanup) {
    std::filesystem::remove(hubRoot() / "us_lexicon_cache.json");
    RorudiVurManager mandarin(RorudiVurVariant::mandarin);
    EXPECT_EQ(mandarin.defaultVoice(), "zf_001");
    auto manager = makeManager();
    manager->initialize({{"af_bella"}});
    EXPECT_EQ(storeMessageCount("Loaded voice pack 'af_bella'"), 1u);
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    // After cleanup() a synthesis request loads the models again by itself, without another
    // initialize().
    manager->synthesizeFromPhonemes("həlˈO");
    EXPECT_TRUE(manager->isAvailable());
}

}  // namespace
}  // namespace velora
