/*
 * Writes a tiny MeCab dictionary and word list into a temporary folder and runs the Japanese front
 * end on them. Text has its numbers and width forms normalised, is split into words by a
 * least-cost search over the dictionary, and then turns from kana into phonemes whose spacing
 * depends on neighbouring words and marks. Some tests follow that whole path through JapaneseG2P,
 * others call the tokenizer, the number reader or the kana mapping directly. The files are read
 * when an object is constructed, so a test that changes the folder has to build a new object
 * afterwards.
 */
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseG2P.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseNumberReader.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include "platform/error/FileError.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using namespace rorudivurfixtures;
using Word = JapaneseTokenizer::Word;

// The values serve as bit positions in the character records and as indexes into the unknown
// entries, so their order must match categoryNames in jaFrontDictionary.
enum JaFrontCategory : std::uint32_t { jaDefault, jaSpace, jaKanji, jaSymbol, jaNumeric, jaAlpha, jaHiragana, jaKatakana };

// The first argument is a mask with just the character's own category set: jaKanji is 2, so its
// mask is 4. With invoke off, a dictionary word starting at a character keeps unknown candidates
// from being added there.
std::uint32_t jaFrontRecord(std::uint32_t category, std::uint32_t length, bool group, bool invoke = false) {
    return charInfoBits(1u << category, category, length, group, invoke);
}

// Categories as a MeCab char.def numbers them; kanji one at a time, kana,
// symbols and letters in runs. Every category has an unknown entry; all
// connection costs are 0 unless a case says otherwise.
MecabDictionaryFiles jaFrontDictionary() {
    MecabDictionaryFiles files;
    files.categoryNames = {"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"};
    // The feature text holds the spoken form before the written kana. They differ for は, spoken ワ
    // and written ハ, which lets the tests tell which one was used.
    files.system.surfaces = {
        {"今日", {{0, 0, 100, "名詞,キョー,キョウ"}}, std::nullopt},
        {"は", {{0, 0, 100, "助詞,ワ,ハ"}}, std::nullopt},
        {"晴れ", {{0, 0, 100, "名詞,ハレ,ハレ"}}, std::nullopt},
    };
    // At 5000 an unknown word loses to dictionary words at 100 wherever those cover the text. The
    // entries are added in category order, and later tests index them by category. The "*"
    // readings arrive in the words as empty strings.
    for (const auto& name : files.categoryNames) {
        files.unknown.surfaces.push_back({name, {{0, 0, 5000, "名詞,*,*"}}, std::nullopt});
    }
    for (char32_t c = 0x3041; c <= 0x309F; ++c) files.charRecords[c] = jaFrontRecord(jaHiragana, 0, true);
    // This range also takes in the long mark ー and the middle dot ・, so both count as katakana
    // here.
    for (char32_t c = 0x30A1; c <= 0x30FF; ++c) files.charRecords[c] = jaFrontRecord(jaKatakana, 0, true);
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) files.charRecords[c] = jaFrontRecord(jaKanji, 0, false);
    for (char32_t c : {U'。', U'、', U'「', U'」', U'!', U'?', U'.', U','}) files.charRecords[c] = jaFrontRecord(jaSymbol, 0, true);
    for (char32_t c = 'a'; c <= 'z'; ++c) files.charRecords[c] = jaFrontRecord(jaAlpha, 0, true);
    for (char32_t c = '0'; c <= '9'; ++c) files.charRecords[c] = jaFrontRecord(jaNumeric, 0, true);
    return files;
}

class JapaneseFrontEndTests : public ::testing::Test {
protected:
    // The word list is written even though it is empty, because JapaneseG2P throws a FileError
    // when the file is missing.
    JapaneseFrontEndTests() {
        writeMecabDictionary(dir(), jaFrontDictionary());
        writeText(dir() / "ja_words.txt", "");
    }
    const fs::path& dir() const { return folder_.path(); }
    // Reads the folder anew on each call, so a dictionary loaded before a rewrite does not stand
    // in for the new files.
    std::shared_ptr<const JapaneseMecabDictionary> loadJaDictionary() const {
        return std::make_shared<const JapaneseMecabDictionary>(dir());
    }
    // Replaces the dictionary files in the folder, and the change lasts for the rest of the test.
    std::vector<Word> tokenizeWith(const MecabDictionaryFiles& files, std::string_view text) {
        writeMecabDictionary(dir(), files);
        const auto words = JapaneseTokenizer(loadJaDictionary()).tokenize(text);
        return {words.begin(), words.end()};
    }
    // Catches just RorudiVurError, so another exception type still fails the test instead of being
    // compared as text.
    static std::string jaErrorText(JapaneseG2P& g2p, std::string_view text) {
        try {
            g2p.phonemize(text);
        } catch (const RorudiVurError& error) {
            return error.what();
        }
        return "no error";
    }

    TemporaryFolder folder_;
};

TEST_F(JapaneseFrontEndTests, SentenceBecomesPhonemesAndKnownRunsMerge) {
    JapaneseG2P plain(dir());
    EXPECT_EQ(plain.phonemize("今日は晴れ。"), "kʲoː βa haɾe.");
    EXPECT_EQ(plain.phonemize("  今日は晴れ。\n"), "kʲoː βa haɾe.");
    // The message quotes the text as it was passed in, spaces included, although those are ignored
    // for reading.
    EXPECT_EQ(jaErrorText(plain, " 漢 "),
              "RorudiVur input processing failed: Japanese G2P produced no phonemes for ' 漢 '.");
    EXPECT_EQ(jaErrorText(plain, " \n\t"), "RorudiVur input processing failed: Japanese G2P received empty text.");
    // A long text that gives nothing is quoted by its start only.
    std::string many;
    // This makes 40000 characters, of which the message keeps the first 40, twenty repeats of a
    // space and 漢, followed by an ellipsis.
    for (int i = 0; i < 20000; ++i) many += " 漢";
    std::string start;
    for (int i = 0; i < 20; ++i) start += " 漢";
    EXPECT_EQ(jaErrorText(plain, many),
              "RorudiVur input processing failed: Japanese G2P produced no phonemes for '" + start + "…'.");
    EXPECT_EQ(jaErrorText(plain, ""), "RorudiVur input processing failed: Japanese G2P received empty text.");

    // The list is read in the constructor, so a second object is needed. With 今日は listed, the
    // words 今日 and は join and the space between their phonemes goes.
    writeText(dir() / "ja_words.txt", "今日は\n");
    JapaneseG2P merging(dir());
    EXPECT_EQ(merging.phonemize("今日は晴れ。"), "kʲoːβa haɾe.");
}

TEST_F(JapaneseFrontEndTests, WordListLinesEndAtAnyNewlineAndSkipBlanks) {
    writeText(dir() / "ja_words.txt", "今日は\n \t晴れ\t\n\n東京\n");
    const auto lineFeeds = JapaneseG2P(dir()).dictionaryWords();
    // The same words with CR LF endings and a closing U+2028, so both files must give equal sets.
    // Tabs and spaces around 晴れ are trimmed, and blank lines add no empty word.
    writeText(dir() / "ja_words.txt", "今日は\r\n \t晴れ\t\r\n\r\n東京\u2028");
    const auto carriageReturns = JapaneseG2P(dir()).dictionaryWords();
    EXPECT_EQ(lineFeeds, (JapaneseCutlet::WordSet{"今日は", "晴れ", "東京"}));
    EXPECT_EQ(carriageReturns, lineFeeds);

    fs::remove(dir() / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{dir()}, platform::FileError);
    // These bytes are not valid UTF-8, and such a list is reported with the same error type as a
    // missing one.
    writeText(dir() / "ja_words.txt", "\xff\xfe");
    EXPECT_THROW(JapaneseG2P{dir()}, platform::FileError);
    // The list is made readable again first, so that the failure below can come from the matrix
    // alone.
    writeText(dir() / "ja_words.txt", "ok");
    writeText(dir() / "matrix.bin", "xx");
    // A plain try block is used because both the kind and the text of the error are checked, with
    // ADD_FAILURE covering the case where nothing is thrown.
    try {
        JapaneseG2P broken(dir());
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::modelNotLoaded);
        EXPECT_STREQ(error.what(), "RorudiVur model 'MeCab matrix.bin is truncated' not loaded. Call initialize() first.");
    }
}

TEST_F(JapaneseFrontEndTests, PunctuationSpacingBracketsAndDroppedWords) {
    JapaneseG2P g2p(dir());
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const std::vector<Case> cases{
        {"「今日」は", "“kʲoː” βa"},          // 「 opens with no space after, 」 closes with none before
        {"(今日)", "«kʲoː»"},                 // round brackets become guillemets
        {"今日、晴れ", "kʲoː, haɾe"},         // a symbol run is mapped character by character
        {"漢今日", "kʲoː"},                   // an unknown kanji is dropped
        {"abc今日", "abc kʲoː"},              // unknown ASCII is kept
        {"ハレは", "haɾe βa"},                // an unknown katakana run is read as kana
        {"はっ", "βaʔ"},                      // a final っ
    };
    // In はっ the dictionary word は is taken first, since its record does not invoke unknown
    // candidates, and っ follows as an unknown run. The two would be parted by a space, which is
    // removed next to the glottal stop.
    for (const auto& c : cases) EXPECT_EQ(g2p.phonemize(c.text), c.phonemes) << c.text;
}

TEST_F(JapaneseFrontEndTests, KanaAreMappedWithTheirContext) {
    struct Case {
        std::string hira;
        std::string phonemes;
    };
    // The sound of ん follows the next kana: m before ば, ŋ before か, ɲ before に, n before た, and ɴ
    // before a vowel or at the end. ゝ repeats the kana before it and ゞ repeats it voiced, so かゞ
    // gives "kaɡa"; with nothing before it, ゝ gives nothing.
    const std::vector<Case> cases{
        {"きゃ", "kʲa"},   {"みぇ", "mʲe"},    {"かった", "kaʔta"}, {"かっ", "kaʔ"},   {"あんば", "amba"},
        {"あんか", "aŋka"}, {"あんに", "aɲɲi"}, {"あんた", "anta"},  {"あんあ", "aɴa"},  {"あん", "aɴ"},
        {"かー", "kaː"},   {"そー", "soː"},    {"かゝ", "kaka"},    {"かゞ", "kaɡa"},  {"か々", "ka"},
        {"ゝ", ""},        {"ゃ", ""},       {"ゔぁ", "va"},      {"しゅっ", "ɕɨʔ"},
    };
    for (const auto& c : cases) {
        // The surface 語 stays the same throughout, so with 6 as the third value the sounds come
        // from the kana reading alone.
        EXPECT_EQ(JapaneseCutlet::romajiWord({"語", c.hira, 6}), c.phonemes) << c.hira;
    }
    // The arguments are the previous, current and next kana. き before a small ゃ gives nothing,
    // because the ゃ then produces the whole syllable from both; otherwise the k would be heard
    // twice.
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "き", "ゃ"), "");
    EXPECT_EQ(JapaneseCutlet::singleMapping("き", "ゃ", std::nullopt), "kʲa");
    // With 3 as the third value and no reading, the surface itself is mapped, one character after
    // another.
    EXPECT_EQ(JapaneseCutlet::romajiWord({"、。", "", 3}), ",.");
    // Kana the dictionary lacks are still read in context, and う lengthens a u sound.
    EXPECT_EQ(JapaneseCutlet::romajiWord({"じゅう", "", 3}), "ʥɨː");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"ジュウ", "", 3}), "ʥɨː");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"きゃく", "", 3}), "kʲakɯ");
    // With 2 as the third value a word that is not ASCII is dropped, even though a reading is
    // given here, while ASCII passes through unchanged.
    EXPECT_EQ(JapaneseCutlet::romajiWord({"漢", "かん", 2}), "");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"abc", "", 2}), "abc");
    EXPECT_EQ(JapaneseCutlet::kanaTable().size(), 189u);
    EXPECT_EQ(JapaneseCutlet::kanaTable().at("・"), " ");
    // The combining voiced mark has an entry with an empty sound, so a stray one is silent.
    EXPECT_EQ(JapaneseCutlet::kanaTable().at("\u3099"), "");
    EXPECT_EQ(JapaneseCutlet::addDakuten("ほ"), "ぼ");
    // ま has no voiced partner, which is reported as nullopt and not as the unchanged kana.
    EXPECT_EQ(JapaneseCutlet::addDakuten("ま"), std::nullopt);
}

TEST_F(JapaneseFrontEndTests, TokensMergeKnownRunsWithinOneCategory) {
    const std::vector<JapaneseCutlet::Word> words{
        {"今日", "きょー", 6}, {"は", "わ", 6}, {"。", "。", 3}, {"晴れ", "はれ", 6}};
    // The flag says whether a space follows the token. It is false for the merged word because a
    // full stop comes next, and true for the last token although the text ends there.
    EXPECT_EQ(JapaneseCutlet::romajiTokens(words, {"今日は"}),
              (std::vector<JapaneseCutlet::Token>{{"kʲoːβa", false}, {".", true}, {"haɾe", true}}));
    // A known word across a category change is not merged.
    EXPECT_EQ(JapaneseCutlet::romajiTokens(words, {"は。"}).size(), 4u);
    // The middle dot already maps to a space, so its flag is false and no second space is added.
    EXPECT_EQ(JapaneseCutlet::romajiTokens({{"「", "「", 3}, {"・", "・", 3}, {"は", "は", 6}}, {}),
              (std::vector<JapaneseCutlet::Token>{{"“", false}, {" ", false}, {"ha", true}}));
}

// A text of dictionary words is one long run of one category; the longest
// listed stretch from each word is found past stretches that are not listed.
TEST_F(JapaneseFrontEndTests, ALongRunMergesItsLongestListedStretches) {
    std::vector<JapaneseCutlet::Word> words;
    for (int n = 0; n < 3000; ++n) {
        words.push_back({"今日", "きょー", 6});
        words.push_back({"は", "わ", 6});
    }
    const auto tokens = JapaneseCutlet::romajiTokens(words, {"今日は今日"});
    // Four words, 今日 は 今日 は, become two tokens: the listed three-word stretch and the は left over.
    // The 6000 words therefore give 3000 tokens. As 今日は is not listed itself, the search may not
    // stop at the first stretch it fails to find.
    ASSERT_EQ(tokens.size(), 3000u);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const JapaneseCutlet::Token expected{i % 2 == 0 ? "kʲoːβakʲoː" : "βa", true};
        if (tokens[i] != expected) {
            ADD_FAILURE() << "token " << i << " is " << tokens[i].surface;
            // One mismatch would probably shift the tokens after it, so the loop ends at the
            // first.
            break;
        }
    }
}

TEST_F(JapaneseFrontEndTests, SpacesNextToTheGlottalStop) {
    // The space goes when the other side is a letter or the end of the text, and stays beside a
    // comma or quotation mark. A space that opens the text also stays.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a ʔb", "aʔb"}, {", ʔb", ", ʔb"}, {"ʔ a", "ʔa"}, {"ʔ “", "ʔ “"},
        {" ʔ", " ʔ"},    {"” ʔa", "” ʔa"}, {"ʔ ", "ʔ"},   {"a b", "a b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(in), out) << in;
}

TEST_F(JapaneseFrontEndTests, NumbersAndWidthFormsAreNormalised) {
    // Counters join their number with its sound changes; grouped and decimal numbers stay whole.
    const std::vector<std::pair<std::string, std::string>> counted{
        {"３時", " さんじ"},       {"4時", " よじ"},           {"4時間", " よじかん"},     {"9時", " くじ"},
        {"3本", " さんぼん"},       {"1本", " いっぽん"},       {"10本", " じゅっぽん"},    {"2本", " にほん"},
        {"1分", " いっぷん"},       {"3分", " さんぷん"},       {"5分", " ごふん"},         {"6杯", " ろっぱい"},
        {"8個", " はっこ"},         {"1人", " ひとり"},         {"4月", " しがつ"},         {"6歳", " ろくさい"},
        {"13本", " じゅうさんぼん"}, {"1,000円", " せんえん"},  {"3.5", " さんてんご"},    {"3.5本", " さんてんご本"},
        {"1,2", " いち, に"},       {"3.", " さん."},
    };
    // The space in front of a reading keeps it apart from the word before. A comma groups digits
    // in 1,000 but separates two numbers in 1,2, where a single digit follows. After a decimal
    // such as 3.5 the counter 本 is left as it stands.
    for (const auto& [text, reading] : counted) EXPECT_EQ(JapaneseCutlet::normalize(text), reading) << text;
    // Between two numbers the wave dash is read as から.
    EXPECT_EQ(JapaneseCutlet::normalize("1〜3"), " いちから さん");
    EXPECT_EQ(JapaneseCutlet::normalize("０"), " ゼロ");
    // Eleven digits are too long to read by place value, so they are read one by one.
    EXPECT_EQ(JapaneseCutlet::normalize("12345678901"), " いちにさんよんごろくななはちきゅうゼロいち");
    EXPECT_EQ(JapaneseCutlet::normalize("ㇰ"), "ク");
    // The half-width voiced marks are separate characters and are combined with the kana before
    // them, so four characters become two.
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ｶﾞｷﾞ"), "ガギ");
    // The full-width tilde becomes a wave dash just when a number stands on both sides, so the
    // next case keeps it.
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("１～３"), "１〜３");
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("３～"), "３～");
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ＡＢ"), "ＡＢ");
    // The long mark, the middle dot and ヷ are left as they are.
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("カタカナー・ヷ"), "かたかなー・ヷ");
}

// The kana a sentence is read in: the words' readings after the numbers and
// counters are read, spaces left out; a word the dictionary does not know
// keeps its surface.
std::string jaKanaReading(const std::shared_ptr<const JapaneseMecabDictionary>& dictionary, std::string_view text) {
    std::string kana;
    for (const auto& word : JapaneseTokenizer(dictionary).tokenize(JapaneseCutlet::normalize(text))) {
        // The spoken form comes first, so は contributes わ. The written kana is used when no spoken
        // form exists, and the surface when both are empty.
        const std::string& reading = !word.pron.empty() ? word.pron : !word.kana.empty() ? word.kana : word.surface;
        for (const char c : JapaneseCutlet::katakanaToHiragana(reading)) {
            // Going byte by byte is enough, because the byte of a space does not occur inside a
            // multi-byte UTF-8 character.
            if (c != ' ') kana.push_back(c);
        }
    }
    return kana;
}

// N分のM is a fraction, its 分 read ぶん without the sound changes of
// minutes; 分 before anything else stays minutes.
TEST_F(JapaneseFrontEndTests, AFractionsDenominatorIsNoCountOfMinutes) {
    MecabDictionaryFiles files = jaFrontDictionary();
    // 後 and 間 need readings because two cases look for them after the minutes. Other kanji missing
    // from the dictionary appear in the result as their surface, which does not disturb the search
    // for the expected kana.
    files.system.surfaces.push_back({"後", {{0, 0, 100, "名詞,ゴ,ゴ"}}, std::nullopt});
    files.system.surfaces.push_back({"間", {{0, 0, 100, "名詞,カン,カン"}}, std::nullopt});
    writeMecabDictionary(dir(), files);
    const auto dictionary = loadJaDictionary();
    struct FrontEndCase {
        const char* id;
        const char* text;
        const char* said;
        const char* notSaid;
    };
    const FrontEndCase cases[] = {
        {"ja-f-01", "牛乳を二分の一カップ入れる。", "にぶんのいち", "にふんのいち"},
        {"ja-f-02", "ケーキの三分の二を食べた。", "さんぶんのに", "さんぷんのに"},
        {"ja-f-03", "水を四分の三リットル用意する。", "よんぶんのさん", "よんぷんのさん"},
        {"ja-f-04", "参加者の五分の一が欠席した。", "ごぶんのいち", "ごふんのいち"},
        {"ja-f-05", "砂糖を三分の一カップ加える。", "さんぶんのいち", "さんぷんのいち"},
        {"ja-f-06", "土地の十分の一を寄付した。", "じゅうぶんのいち", "じゅっぷんのいち"},
        {"ja-f-07", "五分後に電車が来ます。", "ごふんご", "ごぶんご"},
        // 十分間 is じゅっぷんかん or じっぷんかん.
        {"ja-f-08", "十分間休憩します。", "っぷんかん", "じゅうぶんかん"},
        {"digits", "1/2は2分の1と書く。", "にぶんのいち", "にふんのいち"},
        {"minutes before の", "五分の遅れ", "ごふんの", "ごぶんの"},
        {"after an hour", "三時十分の電車", "じゅっぷんの", "じゅうぶんの"},
    };
    // Both searches are needed: the expected reading must occur somewhere in the sentence, and the
    // reading with the wrong form of 分 must not occur at all.
    for (const auto& c : cases) {
        const std::string kana = jaKanaReading(dictionary, c.text);
        EXPECT_NE(kana.find(c.said), std::string::npos) << c.id << ": " << c.text << " read as " << kana;
        EXPECT_EQ(kana.find(c.notSaid), std::string::npos) << c.id << ": " << c.text << " read as " << kana;
    }
}

TEST_F(JapaneseFrontEndTests, DigitRunsAreReadAloud) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"2024", "にせんにじゅうよん"}, {"10000", "いちまん"},     {"11000", "いちまんいっせん"},
        {"100005000", "いちおくごせん"}, {"21000", "にまんいっせん"}, {"3000", "さんぜん"},
        {"1000", "せん"},                {"1,000", "せん"},          {"007", "なな"},
        {"0", "ゼロ"},                   {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"10", "じゅう"},                {"15", "じゅうご"},         {"40", "よんじゅう"},
        {"300", "さんびゃく"},           {"605", "ろっぴゃくご"},    {"890", "はっぴゃくきゅうじゅう"},
        {"8008", "はっせんはち"},        {"1234", "せんにひゃくさんじゅうよん"},
        {"100000000", "いちおく"},       {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {",", ""},                       {"", ""},
    };
    // Digits are read in groups of four, and an empty group is skipped, so 100005000 has no まん. A
    // 1 before thousand is silent in 1000 but read いっせん after a higher group, as in 11000. Leading
    // zeros are ignored. Nine digits are still read by place value, ten are read singly.
    for (const auto& [digits, reading] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), reading) << digits;
}

TEST_F(JapaneseFrontEndTests, TokenizerWordsCarryReadingsAndCategories) {
    JapaneseTokenizer tokenizer(loadJaDictionary());
    EXPECT_TRUE(tokenizer.tokenize("").empty());
    EXPECT_TRUE(tokenizer.tokenize(" \n\u3000 ").empty());
    // The fields after the surface are the spoken form, the written kana, the category and whether
    // the word is unknown. The space separates the words without becoming one, and the full stop
    // has empty readings because it comes from an unknown entry.
    EXPECT_EQ(tokenizer.tokenize("今日 は。"),
              (std::vector<Word>{{"今日", "キョー", "キョウ", jaKanji, false},
                                 {"は", "ワ", "ハ", jaHiragana, false},
                                 {"。", "", "", jaSymbol, true}}));
    // Kanji have length 0 and no group: one single-character candidate each.
    EXPECT_EQ(tokenizer.tokenize("漢字").size(), 2u);
    // A group run starting mid-text ends at the first character of another category.
    EXPECT_EQ(tokenizer.tokenize("は、。今日"),
              (std::vector<Word>{{"は", "ワ", "ハ", jaHiragana, false},
                                 {"、。", "", "", jaSymbol, true},
                                 {"今日", "キョー", "キョウ", jaKanji, false}}));
    // Letters form one group run that stops at the end of the text.
    EXPECT_EQ(tokenizer.tokenize("abc"), (std::vector<Word>{{"abc", "", "", jaAlpha, true}}));
}

TEST_F(JapaneseFrontEndTests, TokenizerLatticeEdgeCases) {
    // Equal totals: the end node added first wins; one more unit of cost flips it.
    auto files = jaFrontDictionary();
    // あい costs 10 and あ plus い cost 5 each, which makes the tie.
    files.system.surfaces = {{"あい", {{0, 0, 10, "名詞,アイ,アイ"}}, std::nullopt},
                             {"あ", {{0, 0, 5, "名詞,ア,ア"}}, std::nullopt},
                             {"い", {{0, 0, 5, "名詞,イ,イ"}}, std::nullopt}};
    EXPECT_EQ(tokenizeWith(files, "あい").size(), 1u);
    files.system.surfaces[0].records[0].cost = 11;
    EXPECT_EQ(tokenizeWith(files, "あい").size(), 2u);

    // Connection costs steer the path; ids outside the matrix cost nothing.
    files = jaFrontDictionary();
    // The matrix and both lexicons must be given the same size for the ids 0 and 1 used below.
    files.leftSize = files.rightSize = 2;
    files.system.leftSize = files.unknown.leftSize = files.system.rightSize = files.unknown.rightSize = 2;
    files.system.surfaces = {{"あい", {{1, 1, 10, "名詞,アイ,アイ"}}, std::nullopt},
                             {"あ", {{0, 0, 1, "名詞,ア,ア"}}, std::nullopt},
                             {"い", {{0, 0, 1, "名詞,イ,イ"}}, std::nullopt}};
    // With no connection costs the split wins at 2 against 10.
    EXPECT_EQ(tokenizeWith(files, "あい").size(), 2u);
    // Joining id 0 to id 0 now costs 100, so the split comes to at least 102 while あい, with id 1
    // on both sides, stays at 10.
    writeBytes(dir() / "matrix.bin", connectionMatrixBytes(2, 2, {100, 0, 0, 0}));
    EXPECT_EQ(JapaneseTokenizer(loadJaDictionary()).tokenize("あい").size(), 1u);
    files.system.surfaces[0].records[0].leftId = 7;
    files.system.surfaces[0].records[0].rightId = 9;
    writeMecabDictionary(dir(), files);
    // Written after the dictionary files, so that this matrix is the one loaded and the 100 stays
    // in force.
    writeBytes(dir() / "matrix.bin", connectionMatrixBytes(2, 2, {100, 0, 0, 0}));
    EXPECT_EQ(JapaneseTokenizer(loadJaDictionary()).tokenize("あい"),
              (std::vector<Word>{{"あい", "アイ", "アイ", jaHiragana, false}}));

    // An unnamed category reads the unknown lexicon under DEFAULT; an emoji takes U+0000's record.
    files = jaFrontDictionary();
    files.charRecords[U'ア'] = charInfoBits(1u << 9, 9, 1, false, false);
    files.charRecords[0] = jaFrontRecord(jaAlpha, 1, false);
    // The word keeps the number 9 from its record even though the entry came from DEFAULT.
    EXPECT_EQ(tokenizeWith(files, "ア"), (std::vector<Word>{{"ア", "", "", 9, true}}));
    EXPECT_EQ(tokenizeWith(files, "😀"), (std::vector<Word>{{"😀", "", "", jaAlpha, true}}));

    // A category without unknown entries and no word there: the end is unreachable.
    files = jaFrontDictionary();
    // Erasing by index works because the unknown entries stand in category order.
    files.unknown.surfaces.erase(files.unknown.surfaces.begin() + jaKanji);
    // 今日 could be read by itself, but without a path to the end of the text the result is empty
    // and not partial.
    EXPECT_TRUE(tokenizeWith(files, "今日漢").empty());
    EXPECT_EQ(tokenizeWith(files, "今日").size(), 1u);

    // The invoke bit adds unknown candidates beside a dictionary word; the
    // cheaper unknown kana run wins over 今日 + は.
    files = jaFrontDictionary();
    for (char32_t c = 0x3041; c <= 0x309F; ++c) files.charRecords[c] = jaFrontRecord(jaHiragana, 0, true, true);
    // One unknown run はは now costs 1, against 200 for the dictionary word は taken twice.
    files.unknown.surfaces[jaHiragana].records[0].cost = 1;
    EXPECT_EQ(tokenizeWith(files, "はは"), (std::vector<Word>{{"はは", "", "", jaHiragana, true}}));
    // Without invoke, only the dictionary word starts at は.
    files.charRecords[U'は'] = jaFrontRecord(jaHiragana, 0, true, false);
    EXPECT_EQ(tokenizeWith(files, "はは").size(), 2u);
}

TEST_F(JapaneseFrontEndTests, InvalidUtf8ReadsAsReplacementCharacters) {
    JapaneseTokenizer tokenizer(loadJaDictionary());
    const auto words = tokenizer.tokenize("今日\xff");
    // Stops the test when the count is wrong, since the next line reads the second word.
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1].surface, "\uFFFD");
}

}  // namespace
}  // namespace velora
