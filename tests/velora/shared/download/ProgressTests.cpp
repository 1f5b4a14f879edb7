/*
 * Checks how download progress turns into fractions and phases, first in the bare calculation,
 * then through the sequential reporter, then through the concurrent one that sums several files.
 * The reports pass through a handler into a shared recorder, and the tests compare the recorded
 * sequence with worked fractions. Two rules run through it: a fraction stays within 1, and
 * concurrent reports do not fall even when a file restarts.
 */
#include "velora/shared/download/ConcurrentProgress.h"
#include "velora/shared/download/ProgressReporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

namespace velora {
namespace {

// Collects what a progress handler receives.
struct Reports {
    // Guards the vector, because the concurrent test reports from eight threads.
    std::mutex mutex;
    std::vector<DownloadProgress> all;

    // The handler captures this, so the recorder must outlive whatever reporter holds it.
    DownloadProgressHandler handler() {
        return [this](const DownloadProgress& progress) {
            std::lock_guard lock(mutex);
            all.push_back(progress);
        };
    }
    // Needs at least one report, since back() on an empty vector is undefined.
    DownloadProgress last() {
        std::lock_guard lock(mutex);
        return all.back();
    }
};

TEST(ProgressTests, DownloadFractionFollowsBytesOrFiles) {
    struct Case {
        int completedFiles, totalFiles;
        std::int64_t completedBytes, totalBytes;
        double fraction;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1.0},          // nothing to fetch
        {1, 4, 0, 0, 0.25},         // sizes unusable: files count
        {3, 4, 10, -5, 0.75},
        {1, 4, 300, 400, 0.75},     // bytes count
        {4, 4, 500, 400, 1.0},      // never past 1
        {5, 4, 0, 0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(downloadFraction(c.completedFiles, c.totalFiles, c.completedBytes, c.totalBytes), c.fraction);
    }
}

TEST(ProgressTests, ReporterScalesTheDownloadByItsWeight) {
    Reports reports;
    ProgressReporter reporter(reports.handler(), 0.5);
    reporter.reportListing();
    // 300 of 400 bytes is 0.75, and the weight 0.5 makes it 0.375. The call after it has nothing
    // to fetch, which counts as finished and gives the full weight, 0.5.
    reporter.reportDownload(1, 2, 300, 400);
    reporter.reportDownload(0, 0, 0, 0);
    ASSERT_EQ(reports.all.size(), 3u);
    EXPECT_EQ(reports.all[0], DownloadProgress(0, DownloadPhase::listing()));
    EXPECT_EQ(reports.all[1], DownloadProgress(0.375, DownloadPhase::downloading(1, 2)));
    EXPECT_EQ(reports.all[2], DownloadProgress(0.5, DownloadPhase::downloading(0, 0)));
}

TEST(ProgressTests, SequentialLiveBytesAddToTheFilesBefore) {
    Reports reports;
    ProgressReporter reporter(reports.handler(), 1.0);
    auto live = reporter.liveBytesCallback(100, 400, 1, 3);
    ASSERT_TRUE(live);
    // 100 bytes of earlier files plus 100 live ones out of 400 give 0.5. The second argument, 999,
    // has no influence on the result.
    live(100, 999);
    EXPECT_EQ(reports.last(), DownloadProgress(0.5, DownloadPhase::downloading(1, 3)));
    live(0, 999);  // a restart from byte 0 moves the fraction back
    EXPECT_EQ(reports.last().fractionCompleted, 0.25);
    live(1000, 999);
    EXPECT_EQ(reports.last().fractionCompleted, 1.0);

    const std::size_t before = reports.all.size();
    // A zero total still yields a callable that reports nothing, while a null handler yields an
    // empty callback that tests false.
    reporter.liveBytesCallback(0, 0, 0, 3)(50, 100);  // no usable total: silent
    EXPECT_EQ(reports.all.size(), before);
    EXPECT_FALSE(ProgressReporter(nullptr, 1.0).liveBytesCallback(0, 400, 0, 1));
}

TEST(ProgressTests, ConcurrentFilesAddUpAndNeverGoBack) {
    Reports reports;
    ConcurrentProgress progress(ProgressReporter(reports.handler(), 1.0), 400, 3);
    auto first = progress.liveBytesCallback(0);
    auto third = progress.liveBytesCallback(2);
    first(50, 100);
    third(100, 300);
    // 50 + 100 of 400 bytes is 0.375. The middle file has not started and adds nothing.
    EXPECT_EQ(reports.last(), DownloadProgress(0.375, DownloadPhase::downloading(0, 3)));

    third(20, 300);  // the third file restarted: the report holds its high-water mark
    EXPECT_EQ(reports.last().fractionCompleted, 0.375);

    // The byte sum is now 100 + 20, or 0.3, so the fraction stays at 0.375 while the file count
    // still moves to 1.
    progress.fileCompleted(0, 100);
    EXPECT_EQ(reports.last(), DownloadProgress(0.375, DownloadPhase::downloading(1, 3)));
    progress.fileCompleted(1, 0);
    third(300, 300);
    progress.fileCompleted(2, 300);
    EXPECT_EQ(reports.last(), DownloadProgress(1.0, DownloadPhase::downloading(3, 3)));

    for (std::size_t i = 1; i < reports.all.size(); ++i) {
        EXPECT_GE(reports.all[i].fractionCompleted, reports.all[i - 1].fractionCompleted);
    }
}

TEST(ProgressTests, ConcurrentProgressWithoutSizesCountsFiles) {
    Reports reports;
    ConcurrentProgress progress(ProgressReporter(reports.handler(), 0.5), 0, 4);
    progress.liveBytesCallback(0)(1000, 0);  // ignored: no sizes
    EXPECT_TRUE(reports.all.empty());
    // Without a byte total, one file of four gives 0.25, halved by the weight to 0.125. The size
    // of -1 plays no part.
    progress.fileCompleted(0, -1);
    EXPECT_EQ(reports.last(), DownloadProgress(0.125, DownloadPhase::downloading(1, 4)));

    Reports empty;
    ConcurrentProgress none(ProgressReporter(empty.handler(), 0.5), 0, 0);
    none.fileCompleted(0, 0);
    EXPECT_EQ(empty.last().fractionCompleted, 0.5);
}

TEST(ProgressTests, HugeSizesSaturateInsteadOfWrapping) {
    constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(saturatingAdd(maximum, 1), maximum);
    EXPECT_EQ(saturatingAdd(std::numeric_limits<std::int64_t>::min(), -1), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturatingAdd(2, 3), 5);

    Reports reports;
    ConcurrentProgress progress(ProgressReporter(reports.handler(), 1.0), maximum, 3);
    // Adding the two maximum sizes with plain signed arithmetic would overflow, so the sum has to
    // stop at the maximum for the fraction to end at 1.
    progress.fileCompleted(0, maximum);
    progress.fileCompleted(1, maximum);
    EXPECT_EQ(reports.last().fractionCompleted, 1.0);
}

TEST(ProgressTests, ConcurrentReportsFromManyThreadsStayMonotone) {
    Reports reports;
    ConcurrentProgress progress(ProgressReporter(reports.handler(), 1.0), 8 * 1000, 8);
    std::vector<std::thread> threads;
    for (int file = 0; file < 8; ++file) {
        // The file index is captured by value because the loop variable changes and goes out of
        // scope while the thread runs.
        threads.emplace_back([&, file] {
            auto live = progress.liveBytesCallback(file);
            for (int written = 0; written <= 1000; written += 10) live(written, 1000);
            progress.fileCompleted(file, 1000);
        });
    }
    // All threads must be joined before the loop below reads the vector without its mutex.
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 1; i < reports.all.size(); ++i) {
        ASSERT_GE(reports.all[i].fractionCompleted, reports.all[i - 1].fractionCompleted);
    }
    EXPECT_EQ(reports.last(), DownloadProgress(1.0, DownloadPhase::downloading(8, 8)));
}

}  // namespace
}  // namespace velora
