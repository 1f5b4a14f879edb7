/*
 * Loading is exercised here: how a packed lexicon and a JSON aux file become the converter's
 * tables, and which error each kind of damage raises. Most tests pass text and JSON to a helper
 * that writes both files and builds a converter from them, then read the tables directly. Failures
 * the converter reports itself are compared by their text, while file and JSON syntax errors are
 * expected under their own types.
 */
#include "velora/tts/luxtts/LuxTtsG2p.h"

#include "LuxTtsG2pFixtures.h"
#include "platform/error/FileError.h"
#include "velora/tts/luxtts/LuxTtsError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velora {
namespace {

using luxg2ptest::minimalAux;
using luxg2ptest::Packing;
using Json = nlohmann::json;

// Runs the action and returns the text of the LuxTtsError it throws, checking the kind on the way.
// Other exception types pass through and fail the test, and an action that succeeds yields a text
// no expected message equals.
std::string luxG2pFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
        return error.what();
    }
    return "(no error)";
}

class LuxTtsG2pTests : public ::testing::Test {
protected:
    // A converter over a lexicon made of `text` packed as asked, and `aux`.
    LuxTtsG2p fromText(const std::string& text, const Json& aux = minimalAux(), Packing packing = Packing::raw) {
        // Both files are written anew on each call, so one test can build several converters in
        // turn.
        luxg2ptest::writeBytes(folder_.lexicon(), luxg2ptest::pack(text, packing));
        luxg2ptest::writeBytes(folder_.aux(), aux.dump());
        return LuxTtsG2p(folder_.lexicon(), folder_.aux());
    }

    // GoogleTest makes a new fixture object for each test, so files left by one test do not reach
    // the next.
    luxg2ptest::ResourceFolder folder_;
};

TEST_F(LuxTtsG2pTests, LoadsFromTheResourceBundle) {
    Json aux = minimalAux();
    aux["phrases"]["a b"] = Json::object();
    // The doubled blank stays in the key, but splitting it yields three words: x, y and z.
    aux["phrases"]["x  y z"] = Json::object();
    folder_.write({{"hello", "h\u0259l\u02c8o\u028a"},
                   {"world", "w\u02c8\u025c\u02d0ld"},
                   {"cat", "k\u02c8\u00e6t"},
                   {"dog", "d\u02c8\u0254\u0261"},
                   {"or", "\u02c8\u0254\u02d0", "", "\u0259\u02d0", "\u02c8\u0254\u02d0\u0279"}},
                  aux);
    // No paths are given, so the converter has to find the folder by itself.
    const LuxTtsG2p g2p;
    EXPECT_EQ(g2p.entries.size(), 5u);
    // The empty third column of "or" loads as absent, not as an empty pronunciation, and so do the
    // columns the row leaves out.
    EXPECT_EQ(g2p.entries.at("or"), (LuxTtsG2p::Row{"\u02c8\u0254\u02d0", std::nullopt, "\u0259\u02d0",
                                                    "\u02c8\u0254\u02d0\u0279", std::nullopt, std::nullopt,
                                                    std::nullopt}));
    EXPECT_EQ(g2p.maxPhraseLength, 3u) << "the double space adds no word";
    EXPECT_EQ(g2p.phrases.at("x  y z").flagWords, (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(LuxTtsG2pTests, MissingResourcesFailCleanly) {
    const std::string missing = "LuxTTS tokenizer failure: bundled G2P resources missing";
    EXPECT_EQ(luxG2pFailure([] { LuxTtsG2p(); }), missing) << "an empty folder";
    // With the lexicon in place, the missing aux file alone must give the same message.
    luxg2ptest::writeBytes(folder_.lexicon(), luxg2ptest::pack("a\tb\n"));
    EXPECT_EQ(luxG2pFailure([] { LuxTtsG2p(); }), missing) << "no aux file";
    ::setenv("VELORA_RESOURCES", (folder_.path() / "nowhere").c_str(), 1);
    // The lexicon still exists in the fixture's folder, but the variable now names a directory
    // below it that does not.
    EXPECT_EQ(luxG2pFailure([] { LuxTtsG2p(); }), missing) << "no folder";
}

TEST_F(LuxTtsG2pTests, LexiconLinesFollowTheirFormat) {
    struct Case {
        const char* name;
        std::string text;
        // A row written as {"n"} leaves its other variants absent, so the comparison also proves
        // that nothing else was filled in.
        std::vector<std::pair<std::string, LuxTtsG2p::Row>> rows;  // all the rows expected
    };
    // Only a line feed without a carriage return before it ends a line. "a, tab, A, CR LF, b, tab,
    // B, CR LF" is therefore one row: key a, then "A CR LF b", then "B CR LF". A line without a
    // tab is skipped, fields past the eighth are dropped, and an empty second field is kept as an
    // empty string, unlike the later ones.
    const std::vector<Case> cases{
        {"empty second field", "word\t\n", {{"word", {""}}}},
        {"no tab", "word\nnext\tn\n", {{"next", {"n"}}}},
        {"nine fields", "w\tm\tf\tu\tv\tp\ts\tr\tignored\n", {{"w", {"m", "f", "u", "v", "p", "s", "r"}}}},
        {"empty variants absent", "w\tm\t\tu\t\t\t\tr\n",
         {{"w", {"m", std::nullopt, "u", std::nullopt, std::nullopt, std::nullopt, "r"}}}},
        {"carriage returns keep the line", "a\tA\r\nb\tB\r\n", {{"a", {"A\r\nb", "B\r\n"}}}},
        {"later duplicate wins", "k\tfirst\nk\tsecond\n\n\n", {{"k", {"second"}}}},
        {"key as written", " Key \tx\n", {{" Key ", {"x"}}}},
        {"no final line feed", "z\tzz", {{"z", {"zz"}}}},
        {"canonically equal keys are one", "cafe\u0301\tone\ncaf\u00e9\ttwo\n", {{"caf\u00e9", {"two"}}}},
    };
    for (const auto& c : cases) {
        const auto g2p = fromText(c.text);
        // The size catches surplus rows, which the loop over the expected keys would not notice.
        EXPECT_EQ(g2p.entries.size(), c.rows.size()) << c.name;
        for (const auto& [key, row] : c.rows) {
            // This must be an ASSERT, since at() below would throw for a missing key.
            ASSERT_TRUE(g2p.entries.count(key)) << c.name << ": " << key;
            EXPECT_EQ(g2p.entries.at(key), row) << c.name;
        }
    }
}

TEST_F(LuxTtsG2pTests, DamagedLexiconsFailWithTheirTexts) {
    const std::string prefix = "LuxTTS tokenizer failure: cannot decompress lexicon: ";
    const std::string text = luxg2ptest::tsv({{"hello", "h"}, {"world", "w"}, {"again", "a"}});
    const std::string wrapped = luxG2pFailure([&] { fromText(text, minimalAux(), Packing::zlibWrapped); });
    // Only the beginning is fixed here; the next check asks that some reason follows it.
    EXPECT_EQ(wrapped.rfind(prefix, 0), 0u) << wrapped;
    EXPECT_GT(wrapped.size(), prefix.size());
    EXPECT_EQ(luxG2pFailure([&] { fromText(text, minimalAux(), Packing::truncated); }),
              prefix + "unexpected end of stream");
    // This text unpacks without trouble and fails afterwards, so its message lacks the
    // decompression prefix. The bytes FF and FE cannot occur in UTF-8.
    EXPECT_EQ(luxG2pFailure([&] { fromText("bad\t\xff\xfe\n"); }), "LuxTTS tokenizer failure: lexicon is not UTF-8");
    // Nothing declares the inflated size, so a small file that inflates without end is cut off at 64 MiB.
    EXPECT_EQ(luxG2pFailure([&] { fromText(std::string((std::size_t{64} << 20) + 1, 'a')); }),
              prefix + folder_.lexicon().string() + " inflates past 67108864 bytes");

    std::filesystem::remove(folder_.lexicon());
    // With paths given by the caller, an absent file surfaces as FileError, not as the
    // missing-resources message of the constructor without arguments.
    EXPECT_THROW(LuxTtsG2p(folder_.lexicon(), folder_.aux()), platform::FileError);
}

TEST_F(LuxTtsG2pTests, AuxFilesOfTheWrongShapeAreMalformed) {
    const std::string malformed = "LuxTTS tokenizer failure: malformed G2P aux JSON";
    // Returns a fresh valid aux with one change applied, so each case differs from a loadable file
    // in a single point.
    const auto changed = [](const std::function<void(Json&)>& change) {
        Json aux = minimalAux();
        change(aux);
        return aux;
    };
    const std::vector<std::pair<const char*, Json>> cases{
        {"phrases an array", changed([](Json& a) { a["phrases"] = Json::array(); })},
        {"no flag_sets", changed([](Json& a) { a.erase("flag_sets"); })},
        {"no letters", changed([](Json& a) { a.erase("letters"); })},
        {"homographs a string", changed([](Json& a) { a["homographs"] = "x"; })},
        {"top level an array", Json::array({minimalAux()})},
        {"a phrase not an object", changed([](Json& a) { a["phrases"]["a b"] = "ab"; })},
        {"a homograph reading a number", changed([](Json& a) { a["homographs"]["read"]["past"] = 5; })},
        {"a homograph not an object", changed([](Json& a) { a["homographs"]["read"] = "r"; })},
        {"a flag set not an array", changed([](Json& a) { a["flag_sets"]["verbf"] = "to"; })},
        {"a flag word a number", changed([](Json& a) { a["flag_sets"]["pause"] = Json::array({"and", 3}); })},
        {"a letter name a number", changed([](Json& a) { a["letters"]["a"] = 1; })},
    };
    for (const auto& [name, aux] : cases) {
        // The lexicon is valid in every case, which leaves the aux as the cause of the failure.
        EXPECT_EQ(luxG2pFailure([&] { fromText("a\tb\n", aux); }), malformed) << name;
    }
    // Unknown flag-set names are ignored whatever they hold.
    EXPECT_NO_THROW(fromText("a\tb\n", changed([](Json& a) { a["flag_sets"]["other"] = 7; })));

    // JSON cut off in the middle raises the library's own parse error; only JSON that parses but
    // has the wrong shape is reported as malformed.
    luxg2ptest::writeBytes(folder_.aux(), "{\"phrases\": ");
    EXPECT_THROW(LuxTtsG2p(folder_.lexicon(), folder_.aux()), nlohmann::json::parse_error);
    std::filesystem::remove(folder_.aux());
    EXPECT_THROW(LuxTtsG2p(folder_.lexicon(), folder_.aux()), platform::FileError);
}

TEST_F(LuxTtsG2pTests, AuxTablesAndDerivedSets) {
    Json aux = minimalAux();
    // Phrase variants are read leniently: a number counts as absent here, whereas a number as a
    // homograph reading makes the whole file malformed.
    aux["phrases"]["of course"] = {{"mid", 5}, {"final", "\u0259v k\u02c8\u0254\u02d0\u0279s"}, {"r", "R"},
                                   {"flags", "x"}};
    aux["phrases"]["Thank You"] = {{"startcap", "T"}, {"flags", {"start", "$atend"}}};
    // One flag that is no string voids the entire list, so "$atend" has no effect although it is
    // present.
    aux["phrases"]["mixed"] = {{"flags", {"$atend", 3}}};
    aux["homographs"]["read"] = {{"past", "\u0279\u02c8\u025bd"}, {"verb", "\u0279\u02c8i\u02d0d"}};
    // "us" stands in both allcaps and abbrev, to show that the second set is taken away from the
    // first.
    aux["flag_sets"] = {{"verbf", {"to", "will"}}, {"pastf", {"had"}}, {"pause", {"and", "but"}},
                        {"allcaps", {"nasa", "us"}}, {"abbrev", {"us"}}};
    aux["letters"] = {{"a", "\u02c8e\u026a"}, {"n", "\u02c8\u025bn"}};
    const auto g2p = fromText("a\tb\n", aux);

    const auto& course = g2p.phrases.at("of course");
    EXPECT_FALSE(course.mid.has_value()) << "a number is no pronunciation";
    EXPECT_EQ(course.final, "\u0259v k\u02c8\u0254\u02d0\u0279s");
    // The JSON key is "r", while the field it fills is rvar.
    EXPECT_EQ(course.rvar, "R");
    EXPECT_FALSE(course.atEndOnly) << "flags that are a string count as none";
    EXPECT_TRUE(g2p.phrases.at("Thank You").atEndOnly);
    EXPECT_EQ(g2p.phrases.at("Thank You").startcap, "T");
    EXPECT_FALSE(g2p.phrases.at("mixed").atEndOnly) << "flags must all be strings";
    // "of course" and "Thank You" have two words each and "mixed" has one, so the longest is 2.
    EXPECT_EQ(g2p.maxPhraseLength, 2u);
    EXPECT_EQ(g2p.homographs.at("read").at("verb"), "\u0279\u02c8i\u02d0d");
    EXPECT_EQ(g2p.verbf, (LuxTtsG2p::StringSet{"to", "will"}));
    EXPECT_EQ(g2p.pastf, (LuxTtsG2p::StringSet{"had"}));
    // A flag set the file does not mention loads as empty and is no error.
    EXPECT_TRUE(g2p.verbsf.empty());
    EXPECT_EQ(g2p.pauseWords, (LuxTtsG2p::StringSet{"and", "but"})) << "no \"brk\": the pause words alone";
    EXPECT_EQ(g2p.allcapsWords, (LuxTtsG2p::StringSet{"nasa"})) << "abbreviations are spelled";
    EXPECT_EQ(g2p.letters.at("n"), "\u02c8\u025bn");

    aux["flag_sets"]["brk"] = {"so"};
    // The words of "brk" are added to those of "pause", giving three in one set.
    EXPECT_EQ(fromText("a\tb\n", aux).pauseWords, (LuxTtsG2p::StringSet{"and", "but", "so"}));
}

}  // namespace
}  // namespace velora
