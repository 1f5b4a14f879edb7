// "--capture-test <seconds> <folder>": records the system sound and the
// microphone for a while into "others.pcm" and "mic.pcm" and reports what
// each file holds, so a user can check that capture works on this machine;
// the others' line also tells what the system sound was taken from ("each
// application", or "output monitor" where the server records no single
// application).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace tamo::cli {

struct CaptureTestCommand {
    // The seconds argument: the whole text must read as a number, without
    // leading white space; none otherwise.
    static std::optional<double> parseSeconds(std::string_view text);

    // Runs the test. A capture that cannot start is reported on `out` and
    // the test goes on with the other one; a sample file that cannot be
    // created ends it with the error on `err` and status 1. Otherwise 0.
    static int run(double seconds, const std::filesystem::path& folder, std::ostream& out, std::ostream& err);
};

}  // namespace tamo::cli
