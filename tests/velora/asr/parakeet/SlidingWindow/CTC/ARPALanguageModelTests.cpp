/*
 * Checks how ARPA language model text is parsed and how words are scored from it. Each test writes
 * a small model into its own temporary folder, loads it and looks at the resulting unigram and
 * bigram tables, the scores or the logged warnings. The files hold base-10 logarithms while the
 * loaded values are natural ones, so expected numbers are multiplied by ln10.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using velora::ARPALanguageModel;

constexpr float ln10 = ARPALanguageModel::log10ToNat;

class ArpaFile : public ::testing::Test {
protected:
    ArpaFile() {
        // mkdtemp overwrites the X characters in place, which is why the pattern is a mutable
        // string and is kept as the folder's name afterwards.
        std::string pattern = (fs::temp_directory_path() / "arpa-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
    }
    ~ArpaFile() override {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Binary mode keeps CR LF and invalid bytes exactly as given. The stream is a temporary, so
    // the file is closed before its path is returned. A second call in the same test replaces the
    // first text.
    fs::path write(const std::string& text) {
        const fs::path file = folder_ / "model.arpa";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    fs::path folder_;
};

// CR LF line ends, a header line with trailing blanks, a back-off that is
// not a number, a malformed line, a 3-gram section, lines after the end.
const std::string fixture =
    "\\data\\\r\nngram 1=5\r\nngram 2=2\r\n\r\n\\1-grams:  \r\n"
    "-1.0\t<s>\t-0.5\r\n-1.0\thello\t-0.3\r\n-1.2\tworld\r\n-1.2\tword\tloud\r\n-1.5\tnew york\r\nbad\tline\r\n"
    "\\2-grams:\r\n-0.1\thello\tworld\r\n-3.0\thello\tword\t-0.2\r\n"
    "\\3-grams:\r\n-0.5\thello\tworld\tagain\r\n"
    "\\end\\\r\n-9.0\tafter\r\n";

TEST_F(ArpaFile, ScoresFromBigramsBackOffAndUnknownWords) {
    const auto lm = ARPALanguageModel::load(write(fixture));
    struct Case {
        const char* name;
        std::string word;
        std::optional<std::string> prev;
        float expected;
    };
    // A listed bigram gives its own value. Otherwise the previous word's back-off is added to the
    // word's unigram: "hello" after "<s>" is -0.5 + -1.0 = -1.5 before conversion. An unknown word
    // counts as -23.026, already a natural logarithm, and an unknown previous word adds nothing.
    const Case cases[] = {
        {"unigram", "world", std::nullopt, -1.2f * ln10},
        {"bigram", "world", "hello", -0.1f * ln10},
        {"back-off to the start", "hello", "<s>", -0.5f * ln10 + -1.0f * ln10},
        {"unknown word", "xyz", std::nullopt, -23.026f},
        {"unknown after a known word", "xyz", "hello", -0.3f * ln10 + -23.026f},
        {"unknown previous word", "world", "xyz", -1.2f * ln10},
        {"a space inside a field", "new york", std::nullopt, -1.5f * ln10},
    };
    for (const auto& c : cases) EXPECT_NEAR(lm.score(c.word, c.prev), c.expected, 1e-6) << c.name;

    EXPECT_EQ(lm.unigrams.at("hello").logProb, -1.0f * ln10);
    // A missing back-off field and one that is not a number, as for "word", both end as 0.
    EXPECT_EQ(lm.unigrams.at("world").backoff, 0.0f);
    EXPECT_EQ(lm.unigrams.at("word").backoff, 0.0f);
    // The outer key is the previous word, the inner key the word that follows it.
    EXPECT_EQ(lm.bigrams.at("hello").at("word").backoff, -0.2f * ln10);
    EXPECT_EQ(lm.unigrams.size(), 5u);  // nothing from the 3-grams or after the end
    EXPECT_FALSE(lm.unigrams.contains("after"));
    EXPECT_FALSE(lm.unigrams.contains("bad"));
}

// Only a data line whose first field is not a number is reported, in any
// section; lines of other sections with a number are dropped silently.
TEST_F(ArpaFile, MalformedLinesAreSkippedWithAWarning) {
    const auto sink = std::make_shared<velora::CapturingLogSink>();
    const velora::ScopedLogSink scope(sink);
    // "-9x" begins like a number but is still refused, so the whole field has to parse. "worse"
    // gives no warning because it follows the end mark.
    const auto lm = ARPALanguageModel::load(write(
        "\\1-grams:\n-1.0\tgood\n-9x\tbad\n\n\\3-grams:\n-0.1\ta\tb\tc\nnope\ta\tb\tc\n\\end\\\nworse\tafter\n"));
    EXPECT_EQ(sink->messages("ARPALanguageModel"),
              (std::vector<std::string>{"Skipping malformed ARPA line: -9x\tbad",
                                        "Skipping malformed ARPA line: nope\ta\tb\tc"}));
    EXPECT_EQ(lm.unigrams.size(), 1u);
    EXPECT_TRUE(lm.bigrams.empty());
}

TEST_F(ArpaFile, SectionNamesMatchExactlyAndBadTextEndsTheReading) {
    // Without its colon the header opens no section, so the data line below it is not taken in.
    const auto noColon = ARPALanguageModel::load(write("\\1-grams\n-1.0\thello\n"));
    EXPECT_TRUE(noColon.unigrams.empty());

    // The byte C3 opens a two-byte UTF-8 sequence that 28 cannot complete. Loading does not throw:
    // it keeps "first" and never reaches "last".
    const auto cut = ARPALanguageModel::load(write("\\1-grams:\n-1.0\tfirst\n-1.0\t\xC3\x28\n-1.0\tlast\n"));
    EXPECT_EQ(cut.unigrams.size(), 1u);
    EXPECT_TRUE(cut.unigrams.contains("first"));

    // A last line without a line feed, longer than one read, still counts.
    const std::string longWord(70000, 'a');
    const auto unterminated = ARPALanguageModel::load(write("\\1-grams:\n-2.0\t" + longWord));
    EXPECT_NEAR(unterminated.score(longWord, std::nullopt), -2.0f * ln10, 1e-6);

    // An empty file loads as an empty model, unlike a missing one, which throws.
    EXPECT_TRUE(ARPALanguageModel::load(write("")).unigrams.empty());
}

TEST_F(ArpaFile, AFileThatCannotBeOpenedIsAnError) {
    const fs::path missing = folder_ / "missing.arpa";
    try {
        ARPALanguageModel::load(missing);
        FAIL();
    } catch (const velora::ARPAError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + missing.string());
    }
}

}  // namespace
