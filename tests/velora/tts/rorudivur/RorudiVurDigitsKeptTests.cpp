// No number vanishes between text and phonemes in the Spanish, French and
// English Kokoro chains: what the text normaliser does not read (a flat
// "5C", a version "3.1.4"), the front end reads digit by digit.
#include "RorudiVurChainFixture.h"
#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"
#include "velora/tts/rorudivur/G2P/Spanish/SpanishG2P.h"
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

using rorudivurchain::RorudiVurChainFixture;

struct DigitsKeptRow {
    const char* written;
    const char* read;  // the same text with its numbers spelled out
};

class RorudiVurDigitsKeptTest : public RorudiVurChainFixture {
protected:
    // The manager with the library's own text normaliser.
    std::unique_ptr<RorudiVurManager> digitsManager(RorudiVurVariant variant) {
        auto store = std::make_shared<RorudiVurModelStore>(modelsRoot(), RorudiVurComputeUnits::cpuOnly, variant,
                                                           RorudiVurVersion::legacy, stages_.loader());
        return std::make_unique<RorudiVurManager>(variant, std::nullopt, std::nullopt, std::nullopt, store,
                                                  RorudiVurVersion::legacy);
    }
};

TEST_F(RorudiVurDigitsKeptTest, SpanishReadsTheDigitsTheNormaliserLeft) {
    rorudivurfixtures::writeText(hubRoot() / "es_lexicon_cache.json", R"({"lower": {}})");
    auto manager = digitsManager(RorudiVurVariant::spanish);
    const DigitsKeptRow rows[] = {
        {"Tengo 2 gatos y vivo en el 5C", "Tengo dos gatos y vivo en el cinco C"},
        {"Lee el apartado 3.1.4 hoy", "Lee el apartado tres. uno. cuatro hoy"},
    };
    for (const auto& row : rows) {
        const auto frontend = manager->resolveFrontend(row.written);
        EXPECT_EQ(frontend.phonemes, SpanishG2P::phonemize(row.read, RorudiVurLexicon::empty())) << row.written;
    }
    // And on through the chain to speech.
    const auto spoken = manager->synthesizeDetailed(rows[0].written);
    EXPECT_EQ(spoken.phonemes, SpanishG2P::phonemize(rows[0].read, RorudiVurLexicon::empty()));
    EXPECT_FALSE(spoken.samples.empty());
}

TEST_F(RorudiVurDigitsKeptTest, FrenchReadsTheDigitsTheNormaliserLeft) {
    rorudivurfixtures::writeText(hubRoot() / "fr_lexicon_cache.json",
                                 R"({"lower": {"deux": ["d", "ø"], "cinq": ["s", "ɛ̃", "k"], "trois": ["t", "ʁ", "w", "a"]}})");
    auto manager = digitsManager(RorudiVurVariant::french);
    RorudiVurManager::LanguageHooks hooks;
    // Every other word is spoken as its letters.
    hooks.multilingualG2P = [](const std::string& word, MultilingualG2PLanguage) {
        std::vector<std::string> letters;
        for (const char c : word) letters.emplace_back(1, c);
        return std::optional<std::vector<std::string>>(letters);
    };
    manager->setLanguageHooks(hooks);
    const DigitsKeptRow rows[] = {
        {"J'ai 2 chats et j'habite au 5C", "J'ai deux chats et j'habite au cinq C"},
        {"Article 3.2", "Article trois.deux"},
    };
    for (const auto& row : rows) {
        const auto spelled = manager->resolveFrontend(row.read).phonemes;
        EXPECT_EQ(manager->resolveFrontend(row.written).phonemes, spelled) << row.written;
        EXPECT_NE(spelled.find("ø"), std::string::npos) << spelled;
    }
}

TEST_F(RorudiVurDigitsKeptTest, EnglishKeepsEveryNumber) {
    std::vector<std::string> asked;
    RorudiVurManager::Hooks hooks;
    hooks.loadEnglishG2PModel = [] {};
    hooks.englishG2P = [&](const std::string& word) -> std::optional<std::vector<std::string>> {
        asked.push_back(word);
        return std::vector<std::string>{"w"};
    };
    auto store = std::make_shared<RorudiVurModelStore>(modelsRoot(), RorudiVurComputeUnits::cpuOnly, RorudiVurVariant::english,
                                                       RorudiVurVersion::legacy, stages_.loader());
    RorudiVurManager manager(RorudiVurVariant::english, std::nullopt, std::nullopt, std::nullopt, store,
                             RorudiVurVersion::legacy, hooks);
    const auto frontend = manager.resolveFrontend("I have 2 cats and live in 5C");
    // The normaliser reads the count; the flat number reaches the
    // grapheme-to-phoneme model with its digit.
    EXPECT_EQ(frontend.normalizedText, std::optional<std::string>("I have two cats and live in 5C"));
    EXPECT_NE(std::find(asked.begin(), asked.end(), "two"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "5c"), asked.end());
}

}  // namespace
}  // namespace velora
