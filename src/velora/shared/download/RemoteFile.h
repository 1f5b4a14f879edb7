// What the hub's tree listing says of one file: its path, size and content
// identifier, which downloaded files are checked against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velora {

struct RemoteFile {
    struct ContentID {
        enum class Kind {
            // Hexadecimal SHA-256 of the whole file (large-file storage).
            lfsSHA256,
            // Hexadecimal git blob SHA-1: of "blob <size>\0" followed by the content.
            gitBlobSHA1,
        };
        Kind kind;
        std::string value;

        static ContentID lfsSHA256(std::string value) { return {Kind::lfsSHA256, std::move(value)}; }
        static ContentID gitBlobSHA1(std::string value) { return {Kind::gitBlobSHA1, std::move(value)}; }

        bool operator==(const ContentID&) const = default;
    };

    // From the repository root, as the hub gives it ("Encoder.mlmodelc/coremldata.bin").
    std::string path;
    // Bytes; -1 when the listing gave no integer size.
    std::int64_t size = -1;
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile&) const = default;
};

}  // namespace velora
