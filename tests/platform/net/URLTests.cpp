/*
 * Checks URL::parse() from both sides: accepted text must give the right parts and come back
 * unchanged as absoluteString(), and text that is no absolute address must give no value.
 */
#include "platform/net/URL.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

TEST(URLTests, ReadsThePartsOfAnAddress) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        const char* query;
    };
    // The parts are a reading of the text, not slices of it: "%20" in the path is decoded to a
    // blank, and an address without a path reports "/". A port is reported only where the text
    // names one, so https alone gives nullopt, not 443.
    const Case cases[] = {
        {"https://huggingface.co/api/models/a/b/tree/main", "https", "huggingface.co", std::nullopt,
         "/api/models/a/b/tree/main", ""},
        {"http://127.0.0.1:8080/x?cursor=2", "http", "127.0.0.1", 8080, "/x", "cursor=2"},
        {"http://proxy.example.com:3128", "http", "proxy.example.com", 3128, "/", ""},
        {"https://h/a%20b", "https", "h", std::nullopt, "/a b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
    }
}

TEST(URLTests, RejectsTextThatIsNoAbsoluteAddress) {
    const char* rejected[] = {
        "",
        "https://huggingface.co/a b/resolve/main/x",  // blanks are not escaped for the caller
        "https://host/x\n",
        "proxy.example.com:8080",  // no scheme
        "http://host:99999/",      // port out of range
        "/just/a/path",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::parse(text).has_value());
    }
}

}  // namespace
}  // namespace platform::net
