/*
 * Checks how a meeting's voices become clickable chips: the colour derived from a label, the row
 * with its "Me" chip and one chip per voice, and the popover in which a voice gets its name. The
 * tests hand a Meeting or a single Voice to the widget together with a RecordingActions, drive it
 * with clicks and keys, then read its texts and the recorded calls. ensureApp() comes first in
 * each test, since Qt widgets need an application object before they are made.
 */
#include "tamo/core/Library.h"
#include "tamo/core/Render.h"
#include "tamo/core/TestHome.h"
#include "tamo/ui/Chip.h"
#include "tamo/ui/PeopleRow.h"
#include "tamo/ui/Speakers.h"
#include "tamo/ui/VoiceChip.h"
#include "tamo/ui/VoicePopover.h"
#include "tamo/ui/UiTestSupport.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tamo::ui {
namespace {

using testing::ensureApp;
using testing::RecordingActions;

// The colours repeat after eight: 9 gives (9 - 1) % 8 = 0, the first colour, and 12 gives 3, the
// fourth. Numbers below 1 wrap backwards, so 0 lands on the eighth and -1 on the seventh. A label
// without a separate number at its end, or with one too large to hold, gets the first colour.
TEST(SpeakerColors, FollowTheNumberAtTheEndOfTheLabel) {
    ensureApp();
    struct Case {
        const char* label;
        int position;  // counted from 1
    };
    const Case cases[] = {
        {"Speaker 1", 1}, {"Speaker 2", 2}, {"Speaker 8", 8},  {"Speaker 9", 1},   {"Speaker 12", 4},
        {"me", 1},        {"Speaker 3 ", 3}, {"Lena", 1},      {"", 1},            {"Speaker x3", 1},
        {"  7  ", 7},     {"Speaker 0", 8}, {"Speaker -1", 7}, {"Speaker 99999999999999999999", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Speakers::color(c.label), Speakers::palette()[c.position - 1]) << '"' << c.label << '"';
    }
    // The exact spelling "Me" leaves the palette; "me" in the table above counts as a label
    // without a number.
    EXPECT_EQ(Speakers::color("Me"), Appearance::current().secondary);
    EXPECT_EQ(Speakers::palette()[0], QColor::fromRgbF(0.69f, 0.48f, 1.0f));
}

TEST(Chip, DrawsItsDotInTheSpeakerColour) {
    ensureApp();
    Chip chip("Lena Hartl", Speakers::color("Speaker 2"));
    // The chip is never shown, so nothing else gives it the size its text needs before the grab.
    chip.resize(chip.sizeHint());
    QImage image = chip.grab().toImage();
    QPoint centre = chip.dotRect().center().toPoint();
    EXPECT_TRUE(testing::near(image.pixelColor(centre), Speakers::palette()[1]))
        << image.pixelColor(centre).name().toStdString();
    // 34 px of fixed width plus the text, which must be measured in the font the chip paints with.
    EXPECT_EQ(chip.sizeHint().width(), 10 + 8 + 6 + QFontMetrics(Brand::font(12, QFont::DemiBold)).horizontalAdvance("Lena Hartl") + 10);
}

// `voices` stays optional because an absent list and an empty one lead to different rows. The
// single turn decides whether "Me" spoke.
Meeting withVoices(std::optional<std::vector<Meeting::Voice>> voices, bool meSpoke) {
    Meeting meeting;
    meeting.id = "m1";
    meeting.turns = std::vector<Meeting::Turn>{{meSpoke ? "Me" : "Speaker 1", 0, 1, "Hi"}};
    meeting.voices = std::move(voices);
    return meeting;
}

TEST(PeopleRow, ShowsMeOnlyWhenTheUserSpokeAndOneChipPerVoice) {
    ensureApp();
    RecordingActions actions;
    std::vector<Meeting::Voice> one = {{"Speaker 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    struct Case {
        const char* name;
        Meeting meeting;
        bool rowShown;
        bool me;
        size_t voices;
    };
    // shows() and the chips are checked apart: with voices absent the row should not appear, yet a
    // PeopleRow built anyway still makes the Me chip. With an empty list the Me turn alone
    // decides.
    const Case cases[] = {
        {"voices absent, Me speaking", withVoices(std::nullopt, true), false, true, 0},
        {"voices empty, Me speaking", withVoices(std::vector<Meeting::Voice>{}, true), true, true, 0},
        {"voices empty, no Me turn", withVoices(std::vector<Meeting::Voice>{}, false), false, false, 0},
        {"a voice, no Me turn", withVoices(one, false), true, false, 1},
        {"a voice and Me", withVoices(one, true), true, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PeopleRow::shows(c.meeting), c.rowShown) << c.name;
        PeopleRow row(c.meeting, actions);
        EXPECT_EQ(row.meChip() != nullptr, c.me) << c.name;
        EXPECT_EQ(row.voiceChips().size(), c.voices) << c.name;
    }
}

TEST(PeopleRow, SampleShowsMeTheNamedVoiceTheGuessAndTheUnnamedVoice) {
    ensureApp();
    RecordingActions actions;
    PeopleRow row(Render::sample(), actions);
    ASSERT_NE(row.meChip(), nullptr);
    EXPECT_EQ(row.meChip()->text().toStdString(), "Me");
    std::vector<VoiceChip*> chips = row.voiceChips();
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0]->voiceButton()->text().toStdString(), "Lena Hartl");
    EXPECT_TRUE(chips[0]->suggestionButton()->isHidden());
    EXPECT_EQ(chips[1]->voiceButton()->text().toStdString(), "Speaker 2");
    EXPECT_FALSE(chips[1]->suggestionButton()->isHidden());
    EXPECT_EQ(chips[1]->suggestionButton()->text().toStdString(), "Omar Reyes?");
    EXPECT_EQ(chips[2]->voiceButton()->text().toStdString(), "Speaker 3");

    // Wraps onto a second line 8 px lower when narrow.
    row.resize(160, row.heightForWidth(160));
    // The row is never shown, so the layout is run by hand to place the chips for a width of 160.
    row.layout()->setGeometry(row.rect());
    EXPECT_EQ(chips[0]->y(), row.meChip()->y() + row.meChip()->height() + 8);
}

// The label is fixed at "Speaker 2", so the tests can count on its colour, palette()[1], and on
// the popover's question.
Meeting::Voice voice(std::optional<std::string> name, std::optional<std::string> suggestion,
                     std::optional<std::string> why) {
    return {"Speaker 2", std::move(name), std::nullopt, std::move(suggestion), std::move(why)};
}

// A name replaces the label on the chip and hides the guess button. Both tooltips carry the
// evidence; without it the voice falls back to "Name this voice" and the guess to an empty tip.
// The popover's evidence line needs a guess as well as evidence, and a name does not hide it.
TEST(VoiceChip, TooltipsEvidenceAndTheGuessFollowTheVoice) {
    ensureApp();
    RecordingActions actions;
    struct Case {
        const char* name;
        Meeting::Voice voice;
        const char* shown;
        bool guess;
        const char* voiceTip;
        const char* guessTip;
        bool evidence;
    };
    const Case cases[] = {
        {"unnamed with a quoted guess", voice(std::nullopt, "Omar", "\"Thanks Omar\""), "Speaker 2", true,
         "\"Thanks Omar\"", "\"Thanks Omar\"", true},
        {"unnamed guess without evidence", voice(std::nullopt, "Omar", std::nullopt), "Speaker 2", true,
         "Name this voice", "", false},
        {"named with a guess", voice("Ann", "Omar", "\"Thanks Omar\""), "Ann", false, "\"Thanks Omar\"",
         "\"Thanks Omar\"", true},
        {"evidence without a guess", voice(std::nullopt, std::nullopt, "Known voice"), "Speaker 2", false,
         "Known voice", "Known voice", false},
    };
    for (const Case& c : cases) {
        VoiceChip chip("m1", c.voice, actions);
        EXPECT_EQ(chip.voiceButton()->text().toStdString(), c.shown) << c.name;
        // isHidden() and not isVisible(): a child whose parent is not on screen is never visible,
        // whatever its own state.
        EXPECT_EQ(!chip.suggestionButton()->isHidden(), c.guess) << c.name;
        EXPECT_EQ(chip.voiceButton()->toolTip().toStdString(), c.voiceTip) << c.name;
        EXPECT_EQ(chip.suggestionButton()->toolTip().toStdString(), c.guessTip) << c.name;
        EXPECT_EQ(!chip.popover()->evidence()->isHidden(), c.evidence) << c.name;
        // The question always names the label.
        EXPECT_EQ(chip.popover()->question()->text().toStdString(), "Who is Speaker 2?") << c.name;
    }
}

TEST(VoiceChip, OpeningFillsTheDraftFromNameThenGuessThenNothing) {
    ensureApp();
    RecordingActions actions;
    const std::pair<Meeting::Voice, const char*> cases[] = {
        {voice("Ann", "Omar", std::nullopt), "Ann"},
        {voice(std::nullopt, "Omar", std::nullopt), "Omar"},
        {voice(std::nullopt, std::nullopt, std::nullopt), ""},
    };
    for (const auto& [v, draft] : cases) {
        VoiceChip chip("m1", v, actions);
        // Stale text shows that opening overwrites the field, even when there is nothing to put in
        // it.
        chip.popover()->field()->setText("left over");
        QTest::mouseClick(chip.voiceButton(), Qt::LeftButton);
        EXPECT_TRUE(chip.editing());
        EXPECT_EQ(chip.draft().toStdString(), draft);
        chip.popover()->hide();
    }
    // Opening and hiding alone must not rename anything.
    EXPECT_TRUE(actions.calls.empty());
}

TEST(VoiceChip, OnlyAVoiceWithAPrintIsPromisedToBeKnownNextTime) {
    ensureApp();
    tamo::testing::TestHome home;
    RecordingActions actions;
    const Meeting meeting = tamo::Library::newMeeting("Zoom", std::chrono::system_clock::now());
    // A print counts only if it holds numbers: Speaker 1 has two, Speaker 3 has an empty list and
    // Speaker 2 no entry, so the last two get the same note.
    tamo::testing::writeFile(*tamo::Library::folder(meeting.id) / "voices.json", R"({"Speaker 1":[0.5,0.5],"Speaker 3":[]})");
    struct Case {
        const char* label;
        const char* note;
    };
    const Case cases[] = {
        {"Speaker 1", "Tamo will know this voice next time."},
        {"Speaker 2", "Tamo could not learn this voice: the name is kept for this call."},
        {"Speaker 3", "Tamo could not learn this voice: the name is kept for this call."},
    };
    for (const Case& c : cases) {
        Meeting::Voice v;
        v.label = c.label;
        VoiceChip chip(meeting.id, v, actions);
        chip.startEditing();
        EXPECT_EQ(chip.popover()->note()->text().toStdString(), c.note) << c.label;
        chip.popover()->hide();
    }
    // No voices.json at all, as when it could not be written.
    std::filesystem::remove(*tamo::Library::folder(meeting.id) / "voices.json");
    Meeting::Voice v;
    v.label = "Speaker 1";
    // A fresh chip, so that nothing read from the file in the loop above can be carried over.
    VoiceChip chip(meeting.id, v, actions);
    chip.startEditing();
    EXPECT_EQ(chip.popover()->note()->text().toStdString(), "Tamo could not learn this voice: the name is kept for this call.");
}

TEST(VoiceChip, SaveAndReturnPassTheDraftAsTypedAndCancelPassesNothing) {
    ensureApp();
    RecordingActions actions;
    VoiceChip chip("m1", voice(std::nullopt, std::nullopt, std::nullopt), actions);

    chip.startEditing();
    chip.popover()->field()->setText(" Ann ");
    QTest::mouseClick(chip.popover()->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(chip.editing());

    chip.startEditing();
    // Typed at the keyboard and not set, so the field must have been emptied on opening; otherwise
    // the second call would still hold the text of the first.
    QTest::keyClicks(chip.popover()->field(), "Bo");
    QTest::keyClick(chip.popover()->field(), Qt::Key_Return);
    EXPECT_FALSE(chip.editing());

    chip.startEditing();
    chip.popover()->field()->setText("Nobody");
    QTest::mouseClick(chip.popover()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(chip.editing());
    // Closing leaves the draft as it was.
    EXPECT_EQ(chip.draft().toStdString(), "Nobody");

    // The spaces around " Ann " arrive untouched, so any trimming is left to the receiver of the
    // call. The cancelled "Nobody" adds no third entry.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"rename m1 [Speaker 2] [ Ann ]", "rename m1 [Speaker 2] [Bo]"}));
}

TEST(VoiceChip, GuessChipAcceptsTheGuessAtOnceAndNamingKeepsTheColour) {
    ensureApp();
    RecordingActions actions;
    VoiceChip chip("m1", voice(std::nullopt, "Omar Reyes", std::nullopt), actions);
    QTest::mouseClick(chip.suggestionButton(), Qt::LeftButton);
    EXPECT_FALSE(chip.editing());
    EXPECT_EQ(actions.calls, std::vector<std::string>{"rename m1 [Speaker 2] [Omar Reyes]"});

    // The new name arrives as another Voice with the same label, and the colour must come from
    // that label: "Omar Reyes" has no number and would give palette()[0], while "Speaker 2" gives
    // palette()[1].
    chip.setVoice("m1", voice("Omar Reyes", std::nullopt, std::nullopt));
    chip.voiceButton()->resize(chip.voiceButton()->sizeHint());
    QImage image = chip.voiceButton()->grab().toImage();
    QPoint dot = Chip::dotRect(chip.voiceButton()->rect()).center().toPoint();
    EXPECT_TRUE(testing::near(image.pixelColor(dot), Speakers::palette()[1]));
    EXPECT_TRUE(chip.suggestionButton()->isHidden());
}

TEST(VoiceChip, AReloadKeepsAnOpenPopoverAndItsDraft) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    PeopleRow row(meeting, actions);
    VoiceChip* third = row.voiceChips()[2];
    third->startEditing();
    third->popover()->field()->setText("Ann");

    // Another voice gets named meanwhile; the list reloads.
    (*meeting.voices)[1].name = "Omar Reyes";
    (*meeting.voices)[1].suggestion.reset();
    row.setMeeting(meeting);
    // It must be the same object and not an equal new chip, or the open popover and its draft
    // would be lost. The assertion also ends the test before `third` could be used after a
    // deletion.
    ASSERT_EQ(row.voiceChips()[2], third);
    EXPECT_TRUE(third->editing());
    EXPECT_EQ(third->draft().toStdString(), "Ann");
    EXPECT_EQ(row.voiceChips()[1]->voiceButton()->text().toStdString(), "Omar Reyes");
    third->popover()->hide();
}

}  // namespace
}  // namespace tamo::ui
