/*
 * Checks the walk that turns a hub's paged folder listings into RemoteFile records. The walk takes
 * a repository, a revision, a start folder, a filter and a fetch callback, so the first group of
 * tests hands it the callback of an in-memory hub that answers by exact address and records what
 * was asked. The base fixture points the registry at the address those pages are keyed under. The
 * derived fixture then redirects the registry to a local HTTP server and runs the walk through
 * HFClient. Registry and offline settings are static, so the set-up resets them before a test body
 * runs.
 */
#include "velora/shared/download/HFTreeLister.h"

#include "ScopedEnvironment.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace velora {
namespace {

using platform::net::HTTPURLResponse;
using testing::ScopedEnvironment;
using testsupport::HubFault;
using testsupport::LocalHub;

// Must equal the registry's base URL during a test, because the in-memory pages are found by
// comparing whole addresses as text.
constexpr const char* base = "https://hub.test";
constexpr const char* listerRepo = "owner/repo";

// Pages served from memory, keyed by their full address.
class FakeHub {
public:
    // Registering an address twice replaces the earlier page. The Link header is added only when a
    // link is given, so a page without one is the last of its folder.
    void page(const std::string& url, std::string body, std::string link = {}, int status = 200) {
        HTTPURLResponse response;
        response.url = url;
        response.statusCode = status;
        if (!link.empty()) response.headers.add("Link", link);
        pages_[url] = {std::move(body), std::move(response)};
    }

    // The returned callback holds a pointer to this hub, which must therefore outlive the listing.
    // The address is recorded before the lookup, so a request for an unregistered page also shows
    // up in the record. Such a request throws a std::runtime_error, which the handlers for
    // DownloadError below are not meant to catch: an unplanned fetch fails the test.
    HFTreeLister::PageFetch fetch() {
        return [this](const platform::net::URL& url) {
            fetched.push_back(url.absoluteString());
            auto found = pages_.find(url.absoluteString());
            if (found == pages_.end()) throw std::runtime_error("unexpected page " + url.absoluteString());
            return found->second;
        };
    }

    std::vector<std::string> fetched;

private:
    std::map<std::string, std::pair<std::string, HTTPURLResponse>> pages_;
};

std::string tree(const std::string& folder = {}) {
    return std::string(base) + "/api/models/" + listerRepo + "/tree/main" + (folder.empty() ? "" : "/" + folder);
}

bool everything(std::string_view, bool) { return true; }

class HFTreeListerTests : public ::testing::Test {
protected:
    // The setters are static, so a base URL, override or offline flag left by an earlier test
    // would otherwise carry over into this one.
    void SetUp() override {
        environment.clearHubVariables();
        ModelRegistry::setBaseURL(base);
        ModelRegistry::setRepoOverrides({});
        HFClient::setOfflineMode(false);
    }

    ScopedEnvironment environment;
    FakeHub hub;
};

// Ten entries go in and six files come out. Entries with another type, a type that is not a
// string, no type or no path are passed over without an error. A missing or fractional size
// becomes -1, while the negative size -4 is kept as listed. An "lfs" key that is null still
// suppresses the outer oid, so that file ends up with no content id instead of a git one.
TEST_F(HFTreeListerTests, BuildsRemoteFilesFromTheEntriesItUnderstands) {
    hub.page(tree(), R"([
        {"type": "file", "path": "big.bin", "size": 1000, "oid": "outer", "lfs": {"oid": "inner", "size": 1000}},
        {"type": "file", "path": "small.json", "size": 12, "oid": "blob1"},
        {"type": "file", "path": "nulllfs.bin", "size": 5, "oid": "outer", "lfs": null},
        {"type": "file", "path": "nooid.bin"},
        {"type": "file", "path": "fraction.bin", "size": 12.5, "oid": "blob2"},
        {"type": "file", "path": "negative.bin", "size": -4},
        {"type": "symlink", "path": "link"},
        {"type": "file", "size": 1},
        {"type": 3, "path": "typeless"},
        {"path": "untyped"}
    ])");
    const auto files = HFTreeLister::listTree(listerRepo, "main", "", everything, hub.fetch());
    const std::vector<RemoteFile> expected{
        {"big.bin", 1000, RemoteFile::ContentID::lfsSHA256("inner")},
        {"small.json", 12, RemoteFile::ContentID::gitBlobSHA1("blob1")},
        {"nulllfs.bin", 5, std::nullopt},
        {"nooid.bin", -1, std::nullopt},
        {"fraction.bin", -1, RemoteFile::ContentID::gitBlobSHA1("blob2")},
        {"negative.bin", -4, std::nullopt},
    };
    EXPECT_EQ(files, expected);
}

// A folder is walked at the point where it is listed, before the rest of its page and before the
// next page. The root's first page yields a, then sub/x and sub/deeper/y, then b; the second page
// adds c. Four fetches cover two root pages, sub and sub/deeper.
TEST_F(HFTreeListerTests, WalksPagesAndFoldersDepthFirstInListingOrder) {
    hub.page(tree(), R"([{"type":"file","path":"a"},{"type":"directory","path":"sub"},{"type":"file","path":"b"}])",
             "<" + tree() + "?cursor=2>; rel=\"next\"");
    hub.page(tree() + "?cursor=2", R"([{"type":"file","path":"c"},{"type":"directory","path":"skipped"},
                                      {"type":"file","path":"notes.txt"}])");
    hub.page(tree("sub"), R"([{"type":"file","path":"sub/x"},{"type":"directory","path":"sub/deeper"}])");
    hub.page(tree("sub/deeper"), R"([{"type":"file","path":"sub/deeper/y"}])");

    // The filter is asked about folders as well as files. Refusing a folder saves its request,
    // whereas refusing a file only leaves it out of the result.
    auto include = [](std::string_view path, bool isFolder) {
        if (isFolder) return path != "skipped";
        return !path.ends_with(".txt");
    };
    const auto files = HFTreeLister::listTree(listerRepo, "main", "", include, hub.fetch());
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "sub/x", "sub/deeper/y", "b", "c"}));
    EXPECT_EQ(hub.fetched.size(), 4u) << "the excluded folder is never listed";
}

TEST_F(HFTreeListerTests, ARepeatingPageEndsTheListingWithWhatWasGathered) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    // The two pages link to each other: sub leads to cursor=1, which leads back to sub. The
    // address seen before ends the loop after two pages, with a warning and both files returned,
    // not an exception.
    hub.page(tree("sub"), R"([{"type":"file","path":"sub/a"}])", "<" + tree("sub") + "?cursor=1>; rel=\"next\"");
    hub.page(tree("sub") + "?cursor=1", R"([{"type":"file","path":"sub/b"}])", "<" + tree("sub") + ">; rel=\"next\"");

    const auto files = HFTreeLister::listTree(listerRepo, "main", "sub", everything, hub.fetch());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(sink.messages("HFTreeLister"),
              std::vector<std::string>{"Pagination cursor for sub repeats " + tree("sub") + "; stopping after 2 page(s)."});
}

// Only folders strictly below the listed one are entered. "subway" shares the letters of "sub" but
// not the whole path component, so a plain prefix test would let it through. The three refused
// folders give three log messages, and the file beside them is still returned.
TEST_F(HFTreeListerTests, NeverEntersAFolderOutsideTheOneListed) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    // A hub that lists the folder itself (and a sibling) inside it would loop forever.
    hub.page(tree("sub"), R"([{"type":"directory","path":"sub"},{"type":"directory","path":"other"},
                              {"type":"directory","path":"subway"},{"type":"file","path":"sub/a"}])");
    const auto files = HFTreeLister::listTree(listerRepo, "main", "sub", everything, hub.fetch());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "sub/a");
    EXPECT_EQ(hub.fetched.size(), 1u);
    EXPECT_EQ(sink.messages("HFTreeLister").size(), 3u);
}

// One bad path fails the listing as a whole, whether it names a file or a folder. The paths cover
// parent steps, a leading slash, empty components, single dots and a trailing slash. The last two
// checks show that dots are judged by component: "..hidden" and "a..b" are ordinary names.
TEST_F(HFTreeListerTests, RefusesEntriesThatCouldLeaveTheRepository) {
    const char* unsafe[] = {"../evil", "/etc/passwd", "a/../../evil", "a//b", "./a", "a/.", "", "a/"};
    for (const char* path : unsafe) {
        for (const char* type : {"file", "directory"}) {
            SCOPED_TRACE(std::string(type) + " " + path);
            FakeHub fake;
            // The nested braces make an array holding one object, since nlohmann::json reads a
            // list of pairs that start with strings as an object.
            fake.page(tree(), nlohmann::json::array({{{"type", type}, {"path", path}}}).dump());
            try {
                HFTreeLister::listTree(listerRepo, "main", "", everything, fake.fetch());
                ADD_FAILURE() << "listing accepted the entry";
            } catch (const DownloadError& error) {
                EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse);
            }
        }
    }
    EXPECT_TRUE(HFTreeLister::isSafeRelativePath("Encoder.mlmodelc/weights/weight.bin"));
    EXPECT_TRUE(HFTreeLister::isSafeRelativePath("..hidden/a..b"));
}

// The status is judged before the body: "[]" would be a valid empty listing, yet 429 and 503 both
// end as rateLimited. The folder appears in the message only when it is not the root. In the last
// case a valid first entry does not save the page, because the number 3 after it invalidates the
// array.
TEST_F(HFTreeListerTests, BadPagesEndTheListingWithTheirError) {
    struct Case {
        const char* name;
        std::string folder;
        std::string body;
        int status;
        DownloadError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {"rate limited at the root", "", "[]", 429, DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
        {"unavailable in a folder", "sub", "[]", 503, DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files in sub (HTTP 503)"},
        {"captive portal", "sub", "<!DOCTYPE html><html>sign in</html>", 200, DownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <!DOCTYPE html><html>sign "
         "in</html>"},
        {"error object of a 404", "", R"({"error":"Repository not found"})", 404, DownloadError::Kind::invalidResponse,
         "Received an invalid response from Hugging Face."},
        {"array of other things", "", R"([{"type":"file","path":"a"}, 3])", 200, DownloadError::Kind::invalidResponse,
         "Received an invalid response from Hugging Face."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub fake;
        fake.page(tree(c.folder), c.body, {}, c.status);
        try {
            HFTreeLister::listTree(listerRepo, "main", c.folder, everything, fake.fetch());
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // Truncated JSON is kept out of the table because it surfaces as the parser's own exception,
    // not as a DownloadError.
    FakeHub notJSON;
    notJSON.page(tree(), "[{\"type\": ");
    EXPECT_THROW(HFTreeLister::listTree(listerRepo, "main", "", everything, notJSON.fetch()), nlohmann::json::parse_error);
}

// The space in the folder name keeps the address from being built, so the error comes before the
// fetch callback is called.
TEST_F(HFTreeListerTests, AnAddressThatCannotBeBuiltIsTheRegistrysError) {
    EXPECT_THROW(HFTreeLister::listTree(listerRepo, "main", "my folder", everything, hub.fetch()), ModelRegistry::Error);
    EXPECT_TRUE(hub.fetched.empty());
}

// The same walk against a real hub over HTTP.
class HFTreeListerHubTests : public HFTreeListerTests {
protected:
    // The base set-up has to run first, since it installs the in-memory address that the next call
    // replaces. In the other order requests would go to hub.test. The server is a member, so it
    // exists before this runs.
    void SetUp() override {
        HFTreeListerTests::SetUp();
        ModelRegistry::setBaseURL(local.baseURL());
    }
    LocalHub local;
};

TEST_F(HFTreeListerHubTests, ListsARepositoryOverHTTP) {
    // Four names in the root at two per page give two requests; Encoder.mlmodelc holds two names
    // and its weights folder one, which makes four in total.
    local.setPageSize(2);
    // "hello world" has exactly 11 bytes and so gets a large-file id, while the 6 bytes of
    // config.json get a git blob id.
    local.setLfsThreshold(11);
    local.addFile("mirror/repo", "config.json", "hello\n");
    local.addFile("mirror/repo", "Encoder.mlmodelc/weights/weight.bin", "hello world");
    local.addFile("mirror/repo", "Encoder.mlmodelc/model.mil", "program");
    local.addFile("mirror/repo", "README.md", "read me");
    local.addFile("mirror/repo", "vocab.json", "{}");
    // The caller keeps using owner/repo; the requests checked below must name mirror/repo.
    ModelRegistry::setRepoOverrides({{listerRepo, "mirror/repo"}});
    environment.set("HF_TOKEN", "secret");

    const auto files = HFTreeLister::listTree(listerRepo, "v2", "", everything, HFTreeLister::fetch(HFClient::session()));

    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Encoder.mlmodelc/model.mil", "Encoder.mlmodelc/weights/weight.bin",
                                               "README.md", "config.json", "vocab.json"}));
    EXPECT_EQ(files[1], (RemoteFile{"Encoder.mlmodelc/weights/weight.bin", 11,
                                    RemoteFile::ContentID::lfsSHA256(
                                        "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9")}));
    EXPECT_EQ(files[3], (RemoteFile{"config.json", 6,
                                    RemoteFile::ContentID::gitBlobSHA1("ce013625030ba8dba906f756967f9e9ca394464a")}));

    const auto requests = local.requests();
    ASSERT_EQ(requests.size(), 4u);  // 2 root pages, 1 of Encoder.mlmodelc, 1 of its weights
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer secret");
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and leaves room for a folder and a page query after it.
        EXPECT_EQ(request.path.rfind("/api/models/mirror/repo/tree/v2", 0), 0u) << request.path;
    }
}

// The error names the blocked path without the host, and the empty request log shows that nothing
// reached the server.
TEST_F(HFTreeListerHubTests, OfflineModeBlocksTheFirstPage) {
    HFClient::setOfflineMode(true);
    try {
        HFTreeLister::listTree(listerRepo, "main", "", everything, HFTreeLister::fetch(HFClient::session()));
        ADD_FAILURE() << "listing went online";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
        EXPECT_STREQ(error.what(), "Velora offline mode: listTree(/api/models/owner/repo/tree/main) blocked");
    }
    HFClient::setOfflineMode(false);
    EXPECT_TRUE(local.requests().empty());
}

TEST_F(HFTreeListerHubTests, AnHTMLPageFromTheHubIsReportedAsSuch) {
    local.addFile(listerRepo, "a.bin", "a");
    // The fault is scripted for the root folder, the first one the walk asks for.
    local.scriptListing(listerRepo, "", {HubFault::htmlPage()});
    try {
        HFTreeLister::listTree(listerRepo, "main", "", everything, HFTreeLister::fetch(HFClient::session()));
        ADD_FAILURE() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
    }
}

}  // namespace
}  // namespace velora
