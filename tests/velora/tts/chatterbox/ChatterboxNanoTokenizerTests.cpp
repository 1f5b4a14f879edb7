// The Chatterbox nano output capacities and byte-level BPE tokenizer: the
// capacities' sizes and budgets, the byte alphabet, merges (comments, CR LF
// line ends), added tokens matched anywhere, dropped unknown symbols, the
// punctuation clean-up and the file errors.

#include "velora/tts/chatterbox/ChatterboxNanoTokenizer.h"

#include "platform/error/FileError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/tts/chatterbox/ByteLevelBpe.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/chatterbox/ChatterboxNanoOutputCapacity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <random>
#include <set>

namespace velora {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// Pins the path from raw text to token ids, next to the sizes that limit how much speech one run
// may generate. Merging is tested alone on symbol lists, then against a slow reference that
// rescans the word after each merge. The tokenizer tests use a fixture that writes three small
// files to a temporary folder and builds a tokenizer from them, so the expected ids come from each
// test's own vocabulary. Some tests also read back the parsed ranks and added tokens, whose order
// decides how text is split.
TEST(ChatterboxNanoCapacity, RawValuesAndSizes) {
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("extended"), ChatterboxNanoOutputCapacity::extended);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("standard"), ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("Extended"), std::nullopt);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue(""), std::nullopt);
    EXPECT_EQ(allChatterboxNanoOutputCapacities[0], ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(allChatterboxNanoOutputCapacities[1], ChatterboxNanoOutputCapacity::extended);

    struct Row {
        ChatterboxNanoOutputCapacity capacity;
        std::int64_t tokens, frames, samples;
        std::string_view flow, vocoder;
        std::optional<std::string_view> variant;
    };
    // The sizes hang together: two mel frames per token and 480 samples per frame, so 500 tokens
    // give 1000 frames and 480000 samples. The file names carry the same counts and must change
    // with them.
    for (const auto& row : {Row{ChatterboxNanoOutputCapacity::standard, 500, 1000, 480000,
                                "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc", std::nullopt},
                            Row{ChatterboxNanoOutputCapacity::extended, 1000, 2000, 960000,
                                "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc", "extended"}}) {
        SCOPED_TRACE(std::string(rawValue(row.capacity)));
        EXPECT_EQ(flowTokenBucket(row.capacity), row.tokens);
        EXPECT_EQ(melFrameBucket(row.capacity), row.frames);
        EXPECT_EQ(vocoderSamples(row.capacity), row.samples);
        EXPECT_EQ(flowModelFile(row.capacity), row.flow);
        EXPECT_EQ(vocoderModelFile(row.capacity), row.vocoder);
        EXPECT_EQ(downloadVariant(row.capacity), row.variant);
    }
}

TEST(ChatterboxNanoCapacity, GenerationBudgetIsNeverNegative) {
    struct Row {
        ChatterboxNanoOutputCapacity capacity;
        std::int64_t promptTokens, budget;
    };
    constexpr auto standard = ChatterboxNanoOutputCapacity::standard;
    constexpr auto extended = ChatterboxNanoOutputCapacity::extended;
    // The budget is the token bucket less the prompt and three more places: 500 - 150 - 3 = 347.
    // From 497 prompt tokens on, standard has nothing left. A negative prompt counts as none;
    // plain subtraction would overflow on the smallest int64.
    for (const auto& row : {Row{standard, 150, 347}, Row{extended, 150, 847}, Row{standard, 600, 0},
                            Row{extended, 0, 997}, Row{standard, 497, 0}, Row{standard, 496, 1},
                            Row{standard, std::numeric_limits<std::int64_t>::max(), 0},
                            Row{extended, std::numeric_limits<std::int64_t>::min(), 997}}) {
        EXPECT_EQ(generationBudget(row.capacity, row.promptTokens), row.budget)
            << rawValue(row.capacity) << " " << row.promptTokens;
    }
}

TEST(ChatterboxNanoByteAlphabet, GptTwoTable) {
    const auto& chars = ByteLevelBpe::bytesToUnicode();
    struct Row {
        int byte;
        std::string_view text;
    };
    // Printable bytes stand for themselves; the rest take code points from U+0100 up, in byte
    // order. Bytes 0 to 32 fill U+0100 to U+0120, 127 to 160 go on to U+0142, and 173 gets U+0143.
    // A space is therefore U+0120 in the vocabularies and merges below.
    for (const auto& row : {Row{0, "\u0100"}, Row{10, "\u010A"}, Row{32, "\u0120"}, Row{33, "!"}, Row{126, "~"},
                            Row{127, "\u0121"}, Row{160, "\u0142"}, Row{161, "\u00A1"}, Row{173, "\u0143"},
                            Row{174, "\u00AE"}, Row{255, "\u00FF"}}) {
        EXPECT_EQ(chars[static_cast<std::size_t>(row.byte)], row.text) << row.byte;
    }
    // Every byte has its own character.
    std::set<std::string> distinct(chars.begin(), chars.end());
    EXPECT_EQ(distinct.size(), 256u);
    // Mapping goes by UTF-8 byte, not by character: U+00E9 is the bytes C3 A9, so it becomes two
    // symbols.
    EXPECT_EQ(ByteLevelBpe::mapBytes("\u00E9"), (std::vector<std::string>{"\u00C3", "\u00A9"}));
}

TEST(ChatterboxNanoByteAlphabet, MergeTakesTheLowestRankAndTheLeftmostOfEqualRanks) {
    // Rank beats position: "b c" with rank 0 joins before the earlier "a b", and the resulting
    // pair "a bc" has no rank.
    ByteLevelBpe::MergeRanks ranks{{"a b", 1}, {"b c", 0}, {"a a", 2}};
    std::vector<std::string> symbols{"a", "b", "c"};
    ByteLevelBpe::merge(symbols, ranks);
    EXPECT_EQ(symbols, (std::vector<std::string>{"a", "bc"}));
    symbols = {"a", "a", "a"};
    ByteLevelBpe::merge(symbols, ranks);
    EXPECT_EQ(symbols, (std::vector<std::string>{"aa", "a"}));
}

// The merge as first written: a pass over the whole word per merge.
std::vector<std::string> nanoMergeByPasses(std::vector<std::string> symbols, const ByteLevelBpe::MergeRanks& ranks) {
    while (symbols.size() >= 2) {
        std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
        std::size_t best = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks.find(symbols[i] + " " + symbols[i + 1]);
            // The strict comparison keeps the first of equally ranked pairs; with <= the rightmost
            // would win and "a a a" would end as "a", "aa".
            if (found != ranks.end() && found->second < bestRank) {
                bestRank = found->second;
                best = i;
            }
        }
        // An untouched `best` means that no neighbouring pair has a rank; going on would index
        // past the end.
        if (best == symbols.size()) break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

TEST(ChatterboxNanoByteAlphabet, MergeAgreesWithOneMergePerPassOnRandomWords) {
    // Small alphabets and many shared ranks make ties, chains and overlaps common.
    std::mt19937 random(7);
    const std::vector<std::string> letters{"a", "b", "c", "ab", "ba", "bc", "abc", "cab", "aa", "bb"};
    for (int round = 0; round < 300; ++round) {
        ByteLevelBpe::MergeRanks ranks;
        const int mergeCount = 1 + static_cast<int>(random() % 12);
        for (int m = 0; m < mergeCount; ++m) {
            const auto& left = letters[random() % letters.size()];
            const auto& right = letters[random() % letters.size()];
            // A pair drawn twice keeps its first rank, as emplace does not overwrite. Four ranks
            // for up to twelve pairs make different pairs share one.
            ranks.emplace(left + " " + right, static_cast<std::int64_t>(random() % 4));
        }
        std::vector<std::string> symbols;
        const std::size_t length = random() % 24;
        // Words start from single a, b and c, so longer symbols arise by merging. Lengths run from
        // 0 to 23, which covers empty and one-symbol words.
        for (std::size_t i = 0; i < length; ++i) symbols.push_back(letters[random() % 3]);
        auto merged = symbols;
        ByteLevelBpe::merge(merged, ranks);
        EXPECT_EQ(merged, nanoMergeByPasses(symbols, ranks)) << "round " << round;
    }
}

TEST(ChatterboxNanoByteAlphabet, MergeOfALongRunPairsItsSymbolsFromTheLeft) {
    // The odd count leaves one symbol over: 10000 pairs and a last "l". Pairing from the right
    // would leave it at the front instead.
    std::vector<std::string> symbols(20001, "l");
    ByteLevelBpe::merge(symbols, ByteLevelBpe::MergeRanks{{"l l", 0}});
    ASSERT_EQ(symbols.size(), 10001u);
    EXPECT_EQ(symbols.front(), "ll");
    EXPECT_EQ(symbols[9999], "ll");
    EXPECT_EQ(symbols.back(), "l");
}

// Files of one tokenizer in a folder of their own.
class ChatterboxNanoTokenizerFiles : public ::testing::Test {
protected:
    // Binary mode keeps line ends as given, which the CR LF test needs. The temporary stream
    // closes at the end of the statement, so the content is written before a tokenizer opens the
    // file.
    void write(const std::string& name, const std::string& content) {
        std::ofstream(folder_.path() / name, std::ios::binary) << content;
    }
    // Replaces the files of an earlier call in the same test. The names are fixed because the
    // error messages quote them.
    ChatterboxNanoTokenizer make(const std::string& vocab, const std::string& merges,
                                 const std::string& added = "{}") {
        write("vocab.json", vocab);
        write("merges.txt", merges);
        write("added_tokens.json", added);
        return ChatterboxNanoTokenizer(folder_.path() / "vocab.json", folder_.path() / "merges.txt",
                                       folder_.path() / "added_tokens.json");
    }
    // Without an error this returns "no error", which equals no expected message, so the caller's
    // comparison fails. Other exception types pass through.
    std::string malformedText(const std::string& vocab, const std::string& added) {
        try {
            make(vocab, "", added);
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
            return error.what();
        }
        return "no error";
    }

    coreml::testing::TemporaryFolder folder_;
};

constexpr std::string_view nanoTokHelloMerges = "#version: 0.2\nH e\nl l\nHe ll\nHell o\n\u0120 w\n";
constexpr std::string_view nanoTokHelloVocab =
    R"({"Hello": 10, "\u0120w": 11, "o": 12, "r": 13, "l": 14, "d": 15})";

TEST_F(ChatterboxNanoTokenizerFiles, HelloWorldKeepsTheSpaceOfItsSecondWord) {
    const auto tokenizer = make(std::string(nanoTokHelloVocab), std::string(nanoTokHelloMerges));
    // "Hello" joins in four merges to id 10. The second word is cut together with its space and
    // starts as U+0120 w; that merge gives 11, and the other letters keep their own ids.
    EXPECT_EQ(tokenizer.encode("Hello world"), (Ids{10, 11, 12, 13, 14, 15}));
    // The comment line uses up no rank.
    EXPECT_EQ(tokenizer.mergeRanks().at("H e"), 0);
    EXPECT_EQ(tokenizer.mergeRanks().at("\u0120 w"), 4);
    // No case change: in "hello" only "o" is known ("h", "e" and the merged "ll" are not).
    EXPECT_EQ(tokenizer.encode("hello"), (Ids{12}));
    EXPECT_EQ(tokenizer.encode(""), Ids{});
}

TEST_F(ChatterboxNanoTokenizerFiles, CarriageReturnLineEndsStillMerge) {
    std::string merges(nanoTokHelloMerges);
    std::string crlf;
    // If the carriage return stayed on the line, the first pair would end in "e\r" and match no
    // symbol.
    for (const char c : merges) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto tokenizer = make(std::string(nanoTokHelloVocab), crlf);
    EXPECT_EQ(tokenizer.encode("Hello world"), (Ids{10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(tokenizer.mergeRanks().count("H e"), 1u);
    EXPECT_EQ(tokenizer.mergeRanks().size(), 5u);
}

TEST_F(ChatterboxNanoTokenizerFiles, RepeatedMergeKeepsTheLaterRank) {
    // The rank counts merge lines, repeats included: "a b" gets 0, "c d" gets 1, then "a b" is
    // overwritten with 2. The blank line adds no entry.
    const auto tokenizer = make(R"({"a": 1})", "a b\nc d\na b\n\n");
    EXPECT_EQ(tokenizer.mergeRanks().at("a b"), 2);
    EXPECT_EQ(tokenizer.mergeRanks().size(), 2u);
}

TEST_F(ChatterboxNanoTokenizerFiles, AddedTokensMatchAnywhereLongestFirst) {
    const auto tokenizer =
        make(R"({"x": 1, "y": 2, "<": 3, "a": 4, ">": 5})", "", R"({"<a>": 40, "<ab>": 41, "\u00E9t\u00E9": 42})");
    struct Row {
        std::string_view text;
        Ids ids;
    };
    for (const auto& row : {Row{"<ab>", {41}}, Row{"<a>", {40}}, Row{"x<a>y", {1, 40, 2}}, Row{"x<ab><a>", {1, 41, 40}},
                            // A decomposed spelling is the same text.
                            Row{"e\u0301te\u0301", {42}}, Row{"<a", {3, 4}}}) {
        EXPECT_EQ(tokenizer.encode(row.text), row.ids) << row.text;
    }
    ASSERT_EQ(tokenizer.addedTokens().size(), 3u);
    EXPECT_EQ(tokenizer.addedTokens()[0].content, "<ab>");
    // Three characters each: file order.
    EXPECT_EQ(tokenizer.addedTokens()[1].content, "<a>");
}

TEST_F(ChatterboxNanoTokenizerFiles, SymbolsOutsideTheVocabularyAreDropped) {
    // "ab" merges but is not in the vocabulary; "c" and the space's symbol are unknown too.
    const auto tokenizer = make(R"({"x": 7, "a": 1, "b": 2})", "a b\n");
    // A merged symbol without an id is not split again, so "ab" gives nothing although "a" and "b"
    // have ids.
    EXPECT_EQ(tokenizer.encode("ab x c"), Ids{7});
    EXPECT_EQ(tokenizer.encode("ba"), (Ids{2, 1}));
    EXPECT_EQ(tokenizer.encode("x"), Ids{7});
}

TEST_F(ChatterboxNanoTokenizerFiles, SplitsContractionsLowerCaseOnly) {
    nlohmann::json vocab = nlohmann::json::object();
    std::int64_t next = 0;
    for (const char* symbol : {"it", "'s", "IT", "'", "S", "\u01201", "2", "\u0120!"}) vocab[symbol] = next++;
    const auto tokenizer = make(vocab.dump(), "i t\nI T\n' s\n\u0120 1\n\u0120 !\n");
    EXPECT_EQ(tokenizer.encode("it's"), (Ids{0, 1}));
    // "'S" is not a contraction: the apostrophe and the letter go separately.
    EXPECT_EQ(tokenizer.encode("IT'S"), (Ids{2, 3, 4}));
    // The number and the mark each take the space before them: " 12" becomes 5 and 6, and " !"
    // becomes 7.
    EXPECT_EQ(tokenizer.encode(" 12 !"), (Ids{5, 6, 7}));
}

TEST_F(ChatterboxNanoTokenizerFiles, MalformedFilesNameTheFile) {
    struct Row {
        std::string vocab, added, message;
    };
    const std::string ok = R"({"a": 1})";
    // Ids are not converted: a quoted number and a fraction are both refused. The last two rows
    // keep the vocabulary valid so that the added tokens cause the error.
    for (const auto& row : {
             Row{"[1, 2]", "{}", "Chatterbox asset is malformed: vocab.json: not an object"},
             Row{R"({"a": "1"})", "{}", "Chatterbox asset is malformed: vocab.json: non-integer id for 'a'"},
             Row{R"({"a": 1.5})", "{}", "Chatterbox asset is malformed: vocab.json: non-integer id for 'a'"},
             Row{ok, R"({"<x>": "3"})", "Chatterbox asset is malformed: added_tokens.json: non-integer id for '<x>'"},
             Row{ok, R"("tokens")", "Chatterbox asset is malformed: added_tokens.json: not an object"},
         }) {
        EXPECT_EQ(malformedText(row.vocab, row.added), row.message);
    }
}

TEST_F(ChatterboxNanoTokenizerFiles, MissingFilesAndBadJsonPassThrough) {
    // Read and parse failures keep their own types instead of becoming a ChatterboxError, so a
    // caller has to expect those too.
    write("vocab.json", R"({"a": 1})");
    write("added_tokens.json", "{}");
    EXPECT_THROW(ChatterboxNanoTokenizer(folder_.path() / "vocab.json", folder_.path() / "nothing.txt",
                                         folder_.path() / "added_tokens.json"),
                 platform::FileError);
    write("merges.txt", "");
    write("added_tokens.json", "{");
    EXPECT_THROW(ChatterboxNanoTokenizer(folder_.path() / "vocab.json", folder_.path() / "merges.txt",
                                         folder_.path() / "added_tokens.json"),
                 nlohmann::json::parse_error);
}

TEST_F(ChatterboxNanoTokenizerFiles, ValidateReportsTheFirstIdOutsideTheTable) {
    // Both 50276, one past the last allowed id, and -1 are out of range; the error names just "x".
    const auto tokenizer = make(R"({"y": 3, "x": 50276, "z": -1})", "", R"({"<a>": 9})");
    try {
        tokenizer.validate(50276);
        FAIL() << "validated";
    } catch (const ChatterboxError& error) {
        EXPECT_STREQ(error.what(), "Chatterbox asset is malformed: vocab id 50276 for 'x' outside 0..<50276");
    }
    const auto added = make(R"({"y": 3})", "", R"({"<a>": 10})");
    // The bound is exclusive: id 10 fits a table of 11 rows but not one of 10.
    EXPECT_NO_THROW(added.validate(11));
    try {
        added.validate(10);
        FAIL() << "validated";
    } catch (const ChatterboxError& error) {
        EXPECT_STREQ(error.what(), "Chatterbox asset is malformed: added-token id 10 for '<a>' outside 0..<10");
    }
}

TEST(ChatterboxNanoPuncNorm, Table) {
    struct Row {
        std::string_view input, output;
    };
    for (const auto& row : {
             Row{"", "You need to add some text for me to talk."},
             Row{"   ", ""},
             Row{"wait...", "Wait..."},
             Row{"a; b", "A; b."},
             Row{"x \u2013 y", "X - y."},
             Row{"a \u2014 b", "A - b."},
             Row{"one\u2026 two", "One,  two."},
             Row{"time: now", "Time, now."},
             Row{"\u201Cquoted\u201D and \u2018this\u2019", "\"quoted\" and 'this'."},
             // Leading white space: the first character is a space, so nothing is capitalised.
             Row{"  hello   there  ", "hello there."},
             Row{"\u00E9t\u00E9", "\u00C9t\u00E9."},
             Row{"Done!", "Done!"},
             Row{"a , b", "A, b."},
             Row{"ends with a dash -", "Ends with a dash -"},
             Row{"x - y", "X - y."},
         }) {
        EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(row.input), row.output) << row.input;
    }
}

}  // namespace
}  // namespace velora
