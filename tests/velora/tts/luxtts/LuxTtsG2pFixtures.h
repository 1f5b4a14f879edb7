// Fixture writers for the LuxTTS grapheme-to-phoneme data: lexicon rows as TSV
// compressed to one raw DEFLATE stream (or, to test the failures, wrapped in a
// zlib header or cut short), aux JSON documents, and a resource folder that
// VELORA_RESOURCES points at while it lives.
#pragma once

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::luxg2ptest {

enum class Packing { raw, zlibWrapped, truncated };

// `text` deflated: raw, with a zlib header and trailer, or raw with its second half cut off.
inline std::string pack(const std::string& text, Packing packing = Packing::raw) {
    z_stream stream{};
    const int windowBits = packing == Packing::zlibWrapped ? 15 : -15;
    if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, text.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    if (packing == Packing::truncated) out.resize(out.size() / 2);
    return out;
}

// Rows of fields joined by tabs, each row ended by a line feed.
inline std::string tsv(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "\t" : "") + row[i];
        text += "\n";
    }
    return text;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// The four members an aux file must have, all empty.
inline nlohmann::json minimalAux() {
    return {{"phrases", nlohmann::json::object()},
            {"homographs", nlohmann::json::object()},
            {"flag_sets", nlohmann::json::object()},
            {"letters", nlohmann::json::object()}};
}

// A folder of its own that VELORA_RESOURCES names until the folder goes.
class ResourceFolder {
public:
    ResourceFolder() {
        if (const char* value = std::getenv("VELORA_RESOURCES")) saved_ = value;
        path_ = std::filesystem::temp_directory_path() /
                ("luxtts-g2p-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
        ::setenv("VELORA_RESOURCES", path_.c_str(), 1);
    }
    ~ResourceFolder() {
        if (saved_) {
            ::setenv("VELORA_RESOURCES", saved_->c_str(), 1);
        } else {
            ::unsetenv("VELORA_RESOURCES");
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ResourceFolder(const ResourceFolder&) = delete;
    ResourceFolder& operator=(const ResourceFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path lexicon() const { return path_ / "luxtts_en_us_lexicon.tsv.zz"; }
    std::filesystem::path aux() const { return path_ / "luxtts_en_us_g2p_aux.json"; }
    // Both resources: the rows raw-deflated and the aux document.
    void write(const std::vector<std::vector<std::string>>& rows, const nlohmann::json& aux = minimalAux()) const {
        writeBytes(lexicon(), pack(tsv(rows)));
        writeBytes(this->aux(), aux.dump());
    }

private:
    std::filesystem::path path_;
    std::optional<std::string> saved_;
};

}  // namespace velora::luxg2ptest
