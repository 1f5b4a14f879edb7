// Program entry: the first argument picks a command-line mode; anything else
// (no argument, an unknown one, a switch without what it needs) starts the
// menu-bar application.
#include "tamo/app/Application.h"
#include "tamo/cli/ProcessCommand.h"
#include "tamo/cli/RenderSoundsCommand.h"
#include "tamo/cli/CaptureTestCommand.h"
#include "tamo/core/SelfTest.h"
#include "tamo/ui/RenderShots.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

int printVersion() {
    std::printf("tamo %s\n", TAMO_VERSION);
    return 0;
}

// Ends the process at once once the streams are out: exit-time handlers of
// the model libraries must not run after a headless run.
[[noreturn]] void endHeadless(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) return printVersion();
    if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0) return tamo::SelfTest::run(std::cout);
    if (argc > 2 && std::strcmp(argv[1], "--process") == 0) {
        endHeadless(tamo::ProcessCommand::process(std::vector<std::string>(argv + 2, argv + argc),
                                                  tamo::ProcessCommand::installed(), std::cerr));
    }
    if (argc > 2 && std::strcmp(argv[1], "--render-sounds") == 0) return tamo::cli::RenderSoundsCommand::run(argv[2], std::cerr);
    if (argc > 3 && std::strcmp(argv[1], "--capture-test") == 0) {
        if (auto seconds = tamo::cli::CaptureTestCommand::parseSeconds(argv[2]))
            return tamo::cli::CaptureTestCommand::run(*seconds, argv[3], std::cout, std::cerr);
    }
    if (argc > 2 && std::strcmp(argv[1], "--render") == 0) return tamo::ui::RenderShots::command(argv[2]);
    tamo::runApplication(argc, argv);
}
