#include "velora/asr/parakeet/TokenTiming.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velora/shared/DecodingError.h"

namespace velora {
namespace {

const std::string wordMark = "\xE2\x96\x81";  // U+2581

TokenTiming token(std::string text, double start, double end) { return {std::move(text), 1, start, end, 0.9f}; }

struct WordCase {
    const char* name;
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
};

class BuildWordTimings : public ::testing::TestWithParam<WordCase> {};

TEST_P(BuildWordTimings, GroupsTokensIntoWords) {
    EXPECT_EQ(buildWordTimings(GetParam().tokens), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildWordTimings,
    ::testing::Values(
        WordCase{"MarkedPiecesOpenWordsAndPunctuationSticks",
                 {token(wordMark + "Hel", 0.0, 0.08), token("lo", 0.08, 0.16), token(wordMark + "world", 0.24, 0.32),
                  token(".", 0.32, 0.40)},
                 {{"Hello", 0.0, 0.16}, {"world.", 0.24, 0.40}}},
        WordCase{"SpaceMarksAWordStartToo",
                 {token(" Hi", 0.0, 0.1), token(" there", 0.2, 0.3)},
                 {{"Hi", 0.0, 0.1}, {"there", 0.2, 0.3}}},
        WordCase{"FirstUnmarkedTokenStartsAWord", {token("ab", 0.5, 0.6), token("c", 0.6, 0.7)}, {{"abc", 0.5, 0.7}}},
        WordCase{"LoneMarkOpensAnEmptyWord",
                 {token(wordMark + "one", 0.0, 0.1), token(wordMark, 0.1, 0.2), token("two", 0.3, 0.4)},
                 {{"one", 0.0, 0.1}, {"two", 0.3, 0.4}}},
        WordCase{"BlankPadAndEmptyTokensChangeNothing",
                 {token(wordMark + "go", 0.0, 0.1), token("<blank>", 0.1, 0.2), token("<pad>", 0.2, 0.3),
                  token("", 0.3, 0.4), token("ne", 0.4, 0.5)},
                 {{"gone", 0.0, 0.5}}},
        WordCase{"EmptyInput", {}, {}},
        WordCase{"WordOfSpacesIsDropped",
                 {token(wordMark + " \t", 0.0, 0.1), token(wordMark + "yes", 0.1, 0.2)},
                 {{"yes", 0.1, 0.2}}},
        WordCase{"UnicodeSpacesAreTrimmedButLineBreaksStay",
                 {token(wordMark + "\xC2\xA0" "caf\xC3\xA9\xE3\x80\x80", 0.0, 0.1), token(wordMark + "x\n", 0.1, 0.2)},
                 {{"caf\xC3\xA9", 0.0, 0.1}, {"x\n", 0.1, 0.2}}},
        WordCase{"TimesAreNotResorted",
                 {token(wordMark + "late", 2.0, 2.1), token(wordMark + "early", 1.0, 1.1)},
                 {{"late", 2.0, 2.1}, {"early", 1.0, 1.1}}}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

TEST(TokenTimingJson, WritesFieldsInDeclarationOrder) {
    nlohmann::ordered_json json = TokenTiming{wordMark + "hi", 42, 0.08, 0.16, 0.9f};
    EXPECT_EQ(json.dump(), R"({"token":")" + wordMark + R"(hi","tokenId":42,"startTime":0.08,"endTime":0.16,"confidence":0.9})");
    nlohmann::ordered_json word = WordTiming{"hi", 0.5, 1.25};
    EXPECT_EQ(word.dump(), R"({"word":"hi","startTime":0.5,"endTime":1.25})");
}

TEST(TokenTimingJson, RoundTripsThroughEitherJsonType) {
    TokenTiming original{"lo", 7, 1.5, 1.75, 0.25f};
    EXPECT_EQ(nlohmann::json::parse(nlohmann::ordered_json(original).dump()).get<TokenTiming>(), original);
    EXPECT_EQ(nlohmann::ordered_json(original).get<TokenTiming>(), original);
    WordTiming word{"hello", 0.0, 0.16};
    EXPECT_EQ(nlohmann::json::parse(nlohmann::ordered_json(word).dump()).get<WordTiming>(), word);
}

TEST(TokenTimingJson, RejectsMissingOrMistypedFields) {
    const char* bad[] = {
        R"({"tokenId":1,"startTime":0,"endTime":1,"confidence":1})",
        R"({"token":"a","tokenId":1.5,"startTime":0,"endTime":1,"confidence":1})",
        R"({"token":"a","tokenId":1,"startTime":"0","endTime":1,"confidence":1})",
        R"({"token":"a","tokenId":1,"startTime":0,"endTime":1,"confidence":true})",
        R"({"token":null,"tokenId":1,"startTime":0,"endTime":1,"confidence":1})",
        R"([1,2])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(nlohmann::json::parse(text).get<TokenTiming>(), DecodingError) << text;
    }
    try {
        nlohmann::json::parse(R"({"word":"a","startTime":0})").get<WordTiming>();
        ADD_FAILURE() << "decoded a word without an end time";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
        EXPECT_EQ(error.key(), "endTime");
    }
}

TEST(TokenTimingJson, RefusesToWriteNumbersJsonCannotHold) {
    TokenTiming timing{"a", 1, 0.0, 1.0, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_THROW(static_cast<void>(nlohmann::ordered_json(timing)), EncodingError);
    timing.confidence = 1.0f;
    timing.endTime = std::numeric_limits<double>::infinity();
    EXPECT_THROW(static_cast<void>(nlohmann::ordered_json(timing)), EncodingError);
}

TEST(TokenTimingJson, IgnoresUnknownKeysAndAcceptsWholeFloats) {
    auto timing = nlohmann::json::parse(
                      R"({"extra":[1],"token":"a","tokenId":3.0,"startTime":0,"endTime":1,"confidence":0.5})")
                      .get<TokenTiming>();
    EXPECT_EQ(timing, (TokenTiming{"a", 3, 0.0, 1.0, 0.5f}));
}

}  // namespace
}  // namespace velora
