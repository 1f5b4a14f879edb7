/*
 * Runs HTTP transfers on one worker thread per session, which drives a curl multi handle. Resuming
 * a task puts it in a locked queue; the worker takes it out, configures an easy handle and lets
 * libcurl's callbacks gather headers and body for the delegate. Other threads reach the worker
 * through the queue, the stop flag, each task's cancel flag and a wake-up call. A transfer leaves
 * through finish(), which reports to the delegate before it releases waiting threads. Delegate
 * methods run on the worker and hold up the session's other transfers meanwhile, except that a
 * task resumed after the stop completes on the caller's thread.
 */
#include "platform/net/URLSession.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/net/URL.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace platform::net {

namespace {

using Code = URLError::Code;

// Each read from the socket takes up to this much, and the body is handed to
// the delegate in blocks of up to this size: large blocks keep gigabyte
// downloads from spending their time in per-block overhead (a file write and a
// progress report each). libcurl itself hands the body over in pieces of at
// most 16 KiB, so the session gathers them.
constexpr long receiveBufferBytes = 512 * 1024;
// One redirect more ends the transfer with CURLE_TOO_MANY_REDIRECTS, reported as
// httpTooManyRedirects.
constexpr long maximumRedirects = 16;

void initialiseCurlOnce() {
    static std::once_flag once;
    // Sessions may be created on several threads at once; call_once makes the later ones wait
    // until the global setup is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl has one code for failed connections, so the system's errno tells a missing network or a
// timeout from a host that does not accept.
Code codeForConnectFailure(long osErrno) {
    switch (osErrno) {
        case ENETUNREACH:
        case ENETDOWN: return Code::notConnectedToInternet;
        case ETIMEDOUT: return Code::timedOut;
        default: return Code::cannotConnectToHost;
    }
}

// Two codes also come from this engine: run() passes CURLE_ABORTED_BY_CALLBACK for cancelled or
// stopped transfers, and expireIdleTransfers() passes CURLE_OPERATION_TIMEDOUT. A callback's short
// count ends in a write error, which would be `unknown` here, but finish() looks at the cancel and
// refusal flags first.
Code urlErrorCode(CURLcode result, long osErrno) {
    switch (result) {
        case CURLE_UNSUPPORTED_PROTOCOL: return Code::unsupportedURL;
        case CURLE_URL_MALFORMAT: return Code::badURL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return Code::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return codeForConnectFailure(osErrno);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_RANGE_ERROR: return Code::badServerResponse;
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_AGAIN: return Code::networkConnectionLost;
        case CURLE_OPERATION_TIMEDOUT: return Code::timedOut;
        case CURLE_ABORTED_BY_CALLBACK: return Code::cancelled;
        case CURLE_TOO_MANY_REDIRECTS: return Code::httpTooManyRedirects;
        case CURLE_BAD_CONTENT_ENCODING: return Code::cannotDecodeContentData;
        case CURLE_LOGIN_DENIED:
        case CURLE_AUTH_ERROR: return Code::userAuthenticationRequired;
        case CURLE_REMOTE_FILE_NOT_FOUND: return Code::fileDoesNotExist;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR: return Code::serverCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED: return Code::secureConnectionFailed;
        case CURLE_SSL_CLIENTCERT: return Code::clientCertificateRejected;
        case CURLE_PROXY:
        case CURLE_QUIC_CONNECT_ERROR: return Code::cannotConnectToHost;
        default: return Code::unknown;
    }
}

// Line ends are cut as well, because libcurl hands header lines over with their CR and LF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole value must be one number of zero or more. "1024" gives 1024, while "-3", or "5, 5"
// joined from a header sent twice, gives -1 for unknown.
std::int64_t contentLength(const HTTPHeaders& headers) {
    auto text = headers.value("Content-Length");
    if (!text) return -1;
    std::string_view digits = trimmed(*text);
    std::int64_t length = -1;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (error != std::errc() || end != digits.data() + digits.size() || length < 0) return -1;
    return length;
}

// libcurl follows these only when there is a "Location"; without one the response is final and
// goes to the delegate.
bool isFollowedRedirect(int status, const HTTPHeaders& headers) {
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    return redirect && headers.contains("Location");
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine: the worker thread and its curl multi handle.

struct URLSessionDataTask::Transfer {
    // Keeps the task alive while it runs, even when the caller has dropped it.
    std::shared_ptr<URLSessionDataTask> task;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // libcurl keeps a pointer to this buffer and to the Transfer itself, so a Transfer must stay
    // at one address; it lives behind a unique_ptr for that reason.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // 0 until a status line has been read; finish() relies on this to tell whether the server
    // answered at all.
    int pendingStatus = 0;
    HTTPHeaders pendingHeaders;
    // Every caller of deliverHead tests this first, so the delegate sees one head per task.
    bool headDelivered = false;
    // The delegate turned the response down. The task's own cancel flag stays unset then, so the
    // callbacks and finish() test both.
    bool refused = false;
    // Body bytes received but not yet handed to the delegate; handed over when
    // a block is full and whenever libcurl has read all that was waiting, so
    // nothing is held back while the transfer waits for the network.
    std::string pendingBody;
    // The idle timeout: the transfer fails when nothing arrives for this long.
    std::chrono::steady_clock::duration idleLimit{};
    // Set when the transfer starts and renewed by each header line and body piece.
    std::chrono::steady_clock::time_point lastActivity;

    ~Transfer() {
        // The easy handle goes first because it still refers to the header list, which libcurl
        // does not copy.
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
};

// Shared by the session and its tasks, so it can outlive the session; a stopped engine still
// answers submit() and wake().
struct URLSessionDataTask::Engine {
    explicit Engine(URLSessionConfiguration configuration) : configuration(std::move(configuration)) {
        initialiseCurlOnce();
        multi = curl_multi_init();
        // The thread starts in the constructor's body, after every member exists, including
        // `active`, which is declared after `worker`.
        worker = std::thread([this] { run(); });
    }

    ~Engine() {
        stop();
        // The multi handle goes here and not in stop(), because a task that outlives the session
        // may still call wake() on it.
        curl_multi_cleanup(multi);
    }

    // The stop flag and the queue share one lock, so a task either gets into the queue before the
    // worker's last look or is completed here. The delegate is called after the lock is released,
    // so it may resume other tasks.
    void submit(std::shared_ptr<URLSessionDataTask> task) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                incoming.push_back(std::move(task));
                task = nullptr;
            }
        }
        if (task) {
            // The session is gone: nothing can run any more.
            completeCancelled(*task);
            return;
        }
        wake();
    }

    // curl_multi_wakeup may be called from other threads. A call made while the worker is not
    // polling ends its next poll at once, so no wake-up is lost.
    void wake() { curl_multi_wakeup(multi); }

    // Returns once the worker has ended and its tasks are completed; a later call, such as the
    // destructor's, finds the flag set and does nothing. It must not run on the worker itself,
    // since a thread cannot join itself.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        wake();
        if (worker.joinable()) worker.join();
    }

    void run();
    // Fails the transfers that have been idle too long; returns how many
    // milliseconds the next one may still wait.
    int expireIdleTransfers();
    void start(std::shared_ptr<URLSessionDataTask> task);
    bool configure(Transfer& transfer);
    void finish(CURL* easy, CURLcode result);
    static void complete(URLSessionDataTask& task, const URLError* error);
    static void completeCancelled(URLSessionDataTask& task);

    static size_t onHeader(char* buffer, size_t size, size_t count, void* context);
    static size_t onBody(char* buffer, size_t size, size_t count, void* context);
    static bool deliverHead(Transfer& transfer);
    static void deliverPendingBody(Transfer& transfer);

    // Constant after construction, so the worker and callers read it without the lock.
    const URLSessionConfiguration configuration;
    CURLM* multi = nullptr;
    // Guards `incoming` and `stopping`.
    std::mutex mutex;
    std::deque<std::shared_ptr<URLSessionDataTask>> incoming;
    bool stopping = false;
    std::thread worker;
    // Touched only by the worker.
    std::map<CURL*, std::unique_ptr<Transfer>> active;
};

// Each round takes in new tasks, drops cancelled ones, lets libcurl work, finishes what is done,
// hands over gathered body bytes and then sleeps in the poll until there is network activity, a
// wake-up or a deadline.
void URLSessionDataTask::Engine::run() {
    for (;;) {
        std::deque<std::shared_ptr<URLSessionDataTask>> starting;
        bool stopNow = false;
        {
            std::lock_guard lock(mutex);
            // Swapping empties the queue in one short step, and the delegates called below run
            // without the lock.
            starting.swap(incoming);
            stopNow = stopping;
        }
        for (auto& task : starting) {
            if (stopNow) {
                // Tasks still queued at the stop are completed, not dropped, so nobody waits on
                // them forever.
                completeCancelled(*task);
            } else {
                start(std::move(task));
            }
        }

        // Cancelled transfers leave at once, whatever curl is waiting for.
        std::vector<CURL*> cancelled;
        // The handles are collected first because finish() erases from `active`, which would break
        // this loop.
        for (auto& [easy, transfer] : active) {
            if (stopNow || transfer->task->cancelRequested_.load()) cancelled.push_back(easy);
        }
        // At a stop the task's cancel flag may be unset; this result code then makes finish()
        // report `cancelled` all the same.
        for (CURL* easy : cancelled) finish(easy, CURLE_ABORTED_BY_CALLBACK);
        if (stopNow) return;

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            // finish() frees the easy handle and the message with it, so both values are read
            // before the call.
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        // Delegates cannot disturb this loop: resume() only queues and cancel() only sets a flag,
        // so `active` stays as it is.
        for (auto& [easy, transfer] : active) deliverPendingBody(*transfer);
        curl_multi_poll(multi, nullptr, 0, expireIdleTransfers(), nullptr);
    }
}

int URLSessionDataTask::Engine::expireIdleTransfers() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    std::vector<CURL*> expired;
    // With no nearer deadline the worker still wakes once a second.
    auto wait = milliseconds(1000);
    for (auto& [easy, transfer] : active) {
        const auto deadline = transfer->lastActivity + transfer->idleLimit;
        if (deadline <= now) {
            expired.push_back(easy);
        } else {
            // Rounded up so that the poll does not end just before the deadline: 250.3 ms left
            // gives 251.
            wait = std::min(wait, ceil<milliseconds>(deadline - now));
        }
    }
    for (CURL* easy : expired) finish(easy, CURLE_OPERATION_TIMEDOUT);
    return static_cast<int>(std::max(wait, milliseconds(1)).count());
}

void URLSessionDataTask::Engine::start(std::shared_ptr<URLSessionDataTask> task) {
    auto transfer = std::make_unique<Transfer>();
    transfer->task = std::move(task);
    transfer->easy = curl_easy_init();
    // Covers a task cancelled before it was resumed or while it was queued; no connection is made
    // for it.
    if (transfer->task->cancelRequested_.load()) {
        completeCancelled(*transfer->task);
        return;
    }
    // Every setup failure is reported as badURL. The detail is empty when URL::parse refused the
    // address, because libcurl has written nothing by then.
    if (!transfer->easy || !configure(*transfer)) {
        const URLError failed(Code::badURL, transfer->task->request_.url, transfer->errorBuffer);
        complete(*transfer->task, &failed);
        return;
    }
    // The idle clock starts here, so the time spent resolving and connecting counts towards the
    // limit.
    transfer->lastActivity = std::chrono::steady_clock::now();
    // Copied first, because the move below leaves `transfer` empty.
    CURL* easy = transfer->easy;
    active.emplace(easy, std::move(transfer));
    curl_multi_add_handle(multi, easy);
}

// Returns false at the first address, option or header that is refused; start() then completes the
// task with an error, and the Transfer's destructor frees what was set up.
bool URLSessionDataTask::Engine::configure(Transfer& transfer) {
    const URLRequest& request = transfer.task->request_;
    CURL* easy = transfer.easy;
    auto ok = [](CURLcode code) { return code == CURLE_OK; };

    // Checks the form of the address and supplies the scheme for the proxy choice. Other schemes
    // pass here but are stopped by the protocol list below, and end as unsupportedURL.
    auto url = URL::parse(request.url);
    if (!url) return false;

    bool configured = ok(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str())) &&
                      ok(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https")) &&
                      ok(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) &&
                      ok(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maximumRedirects)) &&
                      // Credentials stay with the host they were meant for.
                      ok(curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onBody)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer)) &&
                      ok(curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer));
    if (!configured) return false;

    // NOBODY makes libcurl send HEAD and not wait for the body that a "Content-Length" seems to
    // announce; merely renaming the method would leave it waiting.
    if (request.httpMethod == "HEAD") {
        configured = ok(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else if (request.httpMethod != "GET") {
        configured = ok(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str()));
    }

    // The timeout is an idle timeout: fewer than one byte per second for the
    // whole interval fails the request; a slow but moving transfer never does.
    const double interval = std::isfinite(request.timeoutInterval) && request.timeoutInterval > 0
                                ? request.timeoutInterval
                                : 60.0;
    // A timeoutInterval of 2.5 gives an idle limit of 2.5 s here, 3 s for libcurl's low-speed
    // check and 2500 ms for connecting. Zero, negative, infinite or NaN values count as 60.
    transfer.idleLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval));
    // libcurl's own low-speed check averages over several seconds; it stays
    // as a backstop behind the session's exact idle check.
    const long idleSeconds = std::max(1L, static_cast<long>(std::ceil(interval)));
    configured = configured && ok(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L)) &&
                 ok(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds)) &&
                 ok(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(interval * 1000)));

    // Only the configured proxies apply: an explicit (possibly empty) proxy
    // and no-proxy list keep libcurl from reading any environment variable.
    const std::string proxy = configuration.proxyFor(url->scheme());
    configured = configured && ok(curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str())) &&
                 ok(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));

    for (const auto& [name, value] : request.headers.fields()) {
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // On failure libcurl returns null and leaves the old list intact; headerList still points
        // to it, so it gets freed.
        curl_slist* extended = curl_slist_append(transfer.headerList, line.c_str());
        if (!extended) return false;
        transfer.headerList = extended;
    }
    if (transfer.headerList) configured = configured && ok(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList));
    return configured;
}

// Builds the response from the gathered status and headers and asks the delegate whether to go on.
// False means it refused, and the callbacks turn that into a short count that aborts the transfer.
bool URLSessionDataTask::Engine::deliverHead(Transfer& transfer) {
    transfer.headDelivered = true;
    HTTPURLResponse response;
    char* effective = nullptr;
    // libcurl owns this string; the assignment copies it.
    if (curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.url = effective;
    } else {
        response.url = transfer.task->request_.url;
    }
    response.statusCode = transfer.pendingStatus;
    response.headers = std::move(transfer.pendingHeaders);
    // Reads the response's headers because the pending ones have just been moved away.
    response.expectedContentLength = contentLength(response.headers);
    // Stored before the delegate is asked, so task.response() already works inside
    // didReceiveResponse.
    transfer.task->setResponse(response);
    auto& task = *transfer.task;
    if (task.delegate_->didReceiveResponse(task, response) == ResponseDisposition::cancel) {
        transfer.refused = true;
        return false;
    }
    return true;
}

// libcurl calls this once per header line, for interim and redirect answers too. Lines gather in
// pendingHeaders until a blank line ends the head.
size_t URLSessionDataTask::Engine::onHeader(char* buffer, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    std::string_view line(buffer, length);
    if (transfer.task->cancelRequested_.load()) return 0;
    transfer.lastActivity = std::chrono::steady_clock::now();

    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: headers of an earlier (interim or redirect) answer are done with.
        transfer.pendingHeaders = HTTPHeaders();
        transfer.pendingStatus = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // In "HTTP/1.1 200 OK" the first space is at index 8 and the three characters after it
            // give 200. Without a readable number the status stays 0.
            std::string_view code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), transfer.pendingStatus);
        }
        return length;
    }
    if (trimmed(line).empty()) {
        const int status = transfer.pendingStatus;
        // A 100 or a 302 with "Location" is not shown to the delegate; the next status line clears
        // its headers. A 302 without "Location" is delivered.
        const bool interim = (status >= 100 && status < 200) || isFollowedRedirect(status, transfer.pendingHeaders);
        if (interim || transfer.headDelivered) return length;
        return deliverHead(transfer) ? length : 0;
    }
    // front() is valid here because blank lines have already returned above.
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.pendingHeaders.empty()) {
        // An obsolete folded continuation of the previous field.
        transfer.pendingHeaders.appendToLastValue(trimmed(line));
        return length;
    }
    // Splits at the first colon, so a value may hold more of them, as the time in a "Date" header
    // does.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        transfer.pendingHeaders.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return length;
}

size_t URLSessionDataTask::Engine::onBody(char* buffer, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    auto& task = *transfer.task;
    // Returning a short count makes libcurl abort the transfer.
    if (task.cancelRequested_.load() || transfer.refused) return 0;
    transfer.lastActivity = std::chrono::steady_clock::now();
    // Makes sure that the delegate has the response before its first body bytes.
    if (!transfer.headDelivered && !deliverHead(transfer)) return 0;
    constexpr auto blockBytes = static_cast<std::size_t>(receiveBufferBytes);
    // Flushing before the append keeps blocks within 524,288 bytes: with 520,000 gathered and
    // 16,384 arriving, the 520,000 go out and the new bytes start the next block.
    if (transfer.pendingBody.size() + length > blockBytes) deliverPendingBody(transfer);
    if (transfer.pendingBody.capacity() < blockBytes) transfer.pendingBody.reserve(blockBytes);
    transfer.pendingBody.append(buffer, length);
    // The delegate may have cancelled during the delivery above.
    return task.cancelRequested_.load() ? 0 : length;
}

void URLSessionDataTask::Engine::deliverPendingBody(Transfer& transfer) {
    if (transfer.pendingBody.empty()) return;
    auto& task = *transfer.task;
    // A cancelled or refused transfer hands nothing more over.
    if (!task.cancelRequested_.load() && !transfer.refused) task.delegate_->didReceiveData(task, transfer.pendingBody);
    transfer.pendingBody.clear();
}

// The single way out for a started transfer, whether it succeeded, failed, timed out or was
// cancelled. The Transfer moves out of the map into a local, so its easy handle stays usable for
// the queries below and is freed on return, after its removal from the multi handle.
void URLSessionDataTask::Engine::finish(CURL* easy, CURLcode result) {
    auto found = active.find(easy);
    if (found == active.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    active.erase(found);
    curl_multi_remove_handle(multi, easy);

    auto& task = *transfer->task;
    // What arrived before a failure still counts: a resumed download continues after it.
    deliverPendingBody(*transfer);
    // Tested after the last delivery, where the delegate may have cancelled, and before the
    // result: a cancelled task reports `cancelled` even if libcurl finished well.
    if (task.cancelRequested_.load() || transfer->refused) {
        completeCancelled(task);
        return;
    }
    if (result == CURLE_OK) {
        if (!transfer->headDelivered && transfer->pendingStatus > 0) deliverHead(*transfer);
        if (!transfer->headDelivered || transfer->refused) {
            // A transfer that ends well but never brought a status line has no response to give,
            // so it counts as a failure.
            const URLError bad(Code::badServerResponse, task.request_.url);
            complete(task, &bad);
            return;
        }
        complete(task, nullptr);
        return;
    }
    long osErrno = 0;
    // Matters for failed connections, the one case in which urlErrorCode looks at errno.
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    // The buffer has the more exact text when libcurl filled it; otherwise its general description
    // of the code serves.
    std::string detail = transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(result);
    const URLError failure(urlErrorCode(result, osErrno), task.request_.url, std::move(detail));
    complete(task, &failure);
}

void URLSessionDataTask::Engine::complete(URLSessionDataTask& task, const URLError* error) {
    // The delegate hears first and waiting threads are released second, so whoever returns from
    // waitUntilCompleted finds the delegate's final state. The error lives just for this call.
    task.delegate_->didComplete(task, error);
    task.markCompleted();
}

void URLSessionDataTask::Engine::completeCancelled(URLSessionDataTask& task) {
    const URLError cancelled(Code::cancelled, task.request_.url);
    complete(task, &cancelled);
}

// ---------------------------------------------------------------------------
// Delegate defaults.

ResponseDisposition URLSessionDataDelegate::didReceiveResponse(URLSessionDataTask&, const HTTPURLResponse&) {
    return ResponseDisposition::allow;
}
void URLSessionDataDelegate::didReceiveData(URLSessionDataTask&, std::string_view) {}
void URLSessionDataDelegate::didComplete(URLSessionDataTask&, const URLError*) {}

// ---------------------------------------------------------------------------
// Task.

URLSessionDataTask::URLSessionDataTask(std::shared_ptr<Engine> engine, URLRequest request,
                                       std::shared_ptr<URLSessionDataDelegate> delegate)
    : engine_(std::move(engine)), request_(std::move(request)), delegate_(std::move(delegate)) {}

URLSessionDataTask::~URLSessionDataTask() = default;

// Later calls do nothing, so a task runs at most once.
void URLSessionDataTask::resume() {
    {
        std::lock_guard lock(mutex_);
        if (resumed_) return;
        resumed_ = true;
    }
    // Called without the lock, because submit() on a stopped session completes the task right here
    // and markCompleted() takes the same mutex. The shared pointer handed over keeps the task
    // alive in the queue.
    engine_->submit(shared_from_this());
}

// Sets a flag and returns; the worker ends the transfer and reports it. A task not yet resumed is
// not completed by this, but will be as soon as it is resumed.
void URLSessionDataTask::cancel() {
    if (cancelRequested_.exchange(true)) return;
    engine_->wake();
}

bool URLSessionDataTask::isCancelled() const { return cancelRequested_.load(); }

std::optional<HTTPURLResponse> URLSessionDataTask::response() const {
    // The worker may store the response at the same moment, so callers get a copy made under the
    // lock.
    std::lock_guard lock(mutex_);
    return response_;
}

void URLSessionDataTask::setResponse(HTTPURLResponse response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
}

void URLSessionDataTask::markCompleted() {
    {
        std::lock_guard lock(mutex_);
        completed_ = true;
    }
    completedChanged_.notify_all();
}

// Returns at once if the task is already completed. The task must be resumed, or nothing will
// complete it, and a delegate method must not wait here, since it would block the worker it waits
// for.
void URLSessionDataTask::waitUntilCompleted() {
    std::unique_lock lock(mutex_);
    completedChanged_.wait(lock, [this] { return completed_; });
}

bool URLSessionDataTask::isCompleted() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

// ---------------------------------------------------------------------------
// Session.

URLSession::URLSession(URLSessionConfiguration configuration)
    : engine_(std::make_shared<URLSessionDataTask::Engine>(std::move(configuration))) {}

// Blocks until the worker has completed the remaining tasks as cancelled. Task objects may live
// on, as they share the engine.
URLSession::~URLSession() { engine_->stop(); }

const URLSessionConfiguration& URLSession::configuration() const noexcept { return engine_->configuration; }

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request,
                                                         std::shared_ptr<URLSessionDataDelegate> delegate) {
    // The engine calls the delegate without a null check, so a missing one is replaced by the
    // default that accepts and ignores everything.
    if (!delegate) delegate = std::make_shared<URLSessionDataDelegate>();
    return std::shared_ptr<URLSessionDataTask>(
        new URLSessionDataTask(engine_, std::move(request), std::move(delegate)));
}

namespace {

// Filled on the worker and read by data() after waitUntilCompleted(), whose mutex orders the two,
// so it needs no lock of its own.
class CollectingDelegate final : public URLSessionDataDelegate {
public:
    void didReceiveData(URLSessionDataTask&, std::string_view data) override { body.append(data); }
    void didComplete(URLSessionDataTask&, const URLError* failure) override {
        if (failure) error = *failure;
    }

    std::string body;
    std::optional<URLError> error;
};

}  // namespace

// Runs one request to its end and blocks the calling thread meanwhile. The HTTP status is not
// judged: a 404 returns normally with its body, while failed and cancelled transfers throw.
std::pair<std::string, HTTPURLResponse> URLSession::data(const URLRequest& request) {
    auto delegate = std::make_shared<CollectingDelegate>();
    auto task = dataTask(request, delegate);
    {
        // Cancelling the caller's token cancels the task, which then completes with the
        // `cancelled` error thrown below. The handler holds its own reference to the task.
        auto registration = dispatch::CancellationToken::current().onCancel([task] { task->cancel(); });
        task->resume();
        task->waitUntilCompleted();
    }
    // An error discards the part of the body that arrived before it.
    if (delegate->error) throw *delegate->error;
    auto response = task->response();
    if (!response) throw URLError(Code::badServerResponse, request.url);
    return {std::move(delegate->body), std::move(*response)};
}

}  // namespace platform::net
