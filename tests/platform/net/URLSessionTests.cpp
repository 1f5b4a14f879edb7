/*
 * Runs transfers of a URLSession against local hubs and compares what the session reports with
 * what was served. A test puts files on a hub, adds a script of faults where the transfer should
 * go wrong, and then loads through the blocking data() call or through a task with a delegate. The
 * hub's record of requests shows what really went over the wire. The recording delegate is filled
 * on the transfer thread and has no lock, so its fields are read only after waitUntilCompleted().
 * Hubs are declared before the sessions that talk to them, so the sessions are destroyed first.
 */
#include "platform/net/URLSession.h"

#include "platform/dispatch/CancellationToken.h"
#include "support/hub/LocalHub.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using testsupport::HubFault;
using testsupport::LocalHub;

constexpr const char* sessionRepo = "owner/repo";

URLError::Code codeOf(const URLError& error) { return error.urlCode(); }

// Records the order of a transfer's events.
class RecordingDelegate : public URLSessionDataDelegate {
public:
    // The answer given here decides whether a body follows, so a test sets disposition before it
    // calls resume().
    ResponseDisposition didReceiveResponse(URLSessionDataTask&, const HTTPURLResponse& response) override {
        events += "R";
        status = response.statusCode;
        return disposition;
    }
    void didReceiveData(URLSessionDataTask&, std::string_view data) override {
        // A run of pieces counts as one D, so the log does not depend on how the body was split:
        // three pieces after the head give "RD", not "RDDD".
        if (events.empty() || events.back() != 'D') events += "D";
        body.append(data);
        // Called after the append, so the size includes the piece that has just come.
        if (onBody) onBody(body.size());
    }
    void didComplete(URLSessionDataTask&, const URLError* failure) override {
        events += "C";
        // A null failure means success and leaves error empty; the tests take an empty error as a
        // completed load.
        if (failure) error = *failure;
    }

    ResponseDisposition disposition = ResponseDisposition::allow;
    // Told the body's size after every piece, on the transfer thread.
    std::function<void(std::size_t)> onBody;
    // R for the head, D for a run of body pieces, C for the end.
    std::string events;
    std::string body;
    int status = 0;
    std::optional<URLError> error;
};

// Turns the URLError thrown by data() into a value to check. An unexpected success is recorded as
// a test failure and gives the code unknown, which no caller expects, so the test goes on and its
// comparison fails too. Exceptions of other types pass through.
URLError loadFailure(URLSession& session, const URLRequest& request) {
    try {
        session.data(request);
    } catch (const URLError& error) {
        return error;
    }
    ADD_FAILURE() << "the request succeeded";
    return URLError(URLError::Code::unknown);
}

// Finds a loopback port where a connection will be refused: the kernel picks a free one, and
// closing the socket gives it back without anyone ever listening on it. Nothing reserves the
// number after the return, so use it at once.
int unusedPort() {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0, which asks bind() to choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname() reads this as the size of the buffer and overwrites it, so it must be set
    // before the call that fetches the chosen port.
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
public:
    void set(const char* name, const char* value) {
        // Read before the variable is overwritten, and copied into a string on the next line,
        // because setenv() may invalidate the pointer. A variable that was not set is saved as
        // nullopt, so that it is removed again rather than left empty.
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        // Backwards, so that a name set twice ends with its first value: with X=a, setting b and
        // then c saves a and b, and the restore writes b and then a.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(URLSessionTests, LoadsABodyWithItsHead) {
    LocalHub hub;
    hub.addFile(sessionRepo, "config.json", R"({"a":1})");
    URLSession session;
    auto [body, response] = session.data(URLRequest(hub.resolveURL(sessionRepo, "config.json")));
    EXPECT_EQ(body, R"({"a":1})");
    EXPECT_EQ(response.statusCode, 200);
    // The body {"a":1} is 7 bytes long.
    EXPECT_EQ(response.expectedContentLength, 7);
    EXPECT_EQ(response.value("content-type"), "application/octet-stream");
    EXPECT_TRUE(response.value("ETag").has_value());
    EXPECT_EQ(response.url, hub.resolveURL(sessionRepo, "config.json"));
}

// A 404 comes back from data() as a normal result with its body. Exceptions are kept for transfers
// that fail, which is what loadFailure() builds on.
TEST(URLSessionTests, AnErrorStatusIsAnAnswerNotAFailure) {
    LocalHub hub;
    URLSession session;
    auto [body, response] = session.data(URLRequest(hub.resolveURL(sessionRepo, "missing.bin")));
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(body, R"({"error":"Entry not found"})");
}

TEST(URLSessionTests, DelegateSeesHeadThenBodyThenCompletion) {
    LocalHub hub;
    // With blocks of at most 512 KiB, 3 MiB take six pieces or more, which the log still shows as
    // a single D.
    hub.addFile(sessionRepo, "big.bin", std::string(3 * 1024 * 1024, 'x'));
    URLSession session;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session.dataTask(URLRequest(hub.resolveURL(sessionRepo, "big.bin")), delegate);
    task->resume();
    task->waitUntilCompleted();
    EXPECT_EQ(delegate->events, "RDC");
    EXPECT_EQ(delegate->body.size(), 3u * 1024 * 1024);
    EXPECT_FALSE(delegate->error.has_value());
}

TEST(URLSessionTests, RefusingTheHeadEndsTheTransferAsCancelledWithoutBody) {
    LocalHub hub;
    hub.addFile(sessionRepo, "big.bin", std::string(1024 * 1024, 'x'));
    URLSession session;
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->disposition = ResponseDisposition::cancel;
    auto task = session.dataTask(URLRequest(hub.resolveURL(sessionRepo, "big.bin")), delegate);
    task->resume();
    task->waitUntilCompleted();
    // No D: the refused body never reaches the delegate, yet the end is still reported, and just
    // once.
    EXPECT_EQ(delegate->events, "RC");
    ASSERT_TRUE(delegate->error.has_value());
    EXPECT_EQ(codeOf(*delegate->error), URLError::Code::cancelled);
}

TEST(URLSessionTests, AuthorizationFollowsRedirectsOnlyOnTheSameHost) {
    LocalHub hub;
    // Built on the first hub's root, so it can serve the file added there, but it has no faults
    // scripted and answers plainly.
    LocalHub mirror(hub.root());
    hub.addFile(sessionRepo, "a.bin", "payload");
    // One fault for each request, in order: the first sends the client back to this hub, the
    // second sends it on to the mirror.
    hub.script(sessionRepo, "a.bin", {HubFault::redirect(hub), HubFault::redirect(mirror)});
    URLSession session;
    URLRequest request(hub.resolveURL(sessionRepo, "a.bin"));
    request.setValue("Bearer secret", "Authorization");

    auto [body, response] = session.data(request);

    EXPECT_EQ(body, "payload");
    EXPECT_EQ(response.statusCode, 200);
    // The response carries the address that finally answered, not the one requested.
    EXPECT_EQ(response.url, mirror.resolveURL(sessionRepo, "a.bin"));
    const auto first = hub.requests();
    ASSERT_EQ(first.size(), 2u);  // the redirect to itself, then the one to the mirror
    EXPECT_EQ(first[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(first[1].header("Authorization"), "Bearer secret");
    const auto second = mirror.requests();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].header("Authorization").has_value());
}

TEST(URLSessionTests, TransportFailuresMapToURLErrorCodes) {
    LocalHub hub;
    hub.addFile(sessionRepo, "a.bin", std::string(100000, 'a'));
    // Used up by the first row below, the only one that asks for this file.
    hub.script(sessionRepo, "a.bin", {HubFault::dropAfter(1000)});
    URLSession session;

    struct Case {
        const char* name;
        std::string url;
        URLError::Code expected;
    };
    const Case cases[] = {
        {"dropped mid-body", hub.resolveURL(sessionRepo, "a.bin"), URLError::Code::networkConnectionLost},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(unusedPort()) + "/x",
         URLError::Code::cannotConnectToHost},
        {"blank in address", hub.baseURL() + "/a b", URLError::Code::badURL},
        {"scheme not served", "ftp://127.0.0.1/x", URLError::Code::unsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const URLError error = loadFailure(session, URLRequest(c.url));
        EXPECT_EQ(codeOf(error), c.expected);
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
        // The text as the caller gave it, even where it could not be parsed as an address.
        EXPECT_EQ(error.failingURL(), c.url);
    }
}

TEST(URLSessionTests, TimeoutIsAnIdleTimeoutNotATotalOne) {
    LocalHub hub;
    hub.addFile(sessionRepo, "slow.bin", std::string(40, 's'));
    hub.addFile(sessionRepo, "stuck.bin", std::string(1000, 's'));
    // 40 bytes, one at a time, 80 ms apart: over 3 s in total, yet never
    // idle for anywhere near the 2.5 s allowed, even on a busy machine.
    hub.script(sessionRepo, "slow.bin", {HubFault::dribble(1, 80ms)});
    // Only the idle timeout can end this stall before the hub goes away; an
    // ended stall would be a dropped connection, not a time-out.
    hub.script(sessionRepo, "stuck.bin", {HubFault::stall(1min, 10)});
    URLSession session;

    // A limit of 2.5 s on the whole transfer would make data() throw here, as 40 bytes at 80 ms
    // each take about 3.2 s.
    auto [body, response] = session.data(URLRequest(hub.resolveURL(sessionRepo, "slow.bin"), 2.5));
    EXPECT_EQ(body.size(), 40u);

    // The stall begins after 10 bytes of body, so this checks that the limit still holds once the
    // answer has started.
    const URLError error = loadFailure(session, URLRequest(hub.resolveURL(sessionRepo, "stuck.bin"), 2.5));
    EXPECT_EQ(codeOf(error), URLError::Code::timedOut);
}

TEST(URLSessionTests, CancelFromAnotherThreadEndsAStalledTransferAtOnce) {
    LocalHub hub;
    hub.addFile(sessionRepo, "stuck.bin", std::string(1000, 's'));
    // Only a cancellation ends these stalls before the hub goes away; an ended
    // stall would be a dropped connection, not a cancellation.
    hub.script(sessionRepo, "stuck.bin", {HubFault::stall(1min, 100), HubFault::stall(1min, 100)});
    URLSession session;

    auto delegate = std::make_shared<RecordingDelegate>();
    std::promise<void> bodyArrived;
    auto bodyReported = bodyArrived.get_future();
    delegate->onBody = [&bodyArrived](std::size_t size) {
        // A promise takes its value once and throws on a second try. The hub sends 100 bytes
        // before it stalls, so this size is reached with the last of them, however they were
        // split: 60 and then 40 also ends at 100.
        if (size == 100) bodyArrived.set_value();
    };
    auto task = session.dataTask(URLRequest(hub.resolveURL(sessionRepo, "stuck.bin")), delegate);
    task->resume();
    // Only noted here and asserted after the task has ended. An ASSERT returns from the test at
    // once, and a transfer still running would then call onBody with a reference to a promise that
    // is gone.
    const bool arrived = bodyReported.wait_for(1min) == std::future_status::ready;
    std::thread([task] { task->cancel(); }).join();
    task->waitUntilCompleted();
    ASSERT_TRUE(arrived) << "the first 100 bytes never came";
    ASSERT_TRUE(delegate->error.has_value());
    EXPECT_EQ(codeOf(*delegate->error), URLError::Code::cancelled);
    EXPECT_EQ(delegate->body.size(), 100u);

    // data() follows the calling thread's cancellation token: cancelled once
    // the second transfer is under way.
    dispatch::CancellationToken token;
    dispatch::CancellationScope scope(token);
    // The thread holds a copy of the token, and the cancel must reach the one the scope was given,
    // so copies have to share their state.
    std::thread canceller([token, &hub] {
        // The count covers both transfers: 100 bytes from the task above and 100 from the load
        // below.
        hub.waitForBodyBytes(200);
        token.cancel();
    });
    // The URLError is caught inside loadFailure(), so join() is reached; destroying a thread that
    // was not joined would end the process.
    const URLError error = loadFailure(session, URLRequest(hub.resolveURL(sessionRepo, "stuck.bin")));
    canceller.join();
    EXPECT_EQ(codeOf(error), URLError::Code::cancelled);
}

TEST(URLSessionTests, ATaskCancelledBeforeItStartsNeverReachesTheServer) {
    LocalHub hub;
    hub.addFile(sessionRepo, "a.bin", "a");
    URLSession session;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session.dataTask(URLRequest(hub.resolveURL(sessionRepo, "a.bin")), delegate);
    task->cancel();
    // Starting a cancelled task must not revive it. The delegate still gets its completion,
    // without a head before it, and the wait below returns.
    task->resume();
    task->waitUntilCompleted();
    EXPECT_EQ(delegate->events, "C");
    EXPECT_TRUE(hub.requests().empty());
}

TEST(URLSessionTests, ProxiesComeOnlyFromTheConfiguration) {
    LocalHub hub;
    hub.addFile(sessionRepo, "a.bin", "direct");

    // A forward proxy that answers every request itself.
    httplib::Server proxy;
    // Drops a connection after a second without a new request, so that an open one cannot hold up
    // the shutdown for long.
    proxy.set_keep_alive_timeout(1);
    std::atomic<int> proxied{0};
    std::string proxiedTarget;
    // A client sends a forward proxy the whole address rather than just the path, so the pattern
    // takes any target. Target and count are written before the answer goes out, and the test
    // reads them after it has come in.
    proxy.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        proxiedTarget = request.target;
        ++proxied;
        response.set_content("via proxy", "text/plain");
    });
    const int proxyPort = proxy.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a request waits in the backlog until the
    // thread takes it.
    std::thread proxyThread([&] { proxy.listen_after_bind(); });

    {
        // Variables the platform's HTTP library would read on its own are ignored.
        ScopedEnvironment environment;
        const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxyPort);
        // Both spellings, since HTTP libraries differ in which of them they read.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            environment.set(name, proxyAddress.c_str());
        }
        // Created once the variables are set, so a session that read them on construction would be
        // caught as well.
        URLSession direct;
        EXPECT_EQ(direct.data(URLRequest(hub.resolveURL(sessionRepo, "a.bin"))).first, "direct");
        EXPECT_EQ(proxied.load(), 0);
    }

    URLSessionConfiguration configuration;
    // Host and port are separate entries, and the port is a 64-bit integer, not text.
    configuration.connectionProxyDictionary = ProxyDictionary{
        {std::string(kCFNetworkProxiesHTTPEnable), true},
        {std::string(kCFNetworkProxiesHTTPProxy), std::string("127.0.0.1")},
        {std::string(kCFNetworkProxiesHTTPPort), std::int64_t{proxyPort}},
    };
    {
        URLSession viaProxy(configuration);
        EXPECT_EQ(viaProxy.data(URLRequest(hub.resolveURL(sessionRepo, "a.bin"))).first, "via proxy");
    }
    EXPECT_EQ(proxied.load(), 1);
    EXPECT_EQ(proxiedTarget, hub.resolveURL(sessionRepo, "a.bin"));

    // stop() only ends a listener that is already taking connections; one
    // answered request says it is.
    if (!proxy.is_running()) httplib::Client("127.0.0.1", proxyPort).Get("/listening");
    proxy.stop();
    proxyThread.join();
}

TEST(URLSessionTests, ConcurrentTransfersOfOneSessionAllComplete) {
    const auto fileName = [](int i) { return std::string("f").append(std::to_string(i)); };
    LocalHub hub;
    // Each file has its own length and letter, from 200000 times 'a' to 200007 times 'h', so a
    // body that reached the wrong caller or was mixed with another cannot compare equal.
    for (int i = 0; i < 8; ++i) hub.addFile(sessionRepo, fileName(i), std::string(200000 + i, 'a' + i));
    URLSession session;
    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int i = 0; i < 8; ++i) {
        // The index is copied because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            auto [body, response] = session.data(URLRequest(hub.resolveURL(sessionRepo, fileName(i))));
            if (body == std::string(200000 + i, 'a' + i)) ++correct;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(correct.load(), 8);
}

}  // namespace
}  // namespace platform::net
