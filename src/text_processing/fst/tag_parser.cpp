/*
 * Recursive descent over one read position that the methods share. A field reads its key, then a
 * value, a flag or a nested list, which reads fields again. An inner list stops before its closing
 * brace, and the caller that opened it takes the brace.
 */
#include "text_processing/fst/tag_parser.h"

#include "text_processing/text_utils.h"

namespace text_processing::fst::driver {
namespace {

bool is_key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// A mismatch leaves the position alone, so callers can try alternatives or treat the character as
// optional.
bool TagParser::consume(char expected) {
    if (atEnd() || text_[pos_] != expected) return false;
    ++pos_;
    return true;
}

void TagParser::skipWhiteSpace() {
    while (!atEnd()) {
        // Decoding advances a copy, so the first character that is no white space stays unread.
        std::size_t next = pos_;
        if (!is_white_space(decode_utf8(text_, next))) return;
        pos_ = next;
    }
}

std::string TagParser::readKey() {
    const std::size_t begin = pos_;
    while (!atEnd() && is_key_character(text_[pos_])) ++pos_;
    return std::string(text_.substr(begin, pos_ - begin));
}

// After the colon: an optional opening quote, then everything up to a quote
// that ends the text or is followed by a space.
std::string TagParser::readValue() {
    consume('"');
    const std::size_t begin = pos_;
    while (!atEnd()) {
        // A quote before anything but a space belongs to the value: "6"x4" followed by a space
        // gives 6"x4.
        if (text_[pos_] == '"' && (pos_ + 1 == text_.size() || text_[pos_ + 1] == ' ')) {
            std::string value(text_.substr(begin, pos_ - begin));
            ++pos_;
            return value;
        }
        ++pos_;
    }
    return std::string(text_.substr(begin));
}

FieldList TagParser::readNested() {
    FieldList nested = fields();
    skipWhiteSpace();
    consume('}');
    return nested;
}

FieldList TagParser::fields() {
    FieldList list;
    while (auto next = field()) list.push_back(std::move(*next));
    return list;
}

std::optional<Field> TagParser::field() {
    skipWhiteSpace();
    if (atEnd() || text_[pos_] == '}') return std::nullopt;
    std::string key = readKey();
    if (key.empty()) return std::nullopt;
    skipWhiteSpace();
    if (key == "preserve_order") {
        consume(':');
        skipWhiteSpace();
        while (!atEnd() && is_ascii_letter(text_[pos_])) ++pos_;
        return Field{std::move(key), OrderFlag{}};
    }
    if (consume('{')) return Field{std::move(key), readNested()};
    if (consume(':')) {
        skipWhiteSpace();
        return Field{std::move(key), atEnd() ? std::string() : readValue()};
    }
    // With neither brace nor colon, the fields that follow become this key's list: a b: "1" puts b
    // inside a.
    return Field{std::move(key), readNested()};
}

}  // namespace text_processing::fst::driver
