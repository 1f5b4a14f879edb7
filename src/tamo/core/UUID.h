// Random identifiers in the usual text form.
#pragma once

#include <string>

namespace tamo {

struct UUID {
    // A new random (version 4) UUID: 36 characters, upper-case hexadecimal
    // digits in groups of 8-4-4-4-12 separated by hyphens.
    static std::string make();
};

}  // namespace tamo
