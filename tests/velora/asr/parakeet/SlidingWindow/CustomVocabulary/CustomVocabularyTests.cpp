/*
 * Checks custom vocabulary from single terms up to a loaded context. The first tests cover a
 * term's clamping and JSON form and the sanitizer's results; the file tests then load JSON and
 * plain text through the context, comparing whole objects so that defaults and absent values count
 * too. CustomVocabularyFiles gives each test a temporary folder and a log sink that captures the
 * warnings. The last group also loads a CTC model and checks the token ids given to the terms.
 */
#include "platform/error/FileError.h"
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/VocabularyTermSanitizer.h"
#include "velora/shared/DecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velora {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Term = CustomVocabularyTerm;

const fs::path vocabularyFixtures = fs::path(TAMO_FIXTURES_DIR) / "vocabulary";

// An absent similarity stays absent and is not clamped to 0. Lower-casing must reach beyond ASCII:
// U+00C9 becomes U+00E9, while the sharp s is already lower case and stays.
TEST(CustomVocabularyTerm, clampsSimilarityAndLowerCasesTheText) {
    const struct {
        std::optional<float> given;
        std::optional<float> expected;
    } cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.5f, 0.5f}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(Term("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.given).minSimilarity(), c.expected);
    }
    EXPECT_EQ(Term("\u00C9COLE Stra\u00DFe IT").textLowercased(), "\u00E9cole stra\u00DFe it");
}

TEST(CustomVocabularyTerm, jsonWritesPresentKeysOnlyAndReadsThemBack) {
    const Term full("Kubernetes", 2.5f, Strings{"k8s"}, std::vector<int>{4}, std::vector<int>{6, 7}, 0.7f);
    const nlohmann::json written = full;
    // 0.7f widened to double is 0.699999988, which does not equal the parsed 0.7. The comparison
    // therefore holds only if floats are written by their short decimal value and not simply
    // widened.
    EXPECT_EQ(written, nlohmann::json::parse(R"({"text":"Kubernetes","weight":2.5,"aliases":["k8s"],
        "tokenIds":[4],"ctcTokenIds":[6,7],"minSimilarity":0.7})"));
    EXPECT_EQ(termFromJson(written), full);
    EXPECT_EQ(nlohmann::json(Term("Solo")), nlohmann::json::parse(R"({"text":"Solo"})"));

    const CustomVocabularyConfig config{0.6f, {full, Term("Solo")}, std::nullopt, 0.5f, std::nullopt, 4};
    const nlohmann::json document = config;
    // Unset optionals leave no key behind, not even a null.
    EXPECT_FALSE(document.contains("minCtcScore"));
    EXPECT_EQ(configFromJson(document), config);
    // The terms key is written even when the list is empty, because the loader rejects a document
    // without it.
    EXPECT_EQ(nlohmann::json(CustomVocabularyConfig{}), nlohmann::json::parse(R"({"terms":[]})"));
}

TEST(VocabularyTermSanitizer, cleansAndWarnsInOrder) {
    // The four warnings are declared in the order in which the sanitizer must report them; the
    // lists are compared element by element, so a changed order fails.
    const std::string control = "contains control characters";
    const std::string diacritics = "contains diacritics - consider adding ASCII alias";
    const std::string numbers = "contains numbers";
    const std::string unusual = "contains unusual characters";
    // Letters, plain spaces, apostrophes and hyphens raise nothing, but a digit raises two
    // warnings: "Type-2" contains numbers and also unusual characters. A diacritic is found both
    // as one code point and as a letter with a combining mark, and neither form is normalized in
    // the result. The zero-width space U+200B is reported as unusual yet kept, even in the row
    // where control characters cause other whitespace to go.
    const struct {
        std::string text;
        std::string sanitized;
        Strings warnings;
    } cases[] = {
        {"Grafana", "Grafana", {}},
        {"O'Neil-Smith Jr", "O'Neil-Smith Jr", {}},
        {"Caf\u00E9", "Caf\u00E9", {diacritics}},
        {"Cafe\u0301", "Cafe\u0301", {diacritics}},
        {"Type-2", "Type-2", {numbers, unusual}},
        {"C++", "C++", {unusual}},
        // Tabs are usual characters, but a control character: removed, not replaced by a space.
        {"a\tb", "ab", {control}},
        {"\t", "", {control}},
        // Once a control character is there, every whitespace but the plain space goes.
        {"a b\u00A0c\nd\u200Be", "a bcd\u200Be", {control, unusual}},
        // Without one, a no-break space stays (a space separator).
        {"a\u00A0b", "a\u00A0b", {}},
        {"\u00FCber 3\u200B", "\u00FCber 3\u200B", {control, diacritics, numbers, unusual}},
    };
    for (const auto& c : cases) {
        const auto result = sanitizeVocabularyTerm(c.text);
        EXPECT_EQ(result.sanitized, c.sanitized) << c.text;
        EXPECT_EQ(result.warnings, c.warnings) << c.text;
    }
}

class CustomVocabularyFiles : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) {
        const auto file = folder_.path() / name;
        testing::writeText(file, content);
        return file;
    }
    std::vector<std::string> warnings() const { return sink_->messages("CustomVocabulary"); }

    coreml::testing::TemporaryFolder folder_;
    // Has to be declared before scope_, which is built from it: members are initialized in
    // declaration order and destroyed in reverse, so the scope ends before this pointer is
    // released.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(CustomVocabularyFiles, jsonTermsAreCleanedClampedAndLogged) {
    const auto vocabulary = CustomVocabularyContext::load(vocabularyFixtures / "terms.json");
    const std::vector<Term> expected{
        Term("Caf\u00E9"),
        Term("Type-2", 2.5f),
        Term("ab"),
        Term("Kubernetes", std::nullopt, Strings{"k8s"}, std::nullopt, std::nullopt, 1.0f),
        Term("Postgres", std::nullopt, std::nullopt, std::vector<int>{4, 5}, std::vector<int>{6}, 0.0f),
    };
    // A term that cleans to nothing disappears from the list, so later terms move up. The
    // similarities 1.0 and 0.0 sit at the ends of the clamped range.
    EXPECT_EQ(vocabulary.terms, expected);
    // 0.7 and 0.6 differ from the defaults 0.5 and 0.52 and so show that settings in the file are
    // used; -12, 0.54 and 3 equal the defaults.
    EXPECT_EQ(vocabulary, CustomVocabularyContext(expected, 0.7f, -12.0f, 0.6f, 0.54f, 3));
    // Messages quote the text as it was before cleaning, tab included, and several warnings for
    // one term share a line. The term that ends up empty gets a second message for being skipped.
    EXPECT_EQ(warnings(), (Strings{
                              "Term 'Caf\u00E9': contains diacritics - consider adding ASCII alias",
                              "Term 'Type-2': contains numbers, contains unusual characters",
                              "Term '\t': contains control characters",
                              "Term '\t' is empty after sanitization, skipping",
                              "Term 'a\tb': contains control characters",
                          }));
    // Warnings (the log type warnings and errors share).
    for (const auto& entry : sink_->entries()) EXPECT_EQ(entry.type, LogType::error) << entry.message;
}

TEST_F(CustomVocabularyFiles, textLinesGiveTermsWithTrimmedAliases) {
    const auto vocabulary = CustomVocabularyContext::loadFromSimpleFormat(vocabularyFixtures / "terms.txt");
    // Terms from text files get the weight 10, whereas JSON terms without a weight leave it unset.
    // The alias "b:c" keeps its colon, so only the first colon of a line separates the term from
    // its aliases. A term without aliases holds no list at all.
    EXPECT_EQ(vocabulary, CustomVocabularyContext({Term("Kubernetes", 10.0f, Strings{"k8s", "kube"}),
                                                   Term("a", 10.0f, Strings{"b:c"}), Term("word", 10.0f),
                                                   Term("Grafana", 10.0f)},
                                                  0.5f, -12.0f, 0.52f, 0.54f, 3));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(CustomVocabularyFiles, everyLineBreakSplitsTextLines) {
    // Covers vertical tab, form feed, CR, CRLF and the UTF-8 forms of U+0085, U+2028 and U+2029.
    // The blank line before "eight" must not yield a term. The literal is split after \x85 because
    // the f of "five" is a hex digit and would otherwise be read as part of the escape.
    const auto file = write("breaks.txt", "one\vtwo\fthree\rfour\xC2\x85" "five\xE2\x80\xA8six\xE2\x80\xA9seven\r\n\r\neight");
    Strings texts;
    for (const auto& term : CustomVocabularyContext::loadFromSimpleFormat(file).terms) texts.push_back(term.text());
    EXPECT_EQ(texts, (Strings{"one", "two", "three", "four", "five", "six", "seven", "eight"}));
}

TEST_F(CustomVocabularyFiles, aliasesThatCleanToNothingAreDropped) {
    const auto json = write("aliases.json", R"({"terms":[{"text":"Term","aliases":["\t","k\t8s"," "]},
        {"text":"Other","aliases":["\t"]}]})");
    const auto fromJson = CustomVocabularyContext::load(json);
    // Stops the test here on a wrong count, since the next lines index both terms.
    ASSERT_EQ(fromJson.terms.size(), 2u);
    // Alias warnings are not logged.
    EXPECT_EQ(fromJson.terms[0].aliases(), (Strings{"k8s", " "}));
    // When no alias survives, the term has no alias list, not an empty one; the two would compare
    // as different.
    EXPECT_EQ(fromJson.terms[1].aliases(), std::nullopt);
    EXPECT_TRUE(warnings().empty());

    // In text files, trimming leaves pieces of spaces and tabs empty.
    const auto text = write("aliases.txt", "Term: \t, ,\xC2\xA0, x y \nOther: ,\n");
    // Here the alias of a lone no-break space is dropped too, and the plain space that the JSON
    // format keeps as an alias is trimmed away. The space inside "x y" stays.
    const auto fromText = CustomVocabularyContext::loadFromSimpleFormat(text);
    ASSERT_EQ(fromText.terms.size(), 2u);
    EXPECT_EQ(fromText.terms[0].aliases(), (Strings{"x y"}));
    EXPECT_EQ(fromText.terms[1].aliases(), std::nullopt);
}

TEST_F(CustomVocabularyFiles, invalidUtf8TextFailsWithAFileError) {
    // E9 opens a three-byte UTF-8 sequence, but a newline follows, so the text cannot be decoded.
    // The first byte is not a brace, so loadVocabularyFile takes the text path and must fail in
    // the same way.
    const auto file = write("latin1.txt", "Caf\xE9\n");
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(file), platform::FileError);
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(file), platform::FileError);
    EXPECT_THROW(CustomVocabularyContext::load(folder_.path() / "missing.json"), platform::FileError);
}

TEST_F(CustomVocabularyFiles, formatIsChosenByTheFirstNonBlankByte) {
    const struct {
        std::string content;
        Strings texts;
        float minSimilarity;
    } cases[] = {
        {" \t\r\n{\"terms\":[{\"text\":\"Grafana\"}],\"minSimilarity\":0.6}", {"Grafana"}, 0.6f},
        {"Grafana\n{not json}", {"Grafana", "{not json}"}, 0.52f},
        // A byte-order mark is not blank: the text format reads it as part of the line.
        {"\xEF\xBB\xBF{Grafana}", {"\xEF\xBB\xBF{Grafana}"}, 0.52f},
        {"", {}, 0.52f},
        {" \n\r\n\t", {}, 0.52f},
    };
    for (const auto& c : cases) {
        // The name has no extension and is the same for each case, so the content alone can decide
        // the format.
        const auto vocabulary = CustomVocabularyContext::loadVocabularyFile(write("vocabulary", c.content));
        Strings texts;
        for (const auto& term : vocabulary.terms) texts.push_back(term.text());
        // An opening brace counts only as the first byte after spaces, tabs, CR and LF; one on the
        // second line remains plain text. Empty and blank files give an empty vocabulary and do
        // not fail as malformed JSON would.
        EXPECT_EQ(texts, c.texts) << c.content;
        EXPECT_EQ(vocabulary.minSimilarity, c.minSimilarity) << c.content;
        EXPECT_EQ(vocabulary.minTermLength, 3);
    }
}

TEST_F(CustomVocabularyFiles, badJsonFailsAndIsNeverReadAsText) {
    // The leading space and brace select JSON, and the syntax error must then surface instead of a
    // retry as text.
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(write("broken.json", " {\"terms\": [")),
                 nlohmann::json::parse_error);
    // These documents are valid JSON of the wrong shape, hence DecodingError and not parse_error.
    // They cover missing and null required keys, a string where a list belongs, and fractions
    // where integers belong. The last id, 4294967296, is 2^32: it does not fit 32 bits and would
    // become 0 if cut down to them.
    for (const char* document : {R"({})", R"({"terms":null})", R"({"terms":[{"weight":1}]})",
                                 R"({"terms":[{"text":null}]})", R"({"terms":[],"minTermLength":3.5})",
                                 R"({"terms":[{"text":"a","aliases":"b"}]})", R"({"terms":[{"text":"a","tokenIds":[1.5]}]})",
                                 R"({"terms":[{"text":"a","ctcTokenIds":[4294967296]}]})"}) {
        EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(write("bad.json", document)), DecodingError) << document;
    }
}

TEST_F(CustomVocabularyFiles, emptyJsonTermListTakesTheDefaults) {
    // A null setting counts as absent and takes its default, unlike null terms, which are
    // rejected.
    const auto vocabulary = CustomVocabularyContext::load(write("empty.json", R"({"terms":[],"alpha":null})"));
    EXPECT_EQ(vocabulary, CustomVocabularyContext({}, 0.5f, -12.0f, 0.52f, 0.54f, 3));
}

class CustomVocabularyWithCtc : public testing::ParakeetHubTest {};

TEST_F(CustomVocabularyWithCtc, termsGetTheirCtcTokenIds) {
    testing::publishCtcRepository(hub_, CtcModelVariant::ctc110m);
    const auto file = data_.path() / "terms.txt";
    testing::writeText(file, "Kubernetes: k8s, kube\n");

    const auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    ASSERT_EQ(loaded.vocab.terms.size(), 1u);
    // The term gains seven CTC ids, while its other token ids stay unset and its weight and
    // aliases are unchanged. The aliases receive no ids of their own here.
    EXPECT_EQ(loaded.vocab.terms[0], Term("Kubernetes", 10.0f, Strings{"k8s", "kube"}, std::nullopt,
                                          std::vector<int>{8, 9, 11, 5, 12, 5, 13}));
    EXPECT_EQ(loaded.models.vocabulary.size(), 16u);
    EXPECT_EQ(testing::outputCode(*loaded.models.encoder), 12);
}

TEST_F(CustomVocabularyWithCtc, fileTokenIdsAreReplacedAndThresholdsKept) {
    // The model folder is already on disk before the load, which is why the request list at the
    // end must be empty.
    testing::writeCtcFolder(modelsDirectory() / "parakeet-ctc-110m-coreml");
    const auto file = data_.path() / "terms.json";
    testing::writeText(file, R"({"minCtcScore":-9,"terms":[{"text":"kube","weight":3,"tokenIds":[1],"ctcTokenIds":[2],
        "minSimilarity":0.8}]})");
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    // The ctcTokenIds [2] from the file give way to the tokenizer's {8, 5}, and the tokenIds [1]
    // are dropped without a replacement. The weight 3, the similarity 0.8 and the score -9 come
    // through; settings the file leaves out take their defaults.
    EXPECT_EQ(loaded.vocab, CustomVocabularyContext({Term("kube", 3.0f, std::nullopt, std::nullopt,
                                                          std::vector<int>{8, 5}, 0.8f)},
                                                    0.5f, -9.0f, 0.52f, 0.54f, 3));
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(CustomVocabularyWithCtc, aMissingTokenizerFailsTheLoad) {
    testing::writeCtcFolder(modelsDirectory() / "parakeet-ctc-110m-coreml", {true, true, true, false});
    const auto file = data_.path() / "terms.txt";
    testing::writeText(file, "Kubernetes\n");
    // The load as a whole must fail with the tokenizer's own error and not return terms that lack
    // ids.
    EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m),
                 CtcTokenizer::Error);
}

}  // namespace
}  // namespace velora
