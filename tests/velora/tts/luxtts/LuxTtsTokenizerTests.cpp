/*
 * Drives the tokenizer from its table file to the ids it returns. A test writes a small tokens.txt
 * into a temporary folder, constructs the tokenizer on it, and checks either the full error text
 * or the table and ids that come out. Encoding has two routes with different rules: a string is
 * split into scalars and reports what it skipped, a list is looked up token by token without a
 * word. The fixture's log sink is in place for the whole test, so tests that log more than once
 * have to clear it between steps.
 */
#include "velora/tts/luxtts/LuxTtsTokenizer.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/luxtts/LuxTtsError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

class LuxTtsTokenizerTests : public ::testing::Test {
protected:
    // The counter gives each table its own file, so a test can write several without overwriting
    // one that an earlier tokenizer read. Binary mode keeps line ends and invalid bytes exactly as
    // given, which the carriage return and non-UTF-8 cases rely on. The unnamed stream closes at
    // the end of its statement, so the content is on disk before the path is returned.
    std::filesystem::path writeTokens(const std::string& content) {
        const auto file = temp_.path() / ("tokens" + std::to_string(++written_) + ".txt");
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    // Filters by category, so messages other components log through the same sink do not disturb
    // the exact comparisons below.
    std::vector<std::string> tokenizerWarnings() const {
        std::vector<std::string> found;
        for (const auto& entry : sink_->entries()) {
            if (entry.category == "LuxTtsTokenizer") found.push_back(entry.message);
        }
        return found;
    }

    // Members are constructed in this order: scope_ is built from sink_, so sink_ has to stay
    // above it.
    coreml::testing::TemporaryFolder temp_;
    int written_ = 0;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(LuxTtsTokenizerTests, SmallTableGivesPadIdAndVocabularySize) {
    const LuxTtsTokenizer tokenizer(writeTokens("_\t0\na\t1\nb\t2\n"));
    EXPECT_EQ(tokenizer.padId(), 0);
    // The size counts the pad token as well: three lines, three entries.
    EXPECT_EQ(tokenizer.vocabSize(), 3u);
    EXPECT_EQ(tokenizer.tokenToId().at("b"), 2);
}

struct LuxTtsTokenLineCase {
    const char* name;
    std::string content;
    std::optional<std::string> error;  // the full error text, or none when the table reads
    std::string token;                 // with its id, checked when the table reads
    std::int64_t id = 0;
};

// An id is an optional single sign followed by digits that fit a signed 64-bit integer:
// 9223372036854775807 reads, one more is rejected. Blank lines are skipped, an empty token is
// allowed, and two tokens may share an id, but one token may not appear twice.
TEST_F(LuxTtsTokenizerTests, LinesAreReadOrRejectedNamingTheLine) {
    // The carriage return row shows that a table with CRLF line ends fails at its first line, with
    // the return kept in the quoted text.
    const std::vector<LuxTtsTokenLineCase> cases{
        {"second tab in the id", "_\t0\na\tb\t1\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\tb\t1", "", 0},
        {"nothing after the tab", "_\t0\na\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t", "", 0},
        {"carriage return", "_\t0\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t0\r", "", 0},
        {"no tab", "_\t0\nab\n", "LuxTTS tokenizer failure: malformed tokens.txt line: ab", "", 0},
        {"sign only", "_\t0\na\t-\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t-", "", 0},
        {"two signs", "_\t0\na\t+-3\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t+-3", "", 0},
        {"space in the id", "_\t0\na\t 1\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t 1", "", 0},
        {"20-digit id", "_\t0\na\t12345678901234567890\n",
         "LuxTTS tokenizer failure: malformed tokens.txt line: a\t12345678901234567890", "", 0},
        {"one past the largest id", "_\t0\na\t9223372036854775808\n",
         "LuxTTS tokenizer failure: malformed tokens.txt line: a\t9223372036854775808", "", 0},
        {"duplicate", "_\t0\na\t1\na\t2\n", "LuxTTS tokenizer failure: duplicate token: a", "", 0},
        {"no pad", "a\t1\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'", "", 0},
        {"empty file", "", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'", "", 0},
        {"empty token", "_\t0\n\t5\n", std::nullopt, "", 5},
        {"plus sign", "_\t0\na\t+7\n", std::nullopt, "a", 7},
        {"minus sign", "_\t0\na\t-3\n", std::nullopt, "a", -3},
        {"largest id", "_\t0\na\t9223372036854775807\n", std::nullopt, "a", INT64_MAX},
        {"smallest id", "_\t0\na\t-9223372036854775808\n", std::nullopt, "a", INT64_MIN},
        {"blank lines", "\n\n_\t0\n\n\na\t1\n\n", std::nullopt, "a", 1},
        {"no final line feed", "_\t0\na\t4", std::nullopt, "a", 4},
        {"shared ids", "_\t0\na\t0\n", std::nullopt, "a", 0},
    };
    for (const auto& c : cases) {
        const auto file = writeTokens(c.content);
        if (c.error) {
            try {
                LuxTtsTokenizer tokenizer(file);
                ADD_FAILURE() << c.name << ": read without error";
            } catch (const LuxTtsError& error) {
                EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed) << c.name;
                EXPECT_EQ(std::string(error.what()), *c.error) << c.name;
            }
        } else {
            const LuxTtsTokenizer tokenizer(file);
            // A missing token has to stop the test here, since at() on the next line would throw
            // instead of reporting the row's name.
            ASSERT_TRUE(tokenizer.tokenToId().contains(c.token)) << c.name;
            EXPECT_EQ(tokenizer.tokenToId().at(c.token), c.id) << c.name;
            // Each readable row holds exactly two tokens. For "shared ids" this shows that tokens
            // are counted, not distinct ids; for "blank lines", that empty lines add nothing.
            EXPECT_EQ(tokenizer.vocabSize(), 2u) << c.name;
        }
    }
}

TEST_F(LuxTtsTokenizerTests, MissingOrNonUtf8FileCannotBeRead) {
    const auto missing = temp_.path() / "absent.txt";
    try {
        LuxTtsTokenizer tokenizer(missing);
        ADD_FAILURE() << "a missing file was read";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "LuxTTS tokenizer failure: cannot read " + missing.string() + ": No such file or directory");
    }
    // The bytes FF and FE never occur in valid UTF-8, so the text cannot be decoded although the
    // file exists and its first line is well formed.
    const auto binary = writeTokens("_\t0\n\xff\xfe\t1\n");
    try {
        LuxTtsTokenizer tokenizer(binary);
        ADD_FAILURE() << "a non-UTF-8 file was read";
    } catch (const LuxTtsError& error) {
        // rfind with position 0 is a starts-with test: the path must be named, while the wording
        // of the reason after it is left open.
        EXPECT_EQ(std::string(error.what()).rfind("LuxTTS tokenizer failure: cannot read " + binary.string() + ": ", 0),
                  0u)
            << error.what();
    }
}

TEST_F(LuxTtsTokenizerTests, PhonemesAreEncodedByScalarWithOneWarningForUnknownSymbols) {
    // The table holds "ab" as well as "a" and "b", so a longest-match lookup would give 9 where
    // the scalar route gives 1 and 2.
    const LuxTtsTokenizer tokenizer(writeTokens("_\t0\na\t1\nb\t2\n\xC9\x99\t3\nab\t9\n\xCC\x83\t4\n"));
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("ab??")), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(tokenizerWarnings(), std::vector<std::string>{"Skipped OOV phoneme tokens: ?"});
    // Without this the first warning would still be in the sink and the emptiness check below
    // would fail.
    sink_->clear();

    // A combining tilde after a schwa is two tokens; "ab" is never reached by scalar.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("\xC9\x99\xCC\x83" "ab")), (std::vector<std::int64_t>{3, 4, 1, 2}));
    EXPECT_TRUE(tokenizerWarnings().empty());

    // Unknown symbols once each, by code point.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("z?a\xC3\xA9?z")), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(tokenizerWarnings(), std::vector<std::string>{"Skipped OOV phoneme tokens: ? z \xC3\xA9"});
    sink_->clear();

    EXPECT_TRUE(tokenizer.tokenIds(std::string_view("")).empty());
    EXPECT_TRUE(tokenizerWarnings().empty());
}

TEST_F(LuxTtsTokenizerTests, TokenListsAreLookedUpWholeAndSilently) {
    const LuxTtsTokenizer tokenizer(writeTokens("_\t0\na\t1\nab\t9\n"));
    // Four tokens give three ids: "ab" matches whole as 9, "x" is dropped without a log entry, and
    // the pad token can be looked up like any other.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"ab", "x", "a", "_"}), (std::vector<std::int64_t>{9, 1, 0}));
    EXPECT_TRUE(tokenizerWarnings().empty());
}

}  // namespace
}  // namespace velora
