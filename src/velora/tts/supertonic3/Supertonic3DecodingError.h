// A JSON document that does not have the form a Supertonic file needs: names
// the member ("ttl.latent_dim") and what was wrong with it.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace velora {

class Supertonic3DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The member `key` of the object `json` at `path`, or an error naming both.
    static const nlohmann::json& member(const nlohmann::json& json, const std::string& path, const char* key);
    // `json` as an integer (a number written with a fraction or exponent is not one).
    static std::int64_t integer(const nlohmann::json& json, const std::string& path);
    static std::string text(const nlohmann::json& json, const std::string& path);
    static float number(const nlohmann::json& json, const std::string& path);
    static const nlohmann::json& array(const nlohmann::json& json, const std::string& path);
    static const nlohmann::json& object(const nlohmann::json& json, const std::string& path);
    // Parses `bytes`; a syntax error becomes a Supertonic3DecodingError with the parser's text.
    static nlohmann::json parse(const std::string& bytes);
};

}  // namespace velora
