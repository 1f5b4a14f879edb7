// The update server: "<base>/latest" names the newest version as plain text,
// "<base>/v<version>/Tamo.zip" is that release.
//
//   tamo::update::UpdateServer server{"http://127.0.0.1:8080"};
//   if (auto version = server.latest()) server.download(*version, folder / "Tamo.zip");
//
// Both are plain GETs; HTTP errors fail them. "/latest" follows no redirect
// and must answer within `latestTimeout`; the release follows redirects and
// may take `downloadTimeout` in all. Only http and https are spoken.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamo::update {

struct UpdateServer {
    std::string base;  // an origin with an optional path, no trailing "/"
    std::chrono::milliseconds latestTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds downloadTimeout{std::chrono::seconds(300)};
    // A release is a few tens of megabytes; a longer answer is cut off.
    std::uint64_t maximumDownload = std::uint64_t(512) << 20;

    // The address built in, used when the settings name none.
    static constexpr std::string_view builtInBase = "https://tamo.app/updates";
    // The application's web site, for people who have to update by hand.
    static constexpr std::string_view site = "tamo.app";

    // The server the settings name under "updateBase", else the built-in one.
    static UpdateServer fromSettings();

    std::string latestAddress() const;
    std::string releaseAddress(std::string_view version) const;

    // The version "/latest" names, trimmed of white space; none when the
    // fetch fails or the body is not a version text.
    std::optional<std::string> latest() const;

    // Writes the release of `version` to `file`; false on any failure, an
    // answer longer than maximumDownload bytes included.
    bool download(std::string_view version, const std::filesystem::path& file) const;
};

}  // namespace tamo::update
