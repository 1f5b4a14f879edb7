// Reading the properties the server lists with its clients' streams.
#pragma once

#include <pulse/proplist.h>

#include <string>

namespace platform::capture {

// A process id as a property gives it; -1 when absent or unreadable.
int parsePid(const char* text);

// The property `key` of `list`; empty when either is missing.
std::string property(pa_proplist* list, const char* key);

}  // namespace platform::capture
