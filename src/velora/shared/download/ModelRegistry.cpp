/*
 * Builds the addresses that models and datasets are fetched from, and derives the session's
 * proxies from the environment. A model address takes its base from baseURL and its repository
 * from mapRepoPath, then goes through parsed, which turns rejected text into an exception; dataset
 * addresses skip the override step. The custom base and both override tables share one
 * process-wide state behind a reader-writer lock, and readers take copies out of it. Settings are
 * looked up on each call, so a change affects addresses built later, not those already returned.
 */
#include "velora/shared/download/ModelRegistry.h"

#include "platform/dispatch/ReaderWriterLock.h"
#include "velora/shared/AppLogger.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velora {

namespace {

using platform::net::ProxyDictionary;

// The registry's process-wide state. Readers see a table either before or
// after a change, never half of one.
struct RegistryState {
    // Guards the three fields below; go through its read or write for any access to them.
    platform::dispatch::ReaderWriterLock lock;
    std::optional<std::string> customBaseURL;
    ModelRegistry::OverrideTable repoOverrides;
    ModelRegistry::OverrideTable revisionOverrides;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so code running during static initialisation can call it too.
RegistryState& state() {
    static RegistryState registry;
    return registry;
}

const AppLogger& modelRegistryLogger() {
    static const AppLogger registryLogger("ModelRegistry");
    return registryLogger;
}

// Keeps "unset" (no value) apart from "set but empty" (an empty string). The text is copied
// because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Holds copies, not references into the table, so a match stays valid after the lock is released.
struct OverrideMatch {
    std::string key;
    std::string value;
};

// The longest key that is `repo` itself or a whole-component prefix of it.
std::optional<OverrideMatch> longestMatch(const ModelRegistry::OverrideTable& table, std::string_view repo) {
    std::vector<const ModelRegistry::OverrideTable::value_type*> entries;
    for (const auto& entry : table) entries.push_back(&entry);
    // With the longest keys first, the first hit is the answer: "org/model/sub" finds "org/model"
    // before "org". Two matching keys of equal length would be the same key, which a map cannot
    // hold twice.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : entries) {
        const std::string& key = entry->first;
        const bool exact = repo == key;
        // The size test comes first so that repo[key.size()] is in range. The slash test demands a
        // whole component: key "org/mod" does not match "org/model", where the next character is
        // "e".
        const bool prefix = repo.size() > key.size() && repo.substr(0, key.size()) == key && repo[key.size()] == '/';
        if (exact || prefix) return OverrideMatch{key, entry->second};
    }
    return std::nullopt;
}

platform::net::URL parsed(const std::string& text) {
    auto url = platform::net::URL::parse(text);
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    return *url;
}

// One proxy variable's entries, or nothing (with a warning) when the value is
// not an address with a host and an explicit port.
void addProxy(ProxyDictionary& dictionary, std::string_view type, const std::string& value) {
    const bool https = type == "HTTPS";
    if (!https && type != "HTTP") return;
    auto url = platform::net::URL::parse(value);
    // The order matters: the URL is tested before it is dereferenced, and the port is known to be
    // present when it is read below. A host without a port is refused, as no default is assumed.
    if (!url || url->host().empty() || !url->port()) {
        modelRegistryLogger().warning("Invalid " + std::string(type) + " proxy URL: " + value);
        return;
    }
    modelRegistryLogger().info("Configured " + std::string(type) + " proxy: " + url->host() + ":" + std::to_string(*url->port()));
    using namespace platform::net;
    // All three entries are written together, after validation, so a rejected value leaves the
    // dictionary untouched and the other proxy type unaffected.
    dictionary[std::string(https ? kCFNetworkProxiesHTTPSEnable : kCFNetworkProxiesHTTPEnable)] = true;
    dictionary[std::string(https ? kCFNetworkProxiesHTTPSProxy : kCFNetworkProxiesHTTPProxy)] = url->host();
    dictionary[std::string(https ? kCFNetworkProxiesHTTPSPort : kCFNetworkProxiesHTTPPort)] =
        static_cast<std::int64_t>(*url->port());
}

}  // namespace

std::string ModelRegistry::baseURL() {
    auto custom = state().lock.read([] { return state().customBaseURL; });
    // Tests for presence, not content: a custom base set to an empty string is still returned and
    // hides the environment.
    if (custom) return *custom;
    if (auto value = environment("REGISTRY_URL")) return *value;
    if (auto value = environment("MODEL_REGISTRY_URL")) return *value;
    return std::string(defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    state().lock.write([&] { state().customBaseURL = std::move(url); });
}

ModelRegistry::OverrideTable ModelRegistry::repoOverrides() {
    return state().lock.read([] { return state().repoOverrides; });
}

void ModelRegistry::setRepoOverrides(OverrideTable table) {
    state().lock.write([&] { state().repoOverrides = std::move(table); });
}

void ModelRegistry::updateRepoOverrides(const std::function<void(OverrideTable&)>& change) {
    // `change` edits the live table under the write lock, so reading and modifying it is one step
    // for other threads. Edits made before an exception stay in place.
    state().lock.write([&] { change(state().repoOverrides); });
}

ModelRegistry::OverrideTable ModelRegistry::revisionOverrides() {
    return state().lock.read([] { return state().revisionOverrides; });
}

void ModelRegistry::setRevisionOverrides(OverrideTable table) {
    state().lock.write([&] { state().revisionOverrides = std::move(table); });
}

void ModelRegistry::updateRevisionOverrides(const std::function<void(OverrideTable&)>& change) {
    state().lock.write([&] { change(state().revisionOverrides); });
}

std::string ModelRegistry::mapRepoPath(std::string_view repo) {
    auto match = state().lock.read([&] { return longestMatch(state().repoOverrides, repo); });
    if (!match) return std::string(repo);
    // The rest of the id brings its own slash: with "org" mapped to "mirror", "org/model" gives
    // "mirror" + "/model". An exact match leaves an empty rest. The result is not looked up again,
    // so overrides do not chain.
    return match->value + std::string(repo.substr(match->key.size()));
}

std::string ModelRegistry::mapRevision(std::string_view repo, std::string_view defaultRevision) {
    // resolveModel inserts the revision it is given without looking here, so an override takes
    // effect only where this result is passed on.
    auto match = state().lock.read([&] { return longestMatch(state().revisionOverrides, repo); });
    return match ? match->value : std::string(defaultRevision);
}

platform::net::URL ModelRegistry::resolveModel(std::string_view repo, std::string_view path, std::string_view revision) {
    // The base is joined as it stands, so one that ends in a slash gives a double slash in the
    // address.
    return parsed(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + std::string(revision) + "/" + std::string(path));
}

platform::net::URL ModelRegistry::apiModels(std::string_view repo, std::string_view path) {
    return parsed(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + std::string(path));
}

platform::net::URL ModelRegistry::apiDatasets(std::string_view repo, std::string_view path) {
    return parsed(baseURL() + "/api/datasets/" + std::string(repo) + "/" + std::string(path));
}

platform::net::URL ModelRegistry::resolveDataset(std::string_view repo, std::string_view path,
                                                 std::string_view revision) {
    return parsed(resolveDatasetBase(repo, revision) + "/" + std::string(path));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view repo, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(repo) + "/resolve/" + std::string(revision);
}

std::optional<ProxyDictionary> ModelRegistry::configureProxySettings() {
    ProxyDictionary dictionary;
    if (auto value = environment("https_proxy")) addProxy(dictionary, "HTTPS", *value);
    if (auto value = environment("http_proxy")) addProxy(dictionary, "HTTP", *value);
    // No value, rather than an empty dictionary, tells the caller that there is no proxy to set.
    if (dictionary.empty()) return std::nullopt;
    return dictionary;
}

}  // namespace velora
