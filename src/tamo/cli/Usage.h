// The program's usage text, and what the first argument asks for when it is
// no mode of the program: the usage itself ("--help", "-h"), an unknown
// switch (usage on standard error, status 2), or the tray application (no
// argument, a plain word, or one of the toolkit's own options such as
// "-platform").
//
//   switch (tamo::cli::Usage::classify(argv[1])) { ... }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo::cli {

struct Usage {
    enum class Request { application, help, unknownSwitch };

    // Every mode with its arguments, and the variables that say where the
    // models are.
    static std::string_view text();

    // For a first argument that matched no mode.
    static Request classify(std::string_view argument);

    // The line said before the usage when the arguments (without the program
    // path) ask for no mode the program can run: an unknown switch or a mode
    // without what it needs; e.g.
    // "tamo: unknown switch --bogus". Nothing when they can run, or start
    // the application.
    static std::optional<std::string> refusal(const std::vector<std::string_view>& arguments);
};

}  // namespace tamo::cli
