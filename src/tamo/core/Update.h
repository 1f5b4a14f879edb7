// Version texts of the self-update: one to four "."-separated parts of
// decimal digits only ("1.2", "0.2.0", "10.10.10.1"; not "-0" or "+1").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

struct Update {
    // The running program's version ("0" when the build names none).
    static std::string running();

    // The parts of a version text, or none for anything else (no trimming:
    // "1.2 " is no version).
    static std::optional<std::vector<long long>> numbers(std::string_view text);

    // True when both are versions and `a` is greater, comparing part by part
    // with missing parts as 0 ("1.2" equals "1.2.0").
    static bool isNewer(std::string_view a, std::string_view b);
};

}  // namespace tamo
