/*
 * Turns the spoken name of a punctuation mark into the mark, and recognises phrases in which such
 * a name is an ordinary noun. parse compares the whole text with a fixed table. noun_use takes off
 * one leading modifier, asks parse whether the rest is a mark's name, and if so returns the phrase
 * unchanged instead of the mark.
 */
#include "text_processing/itn/en/punctuation.h"

#include "text_processing/text_utils.h"

#include <array>
#include <unordered_set>
#include <utility>

namespace text_processing::itn::en::punctuation {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Names are compared as a whole, so their order does not matter, and several may share a mark, as
// "open parenthesis" and "left parenthesis" do. The size 38 must follow the rows: left-over rows
// would hold an empty name, which an empty text equals.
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
    // `key` is a view into `lower`, which therefore has to stay alive through the loop. Since
    // equality is required, "Question Mark" gives "?" but "question mark please" gives nothing.
    const std::string_view key = trim(lower);
    for (const auto& [spoken, symbol] : punctuation()) {
        if (key == spoken) return std::string(symbol);
    }
    return std::nullopt;
}

namespace {

// Words after which a mark's name is a noun: determiners, and the
// adjectives and noun modifiers that go with these nouns in prose ("a grace
// period", "a polka dot", "a big plus").
bool is_mark_noun_modifier(std::string_view lower_word) {
    // Entries must be lower case, because the caller looks up a lower-cased word. The set stores
    // views, which is sound here because string literals last as long as the program.
    static const std::unordered_set<std::string_view> MODIFIERS = {
        // determiners
        "the", "a", "an", "my", "your", "his", "her", "our", "their", "its", "this", "that", "these", "those",
        "every", "each", "no", "any", "some", "another", "which", "what", "whose", "few", "several", "many",
        // adjectives and modifiers
        "grace", "trial", "waiting", "cooling", "probation", "probationary", "notice", "reporting", "billing",
        "transition", "transitional", "introductory", "rest", "holiday", "historical", "critical", "given", "same",
        "whole", "entire", "brief", "short", "long", "extended", "limited", "certain", "final", "last", "next",
        "previous", "early", "late", "big", "small", "little", "tiny", "huge", "large", "great", "real", "added",
        "extra", "stray", "missing", "misplaced", "serial", "oxford", "em", "en", "polka", "red", "blue", "black",
        "white", "green", "yellow", "quick", "mad", "sudden", "bold", "water", "drain", "exhaust", "corned",
        "healthy"};
    return MODIFIERS.contains(lower_word);
}

}  // namespace

std::optional<std::string> noun_use(std::string_view text) {
    const std::string_view written = trim(text);
    const std::size_t space = written.find(' ');
    // Only the first word is looked up as a modifier. The test for a missing space comes first,
    // since without one there is no name left to check.
    if (space == std::string_view::npos || !is_mark_noun_modifier(lowercase(written.substr(0, space)))) {
        return std::nullopt;
    }
    // The mark itself is thrown away; parse serves only as a test that everything after the first
    // space is one name, as in "a question mark".
    if (!parse(written.substr(space + 1))) return std::nullopt;
    // Returned as written apart from the trimming, so "A Comma" keeps its capitals.
    return std::string(written);
}

}  // namespace text_processing::itn::en::punctuation
