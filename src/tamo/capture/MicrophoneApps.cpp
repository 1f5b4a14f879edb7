/*
 * Turns the sound server's recording clients into Calls::Stream entries and lets
 * Calls::appsUsingMicrophone() decide which applications count.
 */
#include "tamo/capture/MicrophoneApps.h"

#include "platform/capture/PulseClient.h"

#include <unistd.h>

namespace tamo {

std::vector<Calls::App> microphoneApps() {
    std::vector<platform::capture::SourceOutputRecord> records;
    try {
        records = platform::capture::PulseClient::shared()->recordingClients(std::chrono::seconds(1));
    } catch (const platform::capture::PulseError&) {
        // To the caller, a failed question looks the same as no application holding the
        // microphone.
        return {};
    }
    std::vector<Calls::Stream> streams;
    streams.reserve(records.size());
    for (const auto& record : records)
        streams.push_back({record.pid, record.binary, record.applicationName, record.corked, record.sourceIsMonitor,
                           record.hasClient});
    return Calls::appsUsingMicrophone(streams, static_cast<int>(::getpid()), &Calls::executableOf);
}

}  // namespace tamo
