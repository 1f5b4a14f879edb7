/*
 * Compares the CTC tokenizer's ids with known lists for the fixture vocabulary, and checks its
 * error kinds and texts and its default folder. Small tokenizer files written to temporary folders
 * supply the cases the fixture does not cover.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TokenizerFixtures.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using Ids = std::vector<int>;
namespace fs = std::filesystem;

TEST(CtcTokenizer, encodesWordInitialAndWordInternalSpellings) {
    const auto tokenizer = CtcTokenizer::load(testing::ctcFixtureFolder());
    // Here the word starts with id 8, which includes the boundary mark; without the boundary
    // below, "Kube" starts with id 2 instead.
    EXPECT_EQ(tokenizer->encode("Kubernetes"), (Ids{8, 9, 11, 5, 12, 5, 13}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("Kube"), (Ids{2, 7, 5}));
    // The spelling with the boundary comes first, then the one without it.
    EXPECT_EQ(tokenizer->encodeVariants("Kube"), (std::vector<Ids>{{8, 5}, {2, 7, 5}}));
    // Empty text: the boundary mark alone, then nothing; they differ.
    EXPECT_EQ(tokenizer->encodeVariants(""), (std::vector<Ids>{{1}, {}}));
}

TEST(CtcTokenizer, equalSpellingsGiveOneVariant) {
    coreml::testing::TemporaryFolder folder;
    testing::writeTokenizer(folder.path(),
                            R"({"model":{"type":"BPE","vocab":{"\u2581a":3,"a":3},"merges":["\u2581 a"]}})");
    EXPECT_EQ(CtcTokenizer::load(folder.path())->encodeVariants("a"), (std::vector<Ids>{{3}}));
}

TEST(CtcTokenizer, loadErrorsNameTheFolderOrWrapTheTokenizerError) {
    coreml::testing::TemporaryFolder folder;
    try {
        CtcTokenizer::load(folder.path());
        ADD_FAILURE() << "loaded without tokenizer.json";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + folder.path().string());
    }

    // The type is compared with its case, so a file that is otherwise well formed is refused.
    testing::writeTokenizer(folder.path(), R"({"model":{"type":"bpe","vocab":{},"merges":[]}})");
    try {
        CtcTokenizer::load(folder.path());
        ADD_FAILURE() << "loaded a lower-case bpe type";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::initializationFailed);
        EXPECT_STREQ(error.what(),
                     "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: bpe. Only 'BPE' is supported.");
        // The wrapped error keeps its own type and can be rethrown from the outer one.
        EXPECT_THROW(std::rethrow_exception(error.underlyingError()), BpeTokenizer::Error);
    }
}

TEST(CtcTokenizer, otherErrorTextsAreFixed) {
    EXPECT_STREQ(CtcTokenizer::Error::missingFile("vocab.json", "/m/x").what(), "Missing required file 'vocab.json' in /m/x");
    EXPECT_STREQ(CtcTokenizer::Error::applicationSupportNotFound().what(), "Application Support directory not found");
}

TEST(CtcTokenizer, defaultFolderIsTheSmallModelsFolderInTheDataFolder) {
    coreml::testing::TemporaryFolder data;
    testing::ScopedEnvironment environment;
    // Must be set before the default folder is asked for, since that path is derived from it.
    environment.set("XDG_DATA_HOME", data.path().string());
    const auto folder = data.path() / "Velora" / "Models" / "parakeet-ctc-110m-coreml";
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(), folder);
    // The folder does not exist yet. The same call succeeds once the file is copied, so a failure
    // is not remembered.
    EXPECT_THROW(CtcTokenizer::load(), CtcTokenizer::Error);

    fs::create_directories(folder);
    fs::copy_file(testing::ctcFixtureFolder() / "tokenizer.json", folder / "tokenizer.json");
    EXPECT_EQ(CtcTokenizer::load()->encode("kube"), (Ids{8, 5}));
}

}  // namespace
}  // namespace velora
