/*
 * Converts voice-style JSON to nested float arrays and back. Decoding walks each component from
 * the outside in and carries a path text along, so that a failing check can name the exact
 * element. The nested data and the dims are decoded independently and not compared here;
 * flattened() later joins the innermost rows into one vector. toJSON() writes the same keys that
 * fromJSON() reads.
 */
#include "velora/tts/supertonic3/Supertonic3VoiceStyleData.h"

#include "velora/tts/supertonic3/Supertonic3DecodingError.h"

namespace velora {

namespace {

using D = Supertonic3DecodingError;

// Adds one level per call, which builds paths such as "style_ttl.data[0][2][3]".
std::string supertonic3Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

std::vector<float> supertonic3DecodeRow(const nlohmann::json& json, const std::string& path) {
    const auto& row = D::array(json, path);
    std::vector<float> values;
    values.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) values.push_back(D::number(row[i], supertonic3Index(path, i)));
    return values;
}

std::vector<std::vector<std::vector<float>>> supertonic3DecodeData(const nlohmann::json& json,
                                                                   const std::string& path) {
    const auto& outer = D::array(json, path);
    std::vector<std::vector<std::vector<float>>> data;
    data.reserve(outer.size());
    for (std::size_t i = 0; i < outer.size(); ++i) {
        const auto middlePath = supertonic3Index(path, i);
        const auto& middle = D::array(outer[i], middlePath);
        // This reference stays valid while the rows are filled, since data does not grow again
        // until the next outer pass.
        auto& rows = data.emplace_back();
        rows.reserve(middle.size());
        for (std::size_t j = 0; j < middle.size(); ++j)
            rows.push_back(supertonic3DecodeRow(middle[j], supertonic3Index(middlePath, j)));
    }
    return data;
}

Supertonic3VoiceStyleData::Component supertonic3DecodeComponent(const nlohmann::json& json, const std::string& path) {
    Supertonic3VoiceStyleData::Component component;
    component.data = supertonic3DecodeData(D::member(json, path, "data"), path + ".data");
    const auto& dims = D::array(D::member(json, path, "dims"), path + ".dims");
    for (std::size_t i = 0; i < dims.size(); ++i)
        component.dims.push_back(D::integer(dims[i], supertonic3Index(path + ".dims", i)));
    component.type = D::text(D::member(json, path, "type"), path + ".type");
    return component;
}

nlohmann::json supertonic3EncodeComponent(const Supertonic3VoiceStyleData::Component& component) {
    return {{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

}  // namespace

// The argument only sizes the buffer up front. Rows of unequal length are copied as they are, so
// the result's size follows the data and not the reservation.
std::vector<float> Supertonic3VoiceStyleData::Component::flattened(std::size_t reserve) const {
    std::vector<float> values;
    values.reserve(reserve);
    for (const auto& middle : data) {
        for (const auto& row : middle) values.insert(values.end(), row.begin(), row.end());
    }
    return values;
}

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::fromJSON(const nlohmann::json& json) {
    Supertonic3VoiceStyleData style;
    // Decoded first, so when both components are malformed the error names "style_ttl". The empty
    // path stands for the document's root.
    style.styleTtl = supertonic3DecodeComponent(D::member(json, "", "style_ttl"), "style_ttl");
    style.styleDp = supertonic3DecodeComponent(D::member(json, "", "style_dp"), "style_dp");
    return style;
}

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(const std::string& bytes) { return fromJSON(D::parse(bytes)); }

nlohmann::json Supertonic3VoiceStyleData::toJSON() const {
    return {{"style_ttl", supertonic3EncodeComponent(styleTtl)}, {"style_dp", supertonic3EncodeComponent(styleDp)}};
}

}  // namespace velora
