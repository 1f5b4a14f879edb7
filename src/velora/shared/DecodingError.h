// The errors of reading and writing JSON records: each names the key at fault, so a
// bad file (or a value that would make one) can be found and fixed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velora {

class DecodingError : public std::runtime_error {
public:
    enum class Kind {
        keyNotFound,      // missing key "<key>"
        typeMismatch,     // key "<key>": expected <what>; with no key: expected <what>
        valueOutOfRange,  // key "<key>": <what>
    };

    static DecodingError keyNotFound(std::string key);
    static DecodingError typeMismatch(std::string key, std::string_view expected);
    static DecodingError valueOutOfRange(std::string key, std::string_view problem);

    Kind kind() const { return kind_; }
    // Empty when the whole record (not one of its keys) is at fault.
    const std::string& key() const { return key_; }

private:
    DecodingError(Kind kind, std::string key, const std::string& text);

    Kind kind_;
    std::string key_;
};

// Thrown instead of writing a value JSON cannot hold (NaN, infinity would become null
// and make the record unreadable later).
class EncodingError : public std::runtime_error {
public:
    enum class Kind {
        invalidValue,  // key "<key>": cannot encode <what>
    };

    static EncodingError invalidValue(std::string key, std::string_view what);

    Kind kind() const { return kind_; }
    const std::string& key() const { return key_; }

private:
    EncodingError(Kind kind, std::string key, const std::string& text);

    Kind kind_;
    std::string key_;
};

} // namespace velora
