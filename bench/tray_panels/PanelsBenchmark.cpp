// What the tray's small surfaces cost, each beside a reference made in the
// same run: preparing a toast with a 20-letter title (one bitmap per letter,
// the line layout and the caption; reference: the same title and caption
// drawn as two plain antialiased text bitmaps), and one common width for a
// menu of 20 rows (reference: measuring the 20 titles with font metrics only).

#include "bench/support/BenchmarkSupport.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/MenuRow.h"
#include "tamo/ui/Toast.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyleFactory>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Time stands still and nothing delayed runs: only the preparation is measured.
class StillScheduler : public tamo::ui::Scheduler {
public:
    double now() const override { return 0; }
    // The callback is dropped uncalled, so nothing queued by one `show` can run during a later
    // iteration.
    void after(double, std::function<void()>) override {}
};

class OneScreen : public tamo::ui::Screens {
public:
    std::vector<tamo::ui::ScreenArea> list() const override {
        // The second rectangle is the first without its top strip of 24 units: 24 + 1093 = 1117.
        return {{QRectF(0, 0, 1728, 1117), QRectF(0, 24, 1728, 1093), 2}};
    }
};

const QString title = QStringLiteral("NOTES READY FOR SYNC");  // 20 letters
const QString caption = QStringLiteral("Weekly planning with the design team");

// The scheduler and screens are declared before the toast, so they outlive it. One toast and one
// style serve every iteration, which keeps their construction out of the timing.
void toastShow20Letters(benchmark::State& state) {
    StillScheduler scheduler;
    OneScreen screens;
    tamo::ui::Toast toast(scheduler, screens, tamo::ui::TitleFont::standard(), [] { return false; });
    const tamo::ui::Toast::Style style = tamo::ui::Toast::note(title, caption);
    for (auto _ : state) {
        // This rectangle, 24 units high from y = 0, fills the strip that `OneScreen` leaves out of
        // its second rectangle.
        toast.show(style, QRectF(1200, 0, 24, 24));
        benchmark::DoNotOptimize(toast.layers().data());
    }
}

// Draws one line of text at two pixels per unit. Sizes are rounded up before doubling: an advance
// of 100.3 gives ceil(101.3) = 102, so 204 pixels.
QImage textBitmap(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    QImage image(static_cast<int>(2 * std::ceil(metrics.horizontalAdvance(text) + 1)),
                 static_cast<int>(2 * std::ceil(metrics.height())), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before text is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(2, 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // drawText takes the baseline, so moving down by the ascent puts the top of the line at y = 0.
    painter.drawText(QPointF(0, metrics.ascent()), text);
    return image;
}

void plainTextReference(benchmark::State& state) {
    const QFont titleFont = tamo::ui::TitleFont::standard().silkscreen();
    const QFont captionFont = tamo::ui::Toast::captionFont();
    for (auto _ : state) {
        QImage a = textBitmap(title, titleFont);
        QImage b = textBitmap(caption, captionFont);
        benchmark::DoNotOptimize(a.constBits());
        benchmark::DoNotOptimize(b.constBits());
    }
}

QStringList twentyTitles() {
    QStringList titles;
    // The titles differ in length, from "Weekly sync 0 · 3 min" to "Weekly sync 703 · 22 min".
    for (int i = 0; i < 20; ++i) titles << QStringLiteral("Weekly sync %1 · %2 min").arg(i * 37).arg(i + 3);
    return titles;
}

void menuRowWidth20Titles(benchmark::State& state) {
    const QStringList titles = twentyTitles();
    for (auto _ : state) {
        qreal width = tamo::ui::MenuRow::widthFor(titles, {}, false);
        benchmark::DoNotOptimize(width);
    }
}

void metricsReference(benchmark::State& state) {
    const QStringList titles = twentyTitles();
    // Built once outside the loop, so the row times only the measuring.
    const QFontMetricsF metrics(tamo::ui::MenuRow::menuFont());
    for (auto _ : state) {
        qreal widest = 0;
        for (const QString& t : titles) widest = std::max(widest, metrics.horizontalAdvance(t));
        benchmark::DoNotOptimize(widest);
    }
}

BENCHMARK(toastShow20Letters)->Unit(benchmark::kMillisecond);
BENCHMARK(plainTextReference)->Unit(benchmark::kMillisecond);
BENCHMARK(menuRowWidth20Titles)->Unit(benchmark::kMicrosecond);
BENCHMARK(metricsReference)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, whose constructor picks the platform plugin. A value already
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts and text drawing need this object, so it exists before the benchmarks run.
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    tamo::ui::Appearance::use(tamo::ui::Appearance::light());
    tamo::Words::english = true;
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // These names must match the functions registered above.
    benchsupport::printRatio(figures, "toastShow20Letters", "plainTextReference");
    benchsupport::printRatio(figures, "menuRowWidth20Titles", "metricsReference");
    return 0;
}
