// The one main() of every test program; GoogleMock's initialiser also reads
// GoogleTest's flags, so CTest's --gtest_filter reaches both.
#include <gmock/gmock.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
