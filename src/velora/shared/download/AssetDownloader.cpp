/*
 * Downloads one asset to disk or into memory through a URLSession. ensure either passes a body
 * held in memory to the descriptor's writer, or streams it through FileSinkDelegate into a
 * temporary file and passes that to the mover; both run only after the status has been checked. A
 * disk error inside the delegate is stored as an exception and rethrown by downloadToFile once the
 * task has completed. fetchData checks the status in the same way but hands the body straight
 * back.
 */
#include "velora/shared/download/AssetDownloader.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <span>

namespace velora {

namespace fs = std::filesystem;

namespace {

using platform::net::HTTPURLResponse;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Streams a successful body into a file; other bodies are not kept.
class FileSinkDelegate final : public platform::net::URLSessionDataDelegate {
public:
    explicit FileSinkDelegate(fs::path file) : file_(std::move(file)) {}
    ~FileSinkDelegate() override {
        // Covers a delegate that goes away without didComplete; that method resets the descriptor
        // to -1, so it is not closed twice.
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    platform::net::ResponseDisposition didReceiveResponse(platform::net::URLSessionDataTask&,
                                                          const HTTPURLResponse& response) override {
        // With an error status the descriptor stays at -1, so didReceiveData drops the body, yet
        // the transfer still runs to its end and the caller can report the status.
        if (!isSuccess(response.statusCode)) return platform::net::ResponseDisposition::allow;
        descriptor_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor_ < 0) {
            failure_ = std::make_exception_ptr(platform::FileError(errno, "open", file_));
            return platform::net::ResponseDisposition::cancel;
        }
        return platform::net::ResponseDisposition::allow;
    }

    void didReceiveData(platform::net::URLSessionDataTask& task, std::string_view data) override {
        if (descriptor_ < 0 || failure_) return;
        try {
            platform::fs::writeAll(descriptor_, std::as_bytes(std::span(data.data(), data.size())), file_);
        } catch (...) {
            // Kept instead of thrown through the session's callback. Once it is set, further data
            // is ignored.
            failure_ = std::current_exception();
            task.cancel();
        }
    }

    void didComplete(platform::net::URLSessionDataTask&, const platform::URLError* error) override {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
        // An earlier failure wins. The cancel after a failed write may complete with an error of
        // its own, which would hide the disk error that caused it.
        if (!failure_ && error) failure_ = std::make_exception_ptr(*error);
    }

    const std::exception_ptr& failure() const { return failure_; }

private:
    fs::path file_;
    int descriptor_ = -1;
    std::exception_ptr failure_;
};

// The file goes into the destination's own folder, so that moving it into place can be a plain
// rename. For "lexicon.json" the name is ".lexicon.json.download-" and two random numbers, which
// makes a clash between parallel downloads unlikely.
fs::path temporaryFileBeside(const fs::path& destination) {
    std::random_device device;
    std::string name = ".";
    name += destination.filename().string();
    name += ".download-";
    name += std::to_string(device());
    name += std::to_string(device());
    return destination.parent_path() / name;
}

// Fetches into `file`; returns the response head or throws the transport error.
HTTPURLResponse downloadToFile(const platform::net::URL& url, const fs::path& file, platform::net::URLSession& session) {
    auto delegate = std::make_shared<FileSinkDelegate>(file);
    auto task = session.dataTask(platform::net::URLRequest(url.absoluteString()), delegate);
    {
        // Registered before resume, so that cancelling the current token can reach the task for as
        // long as it runs. The inner scope drops the registration as soon as the wait is over.
        auto registration = platform::dispatch::CancellationToken::current().onCancel([task] { task->cancel(); });
        task->resume();
        task->waitUntilCompleted();
    }
    // Must come before the response is looked at: a transfer whose disk write failed can still
    // have a 2xx status, and returning it would pass a partial file off as complete.
    if (delegate->failure()) std::rethrow_exception(delegate->failure());
    auto response = task->response();
    if (!response) throw platform::URLError(platform::URLError::Code::badServerResponse, url.absoluteString());
    return *response;
}

// The error_code overload keeps a failed removal from throwing, so in ensure's handler it cannot
// replace the exception that is about to be rethrown. A file that is already gone is fine too.
void removeIgnoringErrors(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

}  // namespace

// message_ is built from the member description_, because the parameter has been moved from by
// then. This relies on description_ being declared before message_ in the class.
AssetDownloader::Error::Error(std::string description, int statusCode)
    : description_(std::move(description)),
      statusCode_(statusCode),
      message_("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description_) {}

AssetDownloader::TransferMode::DataWriter AssetDownloader::defaultDataWriter() {
    return [](std::string_view bytes, const fs::path& destination) { platform::fs::atomicWrite(destination, bytes); };
}

AssetDownloader::TransferMode::FileMover AssetDownloader::defaultFileMover() {
    return [](const fs::path& temporaryFile, const fs::path& destination) {
        // A file is replaced by the rename itself; only a folder must go first.
        if (fs::is_directory(fs::symlink_status(destination))) fs::remove_all(destination);
        platform::fs::moveItem(temporaryFile, destination);
    };
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, platform::net::URLSession& session,
                                 const AppLogger& logger) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code error;
    // symlink_status does not follow links, so even a link with no target counts as present and
    // skips the download. The error code keeps a failed look-up from throwing here.
    if (descriptor.skipIfExists && fs::exists(fs::symlink_status(destination, error))) return destination;

    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    const TransferMode& mode = descriptor.transferMode;
    if (mode.kind == TransferMode::Kind::data) {
        auto [body, response] = session.data(platform::net::URLRequest(descriptor.remoteURL.absoluteString()));
        if (!isSuccess(response.statusCode)) throw Error::invalidResponse(descriptor.description, response.statusCode);
        mode.writer(body, destination);
    } else {
        const fs::path temporaryFile = temporaryFileBeside(destination);
        try {
            const HTTPURLResponse response = downloadToFile(descriptor.remoteURL, temporaryFile, session);
            if (!isSuccess(response.statusCode)) {
                throw Error::invalidResponse(descriptor.description, response.statusCode);
            }
            // An empty success body writes no bytes, so the file may not exist yet.
            if (!fs::exists(temporaryFile)) platform::fs::atomicWrite(temporaryFile, std::string_view());
            mode.mover(temporaryFile, destination);
        } catch (...) {
            removeIgnoringErrors(temporaryFile);
            throw;
        }
        // After a mover that renamed the file there is nothing left to remove; this matters for a
        // mover that copies.
        removeIgnoringErrors(temporaryFile);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const platform::net::URL& url, std::string_view description,
                                       platform::net::URLSession& session, const AppLogger& logger) {
    logger.debug("Fetching " + std::string(description) + " from " + url.absoluteString());
    auto [body, response] = session.data(platform::net::URLRequest(url.absoluteString()));
    if (!isSuccess(response.statusCode)) throw Error::invalidResponse(std::string(description), response.statusCode);
    // A structured binding is not moved implicitly on return, so without std::move the whole body
    // would be copied.
    return std::move(body);
}

}  // namespace velora
