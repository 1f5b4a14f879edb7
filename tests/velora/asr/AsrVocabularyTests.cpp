/*
 * Checks how a vocabulary JSON file becomes a map from token id to piece, and what is thrown and
 * logged when it does not. Tests that need files write them into a temporary folder or take them
 * from the fixtures directory, pass the path to parse, then compare the returned map or the caught
 * error with the captured log lines. The key grammar is tested directly on tokenId, without a
 * file. Failures fall into three groups with their own wording: a missing file, unreadable or
 * malformed JSON, and valid JSON of the wrong shape.
 */
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/asr/parakeet/AsrVocabulary.h"
#include "velora/asr/ParakeetModelFixtures.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <climits>

namespace velora {
namespace {

namespace fs = std::filesystem;
using Map = AsrVocabulary::Map;

const fs::path fixtures = fs::path(TAMO_FIXTURES_DIR) / "parakeet" / "vocabulary";

// The sink must be declared before the scope, because members are initialised in declaration order
// and the scope is built from the sink. Destruction runs the other way, so the scope ends first.
class AsrVocabularyParsing : public ::testing::Test {
protected:
    // Returns the full path because the tests rebuild expected messages from it.
    fs::path write(std::string_view name, std::string_view text) {
        auto file = folder_.path() / std::string(name);
        testing::writeText(file, text);
        return file;
    }

    // The error parse throws for `file`; fails the test when it returns.
    AsrModelsError parseError(const fs::path& file) {
        try {
            AsrVocabulary::parse(file);
        } catch (const AsrModelsError& error) {
            return error;
        }
        // ADD_FAILURE does not leave the function, so an error still has to be returned for the
        // caller's later checks to work on.
        ADD_FAILURE() << file << " parsed without an error";
        return AsrModelsError::loadingFailed("<none>");
    }

    coreml::testing::TemporaryFolder folder_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(AsrVocabularyParsing, arrayPositionsAreTheIdsAndPiecesStayAsWritten) {
    auto file = write("parakeet_vocab.json", R"(["<unk>", "\u2581the", " s"])");
    EXPECT_EQ(AsrVocabulary::parse(file), (Map{{0, "<unk>"}, {1, "\u2581the"}, {2, " s"}}));
    EXPECT_EQ(sink_->messages("AsrModels"),
              std::vector<std::string>{"Loaded vocabulary with 3 tokens from " + file.string()});
}

TEST_F(AsrVocabularyParsing, objectKeysOutsideTheIdGrammarAreSkipped) {
    EXPECT_EQ(AsrVocabulary::parse(fixtures / "object-odd-keys.json"),
              (Map{{0, "<unk>"}, {1, "\u2581the"}, {2, "\u2581plus"}, {-1, "\u2581minus"}, {7, "\u2581seven"}}));
}

TEST(AsrVocabularyTokenId, keyGrammar) {
    // An accepted key is one optional sign followed by ASCII digits and nothing else, with a value
    // that fits in int. Leading zeros are fine, so "007" gives 7, while "2147483648" is one above
    // INT_MAX and gives no id.
    const std::vector<std::pair<std::string_view, std::optional<int>>> cases{
        {"0", 0},
        {"8191", 8191},
        {"007", 7},
        {"+2", 2},
        {"-1", -1},
        {"-0", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {"--3", std::nullopt},
        {" 8", std::nullopt},
        {"8 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
        {"99999999999999999999", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(AsrVocabulary::tokenId(key), expected) << "key \"" << key << "\"";
    }
}

TEST_F(AsrVocabularyParsing, keysNamingTheSameIdLeaveOneEntry) {
    // All three keys are distinct strings but parse to 7, so they collide in the map. Which piece
    // wins is deliberately left open; only the single entry is fixed.
    auto vocabulary = AsrVocabulary::parse(write("v.json", R"({"7": "a", "07": "b", "+007": "c"})"));
    ASSERT_EQ(vocabulary.size(), 1u);
    EXPECT_TRUE(vocabulary.at(7) == "a" || vocabulary.at(7) == "b" || vocabulary.at(7) == "c");
}

TEST_F(AsrVocabularyParsing, fullSizeVocabulariesInBothLayouts) {
    for (bool objectLayout : {false, true}) {
        auto vocabulary = AsrVocabulary::parse(write("full.json", testing::vocabularyJson(8192, objectLayout)));
        // Fatal on a mismatch, so the at() calls below do not run on a map of the wrong size.
        ASSERT_EQ(vocabulary.size(), 8192u) << (objectLayout ? "object" : "array");
        EXPECT_EQ(vocabulary.at(0), testing::pieceFor(0));
        EXPECT_EQ(vocabulary.at(4711), testing::pieceFor(4711));
        EXPECT_EQ(vocabulary.at(8191), testing::pieceFor(8191));
    }
}

TEST_F(AsrVocabularyParsing, emptyContainersGiveAnEmptyMap) {
    for (const char* text : {"[]", "{}", " { } \n"}) {
        auto file = write("empty.json", text);
        // Each round uses the same path and expects the same message, so a line left from the
        // previous round would satisfy the check.
        sink_->clear();
        EXPECT_TRUE(AsrVocabulary::parse(file).empty()) << text;
        EXPECT_TRUE(sink_->contains("Loaded vocabulary with 0 tokens from " + file.string())) << text;
    }
}

TEST_F(AsrVocabularyParsing, missingFileNamesTheFileAndItsPath) {
    // The parent folder is not created either, so the path fails at the directory already.
    const auto file = folder_.path() / "parakeet-ultra" / "parakeet_vocab.json";
    auto error = parseError(file);
    EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(error.name(), "parakeet_vocab.json");
    EXPECT_EQ(error.location(), file);
    EXPECT_EQ(std::string(error.what()), "ASR model 'parakeet_vocab.json' not found at: " + file.string());
    EXPECT_TRUE(sink_->contains("Vocabulary file not found at " + file.string() +
                                ". Please ensure the vocab file is downloaded with the models."));
}

TEST_F(AsrVocabularyParsing, unreadableOrMalformedFilesFailParsingAndLogWhy) {
    // In the invalid UTF-8 case, byte E9 announces a three-byte sequence, but the closing quote
    // follows it.
    const std::vector<std::pair<std::string, fs::path>> cases{
        {"truncated array", fixtures / "truncated.json"},
        {"bare string at the top", fixtures / "bare-string.json"},
        {"bare number at the top", write("number.json", "8192")},
        {"null at the top", write("null.json", "null")},
        {"empty file", write("empty-file.json", "")},
        {"invalid UTF-8", write("latin1.json", "[\"caf\xe9\"]")},
        {"trailing garbage", write("trailing.json", R"(["a"] ["b"])")},
    };
    // Something exists at this path, so the expected kind is loadingFailed rather than
    // modelNotFound.
    auto directory = folder_.path() / "folder.json";
    fs::create_directories(directory);
    auto all = cases;
    all.emplace_back("a folder at the path", directory);
    for (const auto& [label, file] : all) {
        SCOPED_TRACE(label);
        sink_->clear();
        auto error = parseError(file);
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed);
        EXPECT_EQ(std::string(error.what()), "Failed to load ASR models: Vocabulary parsing failed: " + file.string());
        // Only the prefix is compared; the reason after the colon may vary.
        EXPECT_TRUE(sink_->contains("Failed to load or parse vocabulary file at " + file.string() + ": "));
        EXPECT_FALSE(sink_->contains("Loaded vocabulary"));
    }
}

// Unlike an odd key, which is skipped, one value that is not a string rejects the whole file:
// ["a", null] does not yield {0, "a"}.
TEST_F(AsrVocabularyParsing, otherShapesAreAnUnexpectedFormat) {
    const std::vector<std::pair<std::string, fs::path>> cases{
        {"array holding a number", fixtures / "array-with-number.json"},
        {"object holding a number", fixtures / "object-with-number.json"},
        {"array holding null", write("null-item.json", R"(["a", null])")},
        {"nested array", write("nested.json", R"([["a"], "b"])")},
        {"object holding an object", write("object-object.json", R"({"0": {"piece": "a"}})")},
    };
    for (const auto& [label, file] : cases) {
        SCOPED_TRACE(label);
        sink_->clear();
        auto error = parseError(file);
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed);
        EXPECT_EQ(std::string(error.what()),
                  "Failed to load ASR models: Vocabulary file has unexpected format: " + file.string());
        // Here the error text is the only report; malformed files also log a line.
        EXPECT_TRUE(sink_->messages("AsrModels").empty());
    }
}

TEST_F(AsrVocabularyParsing, everyCallReadsTheFileAgain) {
    auto file = write("v.json", R"(["a"])");
    EXPECT_EQ(AsrVocabulary::parse(file), (Map{{0, "a"}}));
    // Same path, new content: a result cached by path would still give "a" here.
    testing::writeText(file, R"(["b", "c"])");
    EXPECT_EQ(AsrVocabulary::parse(file), (Map{{0, "b"}, {1, "c"}}));
}

}  // namespace
}  // namespace velora
