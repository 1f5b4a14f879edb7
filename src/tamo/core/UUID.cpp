/*
 * Draws a random value from libuuid and formats it as upper-case text.
 */
#include "tamo/core/UUID.h"

#include <uuid/uuid.h>

namespace tamo {

std::string UUID::make() {
    uuid_t value;
    uuid_generate_random(value);
    // Room for 36 characters plus the terminating NUL.
    char text[37];
    uuid_unparse_upper(value, text);
    return text;
}

}  // namespace tamo
