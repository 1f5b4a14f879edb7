// Fixture writers for the Supertonic engine's data files (voice styles,
// tts.json, unicode_indexer.json) and multilingual text samples, shared by
// the folder's tests and the benchmarks.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace supertonic3_fixtures {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "supertonic3-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// One voice-style component. `data` is nested by `nesting` levels (3 is the
// file form) from `valueCount` values; value k is first + k × step.
struct StyleComponent {
    std::vector<std::int64_t> dims;
    std::optional<std::int64_t> valueCount{};  // default: the product of dims
    int nesting = 3;
    std::string type = "float32";
    float first = 0.0f;
    float step = 0.0f;

    std::int64_t count() const {
        if (valueCount) return *valueCount;
        std::int64_t product = 1;
        for (const auto dim : dims) product *= dim;
        return product;
    }

    float value(std::int64_t k) const { return first + static_cast<float>(k) * step; }

    // Values laid out by the last two dims (rows of dims.back()); short lists leave the last row short.
    nlohmann::json data() const {
        const auto total = count();
        const std::int64_t width = dims.empty() || dims.back() <= 0 ? std::max<std::int64_t>(total, 1) : dims.back();
        const std::int64_t height = dims.size() < 2 || dims[dims.size() - 2] <= 0 ? 1 : dims[dims.size() - 2];
        nlohmann::json rows = nlohmann::json::array();
        for (std::int64_t k = 0; k < total; k += width) {
            nlohmann::json row = nlohmann::json::array();
            for (std::int64_t j = k; j < std::min(total, k + width); ++j) row.push_back(value(j));
            rows.push_back(std::move(row));
        }
        if (nesting <= 1) {
            nlohmann::json flat = nlohmann::json::array();
            for (std::int64_t k = 0; k < total; ++k) flat.push_back(value(k));
            return flat;
        }
        if (nesting == 2) return rows;
        nlohmann::json blocks = nlohmann::json::array();
        nlohmann::json block = nlohmann::json::array();
        for (auto& row : rows) {
            block.push_back(std::move(row));
            if (static_cast<std::int64_t>(block.size()) == height) blocks.push_back(std::exchange(block, nlohmann::json::array()));
        }
        if (!block.empty() || blocks.empty()) blocks.push_back(std::move(block));
        for (int extra = 3; extra < nesting; ++extra) blocks = nlohmann::json::array({std::move(blocks)});
        return blocks;
    }

    nlohmann::json json() const { return {{"data", data()}, {"dims", dims}, {"type", type}}; }
};

// "style_ttl" with value k = k / 12800 over [1, 50, 256].
inline StyleComponent contractTtl() { return {{1, 50, 256}, std::nullopt, 3, "float32", 0.0f, 1.0f / 12800.0f}; }
// "style_dp" with value k = -1 + k / 128 over [1, 8, 16].
inline StyleComponent contractDp() { return {{1, 8, 16}, std::nullopt, 3, "float32", -1.0f, 1.0f / 128.0f}; }

inline nlohmann::json voiceStyleJSON(const StyleComponent& ttl = contractTtl(), const StyleComponent& dp = contractDp()) {
    return {{"style_ttl", ttl.json()}, {"style_dp", dp.json()}};
}

// Writes <root>/voice_styles/<name>.json and returns its path.
inline std::filesystem::path writeVoiceStyle(const std::filesystem::path& root, const std::string& name,
                                             const StyleComponent& ttl = contractTtl(),
                                             const StyleComponent& dp = contractDp()) {
    const auto file = root / "voice_styles" / (name + ".json");
    writeText(file, voiceStyleJSON(ttl, dp).dump());
    return file;
}

// A tts.json as the model repository has it: the four settings among keys the engine ignores.
inline nlohmann::json ttsConfigJSON(std::int64_t sampleRate = 44100, std::int64_t baseChunkSize = 512,
                                    std::int64_t chunkCompressFactor = 6, std::int64_t latentDim = 24) {
    return {{"tts_version", "v3"},
            {"ae", {{"sample_rate", sampleRate}, {"base_chunk_size", baseChunkSize}, {"n_fft", 2048}}},
            {"ttl", {{"chunk_compress_factor", chunkCompressFactor}, {"latent_dim", latentDim}, {"normalizer", {{"scale", 0.25}}}}},
            {"dp", {{"hidden", 64}}}};
}

inline std::filesystem::path writeTTSConfig(const std::filesystem::path& root, const nlohmann::json& json = ttsConfigJSON()) {
    const auto file = root / "tts.json";
    writeText(file, json.dump(2));
    return file;
}

// An indexer of `size` entries mapping code point i to i + 1.
inline std::vector<std::int64_t> shiftedIndexer(std::int64_t size) {
    std::vector<std::int64_t> indexer(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) indexer[static_cast<std::size_t>(i)] = i + 1;
    return indexer;
}

inline std::filesystem::path writeUnicodeIndexer(const std::filesystem::path& root,
                                                 const std::vector<std::int64_t>& indexer) {
    const auto file = root / "unicode_indexer.json";
    writeText(file, nlohmann::json(indexer).dump());
    return file;
}

struct TextSample {
    const char* name;
    const char* language;
    const char* text;
};

// Multilingual texts: Latin with accents and abbreviations, Korean, Japanese,
// emoji and symbols, and paragraphs mixing them.
inline const std::vector<TextSample>& textSamples() {
    static const std::vector<TextSample> samples = {
        {"latin", "fr",
         "L\u2019\u00E9t\u00E9 dernier, Dr. Martin a visit\u00E9 la c\u00F4te \u2014 il a nag\u00E9, lu et "
         "dormi. \u00C7a lui a fait du bien ! Pourquoi pas recommencer ?"},
        {"korean", "ko",
         "\uC548\uB155\uD558\uC138\uC694. \uC624\uB298 \uD68C\uC758\uB294 \uC138 \uC2DC\uC5D0 \uC2DC\uC791\uD569"
         "\uB2C8\uB2E4. \uC900\uBE44\uB418\uC168\uB098\uC694?"},
        {"japanese", "ja",
         "\u4ECA\u65E5\u306F\u3044\u3044\u5929\u6C17\u3067\u3059\u306D\u3002\u4F1A\u8B70\u306F\u4E09\u6642\u304B"
         "\u3089\u3067\u3059\u3002\u300C\u5927\u4E08\u592B\u300D\u3068\u5F7C\u306F\u8A00\u3063\u305F\u3002"},
        {"emoji", "en",
         "Great news \U0001F600\U0001F389! The launch \u2192 moved to Friday \u2665 #release @team [draft] "
         "e.g., docs/notes \u00A9 2026\u2026"},
        {"mixed", "en",
         "First paragraph, plain English. Mr. Smith said hello.\n\n"
         "\uC548\uB155\uD558\uC138\uC694, \uBC18\uAC11\uC2B5\uB2C8\uB2E4.\n \n"
         "\u4ECA\u65E5\u306F\u6674\u308C\u3002 Then \u201Cquotes\u201D and \u2018single\u2019 ones \u2013 done!"},
    };
    return samples;
}

}  // namespace supertonic3_fixtures
