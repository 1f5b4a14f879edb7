/*
 * Checks the pictures of the program's views that RenderShots writes as PNG files, each in a light
 * and a dark look. Every test works below a TestHome folder, calls RenderShots and then reads back
 * the files, the returned count or the filled state. ensureApp() has to run first, because the
 * shots are painted from widgets.
 */
#include "tamo/core/Render.h"
#include "tamo/core/TestHome.h"
#include "tamo/ui/RenderShots.h"
#include "tamo/ui/UiTestSupport.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <set>

namespace tamo::ui {
namespace {

using testing::ensureApp;

// Mean lightness from 0 to 1, taken from every fourth pixel in both directions. The divisor rounds
// up as the loops do: a height of 10 is read at 0, 4 and 8, and (10 + 3) / 4 is 3. The image must
// not be empty, or the divisor is zero.
double shotLightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) sum += image.pixelColor(x, y).lightnessF();
    }
    return sum / ((image.height() + 3) / 4 * ((image.width() + 3) / 4));
}

// A set, because a directory is listed in no particular order. Throws if the folder does not
// exist.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

TEST(RenderShotsTest, WritesEveryShotInBothAppearancesAtItsSize) {
    ensureApp();
    testing::TestHome home;
    // Neither "new" nor "shots" exists yet, so all() has to make both levels.
    std::filesystem::path folder = home.root() / "new" / "shots";
    int prompts = 0;
    int written = RenderShots::all(folder, [&] {
        ++prompts;
        auto* fake = new QLabel("A CALL ON ZOOM?");
        fake->setFixedSize(360, 76);
        return fake;
    });
    EXPECT_EQ(written, 12);
    // The prompt view is made anew for each of the two looks.
    EXPECT_EQ(prompts, 2);
    std::set<std::string> expected;
    for (const RenderShots::Shot& shot : RenderShots::shots()) {
        SCOPED_TRACE(shot.name);
        for (bool dark : {false, true}) {
            std::string name = shot.name + (dark ? "-dark" : "") + ".png";
            expected.insert(name);
            QImage image(QString::fromStdString((folder / name).string()));
            ASSERT_FALSE(image.isNull()) << name;
            EXPECT_EQ(image.size(), shot.size) << name;
        }
        QImage light(QString::fromStdString((folder / (shot.name + ".png")).string()));
        QImage dark(QString::fromStdString((folder / (shot.name + "-dark.png")).string()));
        EXPECT_LT(shotLightness(dark), shotLightness(light));
    }
    // Equal sets, so a stray extra file fails as much as a missing one.
    EXPECT_EQ(filesIn(folder), expected);
    EXPECT_FALSE(Appearance::current().isDark);  // the light look is back
}

TEST(RenderShotsTest, WithoutAPromptViewLeavesThePromptOutAndReplacesOldFiles) {
    ensureApp();
    testing::TestHome home;
    std::filesystem::path folder = home.root() / "shots";
    std::filesystem::create_directories(folder);
    testing::writeFile(folder / "notes.png", "old");
    // Without the prompt and its dark twin, 12 files become 10.
    EXPECT_EQ(RenderShots::all(folder), 10);
    std::set<std::string> names = filesIn(folder);
    EXPECT_EQ(names.size(), 10u);
    EXPECT_FALSE(names.count("prompt.png"));
    // The file held plain text before, so loading as an image proves it was overwritten.
    EXPECT_FALSE(QImage(QString::fromStdString((folder / "notes.png").string())).isNull());
}

TEST(RenderShotsTest, AFolderThatCannotBeMadeWritesNothingAndDoesNotStop) {
    ensureApp();
    testing::TestHome home;
    // A plain file stands where the parent folder should be, so creating "shots" must fail.
    testing::writeFile(home.root() / "file", "not a folder");
    EXPECT_EQ(RenderShots::all(home.root() / "file" / "shots"), 0);
}

TEST(RenderShotsTest, SampleStateHoldsTheSampleMeetingsPeopleAndWords) {
    ensureApp();
    testing::TestHome home;
    TamoState state;
    RenderShots::fillSampleState(state);
    EXPECT_TRUE(state.ready());
    EXPECT_TRUE(state.calendar);
    EXPECT_TRUE(state.notesReady);
    EXPECT_EQ(state.words.get(), (std::vector<std::string>{"Tamo", "Nemotron", "Q4 roadmap"}));
    ASSERT_EQ(state.people->size(), 2u);
    EXPECT_EQ(state.people.get()[0].name, "Lena Hartl");
    EXPECT_EQ(state.people.get()[1].name, "Omar Reyes");
    // The people are not listed by when they were last heard: the second is the more recent.
    EXPECT_GT(state.people.get()[1].lastHeard, state.people.get()[0].lastHeard);
    EXPECT_EQ(state.meetings.get(), (std::vector<Meeting>{Render::sample(), Render::processing(), Render::failed()}));
    EXPECT_EQ(state.processingStep.get(), "Writing the notes…");
}

}  // namespace
}  // namespace tamo::ui
