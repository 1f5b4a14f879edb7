// The JSON form of a voice-style file: {"style_ttl": {...}, "style_dp": {...}},
// each component {"data": [[[floats]]], "dims": [integers], "type": text}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velora {

struct Supertonic3VoiceStyleData {
    struct Component {
        // The style tensor nested by its dimensions, three levels deep.
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        // A label, kept but never interpreted.
        std::string type;

        bool operator==(const Component&) const = default;

        // The innermost arrays of `data` concatenated, outer index first.
        std::vector<float> flattened(std::size_t reserve) const;
    };

    Component styleTtl;  // "style_ttl"
    Component styleDp;   // "style_dp"

    bool operator==(const Supertonic3VoiceStyleData&) const = default;

    // Every key is required; throws Supertonic3DecodingError naming the member.
    static Supertonic3VoiceStyleData fromJSON(const nlohmann::json& json);
    static Supertonic3VoiceStyleData decode(const std::string& bytes);
    nlohmann::json toJSON() const;
};

}  // namespace velora
