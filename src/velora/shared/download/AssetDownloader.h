// Fetches one auxiliary file (a lexicon, a voice, a weight side file) over
// HTTP and puts it at a fixed place on disk, or fetches one file into memory.
// No retry, resume or progress: the caller picks the session, the destination
// and how the bytes are written, and passes its own logger.
//
//   velora::AssetDownloader::Descriptor lexicon{
//       "English lexicon", url, folder / "lexicon.json", true,
//       velora::AssetDownloader::TransferMode::data(velora::AssetDownloader::defaultDataWriter())};
//   auto path = velora::AssetDownloader::ensure(lexicon, velora::HFClient::session(), logger);
#pragma once

#include "platform/net/URL.h"
#include "platform/net/URLSession.h"
#include "velora/shared/AppLogger.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velora {

class AssetDownloader {
public:
    // How received content reaches the destination. Callbacks may run on any
    // thread and may throw; they run only after a complete, successful transfer.
    struct TransferMode {
        enum class Kind { data, file };
        using DataWriter = std::function<void(std::string_view bytes, const std::filesystem::path& destination)>;
        using FileMover =
            std::function<void(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination)>;

        // The body is fetched into memory and `writer` stores it.
        static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
        // The body is fetched into a temporary file and `mover` puts it in
        // place; whatever is left of the temporary file afterwards is removed.
        static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }

        Kind kind;
        DataWriter writer;
        FileMover mover;
    };

    struct Descriptor {
        std::string description;
        platform::net::URL remoteURL;
        std::filesystem::path destinationURL;
        // When true and something exists at the destination, nothing is fetched.
        bool skipIfExists;
        TransferMode transferMode;
    };

    class Error : public std::exception {
    public:
        enum class Kind { invalidResponse };

        // `statusCode` is -1 for an answer that is not an HTTP response.
        static Error invalidResponse(std::string description, int statusCode) {
            return Error(std::move(description), statusCode);
        }

        Kind kind() const noexcept { return Kind::invalidResponse; }
        const std::string& assetDescription() const noexcept { return description_; }
        int statusCode() const noexcept { return statusCode_; }
        // "Unexpected response (status <code>) while downloading <description>".
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        Error(std::string description, int statusCode);

        std::string description_;
        int statusCode_;
        std::string message_;
    };

    // Writes the bytes atomically: the destination is replaced in one step.
    static TransferMode::DataWriter defaultDataWriter();
    // Moves the temporary file over the destination in one step, so a failed
    // move keeps whatever file was there; a folder in the way is removed first.
    static TransferMode::FileMover defaultFileMover();

    // Fetches the asset unless it may be skipped; returns the destination.
    // Throws: folder creation and callback failures, transport errors
    // (URLError), Error::invalidResponse for a status outside 200...299
    // (the destination is then untouched).
    static std::filesystem::path ensure(const Descriptor& descriptor, platform::net::URLSession& session,
                                        const AppLogger& logger);

    // The body of `url`; Error::invalidResponse for a status outside 200...299.
    static std::string fetchData(const platform::net::URL& url, std::string_view description,
                                 platform::net::URLSession& session, const AppLogger& logger);
};

}  // namespace velora
