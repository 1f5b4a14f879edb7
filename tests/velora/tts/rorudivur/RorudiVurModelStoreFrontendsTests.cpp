/*
 * These tests check how the model store builds, caches and drops the language front ends and
 * lexicons that turn text into phonemes. Small hand-made assets are written to a local hub, the
 * store fetches them into its cache folders, and the resulting front end is asked to phonemize a
 * word or two. The Mandarin front end needs loadIfNeeded() first, while the Japanese and French
 * ones and the Spanish lexicon do not. A built front end is kept until cleanup(), which also
 * forgets failed lexicon fetches. Log messages and request counts show whether something was
 * built, reused or fetched again.
 */
#include "RorudiVurChainFixture.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

using rorudivurchain::RorudiVurChainFixture;

// The hub's Mandarin assets as the tests need them: pinyin tables for 你, 好
// and the polyphone 行, sound jieba tables, and the g2pW text files for 行.
void frontendsWriteMandarinHubAssets(const std::filesystem::path& hubRoot) {
    // Three characters and no phrases give the "phrases=0, singles=3" seen in the log lines below.
    // The order of readings matters: xíng comes first for 行 and is the one used without the g2pW
    // model.
    rorudivurfixtures::writePinyinTables(hubRoot / "ANE-zh" / "assets",
                                         {{U'你', {"nǐ"}}, {U'好', {"hǎo"}}, {U'行', {"xíng", "háng"}}}, {});
    rorudivurfixtures::writeText(hubRoot / "ANE-zh" / "g2pw" / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n");
    // Two rows for one character make two labels, so the scripted model has to answer with two
    // logits.
    rorudivurfixtures::writeText(hubRoot / "ANE-zh" / "g2pw" / "POLYPHONIC_CHARS.txt", "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n");
}

void frontendsWriteJiebaTables(const std::filesystem::path& folder) {
    // The arguments are start, transition and emission scores over four states. The emission
    // scores are the same in each state, so just the start and transition scores decide how
    // characters are segmented.
    const MandarinJiebaHmmTables tables({-1, -10, -10, -0.5},
                                        {{-10, -1, -0.5, -10}, {-10, -1, -0.5, -10}, {-0.5, -10, -10, -1},
                                         {-0.5, -10, -10, -1}},
                                        {{U'你', {-1, -1, -1, -1}}, {U'好', {-1, -1, -1, -1}}});
    const auto encoded = tables.encoded();
    rorudivurfixtures::writeBytesFile(folder / "jieba_hmm_start.bin", encoded.start);
    rorudivurfixtures::writeBytesFile(folder / "jieba_hmm_trans.bin", encoded.trans);
    rorudivurfixtures::writeBytesFile(folder / "jieba_hmm_emit.bin", encoded.emit);
}

// A Japanese dictionary on the hub that reads 日本 as ニホン.
void frontendsWriteJapaneseHubDictionary(const std::filesystem::path& hubRoot) {
    rorudivurfixtures::MecabDictionaryFiles dictionary;
    dictionary.system.surfaces = {{"日本", {{0, 0, 100, "名詞,ニホン,ニホン"}}, std::nullopt}};
    // Text that matches no dictionary entry needs an unknown-word entry. Its cost of 1000 against
    // 100 for 日本 keeps it from being preferred where the real entry matches.
    dictionary.unknown.surfaces = {{"DEFAULT", {{0, 0, 1000, "名詞,*,*"}}, std::nullopt}};
    rorudivurfixtures::writeMecabDictionary(hubRoot / "ANE-ja" / "assets", dictionary);
}

class RorudiVurStoreFrontendsTest : public RorudiVurChainFixture {
protected:
    // Builds a store whose loader sends the g2pW bundle to this fixture and passes other bundles
    // to the scripted stages. The loader captures the fixture by pointer, so a store must not
    // outlive the test.
    std::unique_ptr<RorudiVurModelStore> frontendsStore(RorudiVurVariant variant) {
        auto stages = stages_.loader();
        RorudiVurModelStore::ModelLoader loader = [this, stages](const std::filesystem::path& bundle,
                                                                 const coreml::MLModelConfiguration& configuration)
            -> std::shared_ptr<coreml::MLModel> {
            if (bundle.filename() != "g2pw.mlmodelc") return stages(bundle, configuration);
            // Recorded before the throw, so a failed load still leaves an entry. An empty list
            // therefore means that the loader was not asked for the g2pW bundle at all.
            g2pwConfigurations_.push_back(configuration);
            // The model is looked up when the bundle is loaded, so frontendsUseG2pwLogits() must
            // be called before the front end is requested. Without it the load fails, which the
            // tests use for the dict-only case.
            if (!g2pwModel_) throw std::runtime_error("no g2pW model here");
            return g2pwModel_;
        };
        return std::make_unique<RorudiVurModelStore>(modelsRoot(), RorudiVurComputeUnits::cpuOnly, variant,
                                                     RorudiVurVersion::legacy, loader);
    }
    // A g2pW model answering every run with these logits.
    void frontendsUseG2pwLogits(std::vector<double> logits) {
        coreml::MLModelDescription description;
        for (auto name : {"input_ids", "attention_mask", "token_type_ids", "target_position"}) {
            description.inputDescriptionsByName[name] =
                coreml::test::arrayFeature(name, {}, coreml::MLMultiArrayDataType::int32);
        }
        g2pwModel_ = std::make_shared<coreml::test::RecordingModel>(
            description, [logits](const coreml::MLFeatureProvider&, coreml::MLState*) {
                // The output has one row with one column per label: {0.9, 0.1} becomes an array of
                // shape 1 by 2.
                return coreml::test::ScriptedModel::Outputs{
                    {"logits", coreml::test::makeArray({1, static_cast<std::int64_t>(logits.size())}, logits)}};
            });
    }
    std::filesystem::path frontendsZhAssets() const { return modelsRoot() / "kokoro-82m-coreml" / "ANE-zh" / "g2p"; }
    std::vector<std::string> frontendsStoreMessages() const { return sink_->messages("RorudiVurModelStore"); }
    // Counts messages equal to the whole text, not ones that merely contain it, so the numbers
    // inside a log line are checked as well.
    std::size_t frontendsStoreCount(const std::string& text) const {
        const auto all = frontendsStoreMessages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }
    // The lexicon folder the front ends use whatever the store's own folder.
    std::filesystem::path frontendsLexiconFolder() const { return cacheRoot() / "Models" / "kokoro"; }

    std::shared_ptr<coreml::test::RecordingModel> g2pwModel_;
    std::vector<coreml::MLModelConfiguration> g2pwConfigurations_;
};

TEST_F(RorudiVurStoreFrontendsTest, FrontEndsOfAnotherLanguageAreRefused) {
    struct Row {
        RorudiVurVariant variant;
        std::function<void(RorudiVurModelStore&)> request;
        std::string message;
    };
    const std::vector<Row> rows = {
        {RorudiVurVariant::english, [](RorudiVurModelStore& s) { s.japaneseG2PPipeline(); },
         "RorudiVur input processing failed: Japanese G2P requested on a non-japanese store"},
        {RorudiVurVariant::french, [](RorudiVurModelStore& s) { s.japaneseG2PPipeline(); },
         "RorudiVur input processing failed: Japanese G2P requested on a non-japanese store"},
        {RorudiVurVariant::english, [](RorudiVurModelStore& s) { s.frenchG2PPipeline(); },
         "RorudiVur input processing failed: French G2P requested on a non-french store"},
        {RorudiVurVariant::spanish, [](RorudiVurModelStore& s) { s.frenchG2PPipeline(); },
         "RorudiVur input processing failed: French G2P requested on a non-french store"},
        {RorudiVurVariant::english, [](RorudiVurModelStore& s) { s.mandarinG2PPipeline(); },
         "RorudiVur input processing failed: Mandarin G2P requested on a non-mandarin store"},
        // The variant is tested before the load.
        {RorudiVurVariant::english,
         [](RorudiVurModelStore& s) {
             // Loading first leaves the language as the sole reason to refuse. An English row
             // without a load gives the same message, so the answer does not depend on the load.
             s.loadIfNeeded();
             s.mandarinG2PPipeline();
         },
         "RorudiVur input processing failed: Mandarin G2P requested on a non-mandarin store"},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Each row gets its own store, so a load or a failure in one row cannot affect the next.
        auto store = frontendsStore(rows[r].variant);
        try {
            rows[r].request(*store);
            ADD_FAILURE() << "row " << r << ": no error";
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(error.kind(), RorudiVurError::Kind::inputProcessingFailed) << "row " << r;
            EXPECT_STREQ(error.what(), rows[r].message.c_str()) << "row " << r;
        }
    }
    // Nothing was fetched for a refused request.
    EXPECT_EQ(fileRequests("fr_lexicon_cache.json"), 0u);
    EXPECT_EQ(fileRequests("sys.dic"), 0u);
}

TEST_F(RorudiVurStoreFrontendsTest, MandarinFrontEndNeedsALoad) {
    auto store = frontendsStore(RorudiVurVariant::mandarin);
    try {
        // The language is right here, so the refusal is for the missing load and has a different
        // error kind from a wrong language.
        store->mandarinG2PPipeline();
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::modelNotLoaded);
        EXPECT_STREQ(error.what(),
                     "RorudiVur model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
    }
    // The refusal comes before the pinyin tables are requested from the hub.
    EXPECT_EQ(fileRequests("pinyin_single.bin"), 0u);
}

TEST_F(RorudiVurStoreFrontendsTest, CorruptJiebaTablesLeaveTheFrontEndWithoutASegmenterUntilCleanup) {
    frontendsWriteMandarinHubAssets(hubRoot());  // the hub's jieba files stay placeholders
    auto store = frontendsStore(RorudiVurVariant::mandarin);
    store->loadIfNeeded();
    const auto g2p = store->mandarinG2PPipeline();
    // Unreadable segmentation tables are not fatal: the front end is still returned, with a null
    // segmenter.
    EXPECT_EQ(g2p.jiebaHmm(), nullptr);
    // Both syllables have the third tone in the tables. Third-tone sandhi raises the first to the
    // second tone, so 3 3 becomes 2 3.
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    const auto jiebaWarnings = warnings("RorudiVurModelStore");
    ASSERT_EQ(jiebaWarnings.size(), 1u);
    EXPECT_TRUE(jiebaWarnings[0].message.starts_with("Jieba HMM tables failed to parse (Jieba HMM table "));
    EXPECT_TRUE(jiebaWarnings[0].message.ends_with("); HMM segmentation disabled."));
    // No model is offered for g2pW here: the front end runs dict-only.
    EXPECT_EQ(frontendsStoreCount("g2pW load failed (no g2pW model here) \u2014 Mandarin G2P will run dict-only"), 1u);
    EXPECT_EQ(frontendsStoreCount("Loaded Mandarin G2P (phrases=0, singles=3, jieba=false, g2pw=off)"), 1u);

    // Sound tables in the cache change nothing until cleanup().
    frontendsWriteJiebaTables(frontendsZhAssets());
    // The front end built earlier is returned again, so the files on disk are not read a second
    // time.
    EXPECT_EQ(store->mandarinG2PPipeline().jiebaHmm(), nullptr);
    store->cleanup();
    store->loadIfNeeded();
    // cleanup() dropped the cached front end, and building it again reads the sound tables now in
    // the cache folder. The two characters with emission scores give the count of 2 in the log.
    EXPECT_NE(store->mandarinG2PPipeline().jiebaHmm(), nullptr);
    EXPECT_EQ(frontendsStoreCount("Loaded jieba HMM tables (emit chars=2)"), 1u);
    EXPECT_EQ(frontendsStoreCount("Loaded Mandarin G2P (phrases=0, singles=3, jieba=true, g2pw=off)"), 1u);
}

TEST_F(RorudiVurStoreFrontendsTest, MandarinPolyphonesArePickedByTheG2pwModelOnTheNeuralEngine) {
    // The hub needs both sets of assets before the load: these provide the labels for 行, and the
    // call below replaces the unreadable segmentation placeholders.
    frontendsWriteMandarinHubAssets(hubRoot());
    frontendsWriteJiebaTables(hubRoot() / "ANE-zh" / "assets");
    // Labels sort as ㄏㄤˊ, ㄒㄧㄥˊ: the first logit is háng.
    frontendsUseG2pwLogits({0.9, 0.1});
    auto store = frontendsStore(RorudiVurVariant::mandarin);
    store->loadIfNeeded();
    const auto g2p = store->mandarinG2PPipeline();
    // Checked with ASSERT because the next line dereferences the pointer.
    ASSERT_NE(g2p.g2pw(), nullptr);
    EXPECT_EQ(g2p.g2pw()->maxLength(), 512u);
    ASSERT_EQ(g2pwConfigurations_.size(), 1u);
    // The store was created with cpuOnly, yet this model gets its own setting. The store's compute
    // units do not carry over to g2pW.
    EXPECT_EQ(g2pwConfigurations_[0].computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(g2pwConfigurations_[0].allowLowPrecisionAccumulationOnGPU);
    // The logit 0.9 at index 0 picks ㄏㄤˊ, written as ㄏㄤ2. The dictionary's first reading is xíng,
    // so this result can come only from the model.
    EXPECT_EQ(g2p.phonemize("行"), "ㄏㄤ2");
    // One polyphone in the text costs one model run.
    EXPECT_EQ(g2pwModel_->predictionCount(), 1);
    EXPECT_EQ(frontendsStoreCount("Loaded Mandarin G2P (phrases=0, singles=3, jieba=true, g2pw=on)"), 1u);
}

TEST_F(RorudiVurStoreFrontendsTest, BrokenG2pwFilesLeaveTheFrontEndDictOnly) {
    frontendsWriteMandarinHubAssets(hubRoot());
    // The first column must hold a single character, so these two make the whole file unusable
    // rather than just the row.
    rorudivurfixtures::writeText(hubRoot() / "ANE-zh" / "g2pw" / "POLYPHONIC_CHARS.txt", "行行\tㄒㄧㄥˊ\n");
    frontendsUseG2pwLogits({0.9, 0.1});
    auto store = frontendsStore(RorudiVurVariant::mandarin);
    store->loadIfNeeded();
    const auto g2p = store->mandarinG2PPipeline();
    EXPECT_EQ(g2p.g2pw(), nullptr);
    // Without the model the first reading in the pinyin table is used, which is xíng in the second
    // tone.
    EXPECT_EQ(g2p.phonemize("行"), "ㄒ应2");
    EXPECT_EQ(frontendsStoreCount("g2pW load failed (POLYPHONIC_CHARS.txt parse error: expected single hanzi in "
                                  "column 1, got '行行') \u2014 Mandarin G2P will run dict-only"),
              1u);
    // A model was on offer, but the label file is parsed first and its failure ends the attempt
    // before the bundle is loaded.
    EXPECT_TRUE(g2pwConfigurations_.empty());
}

TEST_F(RorudiVurStoreFrontendsTest, MandarinCustomLexiconReachesTheCachedAndLaterFrontEndsOnly) {
    frontendsWriteMandarinHubAssets(hubRoot());
    const auto li = MandarinCustomLexicon::parse("你 li4\n");
    auto store = frontendsStore(RorudiVurVariant::mandarin);
    // The store keeps the lexicon until a front end exists, so it can be set before the load and
    // before any pipeline is requested.
    store->setMandarinCustomLexicon(li);
    store->loadIfNeeded();
    const auto first = store->mandarinG2PPipeline();
    EXPECT_EQ(first.phonemize("你"), "ㄌㄧ4");

    store->setMandarinCustomLexicon(MandarinCustomLexicon::empty());
    // The empty lexicon reaches the front end already cached, so the table reading nǐ is back
    // without a rebuild.
    EXPECT_EQ(store->mandarinG2PPipeline().phonemize("你"), "ㄋㄧ3");
    // The earlier result was returned by value and keeps the lexicon it had. A caller holding one
    // has to request it again to see a change.
    EXPECT_EQ(first.phonemize("你"), "ㄌㄧ4");

    // Set before cleanup(), it applies to the next front end built.
    store->setMandarinCustomLexicon(li);
    store->cleanup();
    store->loadIfNeeded();
    EXPECT_EQ(store->mandarinG2PPipeline().phonemize("你"), "ㄌㄧ4");
    // Two builds, one on each side of cleanup(): changing the lexicon did not cause another.
    EXPECT_EQ(frontendsStoreCount("Loaded Mandarin G2P (phrases=0, singles=3, jieba=false, g2pw=off)"), 2u);
}

TEST_F(RorudiVurStoreFrontendsTest, JapaneseFrontEndIsBuiltBeforeALoadAndKeptUntilCleanup) {
    frontendsWriteJapaneseHubDictionary(hubRoot());
    auto store = frontendsStore(RorudiVurVariant::japanese);
    const auto first = store->japaneseG2PPipeline();
    // Building the front end must not load the synthesis models as a side effect.
    EXPECT_FALSE(store->isLoaded());
    EXPECT_FALSE(first->phonemize("日本").empty());
    // The same object is handed out, so the dictionary is not read again for each request.
    EXPECT_EQ(store->japaneseG2PPipeline(), first);
    EXPECT_EQ(frontendsStoreCount("Loaded Japanese G2P (MeCab + Cutlet)"), 1u);
    EXPECT_TRUE(std::filesystem::exists(modelsRoot() / "kokoro-82m-coreml" / "ANE-ja" / "g2p" / "sys.dic"));

    store->cleanup();
    const auto second = store->japaneseG2PPipeline();
    // The variable first still holds the old front end, so its address cannot be reused and
    // different pointers really mean a new object. It also shows that cleanup() does not take the
    // object away from a caller.
    EXPECT_NE(second, first);
    EXPECT_EQ(frontendsStoreCount("Loaded Japanese G2P (MeCab + Cutlet)"), 2u);
}

TEST_F(RorudiVurStoreFrontendsTest, JapaneseFrontEndFailureCachesNothing) {
    std::filesystem::remove(hubRoot() / "ANE-ja" / "assets" / "ja_words.txt");
    auto store = frontendsStore(RorudiVurVariant::japanese);
    EXPECT_ANY_THROW(store->japaneseG2PPipeline());
    // Restoring the file is enough for the same store to succeed: the failed attempt left nothing
    // cached and no cleanup() is needed. The success message is logged once, because the failed
    // build did not reach it.
    rorudivurfixtures::writeText(hubRoot() / "ANE-ja" / "assets" / "ja_words.txt", "日本\n");
    EXPECT_NO_THROW(store->japaneseG2PPipeline());
    EXPECT_EQ(frontendsStoreCount("Loaded Japanese G2P (MeCab + Cutlet)"), 1u);
}

TEST_F(RorudiVurStoreFrontendsTest, FrenchFrontEndReadsTheSharedLexiconAndFallsBackToTheMultilingualModel) {
    rorudivurfixtures::writeText(hubRoot() / "fr_lexicon_cache.json",
                                 R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "oui": ["w", "i"]}})");
    // The store's own folder is not where the lexicon goes.
    auto store = std::make_unique<RorudiVurModelStore>(temp_.path() / "elsewhere", RorudiVurComputeUnits::cpuOnly,
                                                       RorudiVurVariant::french, RorudiVurVersion::legacy,
                                                       stages_.loader());
    std::vector<std::string> asked;
    // Records each word that reaches the fallback, and gives the same answer whatever the word is.
    store->setMultilingualPhonemizer([&](const std::string& word, MultilingualG2PLanguage language) {
        EXPECT_EQ(language, MultilingualG2PLanguage::french);
        asked.push_back(word);
        return std::optional<std::vector<std::string>>({"z", "y", "t"});
    });
    const auto g2p = store->frenchG2PPipeline();
    EXPECT_FALSE(store->isLoaded());
    // Requesting it twice builds it once, so the load message below is counted a single time with
    // the two entries of the file.
    EXPECT_EQ(store->frenchG2PPipeline(), g2p);
    EXPECT_EQ(frontendsStoreCount("Loaded French G2P (2 lexicon entries)"), 1u);
    EXPECT_TRUE(std::filesystem::exists(frontendsLexiconFolder() / "fr_lexicon_cache.json"));
    // The lexicon goes to the shared folder, so nothing of it may appear under the store's own
    // root.
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "elsewhere" / "kokoro"));

    // The entry holds no stress mark. The front end adds one before the last vowel, turning b ɔ̃ ʒ
    // u ʁ into bɔ̃ʒˈuʁ.
    EXPECT_EQ(g2p->phonemize("bonjour"), "bɔ̃ʒˈuʁ");
    // A word found in the lexicon must not reach the fallback.
    EXPECT_TRUE(asked.empty());
    g2p->phonemize("zut");
    EXPECT_EQ(asked, std::vector<std::string>{"zut"});
    // The fallback's phonemes are joined and stored under the word, without the stress mark.
    EXPECT_EQ(g2p->fallbackCache().at("zut"), "zyt");
    // The fallback put the multilingual bundles in place before asking the model.
    EXPECT_TRUE(std::filesystem::exists(frontendsLexiconFolder() / "MultilingualG2PEncoder.mlmodelc" / "model.mil"));
    EXPECT_TRUE(std::filesystem::exists(frontendsLexiconFolder() / "MultilingualG2PDecoder.mlmodelc" / "model.mil"));
}

TEST_F(RorudiVurStoreFrontendsTest, FrenchFallbackFailsWhenTheMultilingualBundlesCannotBeHad) {
    // With an empty lexicon each word needs the fallback, so this request cannot succeed without
    // the bundles.
    rorudivurfixtures::writeText(hubRoot() / "fr_lexicon_cache.json", R"({"lower": {}})");
    std::filesystem::remove_all(hubRoot() / "MultilingualG2PDecoder.mlmodelc");
    auto store = frontendsStore(RorudiVurVariant::french);
    int asked = 0;
    store->setMultilingualPhonemizer([&](const std::string&, MultilingualG2PLanguage) {
        ++asked;
        return std::optional<std::vector<std::string>>({"a"});
    });
    const auto g2p = store->frenchG2PPipeline();
    EXPECT_ANY_THROW(g2p->phonemize("zut"));
    // Fetching the bundles comes before the phonemizer is asked, so a failed download leaves the
    // count at zero even though an answer was available.
    EXPECT_EQ(asked, 0);
}

TEST_F(RorudiVurStoreFrontendsTest, SpanishLexiconServesEveryVariantAndCleanupEndsTheBackOff) {
    rorudivurfixtures::writeText(hubRoot() / "es_lexicon_cache.json",
                                 R"({"lower": {"méxico": ["m", "ˈ", "e", "x", "i", "k", "o"]}})");
    auto english = frontendsStore(RorudiVurVariant::english);
    // Unlike the front ends above, the Spanish lexicon is given to a store of another language.
    const auto lexicon = english->spanishLexicon();
    EXPECT_EQ(lexicon->lower.at("méxico"), "mˈexiko");
    // The second request returns the cached object, so the hub has seen one request for the file.
    EXPECT_EQ(english->spanishLexicon(), lexicon);
    EXPECT_EQ(fileRequests("es_lexicon_cache.json"), 1u);
    EXPECT_EQ(frontendsStoreCount("Loaded Spanish lexicon (1 exceptions)"), 1u);

    // A failed fetch backs off; cleanup() forgets the back-off.
    std::filesystem::remove(frontendsLexiconFolder() / "es_lexicon_cache.json");
    std::filesystem::remove(hubRoot() / "es_lexicon_cache.json");
    auto spanish = frontendsStore(RorudiVurVariant::spanish);
    // A frozen clock keeps the retry delay from running out, however slowly the test runs.
    const auto fixedNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    spanish->setMonotonicClock([fixedNow] { return fixedNow; });
    EXPECT_TRUE(spanish->spanishLexicon()->lower.empty());
    EXPECT_TRUE(spanish->spanishLexicon()->lower.empty());
    // The English store made one request and the first Spanish attempt the second. The next
    // attempt falls inside the back-off and makes none.
    EXPECT_EQ(fileRequests("es_lexicon_cache.json"), 2u);
    spanish->cleanup();
    EXPECT_TRUE(spanish->spanishLexicon()->lower.empty());
    // The clock has not moved, so the third request is due to cleanup() alone.
    EXPECT_EQ(fileRequests("es_lexicon_cache.json"), 3u);
}

TEST_F(RorudiVurStoreFrontendsTest, SpanishLexiconThatCannotBeParsedIsNotCached) {
    // The hub writer's placeholder text is no JSON.
    auto store = frontendsStore(RorudiVurVariant::spanish);
    auto clockNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The clock is captured by reference, so moving clockNow later changes the time the store
    // sees.
    store->setMonotonicClock([&] { return clockNow; });
    // A file that is fetched but cannot be parsed gives an empty lexicon and a warning instead of
    // an exception.
    EXPECT_TRUE(store->spanishLexicon()->lower.empty());
    const auto storeMessages = sink_->messages("RorudiVurModelStore");
    ASSERT_FALSE(storeMessages.empty());
    EXPECT_TRUE(storeMessages.back().starts_with("Spanish lexicon unavailable (RorudiVur input processing failed: Failed to load "
                                                    "lexicon cache es_lexicon_cache.json: "));
    EXPECT_TRUE(storeMessages.back().ends_with("); using spelling rules only"));

    rorudivurfixtures::writeText(frontendsLexiconFolder() / "es_lexicon_cache.json", R"({"lower": {"a": ["a"]}})");
    // A good file is now in the cache folder but is not looked at, because a parse failure starts
    // the same back-off as a failed fetch.
    EXPECT_TRUE(store->spanishLexicon()->lower.empty());
    // Moving by exactly the retry delay is enough for the next request to try again, so the limit
    // itself counts as elapsed.
    clockNow += RorudiVurModelStore::spanishLexiconRetryDelay;
    EXPECT_EQ(store->spanishLexicon()->lower.size(), 1u);
}

}  // namespace
}  // namespace velora
