// Kokoro's Mandarin and Japanese chains end to end through the manager with
// the shipped text normaliser: the normaliser's kanji numerals still get the
// readings a speaker gives them (两个, ろっぽん, ついたち), and no number is lost
// between the text and the phonemes when the normaliser leaves digits.
#include "RorudiVurChainFixture.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velora {
namespace {

using rorudivurchain::RorudiVurChainFixture;

class RorudiVurSpokenNumbersTest : public RorudiVurChainFixture {
protected:
    std::unique_ptr<RorudiVurManager> chainManager(RorudiVurVariant variant) {
        auto store = std::make_shared<RorudiVurModelStore>(modelsRoot(), RorudiVurComputeUnits::cpuOnly, variant,
                                                           RorudiVurVersion::legacy, stages_.loader());
        return std::make_unique<RorudiVurManager>(variant, std::nullopt, std::nullopt, std::nullopt, store,
                                                  RorudiVurVersion::legacy);
    }

    void writeMandarinTables() {
        rorudivurfixtures::writePinyinTables(hubRoot() / "ANE-zh" / "assets",
                                             {{U'两', {"liǎng"}}, {U'二', {"èr"}}, {U'个', {"gè"}}, {U'本', {"běn"}},
                                              {U'书', {"shū"}}, {U'点', {"diǎn"}}, {U'下', {"xià"}}, {U'午', {"wǔ"}},
                                              {U'千', {"qiān"}}, {U'零', {"líng"}}, {U'五', {"wǔ"}}, {U'元', {"yuán"}},
                                              {U'三', {"sān"}}, {U'一', {"yī"}}, {U'四', {"sì"}}, {U'版', {"bǎn"}},
                                              {U'号', {"hào"}}, {U'房', {"fáng"}}, {U'第', {"dì"}}, {U'次', {"cì"}}},
                                             {});
    }

    // Kana the dictionary lacks are read as written (MeCab's HIRAGANA
    // category, number 6 as char.def numbers it); kanji it lacks are dropped.
    void writeJapaneseDictionary() {
        rorudivurfixtures::MecabDictionaryFiles dictionary;
        dictionary.categoryNames = {"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"};
        dictionary.system.surfaces = {
            {"ペン", {{0, 0, 100, "名詞,ペン,ペン"}}, std::nullopt},
            {"を", {{0, 0, 100, "助詞,ヲ,オ"}}, std::nullopt},
            {"第", {{0, 0, 100, "接頭詞,ダイ,ダイ"}}, std::nullopt},
            {"日曜日", {{0, 0, 100, "名詞,ニチヨウビ,ニチヨウビ"}}, std::nullopt},
        };
        for (const auto& name : dictionary.categoryNames) {
            dictionary.unknown.surfaces.push_back({name, {{0, 0, 5000, "名詞,*,*"}}, std::nullopt});
        }
        const auto record = [](std::uint32_t category, bool group) {
            return rorudivurfixtures::charInfoBits(1u << category, category, 0, group, false);
        };
        for (char32_t c = 0x3041; c <= 0x309F; ++c) dictionary.charRecords[c] = record(6, true);
        for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) dictionary.charRecords[c] = record(2, false);
        for (char32_t c : {U'。', U'、', U'.', U','}) dictionary.charRecords[c] = record(3, true);
        rorudivurfixtures::writeMecabDictionary(hubRoot() / "ANE-ja" / "assets", dictionary);
    }
};

TEST_F(RorudiVurSpokenNumbersTest, MandarinSaysLiangBeforeMeasureWordsAndAtTheHeadOfThousands) {
    writeMandarinTables();
    auto manager = chainManager(RorudiVurVariant::mandarin);
    struct Case {
        const char* written;
        const char* spoken;
        const char* withEr;  // what the chain said before: 二 read èr
    };
    for (const Case& c : {Case{"2个", "两个", "二个"}, Case{"2本书", "两本书", "二本书"}, Case{"下午2点", "下午两点", "下午二点"},
                          Case{"2005元", "两千零五元", "二千〇五元"}}) {
        SCOPED_TRACE(c.written);
        const auto written = manager->resolveFrontend(c.written);
        EXPECT_EQ(written.normalizedText, std::optional<std::string>(c.spoken));
        EXPECT_EQ(written.phonemes, manager->resolveFrontend(c.spoken).phonemes);
        EXPECT_NE(written.phonemes, manager->resolveFrontend(c.withEr).phonemes);
    }
    // An ordinal keeps 二.
    EXPECT_EQ(manager->resolveFrontend("第2次").normalizedText, std::optional<std::string>("第二次"));
}

TEST_F(RorudiVurSpokenNumbersTest, MandarinReadsDigitsTheNormaliserLeft) {
    writeMandarinTables();
    auto manager = chainManager(RorudiVurVariant::mandarin);
    // A ratio of three parts is no number the normaliser reads; every digit
    // of it is still spoken.
    const auto version = manager->resolveFrontend("比例3:1:4");
    for (const char* digit : {"三", "一", "四"}) {
        SCOPED_TRACE(digit);
        const std::string syllable = manager->resolveFrontend(std::string("版") + digit).phonemes;
        const std::string tail = syllable.substr(manager->resolveFrontend("版").phonemes.size());
        EXPECT_NE(version.phonemes.find(tail), std::string::npos) << version.phonemes;
    }
}

TEST_F(RorudiVurSpokenNumbersTest, JapaneseKeepsCounterReadingsOfTheNormalisersNumerals) {
    writeJapaneseDictionary();
    auto manager = chainManager(RorudiVurVariant::japanese);
    struct Case {
        const char* written;
        const char* normalised;
        const char* kana;  // as a speaker reads it
    };
    for (const Case& c : {Case{"ペンを6本", "ペンを六本", "ペンをろっぽん"}, Case{"3匹", "三匹", "さんびき"},
                          Case{"4時", "四時", "よじ"}, Case{"1分", "一分", "いっぷん"}, Case{"20歳", "二十歳", "はたち"},
                          Case{"2日", "二日", "ふつか"}, Case{"20日", "二十日", "はつか"}}) {
        SCOPED_TRACE(c.written);
        const auto written = manager->resolveFrontend(c.written);
        EXPECT_EQ(written.normalizedText, std::optional<std::string>(c.normalised));
        EXPECT_EQ(written.phonemes, manager->resolveFrontend(c.kana).phonemes);
    }
    // The second Sunday, だい に にちようび: the normaliser's 第二 before 日曜日
    // is no day of a month (ふつか).
    const auto sunday = manager->resolveFrontend("第2日曜日");
    EXPECT_EQ(sunday.normalizedText, std::optional<std::string>("第二日曜日"));
    EXPECT_EQ(sunday.phonemes, "dai ɲi ɲiʨijoɯbʲi");
    // The first of a month is ついたち, one day いちにち.
    EXPECT_EQ(manager->resolveFrontend("3月1日").phonemes, "saŋɡaʦɨ ʦɨitaʨi");
    EXPECT_EQ(manager->resolveFrontend("1日").phonemes, manager->resolveFrontend("いちにち").phonemes);
}

TEST_F(RorudiVurSpokenNumbersTest, JapaneseReadsDigitsTheNormaliserLeft) {
    writeJapaneseDictionary();
    auto manager = chainManager(RorudiVurVariant::japanese);
    // さん, いち, よん: a ratio of three parts is no number the normaliser reads.
    EXPECT_EQ(manager->resolveFrontend("ペン3:1:4").phonemes, "peɴ saɴ: iʨi: joɴ");
}

}  // namespace
}  // namespace velora
