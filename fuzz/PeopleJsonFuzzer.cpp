// Any people.json: read as the list of known people, saved back, read again.
// The list survives the round trip unchanged.
#include "FuzzInput.h"

#include "tamo/core/Log.h"
#include "tamo/core/People.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    fuzzing::privateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = tamo::People::file();
    // The log lives in the same folder and is written from its own queue: let
    // the last input's lines land before the folder is emptied.
    tamo::Log::flush();
    fuzzing::resetFolder(file.parent_path());
    fuzzing::writeFile(file, fuzzing::asText(data, size));
    fuzzing::refusalsAllowed([&] {
        const auto people = tamo::People::all();
        if (people.empty()) return;
        tamo::People::setAll(people);
        if (tamo::People::all() != people) __builtin_trap();
    });
    return 0;
}
