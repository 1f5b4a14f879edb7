// The built-in self-test ("tamo --self-test"): 30 checks of the decision
// rules on fixed inputs, with no models, devices, network or files. Each
// failed check prints "FAIL <name>"; the last line is "<passed>/<count>
// checks passed".
#pragma once

#include <iosfwd>
#include <string_view>

namespace tamo {

class SelfTest {
public:
    // Checks made and checks failed so far in this process.
    static int count;
    static int failures;

    // Runs every group once, prints the summary to `out` and returns the
    // exit status: 0 when every check passed, else 1. Switches Words to
    // English first, for good.
    static int run(std::ostream& out);

private:
    static void check(std::ostream& out, std::string_view name, bool passed);
    static void pipeline(std::ostream& out);
    static void people(std::ostream& out);
    static void notes(std::ostream& out);
    static void library(std::ostream& out);
    static void names(std::ostream& out);
    static void calls(std::ostream& out);
    static void updates(std::ostream& out);
};

}  // namespace tamo
