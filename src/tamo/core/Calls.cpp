#include "tamo/core/Calls.h"

namespace tamo {

const std::set<std::string, std::less<>>& Calls::ignored() {
    static const std::set<std::string, std::less<>> identifiers{
        // This application and its sibling.
        "tamo",
        "pelo",
        // The system's speech services and recorders on the original platform.
        "com.apple.SpeechRecognitionCore",
        "com.apple.siri",
        "com.apple.assistantd",
        "com.apple.corespeechd",
        "com.apple.VoiceMemos",
        "com.apple.dictation",
        "com.apple.controlcenter",
        // Their Linux counterparts: speech services, recorders, and level
        // meters and sound settings that hold a microphone stream open.
        "speech-dispatcher",
        "gnome-sound-recorder",
        "audio-recorder",
        "pavucontrol",
        "pavucontrol-qt",
        "gnome-control-center",
        "plasmashell",
        "systemsettings",
        "easyeffects",
        "noisetorch",
    };
    return identifiers;
}

const std::set<std::string, std::less<>>& Calls::appleCalls() {
    static const std::set<std::string, std::less<>> identifiers{
        "com.apple.FaceTime",
        "com.apple.Safari",
        "com.apple.SafariTechnologyPreview",
        "com.apple.MobileSMS",
    };
    return identifiers;
}

bool Calls::countsAsCall(std::string_view bundleID) {
    if (ignored().contains(bundleID)) return false;
    return !bundleID.starts_with("com.apple.") || appleCalls().contains(bundleID);
}

}  // namespace tamo
