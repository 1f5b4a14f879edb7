// Normalising text for the model, sentence, clause and word splitting, and
// packing text into chunks under token and cache budgets, with a tokenizer of
// one piece per character (n characters count n + 1 tokens).

#include "PocketTtsTestFixtures.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsTextChunking.h"

#include <gtest/gtest.h>

namespace velora::PocketTtsSynthesizer {
static void PrintTo(const TextChunk& chunk, std::ostream* out) {
    *out << "(\"" << chunk.text << "\", " << (chunk.isMidSentence ? "mid" : "start") << ")";
}
}  // namespace velora::PocketTtsSynthesizer

namespace velora {
namespace {

namespace synth = PocketTtsSynthesizer;
using Chunks = std::vector<synth::TextChunk>;
using Texts = std::vector<std::string>;

const SentencePieceTokenizer& chunkingTestTokenizer() {
    static const SentencePieceTokenizer tokenizer = pockettts_fixtures::characterTokenizer();
    return tokenizer;
}

TEST(PocketTtsTextChunkingTests, CharacterTokenizerCountsCharactersPlusOne) {
    EXPECT_EQ(chunkingTestTokenizer().encode("One two.").size(), 9u);
    EXPECT_EQ(chunkingTestTokenizer().encode("        Hi.").size(), 12u);
}

TEST(PocketTtsTextChunkingTests, Normalisation) {
    struct Case {
        std::string text;
        bool midSentence;
        PocketTtsLanguage language;
        std::string normalised;
        int framesAfterEos;
    };
    const Case cases[] = {
        {"hello world", false, PocketTtsLanguage::english, "        Hello world.", 3},
        {"the cat sat on mats", false, PocketTtsLanguage::english, "The cat sat on mats.", 1},
        {"We went to the shop;:", false, PocketTtsLanguage::english, "We went to the shop.", 1},
        {"We went to the shop, ;", false, PocketTtsLanguage::english, "We went to the shop,.", 1},
        {"so then", true, PocketTtsLanguage::english, "so then", 1},
        {"  so \n\t then  ", true, PocketTtsLanguage::english, "so then", 1},
        {"", false, PocketTtsLanguage::english, "        ", 3},
        {"Really?", false, PocketTtsLanguage::english, "        Really?", 3},
        {"\u201Cit\u2019s\u201D mine", false, PocketTtsLanguage::english, "        \"it's\" mine.", 3},
        {"\u00ABoui\u00BB\u00A0dit-il", false, PocketTtsLanguage::french24L, "        \"oui\" dit-il.", 3},
        // Guillemets and no-break spaces stay for other languages; the no-break space is still a space to "\s".
        {"\u00ABja\u00BB", false, PocketTtsLanguage::german, "        \u00ABja\u00BB.", 3},
        {"\u00E9t\u00E9 chaud", false, PocketTtsLanguage::french24L, "        \u00C9t\u00E9 chaud.", 3},
        // Full upper-casing may lengthen the first letter.
        {"\u00DFa", false, PocketTtsLanguage::german, "        SSa.", 3},
        {"line one\nline two\r\nline three", false, PocketTtsLanguage::english, "Line one line two line three.", 1},
    };
    for (const auto& c : cases) {
        const auto [text, frames] = synth::normalizeText(c.text, c.midSentence, c.language);
        EXPECT_EQ(text, c.normalised) << c.text;
        EXPECT_EQ(frames, c.framesAfterEos) << c.text;
    }
}

TEST(PocketTtsTextChunkingTests, Sentences) {
    struct Case {
        std::string text;
        PocketTtsLanguage language;
        Texts sentences;
    };
    const Case cases[] = {
        {"Dr. Smith arrived. He sat.", PocketTtsLanguage::english, {"Dr. Smith arrived.", "He sat."}},
        {"It costs 3.50 dollars.", PocketTtsLanguage::english, {"It costs 3.50 dollars."}},
        {"J. R. went home.", PocketTtsLanguage::english, {"J. R. went home."}},
        {"Wait...", PocketTtsLanguage::english, {"Wait.", ".", "."}},
        {"M. Dupont est l\u00E0.", PocketTtsLanguage::french24L, {"M. Dupont est l\u00E0."}},
        {"M. Dupont est l\u00E0.", PocketTtsLanguage::english, {"M. Dupont est l\u00E0."}},
        // "mme" is French only.
        {"Voir mme. Roy.", PocketTtsLanguage::french24L, {"Voir mme. Roy."}},
        {"Voir mme. Roy.", PocketTtsLanguage::english, {"Voir mme.", "Roy."}},
        {"Why? Because! Fine", PocketTtsLanguage::english, {"Why?", "Because!", "Fine"}},
        {"  ", PocketTtsLanguage::english, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(synth::splitSentences(c.text, c.language), c.sentences) << c.text;
}

TEST(PocketTtsTextChunkingTests, Clauses) {
    EXPECT_EQ(synth::splitAtClauseBoundaries("1,000 people, mostly adults"),
              (Texts{"1,000 people,", "mostly adults"}));
    EXPECT_EQ(synth::splitAtClauseBoundaries("a; b: c,"), (Texts{"a;", "b:", "c,"}));
    EXPECT_EQ(synth::splitAtClauseBoundaries("ends, 5"), (Texts{"ends,", "5"}));
    EXPECT_EQ(synth::splitAtClauseBoundaries(""), Texts{});
}

TEST(PocketTtsTextChunkingTests, WordSplittingRepairsALoneLastWord) {
    const auto& tokenizer = chunkingTestTokenizer();
    // Up to four words normalise to 8 spaces + text + "." (length + 10 tokens),
    // five or more to text + "." (length + 2). At 19, "aaaa bbbb" fits and
    // "cccc" is left alone, so it takes "bbbb".
    EXPECT_EQ(synth::splitAtWordBoundaries("aaaa bbbb cccc", tokenizer, 19, std::nullopt, PocketTtsLanguage::english),
              (Texts{"aaaa", "bbbb cccc"}));
    EXPECT_EQ(synth::splitAtWordBoundaries("aaaa bbbb cccc dddd", tokenizer, 22, std::nullopt,
                                           PocketTtsLanguage::english),
              (Texts{"aaaa bbbb", "cccc dddd"}));
    // Nothing to split below two words, even over the limit.
    EXPECT_EQ(synth::splitAtWordBoundaries("supercalifragilistic", tokenizer, 5, std::nullopt,
                                           PocketTtsLanguage::english),
              Texts{"supercalifragilistic"});
    // A lone long word stays alone: moving "bb" to it would not fit.
    EXPECT_EQ(synth::splitAtWordBoundaries("aa bb cccccccccccc", tokenizer, 22, std::nullopt,
                                           PocketTtsLanguage::english),
              (Texts{"aa bb", "cccccccccccc"}));
    // An over-long single word becomes its own chunk in the middle.
    EXPECT_EQ(synth::splitAtWordBoundaries("aa xxxxxxxxxxxxxxxxxxxxxx bb cc", tokenizer, 22, std::nullopt,
                                           PocketTtsLanguage::english),
              (Texts{"aa", "xxxxxxxxxxxxxxxxxxxxxx", "bb cc"}));
}

TEST(PocketTtsTextChunkingTests, OversizedSentencesSplitAtClausesThenWords) {
    const auto& tokenizer = chunkingTestTokenizer();
    // Clauses that fit together stay together; one too long goes by words.
    EXPECT_EQ(synth::splitOversizedSentence("aa, bb, cc dd ee ff gg hh", tokenizer, 18, std::nullopt,
                                            PocketTtsLanguage::english),
              (Texts{"aa, bb,", "cc dd ee", "ff gg hh"}));
    EXPECT_EQ(synth::splitOversizedSentence("aa, bb, cc dd ee ff gg hh", tokenizer, 22, std::nullopt,
                                            PocketTtsLanguage::english),
              (Texts{"aa, bb,", "cc dd ee ff gg hh"}));
    // Nothing splits: the sentence as it was.
    EXPECT_EQ(synth::splitOversizedSentence("x", tokenizer, 1, std::nullopt, PocketTtsLanguage::english), Texts{"x"});
}

TEST(PocketTtsTextChunkingTests, ChunksFitTokensAndTheCache) {
    const auto& tokenizer = chunkingTestTokenizer();
    const auto english = PocketTtsLanguage::english;
    struct Case {
        std::string text;
        int maxTokens;
        std::optional<int> preferred;
        std::optional<std::int64_t> position;
        Chunks chunks;
    };
    const Case cases[] = {
        // 430 + 25 tokens + 57 cache frames = 512: one chunk; one position more and it splits.
        {"One two three four five.", 80, 50, 430, {{"One two three four five.", false}}},
        {"One two three four five.", 80, 50, 431, {{"One two three", false}, {"four five.", true}}},
        // Within the limits: one chunk, several sentences and all, cleaned.
        {" Hi.\n Yo. ", 80, 50, std::nullopt, {{"Hi. Yo.", false}}},
        // Over the preferred limit: sentences merge while the merged text stays under it.
        {"Aa bb. Cc dd. Ee ff.", 80, 14, std::nullopt, {{"Aa bb. Cc dd.", false}, {"Ee ff.", false}}},
        // Merging stops where the normalised text passes maxTokens.
        {"Aa bb. Cc dd. Ee ff.", 16, 50, std::nullopt,
         {{"Aa bb.", false}, {"Cc dd.", false}, {"Ee ff.", false}}},
        // Pieces of an over-long sentence merge among themselves, never with whole sentences.
        {"Aa bb cc dd ee ff gg. Hh.", 20, 50, std::nullopt,
         {{"Aa bb cc", false}, {"dd ee ff gg.", true}, {"Hh.", false}}},
        {"", 80, 50, std::nullopt, {{"", false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(synth::chunkTextWithMetadata(c.text, tokenizer, c.maxTokens, c.preferred, c.position, english),
                  c.chunks)
            << c.text << " at " << c.position.value_or(-1);
    }
}

// A page-long sentence held open by abbreviations, initials and decimals is
// one sentence, its leading no-break space trimmed; the curly apostrophes of
// a long text all become straight ones.
TEST(PocketTtsTextChunkingTests, LongTextsSplitAndCleanWhole) {
    std::string body;
    for (int i = 0; i < 10000; ++i) body += "Mr. A. 1.5 ";
    body += "end.";
    EXPECT_EQ(synth::splitSentences("\u00A0" + body + " Bye!", PocketTtsLanguage::english), (Texts{body, "Bye!"}));

    std::string curly;
    std::string straight;
    for (int i = 0; i < 100000; ++i) {
        curly += "it\u2019s ";
        straight += "it's ";
    }
    straight.pop_back();
    EXPECT_EQ(synth::normalizeText(curly, true, PocketTtsLanguage::english).first, straight);
}

}  // namespace
}  // namespace velora
