// HTTP header fields in arrival order, looked up without regard to case, as
// requests and responses carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces every field of that name with one (appended at the end).
    void set(std::string_view name, std::string_view value);
    // Keeps existing fields of that name (a header sent twice).
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    // Continues the value of the last field (a folded header line).
    void appendToLastValue(std::string_view text);

    // The value of the field; several fields of one name are joined with ", ".
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<Field>& fields() const noexcept { return fields_; }
    bool empty() const noexcept { return fields_.empty(); }

    static bool namesEqual(std::string_view a, std::string_view b);

    bool operator==(const HTTPHeaders&) const = default;

private:
    std::vector<Field> fields_;
};

}  // namespace platform::net
