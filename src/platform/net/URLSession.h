// A URL session on libcurl: one worker thread drives every transfer of the
// session through one curl multi handle, so transfers share its connection
// pool and DNS cache, and delegate callbacks of a session never overlap.
//
//   platform::net::URLSession session;
//   auto [body, response] = session.data(platform::net::URLRequest("http://127.0.0.1:8080/x"));
//
// Streaming transfers go through a delegate:
//
//   auto task = session.dataTask(request, delegate);   // delegate: URLSessionDataDelegate
//   task->resume();
//   task->waitUntilCompleted();
//
// Timeouts are idle timeouts (URLRequest::timeoutInterval); redirects are
// followed, and an "Authorization" header never goes to a host other than the
// one it was given for. Failures are platform::URLError values.
#pragma once

#include "platform/error/URLError.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::net {

class URLSessionDataTask;

enum class ResponseDisposition { allow, cancel };

// Receives the events of a transfer on the session's worker thread, in this
// order: at most one response head, body blocks (only after an allowed head;
// up to 512 KiB each, handed over as soon as the socket has no more waiting,
// and none after a cancel), exactly one completion. Callbacks must not block for long: they hold up
// every transfer of the session.
class URLSessionDataDelegate {
public:
    virtual ~URLSessionDataDelegate() = default;
    virtual ResponseDisposition didReceiveResponse(URLSessionDataTask& task, const HTTPURLResponse& response);
    virtual void didReceiveData(URLSessionDataTask& task, std::string_view data);
    // `error` is null for a transfer that ended normally (whatever its status).
    virtual void didComplete(URLSessionDataTask& task, const URLError* error);
};

class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
public:
    ~URLSessionDataTask();
    URLSessionDataTask(const URLSessionDataTask&) = delete;
    URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

    // Starts the transfer; later calls do nothing.
    void resume();
    // Ends the transfer with URLError "cancelled" unless it already ended.
    // Safe from any thread, before or after resume(), and from a callback.
    void cancel();
    bool isCancelled() const;

    const URLRequest& originalRequest() const noexcept { return request_; }
    // The response head once it arrived.
    std::optional<HTTPURLResponse> response() const;

    // Blocks until the completion callback has returned.
    void waitUntilCompleted();
    bool isCompleted() const;

private:
    friend class URLSession;
    struct Engine;
    struct Transfer;

    URLSessionDataTask(std::shared_ptr<Engine> engine, URLRequest request,
                       std::shared_ptr<URLSessionDataDelegate> delegate);

    void setResponse(HTTPURLResponse response);
    void markCompleted();

    std::shared_ptr<Engine> engine_;
    const URLRequest request_;
    const std::shared_ptr<URLSessionDataDelegate> delegate_;

    mutable std::mutex mutex_;
    std::condition_variable completedChanged_;
    std::optional<HTTPURLResponse> response_;
    bool resumed_ = false;
    std::atomic<bool> cancelRequested_{false};
    bool completed_ = false;
};

class URLSession {
public:
    explicit URLSession(URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration());
    // Cancels what still runs, waits for the completions and stops the worker.
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const noexcept;

    // A transfer that has not started yet; call resume() on it.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                                 std::shared_ptr<URLSessionDataDelegate> delegate);

    // Loads the whole body into memory. Throws URLError; cancelling the
    // calling thread's current CancellationToken cancels the transfer, which
    // then throws URLError "cancelled".
    std::pair<std::string, HTTPURLResponse> data(const URLRequest& request);

private:
    std::shared_ptr<URLSessionDataTask::Engine> engine_;
};

}  // namespace platform::net
