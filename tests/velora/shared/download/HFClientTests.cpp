#include "velora/shared/download/HFClient.h"

#include "ScopedEnvironment.h"
#include "platform/net/HTTPDate.h"
#include "velora/shared/download/DownloadError.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velora {
namespace {

using platform::net::HTTPURLResponse;
using testing::ScopedEnvironment;

HTTPURLResponse responseWith(const char* field, const std::string& value) {
    HTTPURLResponse response;
    response.statusCode = 200;
    response.headers.add(field, value);
    return response;
}

TEST(HFClientTests, TokenComesFromTheFirstVariableThatIsSet) {
    ScopedEnvironment environment;
    environment.clearHubVariables();
    EXPECT_FALSE(HFClient::huggingFaceToken().has_value());

    environment.set("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(HFClient::huggingFaceToken(), "third");
    environment.set("HUGGING_FACE_HUB_TOKEN", "second");
    EXPECT_EQ(HFClient::huggingFaceToken(), "second");
    environment.set("HF_TOKEN", "");
    EXPECT_EQ(HFClient::huggingFaceToken(), "") << "an empty HF_TOKEN still wins";

    platform::net::URLRequest request("https://hub.example/x");
    HFClient::authorize(request);
    EXPECT_EQ(request.value("Authorization"), "Bearer ");

    environment.clearHubVariables();
    platform::net::URLRequest anonymous("https://hub.example/x");
    HFClient::authorize(anonymous);
    EXPECT_FALSE(anonymous.value("Authorization").has_value());
}

TEST(HFClientTests, NextPageLinkIsTheOneWhoseRelationsHoldNext) {
    struct Case {
        const char* link;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {R"(<https://hub/p1>; rel="prev", <https://hub/p3>; rel="next")", "https://hub/p3"},
        {R"(<https://hub/p2>; rel=next)", "https://hub/p2"},
        {R"(<https://hub/p2>; REL="NEXT")", "https://hub/p2"},
        {R"(<https://hub/p2>; rel="last next"; title="x")", "https://hub/p2"},
        {"<https://hub/p2>;\trel=\" next \"", "https://hub/p2"},
        {R"(<https://hub/p2>; rel="nextpage")", std::nullopt},
        {R"(<https://hub/p2>; title="next")", std::nullopt},
        {R"(https://hub/p2; rel="next")", std::nullopt},
        {R"(<https://hub/p2; rel="next")", std::nullopt},
        {R"(<not a url>; rel="next")", std::nullopt},
        {R"(<https://hub/p1>; rel="prev",)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto next = HFClient::nextPageURL(responseWith("Link", c.link));
        EXPECT_EQ(next.has_value(), c.next.has_value());
        if (next && c.next) {
            EXPECT_EQ(next->absoluteString(), *c.next);
        }
    }
    EXPECT_FALSE(HFClient::nextPageURL(HTTPURLResponse{}).has_value());
}

TEST(HFClientTests, RetryHintIsSecondsOrAnHTTPDate) {
    struct Case {
        std::string value;
        std::optional<double> seconds;
    };
    const auto now = std::chrono::system_clock::now();
    const Case cases[] = {
        {"12.5", 12.5},
        {"0", 0.0},
        {"-3", 0.0},
        {"nan", 0.0},
        {platform::net::formatHTTPDate(now - std::chrono::hours(1)), 0.0},
        {"soon", std::nullopt},
        {"12 seconds", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", c.value)), c.seconds);
    }
    auto future = HFClient::retryAfter(responseWith("Retry-After", platform::net::formatHTTPDate(now + std::chrono::seconds(90))));
    ASSERT_TRUE(future.has_value());
    EXPECT_GT(*future, 80);
    EXPECT_LE(*future, 90);
    EXPECT_FALSE(HFClient::retryAfter(HTTPURLResponse{}).has_value());
}

// The ends of the clock's range lie further apart than its nanosecond count
// reaches: the wait until one of them must not wrap around.
TEST(HFClientTests, RetryHintAtTheEndsOfTheClocksRange) {
    EXPECT_EQ(HFClient::retryAfter(responseWith("Retry-After", "Sat, 01 Jan 1678 00:00:00 GMT")), 0.0);
    const auto far = HFClient::retryAfter(responseWith("Retry-After", "Fri, 31 Dec 2261 23:59:59 GMT"));
    ASSERT_TRUE(far.has_value());
    EXPECT_GT(*far, 7.0e9);  // some 235 years from now
    EXPECT_LT(*far, 9.3e9);
    EXPECT_FALSE(HFClient::retryAfter(responseWith("Retry-After", "Wed, 01 Jan 1000 00:00:00 GMT")).has_value());
    EXPECT_FALSE(HFClient::retryAfter(responseWith("Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT")).has_value());
}

TEST(HFClientTests, SniffsMarkupInTheFirst512Bytes) {
    struct Case {
        std::string body;
        bool html;
    };
    const Case cases[] = {
        {"  \n\t<!DOCTYPE HTML><html>", true},
        {"<html><body>", true},
        {"<?xml version=\"1.0\"?><Error/>", true},
        {"\xC2\xA0<html>", true},  // a no-break space is white space too
        {"{\"a\": 1}", false},
        {"[]", false},
        {"<div>", false},
        {std::string(600, ' ') + "<html>", false},
        {"\xFF<html>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        EXPECT_EQ(HFClient::looksLikeHTML(c.body), c.html);
    }
}

TEST(HFClientTests, JSONCheckRefusesMarkupWithASnippet) {
    EXPECT_NO_THROW(HFClient::validateJSONResponse(R"([{"type":"file"}])", "sub"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse(std::string(600, ' ') + "<html>", "sub"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("\xFF\xFE garbage", "sub"));

    const std::string page = "\n  <!doctype html><html><head><title>429 Too Many Requests</title></head>" +
                             std::string(200, 'x') + "</html>";
    try {
        HFClient::validateJSONResponse(page, "Encoder.mlmodelc");
        FAIL() << "expected htmlErrorResponse";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
        EXPECT_EQ(error.path(), "Encoder.mlmodelc");
        EXPECT_EQ(error.detail(), page.substr(3, 100));
        EXPECT_EQ(std::string(error.what()).rfind("HuggingFace returned HTML instead of JSON for Encoder.mlmodelc", 0), 0u);
    }

    // Any body that starts with "<" is no JSON listing, even without a doctype.
    EXPECT_THROW(HFClient::validateJSONResponse("<error>quota</error>", ""), DownloadError);
    // Invalid UTF-8 (a character cut at byte 512) still counts when it looks like HTML.
    std::string cut = "<html>" + std::string(505, 'a') + "\xC3";
    try {
        HFClient::validateJSONResponse(cut, "p");
        FAIL() << "expected htmlErrorResponse";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.detail(), "");
    }
}

TEST(HFClientTests, OfflineSwitchIsProcessWide) {
    EXPECT_FALSE(HFClient::offlineMode());
    HFClient::setOfflineMode(true);
    bool seenElsewhere = false;
    std::thread([&] { seenElsewhere = HFClient::offlineMode(); }).join();
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(seenElsewhere);
    EXPECT_FALSE(HFClient::offlineMode());
}

// The shared session takes its proxies from the registry's variables when it
// is first used. It is made once per process and other tests use it first,
// so the check runs in a fresh run of this program (the threadsafe death-test
// style re-executes it) and reports through its exit status.
void sharedSessionThroughTheRegistryProxy() {
    httplib::Server proxy;
    proxy.set_keep_alive_max_count(1);  // so that stopping it need not wait for the pooled connection
    std::string target;
    // Answered once the server's loop runs: stopping it before then would be lost.
    proxy.Get("/ready", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    proxy.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        target = request.target;
        response.set_content("from proxy", "text/plain");
    });
    const int port = proxy.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { proxy.listen_after_bind(); });
    // The socket listens already, so the request waits in its queue until the loop runs.
    if (!httplib::Client("127.0.0.1", port).Get("/ready")) {
        std::fprintf(stderr, "the proxy did not answer\n");
        std::exit(1);  // without stopping a loop that may never have run
    }

    std::string body;
    std::string failure;
    try {
        ScopedEnvironment environment;
        environment.clearHubVariables();
        environment.set("http_proxy", "http://127.0.0.1:" + std::to_string(port));
        environment.set("HTTPS_PROXY", "http://127.0.0.1:1");  // never read
        body = HFClient::session().data(platform::net::URLRequest("http://model-hub.invalid/x")).first;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    proxy.stop();
    listener.join();
    if (!failure.empty() || body != "from proxy" || target != "http://model-hub.invalid/x") {
        std::fprintf(stderr, "failure: %s\nbody: %s\ntarget: %s\n", failure.c_str(), body.c_str(), target.c_str());
        std::exit(1);
    }
    std::exit(0);
}

TEST(HFClientSharedSession, UsesTheRegistryProxiesFromItsFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sharedSessionThroughTheRegistryProxy(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velora
