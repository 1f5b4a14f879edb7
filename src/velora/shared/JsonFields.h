// Strict reading and writing of the JSON fields of Velora's records: a
// required key must be present with the right type (no silent conversion of
// booleans or fractions), numbers that JSON cannot hold are refused, and
// 32-bit floats are written in their shortest form (0.9, not 0.8999999761581421).
// Used by the records' .cpp files only.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velora/shared/DecodingError.h"

namespace velora::json_fields {

template <class Json>
void requireObject(const Json& json, const char* what) {
    if (!json.is_object()) throw DecodingError::typeMismatch("", what);
}

template <class Json>
const Json& required(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) throw DecodingError::keyNotFound(key);
    return *found;
}

// Absent and null both read as "no value".
template <class Json>
const Json* optional(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

template <class Json>
std::string readString(const Json& value, const char* key) {
    if (!value.is_string()) throw DecodingError::typeMismatch(key, "a string");
    return value.template get<std::string>();
}

template <class Json>
double readDouble(const Json& value, const char* key) {
    if (!value.is_number()) throw DecodingError::typeMismatch(key, "a number");
    return value.template get<double>();
}

template <class Json>
float readFloat(const Json& value, const char* key) {
    double number = readDouble(value, key);
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
        throw DecodingError::valueOutOfRange(key, "number does not fit in a 32-bit float");
    }
    return static_cast<float>(number);
}

// Whole numbers written as 3.0 are accepted; 3.5 is not.
template <class Json>
int64_t readInt(const Json& value, const char* key) {
    if (value.is_number_unsigned()) {
        if (value.template get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw DecodingError::valueOutOfRange(key, "number does not fit in a 64-bit integer");
        }
        return value.template get<int64_t>();
    }
    if (value.is_number_integer()) return value.template get<int64_t>();
    if (value.is_number_float()) {
        double number = value.template get<double>();
        if (std::trunc(number) != number) throw DecodingError::typeMismatch(key, "an integer");
        if (!(std::fabs(number) < 9.2e18)) {
            throw DecodingError::valueOutOfRange(key, "number does not fit in a 64-bit integer");
        }
        return static_cast<int64_t>(number);
    }
    throw DecodingError::typeMismatch(key, "an integer");
}

template <class Json>
std::vector<std::string> readStrings(const Json& value, const char* key) {
    if (!value.is_array()) throw DecodingError::typeMismatch(key, "an array of strings");
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (const auto& element : value) strings.push_back(readString(element, key));
    return strings;
}

template <class Json>
std::vector<float> readFloats(const Json& value, const char* key) {
    if (!value.is_array()) throw DecodingError::typeMismatch(key, "an array of numbers");
    std::vector<float> numbers;
    numbers.reserve(value.size());
    for (const auto& element : value) numbers.push_back(readFloat(element, key));
    return numbers;
}

template <class Json>
std::vector<double> readDoubles(const Json& value, const char* key) {
    if (!value.is_array()) throw DecodingError::typeMismatch(key, "an array of numbers");
    std::vector<double> numbers;
    numbers.reserve(value.size());
    for (const auto& element : value) numbers.push_back(readDouble(element, key));
    return numbers;
}

// The value under a required key, read as the type asked for.
template <class Json>
std::string requiredString(const Json& object, const char* key) {
    return readString(required(object, key), key);
}

template <class Json>
double requiredDouble(const Json& object, const char* key) {
    return readDouble(required(object, key), key);
}

template <class Json>
float requiredFloat(const Json& object, const char* key) {
    return readFloat(required(object, key), key);
}

template <class Json>
int64_t requiredInt(const Json& object, const char* key) {
    return readInt(required(object, key), key);
}

inline double finiteNumber(double value, const char* key) {
    if (!std::isfinite(value)) throw EncodingError::invalidValue(key, "a non-finite number");
    return value;
}

// The double whose shortest decimal form is the float's shortest form, so the
// written number reads back as the same float.
inline double floatNumber(float value, const char* key) {
    if (!std::isfinite(value)) throw EncodingError::invalidValue(key, "a non-finite number");
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

}  // namespace velora::json_fields
