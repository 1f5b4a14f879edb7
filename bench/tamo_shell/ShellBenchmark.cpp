// The tray shell's costs, each beside a reference made in the same run:
// building the status menu from a state of 500 meetings (reference: the same
// menu without meetings); installing a signed 50 MB release served from
// 127.0.0.1 (reference: only downloading the same zip); checking a 50 MB
// tree's manifest and signature (reference: hashing the same bytes); and the
// screenshots of "--render", all twelve written in one run as that mode does
// (its process start is left out).

#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"
#include "tamo/core/Words.h"
#include "tamo/models/Model.h"
#include "tamo/shell/StatusMenu.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/RenderShots.h"
#include "tamo/update/Installer.h"
#include "tamo/update/Manifest.h"
#include "tamo/update/ManualLoop.h"
#include "tamo/update/ReleaseFixture.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QStyleFactory>

#include <benchmark/benchmark.h>

namespace {

using namespace tamo::update::testing;
constexpr std::size_t releaseBytes = 50u << 20;

std::vector<tamo::Meeting> meetings(int count) {
    std::vector<tamo::Meeting> list;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
        tamo::Meeting meeting;
        meeting.id = std::to_string(1760600000000LL - i * 1000) + "-00000000";
        meeting.startedAt = now - std::chrono::minutes(37 * i);
        meeting.status = i % 7 == 0 ? tamo::Meeting::Status::failed : tamo::Meeting::Status::ready;
        meeting.notes = tamo::Meeting::Notes{};
        meeting.notes->title = "Weekly sync " + std::to_string(i);
        list.push_back(std::move(meeting));
    }
    return list;
}

// Makes the menu object once and times rebuild() with the reading of its action count. state and
// loop are declared before the menu, so they are still alive when it is destroyed.
void menuBuild(benchmark::State& run, int count) {
    tamo::testing::TestHome home;
    tamo::TamoState state;
    state.microphone = true;
    state.systemAudio = true;
    state.modelReady = true;
    state.meetings = meetings(count);
    ManualLoop loop;
    tamo::shell::StatusMenu menu(state, {}, loop);
    for (auto _ : run) {
        menu.rebuild();
        benchmark::DoNotOptimize(menu.menu()->actions().size());
    }
}

void BM_MenuBuild500Meetings(benchmark::State& run) { menuBuild(run, 500); }
void BM_MenuBuildNoMeetings(benchmark::State& run) { menuBuild(run, 0); }

// One signed release of 50 MB of incompressible bytes, its zip and a server.
struct Release {
    // Members are initialised in this order, and tree is made from scratch's path, so scratch has
    // to stay above it.
    Scratch scratch;
    SigningKey key;
    UpdateHost host;
    fsys::path tree = scratch.path() / "release";
    std::string zip;

    Release() {
        makeTree(tree, "tamo 0.2.0", "new");
        std::string bytes(releaseBytes, '\0');
        std::mt19937_64 random(7);
        // Writes 8 random bytes at a time; i + 8 <= size keeps memcpy inside the buffer, and
        // 52,428,800 divides by 8, so no tail stays zero. The fixed seed gives the same bytes on
        // each run.
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto value = random();
            std::memcpy(bytes.data() + i, &value, 8);
        }
        // The large file has to be in the tree before sign(), and the signature before zipOf(), or
        // the served zip would not hold a signature made over its final content.
        writeFile(tree / "share/tamo/model.bin", bytes);
        sign(tree, key);
        zip = zipOf(entriesOf(tree));
        host.serve("/v0.2.0/Tamo.zip", zip);
    }
    tamo::update::Installer installer() const {
        return {tamo::update::UpdateServer{host.base()}, key.publicHex()};
    }
};

// Built on the first call and then shared by four benchmarks. They call it before their timed loop
// starts, so making, signing and zipping 50 MB stays out of the figures. None of them may change
// the tree, since later ones read it.
Release& release() {
    static Release shared;
    return shared;
}

void BM_InstallRelease50MB(benchmark::State& run) {
    Release& r = release();
    const fsys::path root = r.scratch.path() / "opt" / "Tamo";
    for (auto _ : run) {
        // Resetting the target is left out of the time. Each round has to start from the old 0.1.0
        // tree, otherwise rounds after the first would install 0.2.0 over itself.
        run.PauseTiming();
        fsys::remove_all(root);
        makeTree(root, "tamo 0.1.0", "old");
        sign(root, r.key);
        run.ResumeTiming();
        // install() yields something true on failure, the opposite of download() below.
        if (r.installer().install("0.2.0", root)) run.SkipWithError("install failed");
    }
    // Counts the zip's size, as the download run does, so the two rates can be compared directly.
    run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * r.zip.size()));
}

void BM_DownloadRelease50MB(benchmark::State& run) {
    Release& r = release();
    const fsys::path file = r.scratch.path() / "download.zip";
    for (auto _ : run) {
        fsys::remove(file);
        if (!r.installer().server.download("0.2.0", file)) run.SkipWithError("download failed");
    }
    run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * r.zip.size()));
}

void BM_ManifestVerification(benchmark::State& run) {
    Release& r = release();
    for (auto _ : run)
        if (!tamo::update::Manifest::isGenuine(r.tree, r.key.publicHex())) run.SkipWithError("not genuine");
    run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * releaseBytes));
}

void BM_Sha256Reference(benchmark::State& run) {
    Release& r = release();
    for (auto _ : run) benchmark::DoNotOptimize(tamo::Model::sha256(r.tree / "share/tamo/model.bin"));
    run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * releaseBytes));
}

// The twelve shots with the style and font the "--render" mode sets up; the
// application's own are put back afterwards for the other benchmarks.
void BM_RenderAllShots(benchmark::State& run) {
    tamo::testing::TestHome home;
    Scratch scratch;
    // The style is remembered by name, not by pointer: setStyle() deletes the style it replaces,
    // so a saved pointer would dangle.
    const QString style = QApplication::style()->name();
    const QFont font = QApplication::font();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    tamo::ui::Brand::titleFontLoaded();
    QFont shotFont("DejaVu Sans");
    shotFont.setPixelSize(13);
    QApplication::setFont(shotFont);
    for (auto _ : run) {
        const fsys::path folder = scratch.path() / "shots";
        if (tamo::ui::RenderShots::all(folder, tamo::ui::RenderShots::samplePrompt) != 12)
            run.SkipWithError("not every shot was written");
        run.PauseTiming();
        fsys::remove_all(folder);
        run.ResumeTiming();
    }
    QApplication::setFont(font);
    QApplication::setStyle(QStyleFactory::create(style));
}

}  // namespace

BENCHMARK(BM_MenuBuild500Meetings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuBuildNoMeetings)->Unit(benchmark::kMillisecond);
// Real time is used here since the work also waits on the local server, which the CPU time of this
// thread would not show.
BENCHMARK(BM_InstallRelease50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadRelease50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ManifestVerification)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha256Reference)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RenderAllShots)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed. It
    // replaces a value set by the user, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tamo::Words::english = true;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
