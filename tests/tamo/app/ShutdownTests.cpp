// The power-off watch against a private message bus standing in for the
// system bus, with a stand-in for logind on it: the watch holds a delay lock,
// runs its handler when the power-off starts and then lets it go, and holds a
// fresh lock after a cancelled power-off.
#include "FakeLogin.h"
#include "tamo/app/ShutdownWatch.h"

#include <gtest/gtest.h>

namespace {

using namespace tamo;
using namespace tamo::testing;

TEST(ShutdownWatch, HoldsADelayLockAndLetsItGoOnceTheRecordingIsStopped) {
    const auto& bus = PrivateSystemBus::shared();
    TAMO_REQUIRE_SYSTEM_BUS(bus);

    int argc = 1;
    char name[] = "shutdown";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    LoginThread logind(QString::fromStdString(bus.address()));
    Serving serving(logind);
    ASSERT_TRUE(logind.waitUntilServing());

    int stops = 0;
    ShutdownWatch watch([&] { ++stops; });
    ASSERT_TRUE(watch.watching());
    FakeLogin& login = *logind.login();
    EXPECT_EQ(login.requests(), std::vector<std::string>{"shutdown|Tamo|Closing the recording in progress|delay"});
    EXPECT_FALSE(login.released(0)) << "the delay lock is held";

    logind.announce(true);
    EXPECT_TRUE(spinUntil([&] { return stops == 1; }));
    EXPECT_TRUE(login.waitUntilReleased(0)) << "the power-off may go on";

    // A cancelled power-off: a new lock for the next one, and no stop.
    logind.announce(false);
    EXPECT_TRUE(spinUntil([&] { return login.requests().size() == 2; }));
    EXPECT_FALSE(login.released(1));
    EXPECT_EQ(stops, 1);
}

}  // namespace
