/*
 * Checks how the manager turns Spanish, French, Japanese and Mandarin text into phonemes, and for
 * some inputs into token ids and samples. Each fixture test first writes lexicons, dictionaries or
 * vocabularies into the local hub, then builds a store and a manager on it and sends text through
 * the manager. A recording normaliser stands between the text and the front end in nearly all of
 * them, so a test can check what was asked, in which language, and that each returned string was
 * released. Request counts and log messages show when a resource was fetched or a front end built.
 */
#include "RorudiVurChainFixture.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "velora/tts/rorudivur/G2P/Spanish/SpanishG2P.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velora {
namespace {

using rorudivurchain::RorudiVurChainFixture;

// A text normaliser that records its calls and the strings released, and
// answers from a table (the text itself when not listed, null for "null").
class LanguagesRecordingFST {
public:
    struct Call {
        std::string text;
        std::string language;
        bool operator==(const Call&) const = default;
    };

    // The hooks capture this object by pointer, so it must outlive any manager that holds them. As
    // a fixture member it does: the tests keep their managers in local variables, which are gone
    // before the fixture is destroyed.
    RorudiVurManager::LanguageHooks hooks() {
        RorudiVurManager::LanguageHooks hooks;
        hooks.textNormalizer = [this](const char* text, const char* language) -> char* {
            calls.push_back({text, language});
            // The lookup uses the text alone; the language is recorded but does not affect the
            // answer.
            const auto found = answers.find(text);
            const std::string answer = found == answers.end() ? std::string(text) : found->second;
            // A null answer is returned before anything is allocated or listed in handedOut, so it
            // calls for no matching release.
            if (answer == "null") return nullptr;
            // Allocated with malloc because the release hook uses free; the two must stay a pair.
            // The extra byte holds the terminating NUL, which the copy below includes.
            char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
            std::memcpy(copy, answer.c_str(), answer.size() + 1);
            handedOut.push_back(copy);
            return copy;
        };
        hooks.releaseNormalizedText = [this](char* text) {
            // The address is noted before the memory is freed. Tests later compare these pointers
            // with handedOut for number and order, and must not read through them.
            released.push_back(text);
            std::free(text);
        };
        return hooks;
    }

    std::map<std::string, std::string> answers;
    std::vector<Call> calls;
    std::vector<char*> handedOut;
    std::vector<char*> released;
};

class RorudiVurManagerLanguagesTest : public RorudiVurChainFixture {
protected:
    std::shared_ptr<RorudiVurModelStore> languagesStore(RorudiVurVariant variant) {
        return std::make_shared<RorudiVurModelStore>(modelsRoot(), RorudiVurComputeUnits::cpuOnly, variant,
                                                     RorudiVurVersion::legacy, stages_.loader());
    }
    std::unique_ptr<RorudiVurManager> languagesManager(const std::shared_ptr<RorudiVurModelStore>& store) {
        // The variant is taken from the store, so manager and store cannot disagree about the
        // language. The hooks are installed before the manager is handed out, so even the first
        // request is recorded.
        auto manager = std::make_unique<RorudiVurManager>(store->variant(), std::nullopt, std::nullopt, std::nullopt,
                                                          store, RorudiVurVersion::legacy);
        manager->setLanguageHooks(fst_.hooks());
        return manager;
    }
    std::vector<std::string> languagesStoreWarnings() const {
        std::vector<std::string> texts;
        for (const auto& entry : warnings("RorudiVurModelStore")) texts.push_back(entry.message);
        return texts;
    }

    LanguagesRecordingFST fst_;
};

TEST(RorudiVurManagerPhonemeTest, JapaneseTextOfPhonemeSymbolsPasses) {
    struct Row {
        std::string text;
        bool passes;
    };
    // The rows mark the limits of the test. A space passes but a tab or newline does not; hyphen,
    // en dash, ellipsis and angle quotes pass, but the euro sign does not. One digit is enough to
    // reject an otherwise valid string, as are kana, kanji and the full-width Latin letter. Empty
    // text fails too.
    const std::vector<Row> rows = {
        {"həlˈO", true},
        {"kʲoː βa", true},
        {"«ɕi, ɲa!»", true},
        {"a‐b…", true},
        {"", false},
        {"kʲoː 1", false},
        {"a\nb", false},
        {"a\tb", false},
        {"かな", false},
        {"日本", false},
        {"Ａ", false},
        {"a–b ‹c›", true},
        {"a€", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RorudiVurManager::passesJapanesePhonemeTest(row.text), row.passes) << row.text;
    }
}

TEST_F(RorudiVurManagerLanguagesTest, SpanishUsesTheNormalisedTextAndTheHubLexicon) {
    rorudivurfixtures::writeText(hubRoot() / "es_lexicon_cache.json",
                                 R"({"lower": {"méxico": ["m", "ˈ", "e", "x", "i", "k", "o"]}})");
    auto manager = languagesManager(languagesStore(RorudiVurVariant::spanish));
    const auto frontend = manager->resolveFrontend("México");
    EXPECT_EQ(frontend.normalizedText, std::optional<std::string>("México"));
    // The x comes from the lexicon entry; the spelling rules alone would give "mˈeksiko", as the
    // next test shows. The entry is stored in lower case, so the capital M also shows that the
    // lookup ignores case.
    EXPECT_EQ(frontend.phonemes, "mˈexiko");
    EXPECT_EQ(fst_.calls, (std::vector<LanguagesRecordingFST::Call>{{"México", "es"}}));
    EXPECT_EQ(fst_.released, fst_.handedOut);
    // A repeated request must be served from the lexicon already loaded, which leaves the download
    // count at one.
    manager->resolveFrontend("México");
    EXPECT_EQ(fileRequests("es_lexicon_cache.json"), 1u);
    EXPECT_TRUE(languagesStoreWarnings().empty());
}

TEST_F(RorudiVurManagerLanguagesTest, MissingSpanishLexiconFallsBackToTheRulesAndBacksOff) {
    // Removing a file that does not exist is no error here, so this holds whether or not the
    // fixture's repository contains a lexicon.
    std::filesystem::remove(hubRoot() / "es_lexicon_cache.json");
    auto store = languagesStore(RorudiVurVariant::spanish);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(2);
    // The clock reads the local variable by reference, so adding to it moves the store's time
    // without any waiting.
    store->setMonotonicClock([&] { return now; });
    auto manager = languagesManager(store);

    EXPECT_EQ(manager->resolveFrontend("México").phonemes, "mˈeksiko");
    EXPECT_EQ(languagesStoreWarnings(),
              std::vector<std::string>{"Spanish lexicon unavailable (Unexpected response (status 404) while "
                                       "downloading es_lexicon_cache.json); using spelling rules only"});
    EXPECT_EQ(fileRequests("es_lexicon_cache.json"), 1u);

    // One second short of the 300 second back-off: the rules still answer, with no second download
    // and no second warning.
    now += std::chrono::seconds(299);
    EXPECT_EQ(manager->resolveFrontend("México").phonemes, "mˈeksiko");
    EXPECT_EQ(fileRequests("es_lexicon_cache.json"), 1u);
    EXPECT_EQ(languagesStoreWarnings().size(), 1u);

    // The lexicon is put on the hub before the last second passes, so that the retry finds it.
    rorudivurfixtures::writeText(hubRoot() / "es_lexicon_cache.json",
                                 R"({"lower": {"méxico": ["m", "ˈ", "e", "x", "i", "k", "o"]}})");
    // 299 + 1 = 300 seconds after the failure, the store tries again. The second request succeeds
    // and the lexicon's x replaces the ks of the rules.
    now += std::chrono::seconds(1);
    EXPECT_EQ(manager->resolveFrontend("México").phonemes, "mˈexiko");
    EXPECT_EQ(fileRequests("es_lexicon_cache.json"), 2u);
}

TEST_F(RorudiVurManagerLanguagesTest, TextNormaliserAnswersAndTheirRelease) {
    rorudivurfixtures::writeText(hubRoot() / "es_lexicon_cache.json", R"({"lower": {}})");
    fst_.answers = {{"dos", "null"}, {"3 gatos", "tres gatos"}};
    auto manager = languagesManager(languagesStore(RorudiVurVariant::spanish));
    struct Row {
        std::string text;
        std::optional<std::string> normalized;
        std::size_t calls;
    };
    const std::vector<Row> rows = {
        {"3 gatos", "tres gatos", 1},
        // No answer: the text goes on unchanged.
        {"dos", "dos", 1},
        // The C interface would cut the text at the NUL: it skips the normaliser.
        {std::string("uno\0dos", 7), std::string("uno\0dos", 7), 0},
    };
    for (const auto& row : rows) {
        // Calls are cleared for each row, but handedOut and released keep growing and are checked
        // once after the loop.
        fst_.calls.clear();
        const auto frontend = manager->resolveFrontend(row.text);
        EXPECT_EQ(frontend.normalizedText, row.normalized) << row.text;
        EXPECT_EQ(fst_.calls.size(), row.calls) << row.text;
    }
    // Just "3 gatos" led to an allocation: "dos" was answered with null, and the text with the NUL
    // was never passed on.
    EXPECT_EQ(fst_.handedOut.size(), 1u);
    EXPECT_EQ(fst_.released, fst_.handedOut);
}

TEST_F(RorudiVurManagerLanguagesTest, TheStandardTextNormaliserReadsNumbers) {
    rorudivurfixtures::writeText(hubRoot() / "es_lexicon_cache.json", R"({"lower": {}})");
    auto store = languagesStore(RorudiVurVariant::spanish);
    // No language hooks are set on this manager, so the built-in normaliser does the work.
    RorudiVurManager manager(RorudiVurVariant::spanish, std::nullopt, std::nullopt, std::nullopt, store);
    const auto frontend = manager.resolveFrontend("1001");
    EXPECT_EQ(frontend.normalizedText, std::optional<std::string>("mil uno"));
    // The expected value is computed from the spelling rules with an empty lexicon, matching the
    // empty one on the hub. The check therefore depends on the words "mil uno" and not on a fixed
    // phoneme string.
    EXPECT_EQ(frontend.phonemes, SpanishG2P::phonemize("mil uno", RorudiVurLexicon::empty()));
}

TEST_F(RorudiVurManagerLanguagesTest, SpanishOrFrenchWithoutLetterPhonemesFailsNamingTheCallersText) {
    rorudivurfixtures::writeText(hubRoot() / "es_lexicon_cache.json", R"({"lower": {}})");
    rorudivurfixtures::writeText(hubRoot() / "fr_lexicon_cache.json", R"({"lower": {}})");
    // The normaliser changes "¿?" into "!", so an error that quoted the normalised text would fail
    // the comparison below. "_ _" is not listed and goes through unchanged.
    fst_.answers = {{"¿?", "!"}};
    struct Row {
        RorudiVurVariant variant;
        std::string text;
    };
    const std::vector<Row> rows = {
        {RorudiVurVariant::spanish, "_ _"},
        {RorudiVurVariant::spanish, "¿?"},
        {RorudiVurVariant::french, "¿?"},
    };
    for (const auto& row : rows) {
        auto manager = languagesManager(languagesStore(row.variant));
        try {
            manager->resolveFrontend(row.text);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test as well.
            ADD_FAILURE() << row.text << ": no error";
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(error.kind(), RorudiVurError::Kind::inputProcessingFailed);
            EXPECT_EQ(std::string(error.what()),
                      "RorudiVur input processing failed: G2P produced no phonemes for '" + row.text + "'.");
        }
    }
}

TEST_F(RorudiVurManagerLanguagesTest, JapanesePhonemeTextIsSpokenUnchangedAndOtherTextGoesToTheFrontEnd) {
    rorudivurfixtures::writeText(hubRoot() / "ANE-ja" / "vocab.json",
                                 R"({"k": 1, "ʲ": 2, "o": 3, "ː": 4, " ": 5, "β": 6, "a": 7})");
    rorudivurfixtures::MecabDictionaryFiles dictionary;
    dictionary.system.surfaces = {{"日本", {{0, 0, 100, "名詞,ニホン,ニホン"}}, std::nullopt}};
    dictionary.unknown.surfaces = {{"DEFAULT", {{0, 0, 1000, "名詞,*,*"}}, std::nullopt}};
    rorudivurfixtures::writeMecabDictionary(hubRoot() / "ANE-ja" / "assets", dictionary);
    fst_.answers = {{"kʲoː 1", "日本"}};
    auto store = languagesStore(RorudiVurVariant::japanese);
    auto manager = languagesManager(store);

    // Each symbol of the text has one id in the vocabulary above, numbered in the order spoken: k,
    // ʲ, o, ː, space, β, a give 1 to 7, with a 0 added at each end. The text passes the phoneme
    // test, so the normaliser is not called.
    const auto spoken = manager->synthesizeDetailed("kʲoː βa");
    EXPECT_EQ(spoken.phonemes, "kʲoː βa");
    EXPECT_EQ(spoken.normalizedText, std::nullopt);
    EXPECT_EQ(spoken.inputIds, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_TRUE(fst_.calls.empty());

    // The digit makes the phoneme test fail, so the text goes to the normaliser. Its answer 日本 is
    // then read through the dictionary as ニホン, which gives "ɲihoɴ".
    const auto frontend = manager->resolveFrontend("kʲoː 1");
    EXPECT_EQ(fst_.calls, (std::vector<LanguagesRecordingFST::Call>{{"kʲoː 1", "ja"}}));
    EXPECT_EQ(frontend.normalizedText, std::optional<std::string>("日本"));
    EXPECT_EQ(frontend.phonemes, "ɲihoɴ");

    // Half-width katakana reach the normaliser folded.
    fst_.calls.clear();
    fst_.answers = {{"ニホン", "日本"}};
    // The recorded call holds the full-width form, which shows that folding happens before
    // normalisation. The answer table is keyed on that form too.
    manager->resolveFrontend("ﾆﾎﾝ");
    EXPECT_EQ(fst_.calls, (std::vector<LanguagesRecordingFST::Call>{{"ニホン", "ja"}}));
}

TEST_F(RorudiVurManagerLanguagesTest, FrenchInitializePreparesTheFrontEndAndTheMultilingualBundles) {
    rorudivurfixtures::writeText(hubRoot() / "fr_lexicon_cache.json",
                                 R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"]}})");
    rorudivurfixtures::writeBytes(hubRoot() / "ANE" / "ff_siwis.bin",
                                  rorudivurfixtures::voicePackBytes(rorudivurfixtures::indexedVoicePackStorage()));
    auto store = languagesStore(RorudiVurVariant::french);
    auto manager = languagesManager(store);
    std::vector<std::string> asked;
    // Starting from the recorder's hooks keeps normaliser calls recorded after this set is
    // installed on the manager.
    auto hooks = fst_.hooks();
    hooks.multilingualG2P = [&](const std::string& word, MultilingualG2PLanguage) {
        asked.push_back(word);
        return std::optional<std::vector<std::string>>({"z", "y", "t"});
    };
    manager->setLanguageHooks(hooks);
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    const auto kokoro = cacheRoot() / "Models" / "kokoro";
    EXPECT_TRUE(std::filesystem::exists(kokoro / "MultilingualG2PEncoder.mlmodelc" / "model.mil"));
    EXPECT_TRUE(std::filesystem::exists(kokoro / "MultilingualG2PDecoder.mlmodelc" / "model.mil"));

    const auto frontend = manager->resolveFrontend("Bonjour");
    EXPECT_EQ(frontend.normalizedText, std::optional<std::string>("Bonjour"));
    // The lexicon entry carries no stress mark; the front end adds it before the vowel u of the
    // last syllable.
    EXPECT_EQ(frontend.phonemes, "bɔ̃ʒˈuʁ");
    EXPECT_EQ(fst_.calls, (std::vector<LanguagesRecordingFST::Call>{{"Bonjour", "fr"}}));
    manager->resolveFrontend("zut");
    // "Bonjour" was found in the lexicon and so never reached the hook; "zut" has no entry and
    // did.
    EXPECT_EQ(asked, std::vector<std::string>{"zut"});
    // initialize built the front end once; requests reuse it.
    std::size_t built = 0;
    for (const auto& message : sink_->messages("RorudiVurModelStore")) {
        // The text must match exactly, including the count of one for the single entry written
        // above. A larger lexicon in this test needs a new string here.
        if (message == "Loaded French G2P (1 lexicon entries)") ++built;
    }
    EXPECT_EQ(built, 1u);
}

TEST_F(RorudiVurManagerLanguagesTest, MandarinTextIsSpokenThroughTheChain) {
    rorudivurfixtures::writePinyinTables(hubRoot() / "ANE-zh" / "assets", {{U'你', {"nǐ"}}, {U'好', {"hǎo"}}}, {});
    rorudivurfixtures::writeText(hubRoot() / "ANE-zh" / "vocab.json",
                                 R"({"ㄋ": 1, "ㄧ": 2, "2": 3, "ㄏ": 4, "ㄠ": 5, "3": 6, "ㄤ": 7, "n": 8, "i": 9, " ": 10})");
    fst_.answers = {{"n1", "ni"}};
    auto store = languagesStore(RorudiVurVariant::mandarin);
    auto manager = languagesManager(store);
    manager->initialize();
    // Mandarin front ends are built on first use.
    const auto built = [&] {
        const auto all = sink_->messages("RorudiVurModelStore");
        // Matched by its beginning, because the rest of the message varies with what was loaded.
        return std::count_if(all.begin(), all.end(), [](const std::string& m) { return m.starts_with("Loaded Mandarin G2P ("); });
    };
    EXPECT_EQ(built(), 0);

    // Without a Han character the normalised text is spoken as phonemes.
    const auto plain = manager->resolveFrontend("n1");
    EXPECT_EQ(plain.normalizedText, std::nullopt);
    EXPECT_EQ(plain.phonemes, "ni");
    EXPECT_EQ(built(), 0);

    // Both characters have the third tone in the table, and the first changes to the second tone
    // before another third, hence ㄋㄧ2ㄏㄠ3. The vocabulary numbers these six symbols 1 to 6, and a 0
    // is added at each end.
    const auto result = manager->synthesizeDetailed("你好");
    EXPECT_EQ(result.phonemes, "ㄋㄧ2ㄏㄠ3");
    EXPECT_EQ(result.normalizedText, std::optional<std::string>("你好"));
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(result.samples.size(), stages_.script().audio.size());
    EXPECT_EQ(fst_.calls, (std::vector<LanguagesRecordingFST::Call>{{"n1", "zh"}, {"你好", "zh"}}));
    EXPECT_EQ(fst_.released, fst_.handedOut);

    // The custom entry replaces the reading of the whole word, so one syllable stands for two
    // characters.
    manager->setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 @ㄏㄤ2\n"));
    EXPECT_EQ(manager->phonemes("你好"), "ㄏㄤ2");
    // The lexicon outlives cleanup().
    manager->cleanup();
    EXPECT_EQ(manager->phonemes("你好"), "ㄏㄤ2");
    // One build served the synthesis, and one more happened across the lexicon change and
    // cleanup(), which makes two.
    EXPECT_EQ(built(), 2);
}

}  // namespace
}  // namespace velora
