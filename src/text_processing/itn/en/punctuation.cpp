#include "text_processing/itn/en/punctuation.h"

#include "text_processing/text_utils.h"

#include <array>
#include <utility>

namespace text_processing::itn::en::punctuation {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

const std::array<Row, 38>& punctuation() {
    static const std::array<Row, 38> PUNCTUATION = {{
        {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
        {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
        {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
        {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
        {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
        {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
        {"back slash", "\\"},       {"period", "."},            {"dot", "."},
        {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
        {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},
        {"ampersand", "&"},         {"asterisk", "*"},          {"at sign", "@"},
        {"hash", "#"},              {"percent", "%"},           {"plus", "+"},
        {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
        {"pipe", "|"},              {"slash", "/"},
    }};
    return PUNCTUATION;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercase(text);
    const std::string_view key = trim(lower);
    for (const auto& [spoken, symbol] : punctuation()) {
        if (key == spoken) return std::string(symbol);
    }
    return std::nullopt;
}

}  // namespace text_processing::itn::en::punctuation
