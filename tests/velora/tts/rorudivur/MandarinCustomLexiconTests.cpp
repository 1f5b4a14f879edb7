// The user's Mandarin lexicon: the text format, token validation with its
// exact messages, loading from files, longest match and merging.

#include "platform/error/FileError.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinCustomLexicon.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using namespace rorudivurfixtures;
using LexiconToken = MandarinCustomLexicon::Token;

// Expected token for one plain syllable, with both trailing flags left false.
// lexiconSyllable("lv", 4) stands for lǜ, since the base holds v where the text may have ü.
LexiconToken lexiconSyllable(const char* base, int tone) {
    return LexiconToken::syllable(MandarinPinyinNormalizer::Syllable{base, tone, false, false});
}

// Runs `build` and returns the error's message, so a test can compare the exact wording. The kind
// is checked here once for each caller. An exception of another type passes through and fails the
// test.
std::string lexiconFailure(const std::function<void()>& build) {
    try {
        build();
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::inputProcessingFailed);
        return error.what();
    }
    // Reached only when nothing was thrown. The word matches no expected message, so a case that
    // wrongly succeeds shows up as "built" in the failure output.
    return "built";
}

// One string per character, because longestMatch counts its start position and match length in
// characters, not in UTF-8 bytes.
std::vector<std::string> lexiconChars(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(MandarinCustomLexiconTests, ParsesWordsSyllablesAndSymbolRuns) {
    // The @ only marks a symbol run and is not stored: @ㄏㄤ2 becomes the bopomofo token ㄏㄤ2, with
    // its tone digit kept as part of the run.
    const auto lexicon = MandarinCustomLexicon::parse("# names\n你好 ni3 hao3\n\n行 @ㄏㄤ2\n");
    ASSERT_EQ(lexicon.count(), 2u);
    EXPECT_EQ(lexicon.entries().at("你好"), (std::vector<LexiconToken>{lexiconSyllable("ni", 3), lexiconSyllable("hao", 3)}));
    EXPECT_EQ(lexicon.entries().at("行"), (std::vector<LexiconToken>{LexiconToken::bopomofo("ㄏㄤ2")}));
    // Counted in characters: 你好 is 2, although it takes six bytes in UTF-8.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2u);
    // Upper case and ü, ideographic spaces and tabs around the line, a comment after trimming.
    const auto loose = MandarinCustomLexicon::parse("\u3000\t中 ZHONG1\t\n   # a note\n绿\u3000lü4\n律 lv4 @中, \n");
    EXPECT_EQ(loose.entries().at("中"), (std::vector<LexiconToken>{lexiconSyllable("zhong", 1)}));
    // lü4 and lv4 on the next line must give the same base, so either spelling finds the same
    // syllable.
    EXPECT_EQ(loose.entries().at("绿"), (std::vector<LexiconToken>{lexiconSyllable("lv", 4)}));
    EXPECT_EQ(loose.entries().at("律"), (std::vector<LexiconToken>{lexiconSyllable("lv", 4), LexiconToken::bopomofo("中,")}));
}

TEST(MandarinCustomLexiconTests, CarriageReturnLineFeedFilesReadLikeLineFeedFiles) {
    const auto crlf = MandarinCustomLexicon::parse("# names\r\n你好 ni3 hao3\r\n\r\n行 @ㄏㄤ2\r\n");
    EXPECT_EQ(crlf, MandarinCustomLexicon::parse("# names\n你好 ni3 hao3\n\n行 @ㄏㄤ2\n"));
    EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon::parse("\r\n\r\n你好\r\n"); }),
              "RorudiVur input processing failed: MandarinCustomLexicon: line 3 has no tokens: '你好'");
}

TEST(MandarinCustomLexiconTests, BadTextNamesTheFault) {
    const std::string prefix = "RorudiVur input processing failed: MandarinCustomLexicon: ";
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"\n# c\n你好\n", "line 3 has no tokens: '你好'"},
        {"a x1\nb\n", "line 2 has no tokens: 'b'"},
        {"x\n\n行 hang2\n\n\n\n行 xing2\n", "line 1 has no tokens: 'x'"},
        {"y hang2\n\n行 hang2\n\n\n\n行 xing2\n", "duplicate word '行' on line 7"},
        {"字 zi6\n", "'字' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi\n", "'字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 xx1\n", "'字' token 'xx1' parsed but MandarinBopomofoMap can't encode it"},
        {"字 @a\n", "'字' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"字 @ㄗ6\n", "'字' bopomofo token contains char '6' that is not in the v1.1-zh vocab"},
        {"字 @\n", "'字' has a bare '@' token"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lexiconFailure([&] { MandarinCustomLexicon::parse(c.text); }), prefix + c.message) << c.text;
}

TEST(MandarinCustomLexiconTests, TokenTextMapsAreValidated) {
    const std::string prefix = "RorudiVur input processing failed: MandarinCustomLexicon: ";
    using Texts = MandarinCustomLexicon::TokenTexts;
    // This constructor takes words with tokens already split, so its messages have no line number
    // to give.
    EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon(Texts{{"", {"a1"}}}); }), prefix + "empty word");
    EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon(Texts{{"字", {}}}); }), prefix + "'字' has no tokens");
    EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon(Texts{{"字", {""}}}); }), prefix + "'字' has an empty token");
    const MandarinCustomLexicon valid(Texts{{"字", {"zi4"}}, {"北京大学", {"bei3", "jing1", "da4", "xue2"}}});
    EXPECT_EQ(valid.count(), 2u);
    // The longest key decides, 北京大学 with 4 characters, whatever the order of the entries.
    EXPECT_EQ(valid.maxKeyCharCount(), 4u);
}

TEST(MandarinCustomLexiconTests, LoadsFilesAndRefusesInvalidUtf8) {
    const TemporaryFolder folder;
    const auto good = folder.path() / "lexicon.txt";
    const std::string text = "你好 ni3 hao3\n";
    writeBytesFile(good, std::vector<std::byte>(reinterpret_cast<const std::byte*>(text.data()),
                                                reinterpret_cast<const std::byte*>(text.data() + text.size())));
    EXPECT_EQ(MandarinCustomLexicon::load(good), MandarinCustomLexicon::parse(text));
    const auto bad = folder.path() / "bad.txt";
    // The byte 0xFF cannot occur anywhere in valid UTF-8, so the whole file is refused, and the
    // message names its path instead of a line.
    writeBytesFile(bad, {std::byte{'a'}, std::byte{0xFF}});
    EXPECT_EQ(lexiconFailure([&] { MandarinCustomLexicon::load(bad); }),
              "RorudiVur input processing failed: MandarinCustomLexicon: file is not valid UTF-8 at " + bad.string());
    // A file that cannot be read keeps the platform's own error type. lexiconFailure catches only
    // RorudiVurError, hence the direct check.
    EXPECT_THROW(MandarinCustomLexicon::load(folder.path() / "missing.txt"), platform::FileError);
}

TEST(MandarinCustomLexiconTests, LongestMatchPrefersTheLongestWord) {
    // 北京 is a prefix of 北京大学, and 学生 shares its first character with the end of that word, so the
    // result depends on both the start position and the characters that follow.
    const auto lexicon = MandarinCustomLexicon::parse("北京 bei3 jing1\n北京大学 bei3 jing1 da4 xue2\n学生 xue2 sheng1\n");
    const auto text = lexiconChars({"北", "京", "大", "学", "生"});
    const auto match = lexicon.longestMatch(text, 0);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->length, 4u);
    EXPECT_EQ(match->tokens.size(), 4u);
    // With only three characters left the four-character word no longer fits, and the search falls
    // back to 北京.
    EXPECT_EQ(lexicon.longestMatch(lexiconChars({"北", "京", "大"}), 0)->length, 2u);
    EXPECT_EQ(lexicon.longestMatch(text, 3)->length, 2u);
    // 京 occurs inside two keys but begins none, and a match has to begin exactly at the given
    // position.
    EXPECT_FALSE(lexicon.longestMatch(text, 1).has_value());
    // Position 5 is just past the last character and 99 far beyond it. Both must give no match
    // instead of reading outside the list.
    EXPECT_FALSE(lexicon.longestMatch(text, 5).has_value());
    EXPECT_FALSE(lexicon.longestMatch(text, 99).has_value());
}

TEST(MandarinCustomLexiconTests, EmptyAndMergedLexicons) {
    const auto& empty = MandarinCustomLexicon::empty();
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.maxKeyCharCount(), 0u);
    EXPECT_FALSE(empty.longestMatch(lexiconChars({"行"}), 0).has_value());
    EXPECT_TRUE(MandarinCustomLexicon::parse("\n# only comments\n").isEmpty());

    const auto hang = MandarinCustomLexicon::parse("行 hang2\n银行 yin2 hang2\n");
    const auto xing = MandarinCustomLexicon::parse("行 xing2\n");
    // On a shared word the argument's entry replaces the receiver's whole token list: 行 becomes
    // xing2, while 银行 is carried over, so the count is 2 and not 3.
    const auto merged = hang.merged(xing);
    EXPECT_EQ(merged.count(), 2u);
    EXPECT_EQ(merged.entries().at("行"), (std::vector<LexiconToken>{lexiconSyllable("xing", 2)}));
    // The length has to cover the union: `xing` alone has 1, and 银行 from `hang` raises it to 2.
    EXPECT_EQ(merged.maxKeyCharCount(), 2u);
    // Swapping the two sides swaps the winner, so callers must pass the overriding lexicon as the
    // argument.
    EXPECT_EQ(xing.merged(hang).entries().at("行"), (std::vector<LexiconToken>{lexiconSyllable("hang", 2)}));
    EXPECT_EQ(empty.merged(xing), xing);
}

}  // namespace
}  // namespace velora
