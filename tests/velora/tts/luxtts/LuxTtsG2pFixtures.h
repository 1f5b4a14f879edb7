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

// A small English lexicon with every variant column in use (columns: key,
// mid, final, unstr, vowel, pause, start, rvar).
inline std::vector<std::vector<std::string>> ruleRows() {
    return {
        {"hello", "h\u0259l\u02c8o\u028a"},
        {"world", "w\u02c8\u025c\u02d0ld"},
        {"cat", "k\u02c8\u00e6t"},
        {"dog", "d\u02c8\u0254\u0261"},
        {"bus", "b\u02c8\u028cs"},
        {"or", "\u02c8\u0254\u02d0", "", "\u0259\u02d0", "\u02c8\u0254\u02d0\u0279"},
        {"it", "\u026at"},
        {"egg", "\u02c8\u025b\u0261"},
        {"to", "t\u0259", "tFINAL", "", "tVOWEL", "tPAUSE", "tSTART", "tRVAR"},
        {"at", "\u00e6t", "", "\u0259t", "\u00e6\u027e"},
        {"and", "\u00e6nd"},
        {"red", "\u0279\u02c8\u025bd"},
        {"read", "READMID"},
        {"ok", "o\u028ak\u02c8e\u026a"},
        {"i", "\u02c8a\u026a"},
        {"well", "w\u02c8\u025bl"},
        {"known", "n\u02c8o\u028an"},
        {"of", "\u0259v"},
        {"course", "k\u02c8\u0254\u02d0\u0279s"},
        {"a", "\u0259"},
        {"lot", "l\u02c8\u0251\u02d0t", "LOTFINAL"},
        {"thank", "\u03b8\u02c8\u00e6\u014bk"},
        {"you", "j\u02c8u\u02d0"},
        {"new", "n\u02c8u\u02d0"},
        {"york", "j\u02c8\u0254\u02d0\u0279k"},
        {"example", "\u026a\u0261z\u02c8\u00e6mp\u0259l"},
        {"com", "k\u02c8\u0251\u02d0m"},
        {"not", "n\u02c8\u0251\u02d0t"},
        {"parser", "p\u02c8\u0251\u02d0\u0279s\u025a"},
        {"had", "h\u02c8\u00e6d"},
        {"don't", "d\u02c8o\u028ant"},
        {"she'll", "\u0283\u02c8i\u02d0l"},
        {"it's", "\u026ats"},
        {"won't", "w\u02c8o\u028ant"},
        {"the", "\u00f0\u0259"},
        {"cat-dog", "KATDAWG"},
    };
}

// Phrases, homographs, every flag set and letter names for the rule tests.
inline nlohmann::json ruleAux() {
    nlohmann::json aux = minimalAux();
    aux["phrases"]["of course"] = {{"final", "OFCOURSEFINAL"}};
    aux["phrases"]["thank you"] = {{"start", "THANKYOUSTART"}, {"flags", nlohmann::json::array({"$atend"})}};
    aux["phrases"]["a lot"] = {{"mid", "ALOTMID"}};
    aux["phrases"]["new york"] = {{"mid", "NEWYORKMID"}, {"midcap", "NEWYORKMIDCAP"}, {"startcap", "NEWYORKSTARTCAP"},
                                  {"vowel", "NEWYORKVOWEL"}, {"r", "NEWYORKR"}};
    aux["homographs"]["read"] = {{"verb", "READVERB"}, {"past", "READPAST"}, {"noun", "READNOUN"}};
    aux["flag_sets"] = {{"verbf", {"to", "will", "do", "is"}}, {"pastf", nlohmann::json::array({"had"})}, {"nounf", nlohmann::json::array({"the"})},
                        {"verbsf", nlohmann::json::array({"he"})}, {"verbextend", nlohmann::json::array({"not"})},
                        {"pause", nlohmann::json::array({"and"})}, {"brk", nlohmann::json::array({"but"})},
                        {"allcaps", nlohmann::json::array({"ok"})}, {"abbrev", nlohmann::json::array()}};
    aux["letters"] = {{"a", "\u02c8e\u026a"}, {"n", "\u02c8\u025bn"}, {"s", "\u02c8\u025bs"},
                      {"i", "\u02c8a\u026a"}, {"h", "\u02c8e\u026at\u0283"}, {"t", "t\u02c8i\u02d0"},
                      {"m", "\u02cc\u025bm"}, {"l", "\u02c8\u025bl"}, {"x", "ks"}};
    return aux;
}

}  // namespace velora::luxg2ptest
