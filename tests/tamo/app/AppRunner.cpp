// The application's process with the test models and model files under
// $HOME/models: scripted speech engines (two voices) and a scripted notes
// writer, or, with TAMO_TEST_MODELS=bundles, the speech library's real
// managers on the test bundles there and on the hub REGISTRY_URL names, and
// the real notes writer on $HOME/models/fast.gguf. TAMO_TEST_HOLD_PROCESSING
// holds the scripted speech engines in their first call. The call detector leaves
// out the test daemon's own low-latency readers, and its clock and its looks
// run eight times faster than the wall: a call starts about 0.4 s after an
// application takes the microphone, and ends 1.5 s after it is free, instead
// of the three and twelve seconds a user waits.
#include "AppTestSupport.h"

#include "tamo/app/Application.h"
#include "tamo/capture/MicrophoneApps.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>

int main(int argc, char** argv) {
    using namespace tamo;
    // The tests start this program with a home of their own; it never falls
    // back on the machine's.
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        std::fprintf(stderr, "tamo_app_runner: HOME is not set\n");
        return 2;
    }
    auto engines = std::make_shared<testing::ScriptedLoader>();
    testing::twoVoices(*engines);
    // TAMO_TEST_HOLD_PROCESSING: listening back never ends, so a test can end
    // the process while a meeting is being processed.
    if (const char* hold = std::getenv("TAMO_TEST_HOLD_PROCESSING"); hold && *hold) {
        engines->words = [](const std::vector<float>&) -> std::vector<velora::WordTiming> {
            std::promise<void>().get_future().wait();
            return {};
        };
    }
    ApplicationOptions options;
    const char* models = std::getenv("TAMO_TEST_MODELS");
    const bool bundles = models && std::string_view(models) == "bundles";
    const std::filesystem::path modelFolder = std::filesystem::path(home) / "models";
    options.adjust = [engines, bundles, modelFolder](TamoDelegate::Services& services) {
        if (!bundles) {
            services.engines = engines;
            services.notesWriter = std::make_shared<testing::ScriptedNotesWriter>();
        }
        services.models = std::make_shared<testing::FolderModelFiles>(modelFolder);
    };
    options.apps = [] {
        auto apps = microphoneApps();
        std::erase_if(apps, [](const Calls::App& app) { return app.bundleID == "tamo-test-keeper"; });
        return apps;
    };
    static constexpr int kFaster = 8;
    options.callClock = [started = Calls::Clock::now()] {
        return started + (Calls::Clock::now() - started) * kFaster;
    };
    options.callLookInterval = Calls::interval / kFaster;
    // Wherever the tests' build folder lives, this is no temporary copy.
    options.temporaryCopy = [] { return false; };
    runApplication(argc, argv, options);
}
