// Where models come from: the hub's base address (set in code, else from
// "REGISTRY_URL" or "MODEL_REGISTRY_URL", else the public hub), override tables
// that redirect repository ids and revisions, the builders of file and listing
// addresses, and the proxies of the hub session.
//
//   velora::ModelRegistry::setRepoOverrides({{"Corvane/kokoro-82m-coreml", "mirror/kokoro"}});
//   auto url = velora::ModelRegistry::resolveModel("Corvane/kokoro-82m-coreml", "config.json", "main");
//   // <base>/mirror/kokoro/resolve/main/config.json
#pragma once

#include "platform/net/URL.h"
#include "platform/net/URLSessionConfiguration.h"

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

class ModelRegistry {
public:
    using OverrideTable = std::map<std::string, std::string>;

    class Error : public std::exception {
    public:
        enum class Kind { invalidURL };

        static Error invalidURL(std::string text) { return Error(Kind::invalidURL, std::move(text)); }

        Kind kind() const noexcept { return kind_; }
        // The address text the URL parser rejected.
        const std::string& text() const noexcept { return text_; }
        // "Invalid URL construction: " followed by the text.
        const std::string& description() const noexcept { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Error(Kind kind, std::string text)
            : kind_(kind), text_(std::move(text)), description_("Invalid URL construction: " + text_) {}

        Kind kind_;
        std::string text_;
        std::string description_;
    };

    // The public hub, the base address when nothing else is set.
    static constexpr std::string_view defaultBaseURL = "https://huggingface.co";

    // The custom value once one was set; else "REGISTRY_URL", else
    // "MODEL_REGISTRY_URL" (read afresh each time; set but empty counts);
    // else the public hub. Nothing is trimmed or checked.
    static std::string baseURL();
    // There is no way back to "unset".
    static void setBaseURL(std::string url);

    // Whole-table reads and writes. Keys are hub repository ids or prefixes
    // of them made of whole path components.
    static OverrideTable repoOverrides();
    static void setRepoOverrides(OverrideTable table);
    static void updateRepoOverrides(const std::function<void(OverrideTable&)>& change);
    static OverrideTable revisionOverrides();
    static void setRevisionOverrides(OverrideTable table);
    static void updateRevisionOverrides(const std::function<void(OverrideTable&)>& change);

    // The hub repository id for `repo` after the longest matching override:
    // an exact key maps to its value; a key followed by "/" maps the prefix.
    static std::string mapRepoPath(std::string_view repo);
    // The revision override of the longest matching key, else `defaultRevision`.
    static std::string mapRevision(std::string_view repo, std::string_view defaultRevision);

    // Address builders; each throws Error::invalidURL with the assembled text
    // when the URL parser rejects it. Parts are neither escaped nor checked.
    // <base>/<mapRepoPath(repo)>/resolve/<revision>/<path>
    static platform::net::URL resolveModel(std::string_view repo, std::string_view path, std::string_view revision);
    // <base>/api/models/<mapRepoPath(repo)>/<path>
    static platform::net::URL apiModels(std::string_view repo, std::string_view path);
    // Dataset addresses take `repo` as it is: overrides are for model repositories.
    // <base>/api/datasets/<repo>/<path>
    static platform::net::URL apiDatasets(std::string_view repo, std::string_view path);
    // <base>/datasets/<repo>/resolve/<revision>/<path>
    static platform::net::URL resolveDataset(std::string_view repo, std::string_view path, std::string_view revision);
    // <base>/datasets/<repo>/resolve/<revision>, as text; never throws.
    static std::string resolveDatasetBase(std::string_view repo, std::string_view revision);

    // The hub session's proxies from "https_proxy" and "http_proxy" (lower
    // case only): a valid value needs a host and an explicit port. No value
    // when neither gives a proxy. Invalid values are logged and skipped.
    static std::optional<platform::net::ProxyDictionary> configureProxySettings();
};

}  // namespace velora
