/*
 * Streams one response body into a file and turns the end of the transfer into a single promise
 * result. attach stores the promise and task and must come before the task starts; the response
 * then opens the file, each data chunk is written to it, and completion closes it and settles the
 * promise. Cancellation, stalls and write errors do not settle an attached promise themselves:
 * they record a cause and cancel the task, and didComplete picks the result. State is shared under
 * mutex_, while task calls, user callbacks and promise results happen outside it.
 */
#include "velora/shared/download/StreamingDownloadDelegate.h"

#include "platform/error/CancellationError.h"
#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <span>

namespace velora {

namespace {

using platform::net::HTTPURLResponse;
using platform::net::ResponseDisposition;

const AppLogger& streamingDownloadDelegateLogger() {
    static const AppLogger downloadLogger("DownloadUtils");
    return downloadLogger;
}

// "bytes <first>-<last>/<total>": the first byte, when it reads as a number.
std::optional<std::int64_t> contentRangeStart(const HTTPURLResponse& response) {
    auto header = response.value("Content-Range");
    if (!header) return std::nullopt;
    std::string_view text(*header);
    if (text.substr(0, 6) != "bytes ") return std::nullopt;
    text.remove_prefix(6);
    // For "bytes 100-199/200" this parses "100". Without a dash, find returns npos and the whole
    // rest goes to the parser.
    return platform::text::parseInt(text.substr(0, text.find('-')));
}

// The number after the last "/" of "Content-Range", when it reads as one.
std::optional<std::int64_t> contentRangeTotal(const HTTPURLResponse& response) {
    auto header = response.value("Content-Range");
    if (!header) return std::nullopt;
    const auto slash = header->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return platform::text::parseInt(std::string_view(*header).substr(slash + 1));
}

}  // namespace

platform::dispatch::SerialQueue& StreamingDownloadDelegate::watchdogQueue() {
    static platform::dispatch::SerialQueue queue("com.velora.download.stall-watchdog");
    return queue;
}

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, std::int64_t minStallBytes, double stallWindow,
                                                     ByteProgressHandler onProgress, ResponseHandler onResponse)
    : destination_(std::move(destination)),
      resumeOffset_(resumeOffset),
      path_(std::move(path)),
      minStallBytes_(minStallBytes),
      stallWindow_(stallWindow),
      onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    // The descriptor is still open here only when didComplete did not get to close it, for example
    // because no promise was ever attached.
    if (state_.handle >= 0) ::close(state_.handle);
    if (state_.watchdog) state_.watchdog->cancel();
}

bool StreamingDownloadDelegate::attach(std::promise<HTTPURLResponse> continuation,
                                       std::shared_ptr<platform::net::URLSessionDataTask> task) {
    {
        std::unique_lock lock(mutex_);
        // A cancel that arrived before the task was stored had nothing to cancel, so it takes
        // effect here. The lock is released first, because cancelling the task or waking the
        // waiter may lead to code that takes it again.
        if (state_.cancelled) {
            state_.finished = true;
            lock.unlock();
            task->cancel();
            continuation.set_exception(std::make_exception_ptr(platform::CancellationError()));
            return false;
        }
        state_.continuation = std::move(continuation);
        state_.task = std::move(task);
    }
    // Either limit can switch the watchdog off. The negated comparison also catches a NaN window,
    // which must not reach the duration conversion below.
    if (minStallBytes_ < 1 || !(stallWindow_ > 0)) return true;

    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(stallWindow_));
    // The tick holds only a weak reference: state_ owns the timer, so a strong one would form a
    // cycle that keeps both alive.
    auto timer = std::make_shared<platform::dispatch::RepeatingTimer>(
        watchdogQueue(), window,
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->checkStall();
        },
        std::chrono::nanoseconds::zero());
    bool stored = false;
    {
        std::lock_guard lock(mutex_);
        // The transfer may have ended since the lock was released. didComplete has then already
        // collected its watchdog, so this timer is cancelled below instead of stored.
        if (!state_.finished) {
            state_.watchdog = timer;
            stored = true;
        }
    }
    // A transfer that ends meanwhile cancels the stored timer, and starting a
    // cancelled timer does nothing.
    timer->start();
    if (!stored) timer->cancel();
    return true;
}

void StreamingDownloadDelegate::cancelByCaller() {
    std::shared_ptr<platform::net::URLSessionDataTask> task;
    {
        std::lock_guard lock(mutex_);
        // Set even when there is no task yet, so that a later attach sees it. With a task, the
        // promise is settled when the cancelled transfer reaches didComplete.
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

void StreamingDownloadDelegate::checkStall() {
    std::shared_ptr<platform::net::URLSessionDataTask> task;
    {
        std::lock_guard lock(mutex_);
        if (state_.finished || state_.stalled || !state_.task) return;
        // With a minimum of 1000 bytes, growing from 5000 to 5600 in one window gains 600 and
        // counts as a stall. Time spent waiting for the response counts too, since nothing is
        // gained then.
        const std::int64_t gained = state_.bytesWritten - state_.bytesAtWindowStart;
        state_.bytesAtWindowStart = state_.bytesWritten;
        if (gained >= minStallBytes_) return;
        // Set before the task is cancelled, so didComplete reports a stall rather than a plain
        // cancellation, and later ticks return early.
        state_.stalled = true;
        task = state_.task;
    }
    streamingDownloadDelegateLogger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                     platform::text::formatFixed(std::trunc(stallWindow_), 0) + "s); cancelling for retry.");
    task->cancel();
}

ResponseDisposition StreamingDownloadDelegate::didReceiveResponse(platform::net::URLSessionDataTask&,
                                                                  const HTTPURLResponse& response) {
    if (onResponse_) onResponse_(response);
    const int status = response.statusCode;
    // No file is opened for an error status: the handle stays -1, didReceiveData drops the body,
    // and the partial file keeps its bytes for a later resume.
    if (status < 200 || status > 299) return ResponseDisposition::allow;

    if (status == 206) {
        // Appending bytes that start elsewhere than the end of the partial
        // file would corrupt it for good.
        const auto start = contentRangeStart(response);
        if (!start || *start != resumeOffset_) {
            std::lock_guard lock(mutex_);
            state_.misplacedStart = start.value_or(-1);
            return ResponseDisposition::cancel;
        }
    }

    // Opened without O_TRUNC because a 206 answer continues the existing bytes. Any other success
    // status sends the file from its start, so the old content is cut off below.
    const int descriptor = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::exception_ptr failure;
    std::int64_t base = 0;
    if (descriptor < 0) {
        failure = std::make_exception_ptr(platform::FileError(errno, "open", destination_));
    } else if (status == 206) {
        if (::lseek(descriptor, 0, SEEK_END) < 0) failure = std::make_exception_ptr(platform::FileError(errno, "seek", destination_));
        // Counting goes on from the resume offset, so progress covers the whole file and not just
        // this transfer.
        base = resumeOffset_;
    } else if (::ftruncate(descriptor, 0) != 0) {
        failure = std::make_exception_ptr(platform::FileError(errno, "truncate", destination_));
    }
    if (failure) {
        if (descriptor >= 0) ::close(descriptor);
        std::lock_guard lock(mutex_);
        state_.writeError = failure;
        return ResponseDisposition::cancel;
    }

    // Resuming at 100 of 1000 bytes, the range header gives 1000 directly; without it, 100 plus a
    // content length of 900 gives the same. -1 means the total is unknown.
    std::int64_t expected = -1;
    if (auto total = contentRangeTotal(response)) {
        expected = *total;
    } else if (response.expectedContentLength >= 0) {
        expected = base + response.expectedContentLength;
    }
    std::lock_guard lock(mutex_);
    // From here state_ owns the descriptor, and didComplete or the destructor closes it.
    state_.handle = descriptor;
    state_.bytesWritten = base;
    state_.expectedTotal = expected;
    return ResponseDisposition::allow;
}

void StreamingDownloadDelegate::didReceiveData(platform::net::URLSessionDataTask&, std::string_view data) {
    std::optional<std::pair<std::int64_t, std::int64_t>> progress;
    bool failed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_.handle >= 0 && !state_.writeError) {
            try {
                // Written under the lock, so didComplete cannot close the descriptor in the middle
                // of a write.
                platform::fs::writeAll(state_.handle, std::as_bytes(std::span(data.data(), data.size())), destination_);
                state_.bytesWritten += static_cast<std::int64_t>(data.size());
                progress.emplace(state_.bytesWritten, state_.expectedTotal);
            } catch (...) {
                state_.writeError = std::current_exception();
            }
        }
        failed = static_cast<bool>(state_.writeError);
    }
    if (progress) {
        // Called without the lock, so the handler may call cancelByCaller without blocking itself.
        if (onProgress_) onProgress_(progress->first, progress->second);
    } else if (failed) {
        std::shared_ptr<platform::net::URLSessionDataTask> task;
        {
            std::lock_guard lock(mutex_);
            state_.cancelled = true;
            task = state_.task;
        }
        if (task) task->cancel();
    }
}

void StreamingDownloadDelegate::didComplete(platform::net::URLSessionDataTask& task, const platform::URLError* error) {
    std::shared_ptr<platform::dispatch::RepeatingTimer> watchdog;
    std::optional<std::promise<HTTPURLResponse>> continuation;
    std::exception_ptr writeError;
    bool stalled = false;
    std::optional<std::int64_t> misplacedStart;
    {
        std::lock_guard lock(mutex_);
        watchdog = std::move(state_.watchdog);
        // True for a repeated completion or when attach never stored a promise. There is no result
        // to deliver then, and only the watchdog is stopped.
        if (state_.finished || !state_.continuation) {
            state_.watchdog = nullptr;
        } else {
            state_.finished = true;
            continuation = std::move(state_.continuation);
            state_.continuation.reset();
            state_.task = nullptr;
            if (state_.handle >= 0) ::close(state_.handle);
            state_.handle = -1;
            // Moved, not copied: the delegate keeps no reference of its own, so the
            // exception object is released by the caller that rethrew it, not
            // by whichever thread happens to drop the delegate last.
            writeError = std::move(state_.writeError);
            stalled = state_.stalled;
            misplacedStart = state_.misplacedStart;
        }
    }
    // Outside the lock: cancelling waits for a running tick, which takes the lock.
    if (watchdog) watchdog->cancel();
    if (!continuation) return;

    // Causes recorded by this class come before `error`, because each of them cancelled the task
    // and `error` would then show just that cancellation. A cancel by the caller records no cause
    // and so arrives through `error`.
    if (stalled) {
        continuation->set_exception(std::make_exception_ptr(DownloadError::stalled(path_, stallWindow_)));
    } else if (writeError) {
        continuation->set_exception(writeError);
    } else if (misplacedStart) {
        const std::string named = *misplacedStart < 0 ? "no byte" : "byte " + std::to_string(*misplacedStart);
        continuation->set_exception(std::make_exception_ptr(DownloadError::invalidArtifact(
            path_, "server resumed at " + named + " instead of byte " + std::to_string(resumeOffset_))));
    } else if (error) {
        continuation->set_exception(std::make_exception_ptr(*error));
    } else if (auto response = task.response()) {
        // Reached for error statuses such as 404 as well; judging the status is left to whoever
        // holds the future.
        continuation->set_value(std::move(*response));
    } else {
        continuation->set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
}

}  // namespace velora
