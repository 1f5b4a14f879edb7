// Reads the tagged token text a classifier writes, e.g.
//   tokens { cardinal { integer: "12" negative: "-" } } tokens { name: "ok" }
// into fields. There are no escapes and no errors: parsing simply stops at
// the first character that cannot continue a field list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace text_processing::fst::driver {

struct Field;
using FieldList = std::vector<Field>;

// The value of the key "preserve_order": the fields are verbalised in the
// given order only.
struct OrderFlag {
    bool operator==(const OrderFlag&) const = default;
};

using Val = std::variant<std::string, FieldList, OrderFlag>;

struct Field {
    std::string key;
    Val value;

    bool operator==(const Field&) const = default;
};

class TagParser {
public:
    explicit TagParser(std::string_view text) : text_(text) {}

    // One field list from the read position on; leaves the position after
    // what it consumed (a closing "}" of an outer list stays).
    FieldList fields();
    // The next field of the list `fields` would read, or none where it
    // would stop; a long text is read a token at a time this way.
    std::optional<Field> field();
    std::size_t position() const { return pos_; }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    bool consume(char expected);
    void skipWhiteSpace();
    std::string readKey();
    std::string readValue();
    FieldList readNested();

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace text_processing::fst::driver
