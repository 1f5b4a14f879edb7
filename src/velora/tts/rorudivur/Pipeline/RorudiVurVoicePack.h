// One voice's style table: 510 rows of 256 floats, row r for utterances of
// r + 1 phonemes; the first half of a row is the timbre vector, the second
// the style vector. Read from the headerless little-endian float32 file or
// from the JSON form that the downloader converts into that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace velora {

class RorudiVurVoicePack {
public:
    static constexpr std::size_t elementCount = 510 * 256;

    struct Slice {
        std::vector<float> styleS;       // the row's last 128 values
        std::vector<float> styleTimbre;  // the row's first 128 values
    };

    // Throws RorudiVurError::invalidVoicePack unless `storage` holds exactly 130,560 values.
    explicit RorudiVurVoicePack(std::vector<float> storage);

    const std::vector<float>& storage() const noexcept { return storage_; }

    // Throws RorudiVurError (voicePackMissing, invalidVoicePack) or the file system's error.
    static RorudiVurVoicePack load(const std::filesystem::path& file);
    // Rows "1" ... "510" of a JSON object. Throws RorudiVurError::invalidVoicePack
    // or the JSON reader's error as it comes.
    static RorudiVurVoicePack loadFromJSON(std::string_view json);
    static RorudiVurVoicePack loadFromJSON(std::span<const std::byte> json);

    // The float32 file form (522,240 bytes).
    std::vector<std::byte> binaryData() const;

    // The row for an utterance of `phonemeCount` phonemes: count − 1, clamped to 0 ... 509.
    Slice slice(std::int64_t phonemeCount) const;

private:
    std::vector<float> storage_;
};

}  // namespace velora
