// Program entry: the first argument picks a command-line mode; anything else
// would start the menu-bar application.
#include "tamo/cli/CaptureTestCommand.h"
#include "tamo/core/SelfTest.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

int printVersion() {
    std::printf("tamo %s\n", TAMO_VERSION);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) return printVersion();
    if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0) return tamo::SelfTest::run(std::cout);
    if (argc > 3 && std::strcmp(argv[1], "--capture-test") == 0) {
        if (auto seconds = tamo::cli::CaptureTestCommand::parseSeconds(argv[2]))
            return tamo::cli::CaptureTestCommand::run(*seconds, argv[3], std::cout, std::cerr);
    }
    std::fprintf(stderr, "tamo: the menu-bar application is not part of this build yet; try --version\n");
    return 1;
}
