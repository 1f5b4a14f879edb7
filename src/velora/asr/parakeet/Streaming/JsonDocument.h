// Reads the JSON files of the streaming recognisers' model folders the way
// the system's JSON reader does without options: the top level must be an
// object or an array, so a bare number, string or literal fails to parse like
// any other malformed text. Included by .cpp files only (nlohmann/json is heavy).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace velora::JsonDocument {

// Throws nlohmann::json::parse_error for text that is not a JSON object or array.
nlohmann::json parse(std::string_view text);

// The whole file, parsed. A file that cannot be read throws platform::FileError.
nlohmann::json read(const std::filesystem::path& path);

}  // namespace velora::JsonDocument
