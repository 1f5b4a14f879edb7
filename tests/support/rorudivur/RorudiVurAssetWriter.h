// Writes Kokoro vocabularies ("vocab.json") and voice packs, binary and JSON,
// for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rorudivurfixtures {

// A fresh, empty folder under the temporary directory, removed with its contents.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Folders a suite makes once and its later cases copy: the first fill() of a
// name runs `make`, which fills `target`, and keeps a copy; later fills of the
// name copy that into `target` (created when missing; none of the copied
// files may be there yet), for the case to change freely. The copies go with
// the object.
class FolderSnapshots {
public:
    void fill(const std::string& name, const std::filesystem::path& target, const std::function<void()>& make);

private:
    TemporaryFolder folder_;
};

// Writes `bytes` (or `text`) to `file`, creating its folder.
void writeBytes(const std::filesystem::path& file, std::span<const std::byte> bytes);
void writeText(const std::filesystem::path& file, std::string_view text);

// A JSON object of the members in order; each value is JSON text as given
// ("1", "\"x\"", "2.5"), so any member, sound or not, can be written.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members);

// A pack's storage in which element i holds the value i.
std::vector<float> indexedVoicePackStorage();

// The float32 file form: the values' little-endian bytes, nothing else.
std::vector<std::byte> voicePackBytes(std::span<const float> values);

// The rows of a JSON voice pack, member "1" holding row 0 ... "510" row 509.
// Tests edit the list (drop a value, add a member) before writing it.
using JsonVoicePackRows = std::vector<std::pair<std::string, std::vector<float>>>;
JsonVoicePackRows jsonVoicePackRows(std::span<const float> storage);
std::string jsonVoicePack(const JsonVoicePackRows& rows);

}  // namespace rorudivurfixtures
