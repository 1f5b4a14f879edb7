// The small rules the self-test relies on: usable names, call identifiers,
// version texts, the notes transcript and grammar, and the sample meeting.
#include "platform/text/Unicode.h"
#include "tamo/core/Calls.h"
#include "tamo/core/Library.h"
#include "tamo/core/NotesFormat.h"
#include "tamo/core/Render.h"
#include "tamo/core/Tamo.h"
#include "tamo/core/Update.h"

#include <gtest/gtest.h>

namespace {

using tamo::Meeting;

// Leaves labels as they are, for the transcripts where only length and cutting are under test.
std::string asIs(const std::string& label) { return label; }

TEST(TamoIsName, StandInsAreNoNames) {
    for (const char* text : {" Unknown ", "NULL", "n/a", "Speaker 2", "Speakers team", "Mr Unknown", "ME", "", "   ",
                             "\n\tnone\n", "?", "not mentioned", "Nobody"}) {
        EXPECT_FALSE(tamo::Tamo::isName(text)) << text;
    }
    for (const char* text : {"Lena", "Speakman", "Lou-Ann", "Nan", "Ana", "José"}) EXPECT_TRUE(tamo::Tamo::isName(text)) << text;
}

TEST(Calls, OwnSiblingAndSystemServicesAreNeverCalls) {
    EXPECT_EQ(tamo::Calls::appleCalls().size(), 4u);
    // The com.apple prefix alone decides nothing: Siri and Voice Memos are no calls, FaceTime and
    // Safari are. Short names such as "zoom" and full identifiers such as "us.zoom.xos" both have
    // to be recognised.
    const std::pair<const char*, bool> cases[] = {
        {"tamo", false},           {"pelo", false},          {"com.apple.siri", false},
        {"com.apple.CoreSpeech", false}, {"com.apple.VoiceMemos", false}, {"pavucontrol", false},
        {"speech-dispatcher", false}, {"com.apple.FaceTime", true}, {"com.apple.Safari", true},
        {"us.zoom.xos", true},      {"zoom", true},           {"firefox", true},
    };
    for (const auto& [id, call] : cases) EXPECT_EQ(tamo::Calls::countsAsCall(id), call) << id;
}

TEST(UpdateVersions, NumbersAndOrder) {
    using Parts = std::vector<long long>;
    EXPECT_EQ(tamo::Update::numbers("0.2.0"), (Parts{0, 2, 0}));
    EXPECT_EQ(tamo::Update::numbers("10.10.10.1"), (Parts{10, 10, 10, 1}));
    // A part is plain digits, without sign, space, letter or hex prefix, and there are at most
    // four. One bad part refuses the whole text: "1.2." does not fall back to 1.2.
    for (const char* text : {"", "1.", ".1", "1..2", "1.2.", "-1.2", "1.2.3.4.5", "1.-2", "v1.2", "1.2 ", "<html>Not found</html>", "1.x",
                             "-0", "+1", "1.-0", "1.+2", " 1", "0x1", "1e3"}) {
        EXPECT_FALSE(tamo::Update::numbers(text)) << text;
    }
    struct Case {
        const char *a, *b;
        bool newer;
    };
    // Parts compare as numbers: 1.10 is newer than 1.9 because 10 > 9, where comparing texts would
    // say the opposite. If either side cannot be read the answer is false, so a bad version text
    // never looks like an update.
    const Case cases[] = {
        {"1.2.0", "1.1.9", true}, {"1.1.9", "1.2.0", false}, {"1.2", "1.2.0", false}, {"1.2.0.1", "1.2", true},
        {"1.10", "1.9", true},     {"1.2.1", "1.2", true},    {"2", "bad", false},       {"bad", "1", false},   {"0.2.0", "0.1.0", true},
    };
    for (const Case& c : cases) EXPECT_EQ(tamo::Update::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(NotesFormat, TranscriptLinesAndTheBudgetCutFromTheEnd) {
    // The times cover both forms of the stamp. 3599.9 seconds is cut to 59:59, not rounded up to
    // an hour, and 3723 = 3600 + 2 * 60 + 3 gives 1:02:03.
    const std::vector<Meeting::Turn> turns{{"Speaker 1", 5, 6, "Hi."}, {"Me", 3599.9, 3601, "Bye."}, {"Speaker 2", 3723, 3724, "Ok."}};
    const auto named = [](const std::string& label) { return label == "Speaker 1" ? std::string("Lena") : label; };
    EXPECT_EQ(tamo::NotesFormat::transcript(turns, named, 1000), "[0:05] Lena: Hi.\n[59:59] Me: Bye.\n[1:02:03] Speaker 2: Ok.");
    // The lines are 16, 16 and 24 characters long, 58 with their two line breaks. A budget of 57
    // therefore drops the whole last line, 33 = 16 + 1 + 16 just holds two, and 32 holds one.
    EXPECT_EQ(tamo::NotesFormat::transcript(turns, named, 57), "[0:05] Lena: Hi.\n[59:59] Me: Bye.");
    EXPECT_EQ(tamo::NotesFormat::transcript(turns, named, 33), "[0:05] Lena: Hi.\n[59:59] Me: Bye.");
    EXPECT_EQ(tamo::NotesFormat::transcript(turns, named, 32), "[0:05] Lena: Hi.");
    EXPECT_EQ(tamo::NotesFormat::transcript(turns, named, 3), "[0:05] Lena: Hi.");  // one line stays whole
    EXPECT_EQ(tamo::NotesFormat::transcript({}, asIs, 10), "");
    // Characters are user-perceived: an accented letter written with a combining mark counts once.
    const std::vector<Meeting::Turn> accented{{"Me", 0, 1, "e\u0301e\u0301"}, {"Me", 1, 2, "x"}};
    // 13 + 1 + 12 = 26 as the reader sees it. Counted in code points it would be 28, and the
    // second line would be dropped here.
    EXPECT_EQ(tamo::NotesFormat::transcript(accented, asIs, 26), "[0:00] Me: e\u0301e\u0301\n[0:01] Me: x");
    EXPECT_EQ(tamo::NotesFormat::transcript(accented, asIs, 25), "[0:00] Me: e\u0301e\u0301");
}

TEST(NotesFormat, ALongCallFitsTheRoomAndKeepsItsStart) {
    std::vector<Meeting::Turn> turns;
    for (int k = 0; k < 5000; ++k) turns.push_back({"Speaker 1", double(k), double(k + 1), "a sentence of some words"});
    const std::string text = tamo::NotesFormat::transcript(turns, asIs, 10000);
    // Measured in the budget's own unit. Each kept line has 42 characters, so 232 lines and their
    // breaks take 232 * 42 + 231 = 9975, and one more would make 10018.
    const std::size_t length = platform::text::graphemeClusters(text).size();
    EXPECT_LE(length, 10000u);
    EXPECT_GT(length, 10000u - 50);  // one more line would not have fitted
    EXPECT_TRUE(text.starts_with("[0:00] Speaker 1: a sentence of some words\n[0:01] "));
}

TEST(NotesFormat, TheGrammarIsTheExactText) {
    const std::string_view grammar = tamo::NotesFormat::grammar;
    // Size, line breaks and both ends together pin the text, so an intended change to the grammar
    // has to update these numbers too. Seven breaks and none at the end make eight lines.
    EXPECT_EQ(grammar.size(), 686u);
    EXPECT_EQ(std::count(grammar.begin(), grammar.end(), '\n'), 7);
    EXPECT_TRUE(grammar.starts_with("root ::= \"{\" ws \"\\\"title\\\":\""));
    EXPECT_TRUE(grammar.ends_with("ws ::= [ \\t\\n]{0,8}"));
}

TEST(RenderSample, TheFinishedMeetingItShows) {
    const Meeting& sample = tamo::Render::sample();
    EXPECT_EQ(sample.turns->size(), 5u);
    EXPECT_EQ(sample.voices->size(), 3u);
    // Stops the test here if the count is wrong, because the next lines index into the list.
    ASSERT_EQ(sample.notes->actions.size(), 3u);
    EXPECT_EQ(sample.notes->actions[0].done, true);
    EXPECT_FALSE(sample.notes->actions[1].done);
    // 2520 seconds is a meeting of 42 minutes.
    EXPECT_EQ(sample.endedAt.value() - sample.startedAt, std::chrono::seconds(2520));
    EXPECT_EQ(&tamo::Render::sample(), &sample);  // built once
    EXPECT_EQ(tamo::Render::processing().status, Meeting::Status::processing);
    EXPECT_EQ(tamo::Render::failed().failure, "The notes model failed");
    EXPECT_NO_THROW(Meeting::decode(sample.encode()));
}

}  // namespace
