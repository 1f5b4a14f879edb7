// The Mandarin and Japanese managers run the shipped text normaliser before
// their front ends: money, percent, dates and decimals reach the front end as
// words, never as symbols or digits.
#include "RorudiVurChainFixture.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

using rorudivurchain::RorudiVurChainFixture;

struct NormalisedReading {
    std::string written;
    std::string spoken;
};

class RorudiVurManagerNormalisationTest : public RorudiVurChainFixture {
protected:
    // The standard text normaliser: no language hooks are set.
    std::unique_ptr<RorudiVurManager> normalisingManager(RorudiVurVariant variant) {
        auto store = std::make_shared<RorudiVurModelStore>(modelsRoot(), RorudiVurComputeUnits::cpuOnly, variant,
                                                           RorudiVurVersion::legacy, stages_.loader());
        return std::make_unique<RorudiVurManager>(variant, std::nullopt, std::nullopt, std::nullopt, store,
                                                  RorudiVurVersion::legacy);
    }

    // Each written text reaches the front end as its spoken form and is
    // phonemised exactly as that spoken form is.
    void expectReadings(RorudiVurManager& manager, const std::vector<NormalisedReading>& readings) {
        for (const auto& reading : readings) {
            SCOPED_TRACE(reading.written);
            const auto written = manager.resolveFrontend(reading.written);
            const auto spoken = manager.resolveFrontend(reading.spoken);
            EXPECT_EQ(written.normalizedText, std::optional<std::string>(reading.spoken));
            EXPECT_EQ(spoken.normalizedText, std::optional<std::string>(reading.spoken));
            EXPECT_FALSE(written.phonemes.empty());
            EXPECT_EQ(written.phonemes, spoken.phonemes);
        }
    }
};

TEST_F(RorudiVurManagerNormalisationTest, MandarinReadsMoneyPercentDatesAndDecimalsAsWords) {
    rorudivurfixtures::writePinyinTables(hubRoot() / "ANE-zh" / "assets",
                                         {{U'十', {"shí"}}, {U'二', {"èr"}}, {U'点', {"diǎn"}}, {U'五', {"wǔ"}},
                                          {U'元', {"yuán"}}, {U'百', {"bǎi"}}, {U'分', {"fēn"}}, {U'之', {"zhī"}},
                                          {U'〇', {"líng"}}, {U'四', {"sì"}}, {U'年', {"nián"}}, {U'三', {"sān"}},
                                          {U'月', {"yuè"}}, {U'日', {"rì"}}, {U'一', {"yī"}}},
                                         {});
    auto manager = normalisingManager(RorudiVurVariant::mandarin);
    expectReadings(*manager, {
                                 {"¥12.50", "十二点五元"},
                                 {"50%", "百分之五十"},
                                 {"2024年3月5日", "二〇二四年三月五日"},
                                 {"3.14", "三点一四"},
                             });
    // The yuan is spoken, not the currency sign.
    EXPECT_NE(manager->resolveFrontend("¥12.50").phonemes, manager->resolveFrontend("十二点五").phonemes);
}

TEST_F(RorudiVurManagerNormalisationTest, JapaneseReadsMoneyPercentDatesAndDecimalsAsWords) {
    rorudivurfixtures::MecabDictionaryFiles dictionary;
    dictionary.system.surfaces = {
        {"千円", {{0, 0, 100, "名詞,センエン,センエン"}}, std::nullopt},
        {"五十パーセントオフ", {{0, 0, 100, "名詞,ゴジュッパーセントオフ,ゴジュッパーセントオフ"}}, std::nullopt},
        {"二千二十四年三月五日", {{0, 0, 100, "名詞,ニセンニジュウヨネンサンガツイツカ,ニセンニジュウヨネンサンガツイツカ"}}, std::nullopt},
        {"三点五", {{0, 0, 100, "名詞,サンテンゴ,サンテンゴ"}}, std::nullopt},
    };
    // Kana the dictionary lacks (the front end's readings of counted
    // numbers, 千円 as せんえん) are read as written: MeCab's HIRAGANA category.
    dictionary.categoryNames = {"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA"};
    for (const auto& name : dictionary.categoryNames) {
        dictionary.unknown.surfaces.push_back({name, {{0, 0, 1000, "名詞,*,*"}}, std::nullopt});
    }
    for (char32_t c = 0x3041; c <= 0x309F; ++c) {
        dictionary.charRecords[c] = rorudivurfixtures::charInfoBits(1u << 6, 6, 0, true, false);
    }
    rorudivurfixtures::writeMecabDictionary(hubRoot() / "ANE-ja" / "assets", dictionary);
    auto manager = normalisingManager(RorudiVurVariant::japanese);
    expectReadings(*manager, {
                                 {"¥1,000", "千円"},
                                 {"50%オフ", "五十パーセントオフ"},
                                 {"2024/3/5", "二千二十四年三月五日"},
                                 // てん, not the pause of 「・」
                                 {"3.5", "三点五"},
                             });
}

}  // namespace
}  // namespace velora
