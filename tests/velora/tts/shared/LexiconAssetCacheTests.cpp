/*
 * Exercises a cache that reads a JSON lexicon from a model folder, filters its pronunciations by a
 * set of allowed tokens and hands out two word maps. The fixture gives each test fresh temporary
 * folders and a captured log, so a test can swap the file between calls and see from the maps or
 * log whether it was read again. A load that yields case-sensitive entries is final, while an
 * empty case-sensitive map leads to another read on the next call. Failure tests rely on that
 * second read to show which errors keep the earlier contents and which clear them.
 */
#include "velora/tts/shared/LexiconAssetCache.h"

#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/shared/TTSError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using velora::LexiconAssetCache;
using velora::TTSError;
using WordMap = LexiconAssetCache::WordMap;
using Allowed = std::unordered_set<std::string>;

namespace {

// The extra "version" key must not disturb loading.
const char* const sampleLexicon =
    R"({"lower": {"hello": ["h", "\u0259", "l", "o\u028a"], "the": ["\u00f0", "\u0259"]},
        "caseSensitive": {"US": ["j", "u"]}, "version": 3})";
// Leaves out the last token of "hello" and both tokens of "US", so one pronunciation gets shorter
// and another becomes empty.
const Allowed sampleTokens{"h", "\u0259", "l", "\u00f0"};

// Two model folders (so a test can tell which one a load read) and a log.
class LexiconAssetCacheTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, which is why it gets the string's writable
    // buffer and root_ is set after the call. The fatal assertion leaves SetUp before folders are
    // created under a path that doesn't exist.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lexicon-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(first());
        fs::create_directories(second());
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(root_, ignored);
    }

    fs::path first() const { return root_ / "first"; }
    fs::path second() const { return root_ / "second"; }
    static void write(const fs::path& folder, const std::string& contents) {
        // The temporary stream closes at the end of the statement, so the contents are flushed
        // before a following ensureLoaded reads them. Opening it also truncates, so a second write
        // replaces the first.
        std::ofstream(folder / "us_lexicon_cache.json", std::ios::binary) << contents;
    }

    // The processingFailed text a call throws; fails the test otherwise.
    template <typename Call>
    static std::string failure(Call call) {
        // Just TTSError is caught; another exception type escapes to the test framework, and a
        // call that returns normally is recorded as a failure below.
        try {
            call();
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
            return error.errorDescription();
        }
        ADD_FAILURE() << "no TTSError";
        return "";
    }

    fs::path root_;
    velora::CapturingLogSink log;
    // Must stay declared after log: members are built in declaration order and destroyed in
    // reverse, so the scope ends while the sink it refers to still exists.
    velora::ScopedLogSink logScope{log};
};

TEST_F(LexiconAssetCacheTest, LoadsOnceKeepingOnlyAllowedTokens) {
    LexiconAssetCache cache;
    EXPECT_FALSE(cache.isLoaded());
    EXPECT_TRUE(cache.lexicons().word.empty());
    EXPECT_TRUE(cache.lexicons().caseSensitive.empty());

    write(first(), sampleLexicon);
    cache.ensureLoaded(first(), sampleTokens);

    EXPECT_TRUE(cache.isLoaded());
    const auto lexicons = cache.lexicons();
    EXPECT_EQ(lexicons.word, (WordMap{{"hello", {"h", "\u0259", "l"}}, {"the", {"\u00f0", "\u0259"}}}));
    // Neither token of "US" is allowed, yet the word stays with an empty list. That entry still
    // makes the case-sensitive map non-empty, which is what stops later reads.
    EXPECT_EQ(lexicons.caseSensitive, (WordMap{{"US", {}}}));
    // The count covers the "lower" words alone: "hello" and "the" make 2, and "US" is not added.
    EXPECT_EQ(log.messages("LexiconAssetCache"), (std::vector<std::string>{"Loaded lexicon cache: 2 entries"}));

    // Loaded with case-sensitive entries: nothing is read again, whatever the arguments.
    write(second(), R"({"lower": {"other": ["h"]}, "caseSensitive": {"X": ["h"]}})");
    // A read here would bring in "other" or empty the lists, and the next call would fail on the
    // removed file; neither happens.
    cache.ensureLoaded(second(), Allowed{});
    fs::remove(first() / "us_lexicon_cache.json");
    cache.ensureLoaded(first(), sampleTokens);
    EXPECT_EQ(cache.lexicons().word.count("hello"), 1u);
    EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(LexiconAssetCacheTest, FiltersEveryWordAndKeepsWordsWithNothingLeft) {
    struct Case {
        const char* name;
        const char* file;
        Allowed allowed;
        WordMap word;
        WordMap caseSensitive;
    };
    const Case cases[] = {
        {"empty allowed set", sampleLexicon, {}, {{"hello", {}}, {"the", {}}}, {{"US", {}}}},
        {"order and repeats kept", R"({"lower": {"aa": ["a", "b", "a"]}, "caseSensitive": {}})", {"a"},
         {{"aa", {"a", "a"}}}, {}},
        // Whole-string equality only.
        {"no partial matches", R"({"lower": {"x": ["ab", "a"]}, "caseSensitive": {"Y": ["b"]}})", {"a", "b"},
         {{"x", {"a"}}}, {{"Y", {"b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(first(), c.file);
        // A fresh cache per case, because one already holding case-sensitive entries would ignore
        // the next file.
        LexiconAssetCache cache;
        cache.ensureLoaded(first(), c.allowed);
        EXPECT_EQ(cache.lexicons().word, c.word);
        EXPECT_EQ(cache.lexicons().caseSensitive, c.caseSensitive);
    }
}

TEST_F(LexiconAssetCacheTest, AnEmptyCaseSensitiveMapIsReadAgainEachTime) {
    LexiconAssetCache cache;
    write(first(), R"({"lower": {"a": ["h"]}, "caseSensitive": {}})");
    cache.ensureLoaded(first(), sampleTokens);
    // The second file has one more word, so a size of 2 and a second log line prove the repeated
    // read.
    write(first(), R"({"lower": {"a": ["h"], "b": ["l"]}, "caseSensitive": {}})");
    cache.ensureLoaded(first(), sampleTokens);
    EXPECT_EQ(cache.lexicons().word.size(), 2u);
    EXPECT_EQ(log.messages("LexiconAssetCache"),
              (std::vector<std::string>{"Loaded lexicon cache: 1 entries", "Loaded lexicon cache: 2 entries"}));
}

TEST_F(LexiconAssetCacheTest, FailuresSayWhatAndKeepOrClearTheCache) {
    const std::string prefix = "Processing failed: Failed to load lexicon cache: ";
    struct Case {
        const char* name;
        const char* file;  // null: no file
        std::string expected;
        bool clears;
    };
    // The last column separates two groups. A missing file or an empty "lower" map leaves the
    // earlier contents in place; a file that parses but has the wrong shape clears them. The
    // messages name the key, and for a bad pronunciation the word too.
    const Case cases[] = {
        {"no file", nullptr, "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)", false},
        {"empty lower map", R"({"lower": {}, "caseSensitive": {"US": ["h"]}})",
         "Processing failed: us_lexicon_cache.json had no entries within the allowed token set", false},
        {"no case-sensitive map", R"({"lower": {"a": ["h"]}})", prefix + "missing key \"caseSensitive\"", true},
        {"no lower map", R"({"caseSensitive": {}})", prefix + "missing key \"lower\"", true},
        {"word map of another shape", R"({"lower": [], "caseSensitive": {}})", prefix + "\"lower\" is not an object",
         true},
        {"pronunciation not an array", R"({"lower": {"a": "h"}, "caseSensitive": {}})",
         prefix + "\"lower\" entry \"a\" is not an array", true},
        {"token not a string", R"({"lower": {"a": [1]}, "caseSensitive": {}})",
         prefix + "\"lower\" entry \"a\" holds something other than a string", true},
        {"top level not an object", "[]", prefix + "the top level is not an object", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A cache loaded from a file with no case-sensitive entries reads again.
        LexiconAssetCache cache;
        write(first(), R"({"lower": {"a": ["h"]}, "caseSensitive": {}})");
        cache.ensureLoaded(first(), sampleTokens);
        if (c.file) {
            write(first(), c.file);
        } else {
            fs::remove(first() / "us_lexicon_cache.json");
        }
        EXPECT_EQ(failure([&] { cache.ensureLoaded(first(), sampleTokens); }), c.expected);
        EXPECT_EQ(cache.isLoaded(), !c.clears);
        // The one surviving word is "a" from the load made before the failure.
        EXPECT_EQ(cache.lexicons().word.size(), c.clears ? 0u : 1u);
    }
}

TEST_F(LexiconAssetCacheTest, UnreadableFilesCarryTheReadersMessage) {
    LexiconAssetCache cache;
    write(first(), "{\"lower\": ");
    const std::string broken = failure([&] { cache.ensureLoaded(first(), sampleTokens); });
    // rfind with start position 0 tests for a prefix, which leaves the JSON library's own wording
    // after it unpinned.
    EXPECT_EQ(broken.rfind("Processing failed: Failed to load lexicon cache: [json.exception.parse_error", 0), 0u)
        << broken;

    // A folder bearing the lexicon's name exists but can't be read as a file, so it takes the
    // failed-load path and not the "Missing lexicon cache" one; the message must include its path.
    fs::create_directories(second() / "us_lexicon_cache.json");
    const std::string folder = failure([&] { cache.ensureLoaded(second(), sampleTokens); });
    EXPECT_EQ(folder.rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u) << folder;
    EXPECT_NE(folder.find((second() / "us_lexicon_cache.json").string()), std::string::npos) << folder;
    EXPECT_FALSE(cache.isLoaded());
}

}  // namespace
