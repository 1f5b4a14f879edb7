// Any Tamo.conf: every setting read the ways the program reads it.
#include "FuzzInput.h"

#include "tamo/core/Settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    fuzzing::privateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = tamo::Settings::file();
    fuzzing::resetFolder(file.parent_path());
    fuzzing::writeFile(file, fuzzing::asText(data, size));
    fuzzing::refusalsAllowed([&] {
        tamo::Settings settings;
        // Every key goes through each of the five accessors, whatever type the setting is meant to
        // hold, so the same text is tried as a boolean, a string and a list. The results are
        // dropped because no value is checked here.
        for (const std::string_view key : tamo::SettingsKey::all) {
            (void)settings.contains(key);
            (void)settings.boolean(key);
            (void)settings.optionalBoolean(key);
            (void)settings.text(key);
            (void)settings.list(key);
        }
    });
    return 0;
}
