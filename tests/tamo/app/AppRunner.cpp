// The application's process with the test models and model files under
// $HOME/models: scripted speech engines (two voices) and a scripted notes
// writer, or, with TAMO_TEST_MODELS=bundles, the speech library's real
// managers on the test bundles there and on the hub REGISTRY_URL names, and
// the real notes writer on $HOME/models/fast.gguf. The call detector leaves
// out the test daemon's own low-latency readers.
#include "AppTestSupport.h"

#include "tamo/app/Application.h"
#include "tamo/capture/MicrophoneApps.h"

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    using namespace tamo;
    auto engines = std::make_shared<testing::ScriptedLoader>();
    testing::twoVoices(*engines);
    ApplicationOptions options;
    const char* models = std::getenv("TAMO_TEST_MODELS");
    const bool bundles = models && std::string_view(models) == "bundles";
    options.adjust = [engines, bundles](TamoDelegate::Services& services) {
        if (!bundles) {
            services.engines = engines;
            services.notesWriter = std::make_shared<testing::ScriptedNotesWriter>();
        }
        services.models = std::make_shared<testing::FolderModelFiles>(std::filesystem::path(std::getenv("HOME")) / "models");
    };
    options.apps = [] {
        auto apps = microphoneApps();
        std::erase_if(apps, [](const Calls::App& app) { return app.bundleID == "tamo-test-keeper"; });
        return apps;
    };
    runApplication(argc, argv, options);
}
