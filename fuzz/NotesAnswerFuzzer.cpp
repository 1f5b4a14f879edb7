// Any text as the notes model's answer.
#include "FuzzInput.h"

#include "tamo/notes/NoteTaker.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::refusalsAllowed([&] { (void)tamo::NoteTaker::parse(fuzzing::asText(data, size)); });
    return 0;
}
