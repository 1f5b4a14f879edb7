/*
 * Checks how the voices of a meeting come by their names, and how the steps in its notes are
 * ticked off. A voice print is first compared with the stored people; a voice still open can then
 * get a mere suggestion, from a guess or from the one invitee left over. A rename by the user
 * settles the name and stores the person with the meeting's print, which is what later print
 * matching draws on. People and meetings are kept in files, so the tests that use them build their
 * fixture before touching either store.
 */
#include "tamo/core/TestRuntimeFolder.h"
#include "AppTestSupport.h"

#include "tamo/core/Library.h"
#include "tamo/core/People.h"

#include <gtest/gtest.h>

// Initialising this variable registers the environment before main runs the tests, and it then
// covers the whole test program. GoogleTest takes ownership of the object, so it must not be
// deleted here.
[[maybe_unused]] const auto* const appTestsRuntimeFolder =
    ::testing::AddGlobalTestEnvironment(new tamo::testing::TestRuntimeFolder);

namespace {

using namespace tamo;
using namespace tamo::testing;
using Voice = Meeting::Voice;
using Guess = Meeting::NameGuess;
using Voices = std::vector<Voice>;

// Only the label is set: an expected voice built this way also asserts that name, person,
// suggestion and reason are absent.
Voice open(const std::string& label) {
    Voice voice;
    voice.label = label;
    return voice;
}

TEST(Naming, PrintsMatchKnownPeopleOncePerMeeting) {
    DelegateFixture f;
    const Person lena = People::remember("Lena", std::vector<float>{1, 0}, std::nullopt);
    const Person omar = People::remember("Omar", std::vector<float>{0, 1}, std::nullopt);
    // Speaker 1 and Speaker 2 both resemble Lena; Speaker 3 has no print.
    const auto voices = f.tamo->name({"Me", "Speaker 1", "Speaker 2", "Speaker 3"},
                                     {{"Speaker 1", {1, 0.1f}}, {"Speaker 2", {1, 0.2f}}}, Meeting{});
    // "Me" gets no entry. {1, 0.1} is both first and nearer to Lena's {1, 0} than {1, 0.2}, so
    // Speaker 1 takes her and Speaker 2 stays open instead of trying Omar.
    EXPECT_EQ(voices, (Voices{{"Speaker 1", "Lena", lena.id, std::nullopt, "Known voice"},
                              open("Speaker 2"), open("Speaker 3")}));

    // Each print now points to a different person, so Lena being taken does not keep Omar from
    // Speaker 2.
    const auto both = f.tamo->name({"Speaker 1", "Speaker 2"}, {{"Speaker 1", {1, 0.2f}}, {"Speaker 2", {0.1f, 1}}},
                                   Meeting{});
    EXPECT_EQ(both[1].person, std::optional<std::string>(omar.id));

    // A damaged store reads as no people.
    writeFile(People::file(), "[{");
    // The same print would match Lena exactly if the store could be read.
    EXPECT_EQ(f.tamo->name({"Speaker 1"}, {{"Speaker 1", {1, 0}}}, Meeting{}), Voices{open("Speaker 1")});
}

TEST(Naming, GuessesAndTheInviteeRule) {
    struct Case {
        const char* name;
        Voices voices;
        std::vector<std::string> invitees;
        std::vector<Guess> guesses;
        Voices expected;
    };
    // The fields are label, name, person, suggestion and reason, in that order; guesses and
    // invitees fill the fourth, never the second.
    const Voice named{"Speaker 1", "Lena", "P1", std::nullopt, "Known voice"};
    // The invitee rule needs exactly one open voice and one unused invitee. Of Lena, Omar and Ana,
    // Lena is used as a name and Omar as a suggestion, which leaves Ana for Speaker 2. As "lena"
    // is not "Lena", it counts as unused although Speaker 1 has that name.
    const std::vector<Case> cases{
        {"a guess is kept untrimmed with its evidence", {open("Speaker 1")}, {},
         {{"Speaker 1", "  Lena ", "\"Thanks, Lena\""}},
         {{"Speaker 1", std::nullopt, std::nullopt, "  Lena ", "\"Thanks, Lena\""}}},
        {"a later guess replaces an earlier one", {open("Speaker 1")}, {},
         {{"Speaker 1", "Lena", "a"}, {"Speaker 1", "Omar", "b"}},
         {{"Speaker 1", std::nullopt, std::nullopt, "Omar", "b"}}},
        {"guesses for named voices, Me, absent names and non-names are skipped", {named, open("Speaker 2")}, {},
         {{"Speaker 1", "Omar", "x"}, {"Me", "Ana", "x"}, {"Speaker 2", std::nullopt, "x"},
          {"Speaker 2", " Unknown ", "x"}, {"Speaker 3", "Ana", "x"}},
         {named, open("Speaker 2")}},
        {"one open voice and one invitee left", {named, open("Speaker 2"), {"Speaker 3", {}, {}, "Omar", "x"}},
         {"Lena", "Omar", "Ana"}, {},
         {named, {"Speaker 2", {}, {}, "Ana", "Invited to this meeting"}, {"Speaker 3", {}, {}, "Omar", "x"}}},
        {"two invitees left", {open("Speaker 1")}, {"Lena", "Omar"}, {}, {open("Speaker 1")}},
        {"two open voices", {open("Speaker 1"), open("Speaker 2")}, {"Lena"}, {}, {open("Speaker 1"), open("Speaker 2")}},
        {"names compare exactly", {named, open("Speaker 2")}, {"lena"}, {},
         {named, {"Speaker 2", {}, {}, "lena", "Invited to this meeting"}}},
    };
    for (const Case& c : cases) {
        Meeting meeting;
        meeting.voices = c.voices;
        if (!c.invitees.empty()) meeting.invitees = c.invitees;
        TamoDelegate::applyGuesses(c.guesses, meeting);
        EXPECT_EQ(meeting.voices, std::optional<Voices>(c.expected)) << c.name;
    }
    // Absent voices must stay absent, not turn into an empty list or a voice made up from the
    // guess.
    Meeting noVoices;
    noVoices.invitees = std::vector<std::string>{"Lena"};
    TamoDelegate::applyGuesses({{"Speaker 1", "Lena", "x"}}, noVoices);
    EXPECT_FALSE(noVoices.voices);
}

// A finished meeting on disk with one voice of each kind: Speaker 1 has a suggestion and a print,
// Speaker 2 has neither.
struct RenameFixture : DelegateFixture {
    std::string id;
    RenameFixture() {
        Meeting meeting = Library::newMeeting("Zoom", clock);
        meeting.status = Meeting::Status::ready;
        meeting.voices = Voices{{"Speaker 1", std::nullopt, std::nullopt, "Lena", "x"}, open("Speaker 2")};
        meeting.notes = Meeting::Notes{.title = "T", .summary = {}, .decisions = {}, .actions = {{"Me", "a", {}}, {"Me", "b", false}}, .names = std::nullopt};
        Library::save(meeting);
        id = meeting.id;
        writeFile(*Library::folder(id) / "voices.json", R"({"Speaker 1":[0.5,0.5]})");
    }
    // Reads the meeting from the store on each call, so the checks see what was saved; index 0 is
    // Speaker 1.
    Voice voice(int index) { return (*stored(id)->voices)[static_cast<std::size_t>(index)]; }
};

TEST(Rename, NamesTheVoiceAndTeachesThePeopleStore) {
    RenameFixture f;
    f.tamo->rename(f.id, "Speaker 1", "  Lena Hartl\n");
    const Voice named = f.voice(0);
    EXPECT_EQ(named.name, std::optional<std::string>("Lena Hartl"));
    EXPECT_FALSE(named.suggestion);
    // The evidence outlives the suggestion it came with.
    EXPECT_EQ(named.why, std::optional<std::string>("x"));
    const auto people = People::all();
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(named.person, std::optional<std::string>(people[0].id));
    // 0.5 is exact in binary, so the print can be compared for equality after its trip through
    // JSON.
    EXPECT_EQ(people[0].prints, (std::vector<std::vector<float>>{{0.5f, 0.5f}}));
    EXPECT_EQ(f.tamo->state().people->size(), 1u);
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"check"});

    // Blanks clear the name, keep the person and leave the store alone.
    f.tamo->rename(f.id, "Speaker 1", "   ");
    EXPECT_FALSE(f.voice(0).name);
    EXPECT_EQ(f.voice(0).person, named.person);
    EXPECT_EQ(People::all(), people);
    EXPECT_EQ(f.sound->played, (std::vector<std::string>{"check", "check"}));

}

// A voice without a print cannot be recognised later: its name stays with
// this meeting, and the store does not keep it.
TEST(Rename, AVoiceWithoutAPrintIsNamedOnThisMeetingOnly) {
    RenameFixture f;
    f.tamo->rename(f.id, "Speaker 2", "Omar");
    EXPECT_EQ(f.voice(1).name, std::optional<std::string>("Omar"));
    EXPECT_FALSE(f.voice(1).person);
    EXPECT_FALSE(std::filesystem::exists(People::file()));
    EXPECT_TRUE(f.tamo->state().people->empty());
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"check"});

    // Also when the meeting's prints were lost: the label has none.
    writeFile(*Library::folder(f.id) / "voices.json", "{");
    // Speaker 1 had a print until the file was broken, so only the lost print keeps Lena out of
    // the store.
    f.tamo->rename(f.id, "Speaker 1", "Lena");
    EXPECT_EQ(f.voice(0).name, std::optional<std::string>("Lena"));
    EXPECT_FALSE(std::filesystem::exists(People::file()));

    // A store written before holds print-less people: Settings lists them
    // too (marked there as without a voice), so they can be forgotten.
    People::remember("Ida", std::nullopt, std::nullopt);
    People::remember("Kim", std::vector<float>{1, 0}, std::nullopt);
    // Ida and Kim went straight into the store; this rename is the only delegate call before its
    // state is expected to list them, and being blank it adds nobody itself.
    f.tamo->rename(f.id, "Speaker 1", "");
    ASSERT_EQ(f.tamo->state().people->size(), 2u);
    EXPECT_EQ(f.tamo->state().people.get()[0].name, "Ida");
    EXPECT_TRUE(f.tamo->state().people.get()[0].prints.empty());
    EXPECT_EQ(f.tamo->state().people.get()[1].name, "Kim");
    f.tamo->forgetPerson(f.tamo->state().people.get()[0].id);
    ASSERT_EQ(People::all().size(), 1u);
    EXPECT_EQ(People::all()[0].name, "Kim");
}

TEST(Rename, UnknownMeetingsAndLabelsChangeNothing) {
    RenameFixture f;
    const std::string before = readFile(*Library::folder(f.id) / "meeting.json");
    f.tamo->rename(f.id, "Speaker 9", "Lena");
    f.tamo->rename("1700000000000-00000000", "Speaker 1", "Lena");
    writeFile(*Library::folder(f.id) / "meeting.json", "{");
    // Id and label are right this time; only the unreadable meeting file stops the rename and the
    // toggle.
    f.tamo->rename(f.id, "Speaker 1", "Lena");
    f.tamo->toggleAction(f.id, 0);
    // A rename or toggle that takes effect plays a sound, and Speaker 1's print would have put
    // Lena in the store.
    EXPECT_TRUE(f.sound->played.empty());
    EXPECT_TRUE(People::all().empty());
}

TEST(ToggleAction, FlipsOneStepWithinRange) {
    RenameFixture f;
    f.tamo->toggleAction(f.id, 0);  // absent counts as not done
    f.tamo->toggleAction(f.id, 1);
    f.tamo->toggleAction(f.id, 1);
    // The notes hold two steps, so 2 is just past the end; neither it nor -1 may change a step or
    // play a sound.
    f.tamo->toggleAction(f.id, 2);
    f.tamo->toggleAction(f.id, -1);
    const auto actions = f.stored(f.id)->notes->actions;
    EXPECT_EQ(actions[0].done, std::optional<bool>(true));
    EXPECT_EQ(actions[1].done, std::optional<bool>(false));
    // Five calls give three sounds: step 0 goes to done, step 1 to done and back.
    EXPECT_EQ(f.sound->played, (std::vector<std::string>{"check", "check", "uncheck"}));
}

}  // namespace
