/*
 * Draws a fixed list of views off screen and saves them as PNG files, once per appearance. The
 * command sets up an application and calls the loop, which builds a state, a selection and a view
 * for each shot and hands the view to a helper that lays it out, grabs it and destroys it. The
 * appearance is global, so the loop switches it before building views and puts the earlier one
 * back at the end.
 */
#include "tamo/ui/RenderShots.h"

#include "tamo/core/Render.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/CallPrompt.h"
#include "tamo/ui/NotesSelection.h"
#include "tamo/ui/NotesView.h"
#include "tamo/ui/SettingsView.h"
#include "tamo/ui/ViewStyle.h"
#include "tamo/ui/Welcome.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>

#include <memory>
#include <system_error>

namespace tamo::ui {

namespace {

using namespace std::chrono;

// Lays `view` out in a frame of exactly `size`, centred, off screen, and
// saves what it draws. False when nothing could be written.
bool shoot(QWidget* view, QSize size, const std::filesystem::path& file) {
    // The frame lives on the stack and becomes the parent of the view, so the view is deleted on
    // return, before the caller's state and selection that it refers to.
    QWidget frame;
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.setAutoFillBackground(true);
    frame.setFixedSize(size);
    auto* layout = new QGridLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // A view that can take the whole frame does; a smaller one sits centred.
    bool fills = view->maximumWidth() >= size.width() && view->maximumHeight() >= size.height();
    // An empty alignment lets the view fill the cell. The settings view is fixed at 480 × 1500,
    // the same as its shot, so it counts as filling.
    layout->addWidget(view, 0, 0, fills ? Qt::Alignment() : Qt::AlignCenter);
    frame.show();
    // The views' first updates (queued state refreshes, layouts) run first.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    QImage image = frame.grab().toImage();
    frame.hide();
    return !image.isNull() && image.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

const std::vector<RenderShots::Shot>& RenderShots::shots() {
    static const std::vector<Shot> list{
        {"notes", {980, 760}},    {"notes-writing", {980, 520}}, {"notes-empty", {980, 520}},
        {"welcome", {460, 600}},  {"settings", {480, 1500}},     {"prompt", {420, 80}},
    };
    return list;
}

// The times lie three days (259200 seconds) and one hour before now, so they age with the clock
// and not with a fixed date.
void RenderShots::fillSampleState(TamoState& state) {
    Date now = system_clock::now();
    state.microphone = true;
    state.systemAudio = true;
    state.calendar = true;
    state.modelReady = true;
    state.notesReady = true;
    state.words = std::vector<std::string>{"Tamo", "Nemotron", "Q4 roadmap"};
    state.people = std::vector<Person>{
        {"1", "Lena Hartl", {}, time_point_cast<Date::duration>(now - seconds(259200))},
        {"2", "Omar Reyes", {}, time_point_cast<Date::duration>(now - seconds(3600))},
    };
    state.meetings = std::vector<Meeting>{Render::sample(), Render::processing(), Render::failed()};
    state.processingStep = Words::say("Writing the notes…");
}

int RenderShots::all(const std::filesystem::path& folder, const PromptView& prompt) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Kept as a copy, because use() below replaces the current appearance.
    const Appearance before = Appearance::current();
    int written = 0;
    for (bool dark : {false, true}) {
        Appearance::use(dark ? Appearance::dark() : Appearance::light());
        for (const Shot& shot : shots()) {
            // Every shot gets its own state and selection: nothing is shared.
            TamoState state;
            NotesSelection selection;
            QWidget* view = nullptr;
            if (shot.name == "notes" || shot.name == "notes-writing") {
                fillSampleState(state);
                // The id has to belong to one of the meetings that fillSampleState has just put
                // into the state.
                selection.setId(shot.name == "notes" ? Render::sample().id : Render::processing().id);
                view = new NotesView(state, selection);
            } else if (shot.name == "notes-empty") {
                view = new NotesView(state, selection);
            } else if (shot.name == "welcome") {
                state.microphone = true;
                state.modelShare = 0.42;
                view = new Welcome(state, nullptr);
            } else if (shot.name == "settings") {
                fillSampleState(state);
                view = new SettingsView(state, shot.size.height());
            } else if (shot.name == "prompt" && prompt) {
                view = prompt();
            }
            // Reached for "prompt" when no builder was given; a name without a branch above is
            // skipped the same way.
            if (!view) continue;
            std::filesystem::path file = folder / (shot.name + (dark ? "-dark" : "") + ".png");
            if (shoot(view, shot.size, file)) ++written;
        }
    }
    Appearance::use(before);
    return written;
}

QWidget* RenderShots::samplePrompt() {
    return new CallPromptView(QStringLiteral("Zoom"), [](bool) {});
}

int RenderShots::command(const std::filesystem::path& folder) {
    // Qt chooses its platform plugin while the application is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for its whole life, hence the statics.
    static int argc = 1;
    static char name[] = "tamo";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setStyle(ViewStyle::make());
    Brand::titleFontLoaded();
    QFont font("DejaVu Sans");
    // A size in pixels keeps the text independent of the screen's resolution.
    font.setPixelSize(13);
    QApplication::setFont(font);
    all(folder, samplePrompt);
    return 0;
}

}  // namespace tamo::ui
