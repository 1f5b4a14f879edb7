#include "tamo/ui/Scheduler.h"

#include "UiTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tamo::ui {
namespace {

TEST(Scheduler, MainRunsBlocksOnTheEventLoopInTheirOrder) {
    testing::ensureApp();
    Scheduler& scheduler = Scheduler::main();
    const double start = scheduler.now();
    std::vector<int> ran;
    scheduler.after(0.02, [&] { ran.push_back(2); });
    scheduler.after(0, [&] { ran.push_back(1); });
    // Nonsense delays run at once instead of never or at a wrapped-around time.
    scheduler.after(-5, [&] { ran.push_back(1); });
    scheduler.after(std::numeric_limits<double>::quiet_NaN(), [&] { ran.push_back(1); });
    EXPECT_TRUE(ran.empty());  // never inside the call
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 4; }, 60000));
    EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 2}));
    EXPECT_GE(scheduler.now(), start + 0.02);
}

}  // namespace
}  // namespace tamo::ui
