// The notes window's cost: bringing the list of 500 stored meetings up to
// date after the store reloaded them (one meeting changed; the list redrawn),
// beside the same for the 3 sample meetings; and writing all twelve
// screenshots of the --render mode.

#include "bench/support/BenchmarkSupport.h"
#include "tamo/core/Render.h"
#include "tamo/core/TamoState.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/NotesSelection.h"
#include "tamo/ui/NotesView.h"
#include "tamo/ui/RenderShots.h"

#include <QApplication>
#include <QListView>
#include <QStyleFactory>

#include <benchmark/benchmark.h>

namespace {

using tamo::Meeting;

// `count` finished meetings an hour apart, newest first, each with the
// sample's notes and turns.
std::vector<Meeting> meetings(int count) {
    std::vector<Meeting> list;
    for (int i = 0; i < count; ++i) {
        Meeting meeting = tamo::Render::sample();
        meeting.startedAt -= std::chrono::hours(i);
        meeting.endedAt = meeting.startedAt + std::chrono::minutes(5 + i % 60);
        meeting.id = std::to_string(1760600000000 - i * 3600000LL) + "-bench" + std::to_string(1000 + i % 1000);
        if (i % 7 == 3) meeting.status = Meeting::Status::failed;
        list.push_back(meeting);
    }
    return list;
}

void listRefresh(benchmark::State& state, int count) {
    tamo::TamoState app;
    std::vector<Meeting> before = meetings(count);
    std::vector<Meeting> after = before;
    after[after.size() / 2].status = Meeting::Status::processing;
    app.meetings = before;
    tamo::ui::NotesSelection selection;
    selection.setId(before.front().id);
    tamo::ui::NotesView view(app, selection);
    view.resize(980, 760);
    view.show();
    QCoreApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        flip = !flip;
        app.meetings = flip ? after : before;  // the application's reload
        state.ResumeTiming();
        QCoreApplication::processEvents();
        QPixmap list = view.list()->grab();
        benchmark::DoNotOptimize(list);
    }
}

void notesList500(benchmark::State& state) { listRefresh(state, 500); }
void notesList3Reference(benchmark::State& state) { listRefresh(state, 3); }

// The whole --render: every shot of both appearances, the call prompt's included.
void renderAll(benchmark::State& state) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "tamo-bench-render";
    int written = 0;
    for (auto _ : state) {
        written = tamo::ui::RenderShots::all(folder, tamo::ui::RenderShots::samplePrompt);
        benchmark::DoNotOptimize(written);
    }
    std::filesystem::remove_all(folder);
    if (written != 12) state.SkipWithError("not every shot was written");
    state.counters["shots"] = written;
}

BENCHMARK(notesList500)->Unit(benchmark::kMillisecond);
BENCHMARK(notesList3Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(renderAll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    QApplication::setFont(font);
    tamo::ui::Brand::titleFontLoaded();
    tamo::ui::Appearance::use(tamo::ui::Appearance::light());
    tamo::Words::english = true;
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "notesList500", "notesList3Reference");
    return 0;
}
