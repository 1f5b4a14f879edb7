#include "tamo/models/Fetch.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/error/FileError.h"
#include "platform/error/URLError.h"
#include "platform/fs/FileOperations.h"
#include "platform/net/URLSession.h"
#include "platform/text/UUID.h"
#include "tamo/models/ModelError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace tamo {

namespace fsys = std::filesystem;
using platform::fs::UniqueFd;

namespace {

[[noreturn]] void fail(std::string_view operation, const fsys::path& path, int errnoValue = errno) {
    throw platform::FileError(errnoValue, operation, path);
}

// Waits for the lock; a file that cannot be locked is removed again.
void lockExclusive(int fd, const fsys::path& path) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::unlink(path.c_str());
        fail("lock", path, error);
    }
}

bool sameFile(int fd, const fsys::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A new locked partial file in `folder`. A sweep of another run may unlink the
// file between its creation and the lock; then it is made afresh.
std::pair<fsys::path, UniqueFd> createPartial(const fsys::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fsys::path path =
            folder / (std::string(Fetch::partialPrefix) + platform::text::UUID::random().uuidString());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            fail("create", path);
        }
        UniqueFd owner(fd);
        lockExclusive(fd, path);
        if (sameFile(fd, path)) return {std::move(path), std::move(owner)};
    }
    fail("create", folder, EEXIST);
}

// Writes the body into the partial file and remembers how the transfer ended.
// Runs on the session's worker thread; read only after the task completed.
class BodyWriter final : public platform::net::URLSessionDataDelegate {
public:
    BodyWriter(int fd, fsys::path path, const Fetch::ByteProgress& onProgress)
        : fd_(fd), path_(std::move(path)), onProgress_(onProgress) {}

    platform::net::ResponseDisposition didReceiveResponse(platform::net::URLSessionDataTask&,
                                                          const platform::net::HTTPURLResponse& response) override {
        status_ = response.statusCode;
        // A refused download's body (an error page) is of no use.
        if (response.statusCode < 200 || response.statusCode > 299) return platform::net::ResponseDisposition::cancel;
        return platform::net::ResponseDisposition::allow;
    }

    void didReceiveData(platform::net::URLSessionDataTask& task, std::string_view data) override {
        if (failure_) return;
        try {
            platform::fs::writeAll(fd_, std::as_bytes(std::span(data.data(), data.size())), path_);
            written_ += static_cast<std::int64_t>(data.size());
            if (onProgress_) onProgress_(written_);
        } catch (...) {
            failure_ = std::current_exception();
            task.cancel();
        }
    }

    void didComplete(platform::net::URLSessionDataTask&, const platform::URLError* error) override {
        if (error) transportError_ = *error;
    }

    // Throws how the transfer failed, if it did.
    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
        if (status_ && (*status_ < 200 || *status_ > 299)) throw ModelError::httpStatus(*status_);
        if (transportError_) throw *transportError_;
        if (!status_) throw ModelError::httpStatus(0);
    }

private:
    const int fd_;
    const fsys::path path_;
    const Fetch::ByteProgress onProgress_;
    std::int64_t written_ = 0;
    std::optional<int> status_;
    std::optional<platform::URLError> transportError_;
    std::exception_ptr failure_;
};

bool isPartialName(const fsys::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with(Fetch::partialPrefix) &&
           platform::text::UUID::parse(std::string_view(name).substr(Fetch::partialPrefix.size())).has_value();
}

// Removes `path` when no download holds its lock. The unlink happens while
// this sweep holds the lock, so a download that has just created the file and
// waits for its lock sees that its name is gone and makes another.
void removeIfStale(const fsys::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    UniqueFd owner(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) ::unlink(path.c_str());
}

}  // namespace

Fetch::Download::Download(fsys::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}

Fetch::Download::Download(Download&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

Fetch::Download::~Download() {
    if (path_.empty()) return;
    std::error_code ignored;
    fsys::remove(path_, ignored);
}

void Fetch::Download::moveTo(const fsys::path& target) {
    platform::fs::moveItem(path_, target);
    path_.clear();
    lock_.reset();
}

Fetch::Download Fetch::file(std::string_view url, const fsys::path& folder, const ByteProgress& onProgress) {
    auto [path, fd] = createPartial(folder);
    Download download(path, std::move(fd));
    const int writer = download.lock_.get();

    auto delegate = std::make_shared<BodyWriter>(writer, path, onProgress);
    {
        platform::net::URLSession session;
        auto task = session.dataTask(platform::net::URLRequest(std::string(url)), delegate);
        auto registration = platform::dispatch::CancellationToken::current().onCancel([task] { task->cancel(); });
        task->resume();
        task->waitUntilCompleted();
    }
    delegate->rethrowFailure();
    if (::fsync(writer) != 0) fail("sync", path);
    return download;
}

void Fetch::removeStalePartials(const fsys::path& folder, bool recursive) {
    std::vector<fsys::path> candidates;
    const auto consider = [&](const fsys::directory_entry& entry) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && isPartialName(entry.path())) candidates.push_back(entry.path());
    };
    std::error_code error;
    if (recursive) {
        for (fsys::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            consider(*it);
        }
    } else {
        for (fsys::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) consider(*it);
    }
    for (const auto& path : candidates) removeIfStale(path);
}

}  // namespace tamo
