// The meeting view's cost on a long call, each beside a reference made in the
// same run: building and first drawing the view of a 3-hour meeting of 3000
// turns, folded under its notes and open without notes (reference: the same
// for the 5-turn sample meeting), the heap its transcript takes when built
// in full, and laying out 500 tags (reference: computing the same rectangles
// without widgets).

#include "bench/support/BenchmarkSupport.h"
#include "tamo/core/Render.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/FlowLayout.h"
#include "tamo/ui/MeetingActions.h"
#include "tamo/ui/MeetingView.h"
#include "tamo/ui/Tag.h"
#include "tamo/ui/TranscriptView.h"

#include <QApplication>
#include <QStyleFactory>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

using tamo::Meeting;

// Lets a view be built with nothing behind it: notes count as ready, no step is in progress, and
// the other calls do nothing.
class IdleActions : public tamo::ui::MeetingActions {
public:
    bool notesReady() const override { return true; }
    std::optional<std::string> processingStep() const override { return std::nullopt; }
    void copyNotes(const std::string&) override {}
    void deleteMeeting(const std::string&) override {}
    void retryMeeting(const std::string&) override {}
    void toggleAction(const std::string&, int) override {}
    void rename(const std::string&, const std::string&, const std::string&) override {}
};

Meeting threeHours(bool notes) {
    Meeting meeting = tamo::Render::sample();
    if (!notes) meeting.notes.reset();
    meeting.turns->clear();
    const auto& sample = *tamo::Render::sample().turns;
    for (int i = 0; i < 3000; ++i) {
        Meeting::Turn turn = sample[static_cast<size_t>(i) % sample.size()];
        // 3000 turns 3.6 s apart make 10,800 s, exactly 3 hours; the last runs from 10,796.4 to
        // 10,799.9 s, so it ends before endedAt. The 0.1 s gap keeps turns from overlapping.
        turn.start = i * 3.6;
        turn.end = turn.start + 3.5;
        meeting.turns->push_back(turn);
    }
    meeting.endedAt = meeting.startedAt + std::chrono::hours(3);
    return meeting;
}

// One round covers construction, sizing, drawing and destruction of a view. The meeting is made by
// the caller before the loop, so preparing 3000 turns is not timed.
void buildAndDraw(benchmark::State& state, const Meeting& meeting) {
    IdleActions actions;
    for (auto _ : state) {
        tamo::ui::MeetingView view(meeting, actions);
        view.resize(900, 680);
        // grab() lays out and paints the widget into a pixmap without showing it, so the first
        // draw happens here and not in a later event.
        QPixmap picture = view.grab();
        benchmark::DoNotOptimize(picture);
    }
}

void meetingView3hFolded(benchmark::State& state) { buildAndDraw(state, threeHours(true)); }
void meetingView3hOpen(benchmark::State& state) { buildAndDraw(state, threeHours(false)); }
void sampleViewReference(benchmark::State& state) { buildAndDraw(state, tamo::Render::sample()); }

// Heap in use after building every row of the 3-hour transcript, less before.
void transcriptMemory(benchmark::State& state) {
    Meeting meeting = threeHours(false);
    double bytes = 0;
    double built = 0;
    for (auto _ : state) {
        // uordblks is glibc's count of heap bytes in use, so the difference is what the view and
        // its rows hold. It has to be read again while the view is alive, before the closing brace
        // gives those bytes back.
        size_t before = mallinfo2().uordblks;
        {
            tamo::ui::TranscriptView view(meeting);
            while (view.hasMore()) view.buildMore();
            view.resize(700, view.heightForWidth(700) > 0 ? view.heightForWidth(700) : 10000);
            bytes = static_cast<double>(mallinfo2().uordblks - before);
            built = view.builtRows();
        }
        // No event loop runs here, so objects released with deleteLater() would linger; this
        // delivers their deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["MiB"] = bytes / (1 << 20);
    state.counters["rows"] = built;
}

std::vector<QString> words500() {
    std::vector<QString> words;
    // 7919 shares no factor with 100,000, so the 500 words are distinct, and their lengths vary: i
    // = 0, 1 and 13 give word0, word7919 and word2947. The largest product, 499 × 7919 =
    // 3,951,581, fits an int.
    for (int i = 0; i < 500; ++i) words.push_back(QString("word%1").arg(i * 7919 % 100000));
    return words;
}

void flowLayout500Tags(benchmark::State& state) {
    QWidget host;
    auto* flow = new tamo::ui::FlowLayout(6, &host);
    for (const QString& word : words500()) flow->addWidget(new tamo::ui::Tag(word, {}, &host));
    int width = 440;
    for (auto _ : state) {
        // Alternate widths so nothing is cached between rounds.
        width = width == 440 ? 441 : 440;
        int height = flow->heightForWidth(width);
        flow->setGeometry(QRect(0, 0, width, height));
        benchmark::DoNotOptimize(height);
    }
}

void flowPlaceReference(benchmark::State& state) {
    QWidget host;
    std::vector<QSizeF> sizes;
    // Each tag exists just long enough to give its size hint, before timing starts. The gap of 6
    // and the width of 440 below have to stay in line with the layout benchmark, or the ratio
    // compares different work.
    for (const QString& word : words500()) sizes.emplace_back(tamo::ui::Tag(word, {}, &host).sizeHint());
    for (auto _ : state) {
        auto rects = tamo::ui::FlowLayout::place(sizes, 6, 440);
        benchmark::DoNotOptimize(rects);
    }
}

BENCHMARK(meetingView3hFolded)->Unit(benchmark::kMillisecond);
BENCHMARK(meetingView3hOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(sampleViewReference)->Unit(benchmark::kMillisecond);
BENCHMARK(transcriptMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(flowLayout500Tags)->Unit(benchmark::kMicrosecond);
BENCHMARK(flowPlaceReference)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A platform chosen by the user is kept; otherwise the run needs no display. QApplication
    // reads the variable when constructed, so this comes first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    tamo::ui::Appearance::use(tamo::ui::Appearance::light());
    tamo::Words::english = true;
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "meetingView3hFolded", "sampleViewReference");
    benchsupport::printRatio(figures, "meetingView3hOpen", "sampleViewReference");
    benchsupport::printRatio(figures, "flowLayout500Tags", "flowPlaceReference");
    return 0;
}
