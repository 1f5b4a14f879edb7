// One streaming transfer of the file downloader: writes the body straight
// into the partial file, reports byte progress, runs the stall watchdog and
// turns the transfer's end into exactly one result. Internal to FileDownloader.
#pragma once

#include "platform/dispatch/RepeatingTimer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/URLSession.h"
#include "velora/shared/download/ProgressReporter.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velora {

class StreamingDownloadDelegate final : public platform::net::URLSessionDataDelegate,
                                        public std::enable_shared_from_this<StreamingDownloadDelegate> {
public:
    using ResponseHandler = std::function<void(const platform::net::HTTPURLResponse&)>;

    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, ByteProgressHandler onProgress,
                              ResponseHandler onResponse);
    ~StreamingDownloadDelegate() override;

    // Stores where the result goes and the task, and starts the watchdog.
    // When the caller already cancelled, the result is a CancellationError at
    // once and false is returned: the task must then not be started.
    bool attach(std::promise<platform::net::HTTPURLResponse> continuation,
                std::shared_ptr<platform::net::URLSessionDataTask> task);

    // The caller's task was cancelled: cancels the transfer.
    void cancelByCaller();

    // One watchdog tick: cancels the transfer when it gained fewer than
    // minStallBytes since the previous tick.
    void checkStall();

    platform::net::ResponseDisposition didReceiveResponse(platform::net::URLSessionDataTask& task,
                                                          const platform::net::HTTPURLResponse& response) override;
    void didReceiveData(platform::net::URLSessionDataTask& task, std::string_view data) override;
    void didComplete(platform::net::URLSessionDataTask& task, const platform::URLError* error) override;

    // The serial queue all stall watchdogs tick on.
    static platform::dispatch::SerialQueue& watchdogQueue();

private:
    struct State {
        std::optional<std::promise<platform::net::HTTPURLResponse>> continuation;
        std::shared_ptr<platform::net::URLSessionDataTask> task;
        int handle = -1;
        std::int64_t bytesWritten = 0;
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        bool finished = false;
        std::shared_ptr<platform::dispatch::RepeatingTimer> watchdog;
        std::int64_t bytesAtWindowStart = 0;
        bool stalled = false;
        bool cancelled = false;
        // The start a 206 answer named when it was not the resume offset
        // (-1: the answer named none).
        std::optional<std::int64_t> misplacedStart;
    };

    const std::filesystem::path destination_;
    const std::int64_t resumeOffset_;
    const std::string path_;
    const std::int64_t minStallBytes_;
    const double stallWindow_;
    const ByteProgressHandler onProgress_;
    const ResponseHandler onResponse_;

    std::mutex mutex_;
    State state_;
};

}  // namespace velora
