// JSON helpers shared by the speaker records' .cpp files.
#pragma once

#include "velora/shared/DecodingError.h"
#include "velora/shared/JsonFields.h"
#include "velora/speaker/SpeakerDate.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velora::speaker_json {

// The key goes along with each number so that a failure can name the field. An empty vector gives
// an empty array, not null.
inline nlohmann::json floats(const std::vector<float>& values, const char* key) {
    nlohmann::json array = nlohmann::json::array();
    for (float value : values) array.push_back(json_fields::floatNumber(value, key));
    return array;
}

// Text that parseIso8601 cannot read becomes an exception here, so callers receive a usable date
// or none of the record.
inline SpeakerDate requiredDate(const nlohmann::json& object, const char* key) {
    const std::string text = json_fields::requiredString(object, key);
    const auto date = parseIso8601(text);
    if (!date) throw DecodingError::typeMismatch(key, "an ISO 8601 date");
    return *date;
}

}  // namespace velora::speaker_json
