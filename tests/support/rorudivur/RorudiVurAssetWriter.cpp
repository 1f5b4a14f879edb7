/*
 * Builds vocabulary and voice pack contents in memory and puts them on disk, with temporary
 * folders to hold them. A pack starts as one flat float array, which becomes either raw bytes or a
 * list of named rows that is then rendered as JSON. The folder snapshots rest on a temporary
 * folder of their own, so the kept copies last as long as the snapshot object.
 */
#include "support/rorudivur/RorudiVurAssetWriter.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace rorudivurfixtures {

// voicePackBytes() copies floats as they lie in memory, which gives the little-endian file form
// only on such a host.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::size_t rows = 510;
constexpr std::size_t cols = 256;

// Escapes quotes and backslashes alone, so a name holding control characters would not give valid
// JSON.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The shortest text that reads back as the same float.
std::string number(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rorudivur-XXXXXX").string();
    // mkdtemp() replaces the six X's inside the string itself, which is why the pattern is a
    // mutable local and is read again afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void FolderSnapshots::fill(const std::string& name, const std::filesystem::path& target,
                           const std::function<void()>& make) {
    const std::filesystem::path kept = folder_.path() / name;
    if (std::filesystem::exists(kept)) {
        // The recursive copy creates the target folder itself but not its missing parents.
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy(kept, target, std::filesystem::copy_options::recursive);
        return;
    }
    // When `make` throws, nothing has been kept yet, so the next fill of this name runs its own
    // `make`.
    make();
    std::filesystem::copy(target, kept, std::filesystem::copy_options::recursive);
}

void writeBytes(const std::filesystem::path& file, std::span<const std::byte> bytes) {
    // A bare file name has no parent, and there is then no folder to create.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeText(const std::filesystem::path& file, std::string_view text) {
    writeBytes(file, std::as_bytes(std::span(text.data(), text.size())));
}

std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string json = "{";
    for (const auto& [name, value] : members) {
        if (json.size() > 1) json += ", ";
        json += jsonString(name) + ": " + value;
    }
    return json + "}";
}

std::vector<float> indexedVoicePackStorage() {
    std::vector<float> storage(rows * cols);
    // The last index, 130559, is below 2^24, so each float holds its index exactly.
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i);
    return storage;
}

std::vector<std::byte> voicePackBytes(std::span<const float> values) {
    std::vector<std::byte> bytes(values.size_bytes());
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

JsonVoicePackRows jsonVoicePackRows(std::span<const float> storage) {
    JsonVoicePackRows result;
    // Stops at the last complete row: 600 floats give two rows and the remaining 88 are left out.
    for (std::size_t row = 0; row < rows && (row + 1) * cols <= storage.size(); ++row) {
        const auto values = storage.subspan(row * cols, cols);
        result.emplace_back(std::to_string(row + 1), std::vector<float>(values.begin(), values.end()));
    }
    return result;
}

std::string jsonVoicePack(const JsonVoicePackRows& packRows) {
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(packRows.size());
    for (const auto& [name, values] : packRows) {
        std::string array = "[";
        for (float value : values) {
            if (array.size() > 1) array += ",";
            array += number(value);
        }
        members.emplace_back(name, array + "]");
    }
    return jsonObject(members);
}

}  // namespace rorudivurfixtures
