// Program entry: the first argument picks a command-line mode. "--help" prints
// the usage; a switch that is no mode (or lacks what its mode needs) is named
// on standard error before the usage, with status 2; anything else starts the
// tray application. "--version" and "--self-test" ignore further arguments.
#include "tamo/app/Application.h"
#include "tamo/cli/ProcessCommand.h"
#include "tamo/cli/RenderSoundsCommand.h"
#include "tamo/cli/CaptureTestCommand.h"
#include "tamo/cli/DebugOutput.h"
#include "tamo/cli/Usage.h"
#include "tamo/core/SelfTest.h"
#include "tamo/shell/DisplayCheck.h"
#include "tamo/ui/RenderShots.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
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
    // The speech library's debug, info and notice lines on standard error
    // only with TAMO_DEBUG; its warnings always.
    tamo::cli::DebugOutput::configure();
    // Both ignore any further arguments: an updater reads the version line
    // back from whatever it asks.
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
    if (argc > 1) {
        // A switch the program cannot run: which one and why, then the usage.
        if (auto refusal = tamo::cli::Usage::refusal(std::vector<std::string_view>(argv + 1, argv + argc))) {
            std::cerr << *refusal << '\n' << tamo::cli::Usage::text() << std::flush;
            return 2;
        }
        if (tamo::cli::Usage::classify(argv[1]) == tamo::cli::Usage::Request::help) {
            std::cout << tamo::cli::Usage::text() << std::flush;
            return 0;
        }
    }
    // The toolkit aborts when no platform it tries opens; say why instead,
    // or start on the X server when Wayland cannot be used.
    const auto display = tamo::shell::DisplayCheck::judge(argc, argv);
    if (display.problem) {
        std::cerr << "tamo: no display for the tray application (" << *display.problem
                  << "); tamo --help lists the command-line modes\n";
        return 1;
    }
    tamo::shell::DisplayCheck::apply(display, argc, argv);
    tamo::runApplication(argc, argv);
}
