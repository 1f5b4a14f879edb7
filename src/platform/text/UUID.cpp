/*
 * Makes, reads and prints ids through libuuid, copying bytes between its raw uuid_t array and the
 * std::array that the value type holds. Byte order is kept in both directions, so parsing a
 * printed id gives back an equal one.
 */
#include "platform/text/UUID.h"

#include <uuid/uuid.h>

#include <string>

namespace platform::text {

UUID UUID::random() {
    uuid_t raw;
    uuid_generate_random(raw);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = raw[i];
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // uuid_parse wants a terminated string of exactly this length.
    if (text.size() != 36) return std::nullopt;
    const std::string terminated(text);
    uuid_t raw;
    if (uuid_parse(terminated.c_str(), raw) != 0) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = raw[i];
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    uuid_t raw;
    for (std::size_t i = 0; i < bytes_.size(); ++i) raw[i] = bytes_[i];
    // 36 characters plus the terminating null that uuid_unparse_upper writes.
    char text[37];
    uuid_unparse_upper(raw, text);
    return text;
}

}  // namespace platform::text
