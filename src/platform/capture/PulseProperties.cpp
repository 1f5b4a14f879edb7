/*
 * Reads stream properties as plain values, with missing ones turned into an empty string or -1.
 */
#include "platform/capture/PulseProperties.h"

#include <cstdlib>

namespace platform::capture {

int parsePid(const char* text) {
    if (!text || !*text) return -1;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // "12a", "-5" and "2147483648" all give -1; the upper bound keeps the cast within int.
    if (*end != '\0' || value < 0 || value > 0x7fffffff) return -1;
    return static_cast<int>(value);
}

std::string property(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

}  // namespace platform::capture
