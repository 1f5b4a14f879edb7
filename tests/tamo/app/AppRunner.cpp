// The application's process with the test models: scripted speech engines
// (two voices), a scripted notes writer and model files under $HOME/models.
// The call detector leaves out the test daemon's own low-latency readers.
#include "AppTestSupport.h"

#include "tamo/app/Application.h"
#include "tamo/capture/MicrophoneApps.h"

#include <cstdlib>

int main(int argc, char** argv) {
    using namespace tamo;
    auto engines = std::make_shared<testing::ScriptedLoader>();
    testing::twoVoices(*engines);
    ApplicationOptions options;
    options.adjust = [engines](TamoDelegate::Services& services) {
        services.engines = engines;
        services.notesWriter = std::make_shared<testing::ScriptedNotesWriter>();
        services.models = std::make_shared<testing::FolderModelFiles>(std::filesystem::path(std::getenv("HOME")) / "models");
    };
    options.apps = [] {
        auto apps = microphoneApps();
        std::erase_if(apps, [](const Calls::App& app) { return app.bundleID == "tamo-test-keeper"; });
        return apps;
    };
    runApplication(argc, argv, options);
}
