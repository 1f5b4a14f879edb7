/*
 * Checked access to parsed JSON: each helper tests the type of a value and either returns it or
 * throws an error that names its path. Looking up a member first checks that its container is an
 * object, and callers pass the result on to a typed helper with the longer path.
 */
#include "velora/tts/supertonic3/Supertonic3DecodingError.h"

#include <cstdint>
#include <limits>

namespace velora {

namespace {

std::string supertonic3Where(const std::string& path) { return path.empty() ? "the document" : "'" + path + "'"; }

// For numbers the value is added to the type name, as in "'ttl.latent_dim' must be an integer,
// found number 24.5".
[[noreturn]] void supertonic3TypeMismatch(const nlohmann::json& json, const std::string& path, const char* wanted) {
    throw Supertonic3DecodingError(supertonic3Where(path) + " must be " + wanted + ", found " + json.type_name() +
                                   (json.is_number() ? " " + json.dump() : std::string()));
}

}  // namespace

// The result refers into the caller's document, so that document must outlive it.
const nlohmann::json& Supertonic3DecodingError::member(const nlohmann::json& json, const std::string& path,
                                                       const char* key) {
    const auto& container = object(json, path);
    const auto found = container.find(key);
    if (found == container.end())
        throw Supertonic3DecodingError("missing key '" + std::string(key) + "' in " + supertonic3Where(path));
    return *found;
}

std::int64_t Supertonic3DecodingError::integer(const nlohmann::json& json, const std::string& path) {
    // Must come before the general integer test, which also accepts unsigned values:
    // 9223372036854775808 would pass it and not fit the signed result.
    if (json.is_number_unsigned() &&
        json.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        supertonic3TypeMismatch(json, path, "a signed 64-bit integer");
    if (json.is_number_integer()) return json.get<std::int64_t>();
    supertonic3TypeMismatch(json, path, "an integer");
}

std::string Supertonic3DecodingError::text(const nlohmann::json& json, const std::string& path) {
    if (!json.is_string()) supertonic3TypeMismatch(json, path, "a string");
    return json.get<std::string>();
}

float Supertonic3DecodingError::number(const nlohmann::json& json, const std::string& path) {
    if (!json.is_number()) supertonic3TypeMismatch(json, path, "a number");
    // Accepts integers as well as fractions; the value is narrowed from double, so digits beyond
    // float precision are lost.
    return static_cast<float>(json.get<double>());
}

const nlohmann::json& Supertonic3DecodingError::array(const nlohmann::json& json, const std::string& path) {
    if (!json.is_array()) supertonic3TypeMismatch(json, path, "an array");
    return json;
}

const nlohmann::json& Supertonic3DecodingError::object(const nlohmann::json& json, const std::string& path) {
    if (!json.is_object()) supertonic3TypeMismatch(json, path, "an object");
    return json;
}

nlohmann::json Supertonic3DecodingError::parse(const std::string& bytes) {
    try {
        return nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        throw Supertonic3DecodingError(error.what());
    }
}

}  // namespace velora
