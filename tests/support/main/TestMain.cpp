// The one main() of every test program; GoogleMock's initialiser also reads
// GoogleTest's flags, so CTest's --gtest_filter reaches both.
#include "../fs/EndedRuns.h"

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    tamo::testing::removeFoldersOfEndedRuns();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
