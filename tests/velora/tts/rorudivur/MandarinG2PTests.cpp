// The Mandarin front end: text normalisation, segmentation with its
// polyphone targets, rendering with erhua and sandhi per stretch, the custom
// lexicon, and the g2pW model's choices through recording models.

#include "MandarinG2pwFixture.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2P.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velora {
namespace {

using namespace mandaring2pwfixtures;
using FrontSegment = MandarinG2P::Segment;

// 行 and 长 are polyphones; 银行 is a phrase; 噷 has a reading no symbol spells.
MandarinPinyinDict frontDictionary() {
    std::unordered_map<std::uint32_t, MandarinPinyinDict::Readings> singles = {
        {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'世', {"shì"}}, {U'界', {"jiè"}}, {U'很', {"hěn"}},
        {U'十', {"shí"}}, {U'三', {"sān"}},        {U'银', {"yín"}}, {U'人', {"rén"}}, {U'行', {"xíng", "háng"}},
        {U'长', {"cháng", "zhǎng"}}, {U'玩', {"wán"}}, {U'儿', {"ér"}}, {U'女', {"nǚ"}}, {U'噷', {"hm"}},
        {U'卡', {"kǎ"}}, {U'拉', {"lā"}}, {U'空', {}},
    };
    std::unordered_map<std::string, MandarinPinyinDict::Readings> phrases = {{"银行", {"yín", "háng"}}};
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

// 好 is a polyphone of the dictionary; make it single-read where a case needs a clean stretch.
MandarinPinyinDict frontPlainDictionary() {
    auto singles = frontDictionary().singles();
    singles[U'好'] = {"hǎo"};
    return MandarinPinyinDict(frontDictionary().phrases(), std::move(singles));
}

std::string frontFailure(const MandarinG2P& g2p, std::string_view text) {
    try {
        return "phonemes " + g2p.phonemize(text);
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::inputProcessingFailed);
        return error.what();
    }
}

MandarinG2P frontWithModel(std::shared_ptr<const coreml::MLModel> network) {
    auto g2pw = std::make_shared<const MandarinG2pwModel>(std::move(network), g2pwTokenizer({"行", "人"}),
                                                          MandarinPolyphoneCatalog("行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n"));
    return MandarinG2P(std::make_shared<const MandarinPinyinDict>(frontPlainDictionary()), nullptr, std::move(g2pw));
}

// Pairs the characters of a Han run into two-character words.
std::shared_ptr<const MandarinJiebaHmm> frontPairingSegmenter() {
    constexpr double no = -10.0;
    std::map<char32_t, MandarinJiebaHmmTables::Vector> emit;
    for (const char32_t c : std::u32string(U"行人长")) emit[c] = {0, 0, 0, 0};
    return std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables(
        {0, no, no, no}, {{no, no, 0, no}, {no, no, no, no}, {0, no, no, no}, {no, no, no, no}}, std::move(emit)));
}

TEST(MandarinG2PTests, RendersDictionaryReadingsWithSandhiPerStretch) {
    const MandarinG2P g2p(frontPlainDictionary());
    const std::pair<const char*, const char*> cases[] = {
        {"你好", "ㄋㄧ2ㄏㄠ3"},                       // third tones rise across characters
        {"你 好", "ㄋㄧ3 ㄏㄠ3"},                     // a space ends the stretch
        {"你好，世界！", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4!"},    // full-width marks become ASCII
        {"AI很好", "AIㄏㄣ2ㄏㄠ3"},                   // Latin text stays in front
        {"你龘好", "ㄋㄧ3龘ㄏㄠ3"},                   // no reading: copied, and it ends the stretch
        {"你空好", "ㄋㄧ3空ㄏㄠ3"},                   // an empty reading list too
        {"10：30", "ㄕ十2:ㄙㄢ1ㄕ十2"},               // two numbers around an ASCII colon
        {"银行", "阴2ㄏㄤ2"},                        // the phrase's reading, not the character's
        {"行", "ㄒ应2"},                             // a polyphone's first reading
        {"玩儿", "万ㄦ2"},                           // r-colouring merged into the syllable
        {"女儿", "ㄋㄩ3ㄦ2"},                        // a 儿 that is a word of its own
        {"  好\n\n你\t", "ㄏㄠ3 ㄋㄧ3"},
        {"「好」", "\u201Cㄏㄠ3\u201D"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

// 一 and the characters of dates, ordinals and counts around it.
MandarinPinyinDict frontNumberDictionary() {
    std::unordered_map<std::uint32_t, MandarinPinyinDict::Readings> singles = {
        {U'一', {"yī"}}, {U'二', {"èr"}}, {U'两', {"liǎng"}}, {U'零', {"líng"}}, {U'四', {"sì"}}, {U'十', {"shí"}},
        {U'年', {"nián"}}, {U'月', {"yuè"}}, {U'日', {"rì"}}, {U'号', {"hào"}}, {U'第', {"dì"}}, {U'名', {"míng"}},
        {U'天', {"tiān"}}, {U'样', {"yàng"}}, {U'个', {"gè"}}, {U'我', {"wǒ"}}, {U'有', {"yǒu"}}, {U'起', {"qǐ"}},
    };
    return MandarinPinyinDict({}, std::move(singles));
}

TEST(MandarinG2PTests, NumeralYiKeepsItsToneAndCountedTwoIsLiang) {
    const MandarinG2P g2p(frontNumberDictionary());
    const std::pair<const char*, const char*> cases[] = {
        {"2014年1月1日", "ㄦ4ㄌ应2ㄧ1ㄙㄭ4ㄋ言2ㄧ1月4ㄧ1ㄖ十4"},  // digits of a year, a month, a day: yī each time
        {"第一名", "ㄉㄧ4ㄧ1ㄇ应2"},         // an ordinal
        {"十一号", "ㄕ十2ㄧ1ㄏㄠ4"},         // the last digit of a number, and before 号
        {"一天", "ㄧ4ㄊ言1"},           // a count: yì before tone 1
        {"一样", "ㄧ2阳4"},           // yí before tone 4
        {"一起", "ㄧ4ㄑㄧ3"},           // yì before tone 3
        {"我有2个", "我2又2ㄌ阳3ㄍㄜ4"},        // 两个, not 二个
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

TEST(MandarinG2PTests, NumbersAreReadBeforePunctuationIsNormalised) {
    EXPECT_EQ(MandarinG2P::normalizeText(MandarinNumberNormalizer::normalize("10：30")), "十:三十");
    EXPECT_EQ(MandarinG2P::normalizeText(MandarinNumberNormalizer::normalize("10:30")), "十点三十分");
}

TEST(MandarinG2PTests, NormalizesPunctuationAndWhiteSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"你好，世界！", "你好,世界!"},
        {"一、二。三？四；五：（六）／", "一,二.三?四;五:(六)/"},
        {"『好』「好」", "\u201C好\u201D\u201C好\u201D"},
        {" \t a \u3000\n b \n", "a b"},
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(MandarinG2P::normalizeText(text), normalized) << text;
}

TEST(MandarinG2PTests, RecognisesHanText) {
    const std::pair<const char*, bool> cases[] = {
        {"〇", true},          {"abc\U00020000def", true}, {"中", true},    {"\u3400", true},   {"\uF900", true},
        {"\U00030000", true},  {"ひらがなカタカナ", false}, {"hello", false}, {"", false},       {"\u4DC0", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), expected) << text;
}

TEST(MandarinG2PTests, BlankAndSilentTextsAreErrors) {
    const MandarinG2P g2p(frontPlainDictionary());
    for (const char* blank : {"", "   ", "\n\t", "\u3000"})
        EXPECT_EQ(frontFailure(g2p, blank), "RorudiVur input processing failed: (empty input)") << blank;

    const std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
    const ScopedLogSink scope(sink);
    EXPECT_EQ(frontFailure(g2p, " 噷 "),
              "RorudiVur input processing failed: Mandarin G2P produced no phonemes for input ' 噷 '");
    EXPECT_EQ(sink->messages("MandarinG2P"), (std::vector<std::string>{"Mandarin G2P dropped untranslatable syllable 'hm5'"}));
    // Next to something that renders, the syllable is only left out.
    EXPECT_EQ(g2p.phonemize("噷好"), "ㄏㄠ3");
}

TEST(MandarinG2PTests, SegmentsKeepTextOrderAndListPolyphones) {
    // A, space, the phrase 银行, then the run 行人长 from position 4.
    const std::vector<std::string> chars = {"A", " ", "银", "行", "行", "人", "长", "!"};
    const std::vector<FrontSegment> expected = {
        FrontSegment::literal("A"),          FrontSegment::punctuation(" "),
        FrontSegment::pinyin({"yín", "háng"}, "银行"), FrontSegment::pinyin({"xíng"}, "行"),
        FrontSegment::pinyin({"rén"}, "人"), FrontSegment::pinyin({"cháng"}, "长"),
        FrontSegment::punctuation("!"),
    };
    const std::vector<MandarinG2P::PolyphoneTarget> targets = {{3, 4}, {5, 6}};
    for (const auto& segmenter : {std::shared_ptr<const MandarinJiebaHmm>(), frontPairingSegmenter()}) {
        const MandarinG2P g2p(std::make_shared<const MandarinPinyinDict>(frontDictionary()), segmenter, nullptr);
        const auto result = g2p.segment(chars);
        EXPECT_EQ(result.segments, expected) << (segmenter ? "segmenter" : "per character");
        EXPECT_EQ(result.targets, targets) << (segmenter ? "segmenter" : "per character");
    }
}

TEST(MandarinG2PTests, CustomLexiconWinsAndShapesTheStretch) {
    const struct {
        const char* lexicon;
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"银行 yin2 xing2", "银行", "阴2ㄒ应2"},            // over the dictionary phrase
        {"银行 yin2 xing2", "A你银行", "Aㄋㄧ3阴2ㄒ应2"},   // text in front keeps its place
        {"好 hao3", "你好", "ㄋㄧ2ㄏㄠ3"},                  // lexicon syllables join the stretch
        {"好 @ㄏㄠ3", "你好", "ㄋㄧ3ㄏㄠ3"},               // a symbol run ends it
        {"好 @ㄏㄠ hao3 @3", "你好", "ㄋㄧ3ㄏㄠㄏㄠ33"},    // runs and syllables in token order
        {"OK好 ou1", "OK好", "OKㄏㄠ3"},                    // never matched at an ASCII letter
        {"卡拉OK ka3 la1 ou1 kei1", "卡拉OK", "ㄎㄚ3ㄌㄚ1ㄡ1ㄎㄟ1"},  // may run on over ASCII
        {"行 @ㄏㄤ2", "行人", "ㄏㄤ2ㄖㄣ2"},
    };
    for (const auto& c : cases) {
        const MandarinG2P g2p(frontPlainDictionary(), MandarinCustomLexicon::parse(c.lexicon));
        EXPECT_EQ(g2p.phonemize(c.text), c.phonemes) << c.lexicon << " / " << c.text;
    }
}

TEST(MandarinG2PTests, CopiesKeepTheirOwnLexicon) {
    MandarinG2P g2p(frontPlainDictionary());
    const MandarinG2P before = g2p;
    g2p.setCustomLexicon(MandarinCustomLexicon::parse("行 hang2"));
    EXPECT_EQ(g2p.phonemize("行"), "ㄏㄤ2");
    EXPECT_EQ(before.phonemize("行"), "ㄒ应2");
    EXPECT_TRUE(before.customLexicon().isEmpty());
    EXPECT_THROW((void)MandarinG2P(std::shared_ptr<const MandarinPinyinDict>()), std::invalid_argument);
}

TEST(MandarinG2PTests, ModelChoosesPolyphoneReadings) {
    const struct {
        std::vector<double> logits;
        const char* phonemes;
    } cases[] = {
        {{0.9, 0.1}, "ㄏㄤ2"},  // labels ㄏㄤˊ, ㄒㄧㄥˊ
        {{0.1, 0.9}, "ㄒㄧㄥ2"},
    };
    for (const auto& c : cases) {
        const auto network = g2pwAnsweringModel(c.logits);
        EXPECT_EQ(frontWithModel(network).phonemize("行"), c.phonemes);
        const auto runs = network->recordedPredictions();
        ASSERT_EQ(runs.size(), 1u);
        std::vector<std::int64_t> ids(512, 0);
        ids[0] = 2;
        ids[1] = 4;
        ids[2] = 3;
        EXPECT_EQ(runs[0].inputs.at("input_ids").dataType, coreml::MLMultiArrayDataType::int32);
        EXPECT_EQ(runs[0].inputs.at("input_ids").shape, (std::vector<std::int64_t>{1, 512}));
        EXPECT_EQ(g2pwRecordedInts(runs[0], "input_ids"), ids);
        const auto mask = g2pwRecordedInts(runs[0], "attention_mask");
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 3);
        EXPECT_EQ(std::vector<std::int64_t>(mask.begin(), mask.begin() + 3), (std::vector<std::int64_t>{1, 1, 1}));
        EXPECT_EQ(g2pwRecordedInts(runs[0], "target_position"), (std::vector<std::int64_t>{1}));
    }
}

TEST(MandarinG2PTests, ModelChoicesEndTheStretchAndSkipPhrases) {
    const auto network = g2pwAnsweringModel({0.9, 0.1});
    const MandarinG2P g2p = frontWithModel(network);
    // 你 keeps tone 3: the model's reading ends the stretch between the third tones.
    EXPECT_EQ(g2p.phonemize("你行好"), "ㄋㄧ3ㄏㄤ2ㄏㄠ3");
    // A phrase character and a polyphone the catalogue lacks never reach the model.
    EXPECT_EQ(g2p.phonemize("银行长"), "阴2ㄏㄤ2ㄔㄤ2");
    ASSERT_EQ(network->predictionCount(), 1);
    EXPECT_EQ(g2pwRecordedInts(network->recordedPredictions()[0], "target_position"), (std::vector<std::int64_t>{2}));
}

TEST(MandarinG2PTests, FailingModelFallsBackToTheDictionaryWithOneWarning) {
    const std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
    const ScopedLogSink scope(sink);
    const auto network = g2pwFailingModel("engine gone");
    EXPECT_EQ(frontWithModel(network).phonemize("行"), "ㄒ应2");
    EXPECT_EQ(frontWithModel(network).phonemize("行人行"), "ㄒ应2ㄖㄣ2ㄒ应2");
    EXPECT_EQ(sink->messages("MandarinG2P"),
              (std::vector<std::string>(2, "g2pW disambiguation failed (engine gone) \u2014 falling back to dict pick")));
    EXPECT_EQ(network->predictionCount(), 2);
}

}  // namespace
}  // namespace velora
