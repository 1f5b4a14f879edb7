// The g2pW polyphone model's parts: the catalogue of polyphonic characters,
// the character-level BERT tokenizer and the model wrapper, run against
// recording models that answer with scripted logits.

#include "MandarinG2pwFixture.h"
#include "platform/error/FileError.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2pwModel.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using namespace rorudivurfixtures;
using namespace mandaring2pwfixtures;
using PolyEncoded = MandarinBertTokenizer::Encoded;

// Follows a polyphonic character from the catalogue's text to a chosen reading. The catalogue
// lists a character's candidates as indices into its sorted labels, and the tokenizer gives token
// ids and the token position of each character. disambiguate passes that position to the network
// as target_position and compares the logits at the candidates' indices, so the order of the
// labels must match the order of the logits. The catalogue and the tokenizer are tested alone
// first; the model tests then share one small pair of them and inspect what the recording network
// was given.
std::string polyCatalogFailure(std::string_view text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& error) {
        return error.what();
    }
    return "parsed";
}

// Turns just LoadError into text. A file that cannot be read raises platform::FileError, which
// passes through, so those cases use EXPECT_THROW.
std::string polyVocabFailure(const std::filesystem::path& file) {
    try {
        MandarinBertTokenizer::load(file);
    } catch (const MandarinBertTokenizer::LoadError& error) {
        return error.what();
    }
    return "loaded";
}

// One element per character, the form in which encode and disambiguate take their text.
std::vector<std::string> polyRepeated(const std::string& character, std::size_t count) {
    return std::vector<std::string>(count, character);
}

TEST(MandarinPolyphoneCatalogTests, ReadingsBecomeSortedLabelsAndPerCharacterCandidates) {
    // Comments, blank lines, CR LF, surrounding blanks, a space as separator,
    // a repeated line and readings listed out of order.
    const MandarinPolyphoneCatalog catalog(
        "# polyphones\r\n行\tㄒㄧㄥˊ\r\n\r\n  行 ㄏㄤˊ \n行\tㄏㄤˊ\n乐\tㄩㄝˋ\n乐\tㄌㄜˋ\n");
    // Characters keep the order of their first appearance, while the labels below are sorted
    // across all characters.
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行", "乐"}));
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄌㄜˋ", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄩㄝˋ"}));
    // Candidates keep the order of the file, not of the labels: ㄒㄧㄥˊ comes first and has index 2,
    // then ㄏㄤˊ with index 1. The repeated line adds no second 1. The order matters because the
    // model falls back on the first candidate.
    EXPECT_EQ(catalog.candidates("行"), (std::vector<int>{2, 1}));
    EXPECT_EQ(catalog.candidates("乐"), (std::vector<int>{3, 0}));
    EXPECT_EQ(catalog.candidates("人"), std::nullopt);
    EXPECT_EQ(catalog.charIndex(), (std::map<std::string, int>{{"行", 0}, {"乐", 1}}));
    EXPECT_EQ(catalog.bopomofo(1), "ㄏㄤˊ");
    EXPECT_EQ(catalog.bopomofoDigitForm(1), "ㄏㄤ2");
    // Four labels make 0 to 3 the valid indices; one past the end and a negative index give no
    // value instead of an error.
    EXPECT_EQ(catalog.bopomofo(4), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(4), std::nullopt);

    // The file names ㄨㄟˋ first, yet ㄅㄚ gets index 0.
    const MandarinPolyphoneCatalog unsorted("为\tㄨㄟˋ\n八\tㄅㄚ\n");
    EXPECT_EQ(unsorted.labels(), (std::vector<std::string>{"ㄅㄚ", "ㄨㄟˋ"}));
    EXPECT_EQ(MandarinPolyphoneCatalog("").labels(), std::vector<std::string>{});
}

TEST(MandarinPolyphoneCatalogTests, MalformedLinesAreNamed) {
    const struct {
        const char* text;
        // The message quotes the offending text: the first column when it holds more than one
        // character, otherwise the line. In the second case a good line comes first, and the
        // catalogue is still refused.
        const char* message;
    } cases[] = {
        {"行行\tㄏㄤˊ\n", "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行行'"},
        {"行\tㄏㄤˊ\n行\n", "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'"},
        {"行ㄏㄤˊ\n", "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行ㄏㄤˊ'"},
    };
    for (const auto& c : cases) EXPECT_EQ(polyCatalogFailure(c.text), c.message) << c.text;
}

TEST(MandarinPolyphoneCatalogTests, ToneMarksBecomeDigits) {
    // A label without a mark gets 1 and the dot ˙ gets 5; an empty label stays empty and gets no
    // digit.
    const std::pair<const char*, const char*> cases[] = {
        {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"}, {"ㄏㄤˊ", "ㄏㄤ2"}, {"ㄋㄧˇ", "ㄋㄧ3"}, {"ㄇㄚ˙", "ㄇㄚ5"}, {"ㄇㄚ", "ㄇㄚ1"}, {"", ""},
    };
    for (const auto& [label, digits] : cases) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(label), digits) << label;
}

TEST(MandarinPolyphoneCatalogTests, LoadsFilesAndPassesReadErrors) {
    const TemporaryFolder folder;
    writeText(folder.path() / "POLYPHONIC_CHARS.txt", "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n");
    // Sorting puts ㄏㄤˊ at 0 and ㄒㄧㄥˊ at 1, and the file lists ㄒㄧㄥˊ first, hence 1 before 0.
    EXPECT_EQ(MandarinPolyphoneCatalog::load(folder.path() / "POLYPHONIC_CHARS.txt").candidates("行"),
              (std::vector<int>{1, 0}));
    EXPECT_THROW(MandarinPolyphoneCatalog::load(folder.path() / "none.txt"), platform::FileError);
    // The byte 0xFF cannot occur in UTF-8, so the text is refused as it is read, before any line
    // is parsed.
    writeText(folder.path() / "bad.txt", "\xff\xfe");
    EXPECT_THROW(MandarinPolyphoneCatalog::load(folder.path() / "bad.txt"), platform::FileError);
}

TEST(MandarinBertTokenizerTests, EncodesCharactersWholeFramedAndPadded) {
    const auto tokenizer = g2pwTokenizer({"a", "b", "c"});  // ids 4, 5, 6
    // The lists are token ids, attention mask, token types and the token position of each
    // character. Positions start at 1 because [CLS] (2) stands at 0; the mask covers [CLS], the
    // characters and [SEP] (3), and is 0 over the padding.
    EXPECT_EQ(tokenizer.encode({"a", "b", "c"}, 8),
              (PolyEncoded{{2, 4, 5, 6, 3, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3}}));
    // A missing character (case matters, no sub-words) is [UNK].
    EXPECT_EQ(tokenizer.encode({"A", "ab"}, 5), (PolyEncoded{{2, 1, 1, 3, 0}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, {1, 2}}));
    // Exactly full, then cut: only maxLength − 2 characters fit.
    EXPECT_EQ(tokenizer.encode({"a", "b"}, 4), (PolyEncoded{{2, 4, 5, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2}}));
    // A length of 2 is used up by [CLS] and [SEP], so no character has a position.
    EXPECT_EQ(tokenizer.encode({"a", "b", "c"}, 2), (PolyEncoded{{2, 3}, {1, 1}, {0, 0}, {}}));
    EXPECT_EQ(tokenizer.encode({}, 3), (PolyEncoded{{2, 3, 0}, {1, 1, 0}, {0, 0, 0}, {}}));

    // Without a length argument the limit is 512: 510 of the 600 characters stay, at positions 1
    // to 510, and [SEP] takes the last place, 511.
    const auto longText = tokenizer.encode(polyRepeated("a", 600));
    EXPECT_EQ(longText.inputIds.size(), 512u);
    EXPECT_EQ(longText.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(longText.tokenPositionForChar.back(), 510);
    EXPECT_EQ(longText.inputIds.back(), tokenizer.sepId());
    EXPECT_EQ(longText.attentionMask, std::vector<std::int32_t>(512, 1));

    // Below 2 there is no room for [CLS] and [SEP], so the length is refused even when there are
    // no characters.
    EXPECT_THROW(tokenizer.encode({"a"}, 1), std::invalid_argument);
    EXPECT_THROW(tokenizer.encode({}, 0), std::invalid_argument);
}

TEST(MandarinBertTokenizerTests, VocabularyFileGivesLineNumbersAsIds) {
    const TemporaryFolder folder;
    writeText(folder.path() / "lf.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n\n人\n");
    // This file also lacks the final line break. The blank line must still use up id 5 in both
    // files, or 人 would move from 6 to 5 and no longer match the network's ids.
    writeText(folder.path() / "crlf.txt", "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n行\r\n\r\n人");
    const auto lf = MandarinBertTokenizer::load(folder.path() / "lf.txt");
    const auto crlf = MandarinBertTokenizer::load(folder.path() / "crlf.txt");
    EXPECT_EQ(lf, crlf);
    EXPECT_EQ(lf.vocab(), (MandarinBertTokenizer::Vocab{
                              {"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"行", 4}, {"", 5}, {"人", 6}}));
    EXPECT_EQ(lf.padId(), 0);
    EXPECT_EQ(lf.unkId(), 1);
    EXPECT_EQ(lf.clsId(), 2);
    EXPECT_EQ(lf.sepId(), 3);

    // A repeated token keeps its later line.
    writeText(folder.path() / "repeated.txt", "[CLS]\n[SEP]\n[PAD]\n[UNK]\n[CLS]\n");
    // Special tokens are found by name and not by a fixed place: [CLS] stands at 0 and again at 4
    // here, and the 4 is kept.
    EXPECT_EQ(MandarinBertTokenizer::load(folder.path() / "repeated.txt").clsId(), 4);
}

TEST(MandarinBertTokenizerTests, BrokenVocabulariesAreRefused) {
    const TemporaryFolder folder;
    writeText(folder.path() / "nopad.txt", "[CLS]\n[SEP]\n[UNK]\n");
    EXPECT_EQ(polyVocabFailure(folder.path() / "nopad.txt"), "BERT vocab is missing required special token '[PAD]'");
    // [CLS] and [UNK] are both absent; the message names just [CLS].
    writeText(folder.path() / "nothing.txt", "[SEP]\n[PAD]\n");
    EXPECT_EQ(polyVocabFailure(folder.path() / "nothing.txt"), "BERT vocab is missing required special token '[CLS]'");
    writeText(folder.path() / "empty.txt", "");
    EXPECT_EQ(polyVocabFailure(folder.path() / "empty.txt"),
              "BERT vocab at " + (folder.path() / "empty.txt").string() + " is empty");
    EXPECT_THROW(MandarinBertTokenizer::load(folder.path() / "none.txt"), platform::FileError);
    // 0xC3 opens a two-byte sequence, and 0x28 cannot continue it.
    writeText(folder.path() / "binary.txt", "[CLS]\n\xc3\x28\n");
    EXPECT_THROW(MandarinBertTokenizer::load(folder.path() / "binary.txt"), platform::FileError);
}

// 行 has candidates [2, 1] (ㄇ, ㄆ); 乐 has [0] (ㄅ); 人 is not polyphonic.
class MandarinG2pwModelTests : public ::testing::Test {
protected:
    // Sorted labels are ㄅ 0, ㄆ 1, ㄇ 2; the scripted logits below follow that order.
    const MandarinPolyphoneCatalog catalog_{"行\tㄇ\n行\tㄆ\n乐\tㄅ\n"};
    const MandarinBertTokenizer tokenizer_ = g2pwTokenizer({"行", "乐", "人"});  // 4, 5, 6

    // The default length of 8 leaves room for six characters between [CLS] and [SEP].
    MandarinG2pwModel model(std::shared_ptr<const coreml::MLModel> network, std::size_t maxLength = 8) const {
        return MandarinG2pwModel(std::move(network), tokenizer_, catalog_, maxLength);
    }
};

TEST_F(MandarinG2pwModelTests, RunsOncePerTargetWithTheSharedEncoding) {
    const auto network = g2pwAnsweringModel({0.1, 0.9, 0.2}, 8);
    // For 行 the logits at 2 and 1 are 0.2 and 0.9, so ㄆ wins. 乐 has the single candidate 0 and
    // gets ㄅ although 0.1 is the lowest score. The result is keyed by the index of the character
    // in the text.
    const auto chosen = model(network).disambiguate({"人", "行", "乐"}, {1, 2});
    EXPECT_EQ(chosen, (std::map<std::int64_t, std::string>{{1, "ㄆ"}, {2, "ㄅ"}}));
    const auto runs = network->recordedPredictions();
    // Must stop the test on a mismatch, because the lines below index both runs.
    ASSERT_EQ(runs.size(), 2u);
    for (std::size_t run = 0; run < 2; ++run) {
        EXPECT_EQ(runs[run].inputs.at("input_ids").dataType, coreml::MLMultiArrayDataType::int32);
        EXPECT_EQ(runs[run].inputs.at("input_ids").shape, (std::vector<std::int64_t>{1, 8}));
        EXPECT_EQ(g2pwRecordedInts(runs[run], "input_ids"), (std::vector<std::int64_t>{2, 6, 4, 5, 3, 0, 0, 0}));
        EXPECT_EQ(g2pwRecordedInts(runs[run], "attention_mask"), (std::vector<std::int64_t>{1, 1, 1, 1, 1, 0, 0, 0}));
        EXPECT_EQ(g2pwRecordedInts(runs[run], "token_type_ids"), std::vector<std::int64_t>(8, 0));
        EXPECT_EQ(runs[run].inputs.at("target_position").shape, (std::vector<std::int64_t>{1}));
    }
    // The target is a token position: characters 1 and 2 move up by one because of [CLS].
    EXPECT_EQ(g2pwRecordedInts(runs[0], "target_position"), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(g2pwRecordedInts(runs[1], "target_position"), (std::vector<std::int64_t>{3}));
}

TEST_F(MandarinG2pwModelTests, PicksTheBestCandidateWithoutReadingPastTheLogits) {
    // The candidates of 行 are scored in the order 2, 1, and a later one must be strictly higher to
    // win. With the single logit 5.0, both indices lie past the end; the 5.0 belongs to label 0,
    // which is no candidate, and is not considered.
    const struct {
        std::vector<double> logits;
        const char* chosen;
    } cases[] = {
        {{0.1, 0.9, 0.9}, "ㄇ"},    // a tie goes to the first candidate (2)
        {{0.1, 0.9, 0.2}, "ㄆ"},
        {{-3, -2, -1}, "ㄇ"},       // raw scores, no threshold
        {{0.1, 0.9}, "ㄆ"},         // candidate 2 is past the end: only 1 is scored
        {{5.0}, "ㄇ"},              // nothing scored: the first candidate
        {{}, "ㄇ"},
    };
    for (const auto& c : cases) {
        const auto chosen = model(g2pwAnsweringModel(c.logits, 8)).disambiguate({"行"}, {0});
        EXPECT_EQ(chosen, (std::map<std::int64_t, std::string>{{0, c.chosen}})) << c.logits.size();
    }
}

TEST_F(MandarinG2pwModelTests, LogitsOfEveryElementTypeAreRead) {
    using coreml::MLMultiArrayDataType;
    // The logits are whole numbers so that int32 holds them exactly; index 1 has the 3 and beats
    // the 2 at index 2 in each type.
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                            MLMultiArrayDataType::int32}) {
        const auto chosen = model(g2pwAnsweringModel({0, 3, 2}, 8, type)).disambiguate({"行"}, {0});
        EXPECT_EQ(chosen, (std::map<std::int64_t, std::string>{{0, "ㄆ"}})) << coreml::dataTypeName(type);
    }
}

TEST_F(MandarinG2pwModelTests, UnscorableTargetsAreSkippedWithoutRunningTheModel) {
    const auto network = g2pwAnsweringModel({0.1, 0.9, 0.2}, 8);
    const auto g2pw = model(network);
    // Negative, past the text, past the six encoded characters, not polyphonic.
    const std::vector<std::string> chars = {"人", "行", "行", "行", "行", "行", "行", "行"};
    // With eight characters, 8 and 100 lie past the text. 6 and 7 exist but were cut by the length
    // of 8, and 0 is 人, which has no candidates.
    EXPECT_TRUE(g2pw.disambiguate(chars, {-1, 8, 100, 6, 7, 0}).empty());
    EXPECT_TRUE(g2pw.disambiguate(chars, {}).empty());
    EXPECT_EQ(network->predictionCount(), 0);
    // Index 5 is the last of the six encoded characters, so the limit is tested from both sides.
    EXPECT_EQ(g2pw.disambiguate(chars, {5}), (std::map<std::int64_t, std::string>{{5, "ㄆ"}}));

    // The store's length: 600 characters, only the first 510 are classified.
    const auto full = g2pwAnsweringModel({0.1, 0.9, 0.2}, 512);
    // The skipped 550 comes first in the list and must not keep 509 from being classified; 509
    // becomes token position 510.
    const auto chosen = model(full, 512).disambiguate(polyRepeated("行", 600), {550, 509});
    EXPECT_EQ(chosen, (std::map<std::int64_t, std::string>{{509, "ㄆ"}}));
    ASSERT_EQ(full->predictionCount(), 1);
    EXPECT_EQ(g2pwRecordedInts(full->recordedPredictions()[0], "target_position"), (std::vector<std::int64_t>{510}));
}

TEST_F(MandarinG2pwModelTests, ModelFaultsEndTheCall) {
    // Answers under the name "scores", so the prediction itself succeeds and the fault appears
    // when the wrapper looks for "logits".
    const auto silent = std::make_shared<coreml::test::RecordingModel>(
        g2pwModelDescription(8), [](const coreml::MLFeatureProvider&, coreml::MLState*) {
            return coreml::test::ScriptedModel::Outputs{{"scores", coreml::test::makeArray({1, 2}, {0, 1})}};
        });
    try {
        model(silent).disambiguate({"行"}, {0});
        // Without this line a call that throws nothing would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_EQ(error.kind(), MandarinG2pwModel::InferenceError::Kind::missingOutput);
        EXPECT_STREQ(error.what(), "g2pW model output 'logits' is missing");
    }
    const auto failing = g2pwFailingModel("engine gone", 8);
    try {
        model(failing).disambiguate({"行", "乐"}, {0, 1});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "engine gone");
    }
    // The network's own exception reaches the caller unchanged, and the second target is not tried
    // after the first has failed.
    EXPECT_EQ(failing->predictionCount(), 1);
}

TEST_F(MandarinG2pwModelTests, ConstructionRefusesWhatCannotWork) {
    const auto network = g2pwAnsweringModel({0.1}, 8);
    // The smallest length accepted is 2, the same limit as in encode.
    EXPECT_THROW(model(network, 1), std::invalid_argument);
    EXPECT_THROW(model(network, 0), std::invalid_argument);
    EXPECT_THROW(model(nullptr), std::invalid_argument);
    EXPECT_EQ(model(network, 2).maxLength(), 2u);
    EXPECT_EQ(MandarinG2pwModel(network, tokenizer_, catalog_).maxLength(), 512u);
}

}  // namespace
}  // namespace velora
