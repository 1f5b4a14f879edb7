// The NeuTTS prompt: its layout for neutral and other emotions, text
// normalisation, the prefill limit, the emotion, speaker and special-token
// errors, reference codes out of range, code extraction, and the speaker
// reference file format.

#include "velora/tts/neutts/NeuTtsPrompt.h"

#include "NeuTtsTestTokenizer.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velora {
namespace {

using Ids = std::vector<std::int64_t>;
using NeuTtsPrompt::PromptError;
using NeuTtsPrompt::SpeakerReference;
namespace fixture = neutts_test;

// Each test runs on its own fixture object, and so with its own temporary folder and tokenizer
// file.
class NeuTtsPromptIds : public ::testing::Test {
protected:
    NeuTtsBpeTokenizer tokenizer(bool withoutSad = false) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next one reads it. Truncation lets a second call in one test
        // replace the file.
        std::ofstream(folder_.path() / "tokenizer.json", std::ios::trunc) << fixture::tokenizerJson(withoutSad);
        return NeuTtsBpeTokenizer(folder_.path() / "tokenizer.json");
    }
    // Returns the message of a PromptError. An exception of another type passes through and fails
    // the test; an action that throws nothing gives a text that equals none of the expected
    // messages.
    static std::string failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const PromptError& error) {
            return error.what();
        }
        return "no PromptError";
    }

    coreml::testing::TemporaryFolder folder_;
};

Ids neuPromptConcat(std::initializer_list<Ids> parts) {
    Ids all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(NeuTtsPromptIds, NeutralJoinsTheTextsAndEndsWithTheReferenceCodes) {
    const auto t = tokenizer();
    const SpeakerReference reference{{1, 2, 3}, "Hi."};
    // One space joins the two texts, which are encoded together. Reference code n becomes id 1000
    // + n, so codes 1, 2, 3 close the prompt as 1001, 1002, 1003.
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "Bye.", reference, "neutral"),
              neuPromptConcat({{fixture::textPromptStart}, t.encode("Hi. Bye."),
                               {fixture::textPromptEnd, fixture::speechGenerationStart, 1001, 1002, 1003}}));
    // Pins encode to plain byte ids here; otherwise a wrong encoding would stand on both sides of
    // the comparison above and go unnoticed.
    EXPECT_EQ(t.encode("Hi. Bye."), fixture::byteIds("Hi. Bye."));
}

TEST_F(NeuTtsPromptIds, AnEmotionMarkerTakesThePlaceOfTheSpace) {
    const auto t = tokenizer();
    const SpeakerReference reference{{0}, "Hi."};
    // "happy" is fourth in the alphabetical list of emotions, hence marker offset 3. The texts
    // stand on either side of the marker and no space id remains.
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "Bye.", reference, "happy"),
              neuPromptConcat({{fixture::textPromptStart}, fixture::byteIds("Hi."), {fixture::firstEmotionMarker + 3},
                               fixture::byteIds("Bye."),
                               {fixture::textPromptEnd, fixture::speechGenerationStart, 1000}}));
}

TEST_F(NeuTtsPromptIds, QuotesComeStraightAndCompatibilityFormsFold) {
    const auto t = tokenizer();
    // Both references have no codes, so these prompts end at the speech start id. The reference
    // text and the spoken text must be normalised alike: full-width A plus the fi ligature gives
    // "Afi".
    const SpeakerReference curly{{}, "\u2018a\u2019 \u201Cb\u201D"};
    const SpeakerReference wide{{}, "\uFF21\uFB01"};
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "\u201Cx\u201D", curly, "neutral"),
              neuPromptConcat({{fixture::textPromptStart}, fixture::byteIds("'a' \"b\" \"x\""),
                               {fixture::textPromptEnd, fixture::speechGenerationStart}}));
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "\uFF21", wide, "neutral"),
              neuPromptConcat({{fixture::textPromptStart}, fixture::byteIds("Afi A"),
                               {fixture::textPromptEnd, fixture::speechGenerationStart}}));
}

TEST_F(NeuTtsPromptIds, ThePrefillWindowHolds768Ids) {
    const auto t = tokenizer();
    // 3 special ids + "R T" (3 bytes) + codes.
    SpeakerReference reference{std::vector<std::int64_t>(762, 5), "R"};
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "T", reference, "neutral").size(), 768u);
    // One more code makes 3 + 3 + 763 = 769, the first length refused.
    reference.codes.push_back(5);
    EXPECT_EQ(failure([&] { NeuTtsPrompt::buildIds(t, "T", reference, "neutral"); }),
              "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST_F(NeuTtsPromptIds, ErrorTexts) {
    // This tokenizer lacks the sad marker. Neutral prompts still build from it, as the last check
    // shows, so the gap matters when that emotion is asked for.
    const auto t = tokenizer(true);
    const SpeakerReference reference{{1}, "Hi."};
    struct Row {
        std::function<void()> action;
        std::string message;
    };
    const std::vector<Row> rows = {
        {[&] { NeuTtsPrompt::buildIds(t, "x", reference, "Happy"); },
         "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised"},
        {[&] { NeuTtsPrompt::buildIds(t, "x", reference, "sad"); },
         "Special token <|SAD|> missing from tokenizer vocabulary"},
        {[&] { NeuTtsPrompt::buildIds(t, "x", SpeakerReference{{70000}, "Hi."}, "neutral"); },
         "Reference code 70000 outside 0..<65536"},
        {[&] { NeuTtsPrompt::buildIds(t, "x", SpeakerReference{{4, -1}, "Hi."}, "neutral"); },
         "Reference code -1 outside 0..<65536"},
        {[] { throw PromptError::unknownSpeaker("x"); },
         "Unknown speaker 'x'. Available: preset1, preset2, preset3, preset4"},
    };
    for (const auto& row : rows) EXPECT_EQ(failure(row.action), row.message);
    EXPECT_NO_THROW(NeuTtsPrompt::buildIds(t, "x", SpeakerReference{{65535}, "Hi."}, "neutral"));
}

TEST_F(NeuTtsPromptIds, ExtractCodesKeepsSpeechTokensOnly) {
    const auto t = tokenizer();
    const std::int64_t base = fixture::speechZero;
    // The ids on either side of the range, base - 1 and base + 65536, must drop out. The smallest
    // 64-bit value minus base would overflow, so the range check has to cope with it too.
    EXPECT_EQ(NeuTtsPrompt::extractCodes(t, {base - 1, base, base + 65535, base + 65536, fixture::speechGenerationEnd,
                                             std::numeric_limits<std::int64_t>::min()}),
              (Ids{0, 65535}));
}

TEST(NeuTtsSpeakerReference, ReadsItsTwoMembersAndNamesWhatIsWrong) {
    // The unknown member is accepted on reading and is gone when the reference is written back.
    const auto reference = SpeakerReference::fromJson(R"({"text": "Hi.", "codes": [1, 2, 3], "extra": true})");
    EXPECT_EQ(reference, (SpeakerReference{{1, 2, 3}, "Hi."}));
    EXPECT_EQ(reference.toJson(), R"({"codes":[1,2,3],"text":"Hi."})");
    EXPECT_EQ(SpeakerReference::fromJson(reference.toJson()), reference);
    struct Row {
        std::string text, message;
    };
    // Code positions in the messages count from zero, so "2" in second place is code 1. A number
    // with a fraction is refused like a string.
    for (const auto& row : std::vector<Row>{
             {"[]", "Speaker reference JSON: not an object"},
             {R"({"text": "a"})", "Speaker reference JSON: \"codes\" is not an array"},
             {R"({"codes": [1, "2"], "text": "a"})", "Speaker reference JSON: code 1 is not an integer"},
             {R"({"codes": [1.5], "text": "a"})", "Speaker reference JSON: code 0 is not an integer"},
             {R"({"codes": []})", "Speaker reference JSON: \"text\" is not a string"},
         }) {
        try {
            SpeakerReference::fromJson(row.text);
            ADD_FAILURE() << row.text;
        } catch (const NeuTtsPrompt::ReferenceFormatError& error) {
            EXPECT_EQ(std::string(error.what()), row.message);
        }
    }
    // Malformed JSON surfaces as the parser's own exception, so a caller has to expect it beside
    // the format error.
    EXPECT_THROW(SpeakerReference::fromJson("{"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace velora
