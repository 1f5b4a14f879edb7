/*
 * Rewrites spoken addresses word by word: symbol words become characters, digit words become
 * digits, and the pieces are glued together. `parse` takes its span to be an address and tries
 * e-mail, protocol, web prefix and bare domain in that order. `parse_in_running_text` is the
 * strict gate in front of it: it classifies each word of the span, refuses anything that looks
 * like a sentence, and only then hands the span to `parse`. Matching is done on a lower-case copy,
 * while the output is cut from the written text, so offsets pass through `carried` on the way from
 * one to the other.
 */
#include "text_processing/itn/en/electronic.h"

#include "platform/text/Unicode.h"
#include "text_processing/itn/en/word_table.h"
#include "text_processing/text_utils.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace text_processing::itn::en::electronic {

namespace {

using Words = std::vector<std::string_view>;

bool address_starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The byte offset in `written` of the character that `lower_offset` starts in
// `lower`: lower-casing may change byte lengths, never the characters.
std::size_t carried(std::string_view lower, std::string_view written, std::size_t lower_offset) {
    // In pure ASCII text lower-casing keeps every byte in place, so the offset holds as it is and
    // the costlier cluster walk is skipped.
    const bool ascii = std::all_of(written.begin(), written.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) return lower_offset;
    // Counts the characters before the offset in the lower-case text, then adds up the bytes of as
    // many characters in the written one. If a two-byte letter has a three-byte lower case, offset
    // 3 after it counts one character and becomes 2.
    const std::size_t characters = platform::text::graphemeClusters(lower.substr(0, lower_offset)).size();
    std::size_t offset = 0;
    const auto clusters = platform::text::graphemeClusters(written);
    for (std::size_t i = 0; i < characters && i < clusters.size(); ++i) offset += clusters[i].size();
    return offset;
}

// "underscore" is missing here on purpose of the split: it is a symbol in the user part only,
// while "slash" and "colon" are symbols in the domain only.
std::optional<std::string_view> domain_symbol(std::string_view lower_word) {
    static const WordTable<std::string_view> SYMBOLS = {
        {"dot", "."}, {"dash", "-"}, {"hyphen", "-"}, {"slash", "/"}, {"colon", ":"}};
    return find_word(SYMBOLS, lower_word);
}

// Takes "oh" but not "o": in a domain a single "o" stays a letter, while `user_digit` reads it as
// 0.
std::optional<char> domain_digit(std::string_view lower_word) {
    static const WordTable<char> DIGITS = {
        {"zero", '0'}, {"oh", '0'},   {"one", '1'},   {"two", '2'},   {"three", '3'},
        {"four", '4'}, {"five", '5'}, {"six", '6'},   {"seven", '7'}, {"eight", '8'}, {"nine", '9'}};
    return find_word(DIGITS, lower_word);
}

std::optional<char> user_digit(std::string_view lower_word) {
    if (lower_word == "o") return '0';
    return domain_digit(lower_word);
}

// Only the presence of a word counts, not its value. A stop word ends the domain walk and makes a
// span of running text no address; `user_part` does not look at this list.
bool is_stop_word(std::string_view lower_word) {
    static const WordTable<bool> STOP_WORDS = {
        {"or", true},    {"an", true},    {"is", true},    {"in", true},     {"on", true},     {"at", true},
        {"to", true},    {"of", true},    {"by", true},    {"as", true},     {"it", true},     {"be", true},
        {"do", true},    {"and", true},   {"the", true},   {"for", true},    {"but", true},    {"not", true},
        {"are", true},   {"was", true},   {"has", true},   {"had", true},    {"did", true},    {"may", true},
        {"can", true},   {"with", true},  {"from", true},  {"this", true},   {"that", true},   {"were", true},
        {"been", true},  {"have", true},  {"does", true},  {"will", true},   {"would", true},  {"could", true},
        {"might", true}, {"shall", true}, {"should", true}};
    return lower_word.size() > 1 && STOP_WORDS.count(lower_word) > 0;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool ascii_letters_only(std::string_view word) {
    for (const char c : word) {
        if (!is_ascii_letter(c)) return false;
    }
    return !word.empty();
}

std::string user_part(const Words& words) {
    std::string user;
    bool separate = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string lower = lowercase(words[i]);
        if (lower == "dot") {
            // A "dot" in front has nothing to separate, so it stays a word with a space after it:
            // "dot smith" is kept as "dot smith".
            if (i == 0) {
                user.append(words[i]).push_back(' ');
            } else {
                user.push_back('.');
            }
            separate = false;
        } else if (const auto digit = user_digit(lower)) {
            if (separate) user.push_back(' ');
            user.push_back(*digit);
            separate = false;
        } else if (lower == "dash" || lower == "hyphen" || lower == "underscore") {
            user.push_back(lower == "underscore" ? '_' : '-');
            separate = false;
        } else {
            if (separate) user.push_back(' ');
            user.append(words[i]);
            // Words are normally glued, "john smith" giving "johnsmith". After a longer word that
            // already holds a '.', the next word or digit is set off by a space: "j.r smith" stays
            // "j.r smith". A symbol in between clears this.
            separate = words[i].size() > 1 && words[i].find('.') != std::string_view::npos;
        }
    }
    return user;
}

std::optional<std::string> email(std::string_view lower, std::string_view written) {
    const std::size_t at = lower.find(" at ");
    // The search starts after the four bytes of " at ", and " dot " brings its own leading space,
    // so at least one word must stand between them: "john at dot com" is no e-mail address.
    if (at == std::string_view::npos || lower.find(" dot ", at + 4) == std::string_view::npos) return std::nullopt;
    const std::size_t user_end = carried(lower, written, at);
    const std::size_t domain_start = carried(lower, written, at + 4);
    return user_part(split_words(written.substr(0, user_end))) + "@" +
           parse_domain_part_with_case(written.substr(domain_start));
}

// What a word can be in a spoken address read inside running text.
enum class AddressWord { symbol, piece, name, other };

bool is_address_symbol(std::string_view lower_word, bool user) {
    if (user)
        return lower_word == "dot" || lower_word == "dash" || lower_word == "hyphen" || lower_word == "underscore";
    return domain_symbol(lower_word).has_value();
}

// "a" and "i" are words of the sentence unless spelled among other letters.
bool is_lone_article(const std::vector<std::string>& lower, std::size_t i) {
    if (lower[i] != "a" && lower[i] != "i") return false;
    const auto letter = [&](std::size_t j) { return lower[j].size() == 1 && is_ascii_letter(lower[j][0]); };
    // The bounds are tested before the neighbours are read. In "a b c dot com" the "a" has a
    // letter beside it and counts as spelled; in "a shop dot com" it does not, and the span is
    // refused.
    return !(i > 0 && letter(i - 1)) && !(i + 1 < lower.size() && letter(i + 1));
}

// The order of the checks matters: "dot", "the" and "five" are all plain letters, so symbols, stop
// words and digits must be sorted out before the test for a name. A word with a '.' inside or with
// letters outside ASCII ends up as `other`.
AddressWord address_word(const std::vector<std::string>& lower, std::size_t i, bool user) {
    const std::string& word = lower[i];
    if (is_address_symbol(word, user)) return AddressWord::symbol;
    if (is_stop_word(word) || is_lone_article(lower, i)) return AddressWord::other;
    if (word.size() == 1 && (is_ascii_letter(word[0]) || is_ascii_digit(word[0]))) return AddressWord::piece;
    if (user ? user_digit(word).has_value() : domain_digit(word).has_value()) return AddressWord::piece;
    if (ascii_letters_only(word)) return AddressWord::name;
    return AddressWord::other;
}

// Words that make one address and nothing else: no sentence word among
// them, no two words of a sentence side by side ("gmail dot com today"), no
// symbol at either end.
bool reads_as_one_address(const std::vector<std::string>& lower, bool user) {
    if (lower.empty()) return false;
    // Pieces may stand next to names and to each other, so "john five smith" passes, but two names
    // or two symbols in a row fail. "john dot smith" runs name, symbol, name and passes; "gmail
    // dot com today" ends in two names and fails.
    AddressWord previous = AddressWord::symbol;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const AddressWord kind = address_word(lower, i, user);
        if (kind == AddressWord::other) return false;
        if (kind == AddressWord::name && previous == AddressWord::name) return false;
        if (kind == AddressWord::symbol && (i == 0 || previous == AddressWord::symbol)) return false;
        previous = kind;
    }
    return previous != AddressWord::symbol;
}

std::vector<std::string> lower_words(std::string_view lower) {
    std::vector<std::string> words;
    for (const auto word : split_words(lower)) words.emplace_back(word);
    return words;
}

bool has_word(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool domain_reads_whole(std::string_view lower_domain) {
    const std::vector<std::string> words = lower_words(lower_domain);
    // The "dot" is asked for separately, because "example dash one" would pass the word check
    // without being a domain.
    return has_word(words, "dot") && reads_as_one_address(words, false);
}

// A bare domain in running text needs a known ending ("google dot com"), so
// that "polka dot dress" stays words.
bool ends_in_top_level_domain(std::string_view lower_domain) {
    static constexpr std::array<std::string_view, 20> ENDINGS = {"com", "org", "net", "edu", "gov", "io",   "co",
                                                                 "uk",  "us",  "ca",  "de",  "fr",  "info", "biz",
                                                                 "ai",  "app", "dev", "tv",  "eu",  "au"};
    const std::vector<std::string> words = lower_words(lower_domain);
    // Three words are the least: a name, "dot" and the ending. Only the end is looked at, so
    // "example dot co dot uk" passes and "example dot com slash news" does not.
    if (words.size() < 3 || words[words.size() - 2] != "dot") return false;
    return std::find(ENDINGS.begin(), ENDINGS.end(), words.back()) != ENDINGS.end();
}

}  // namespace

std::optional<std::string> parse_in_running_text(std::string_view span) {
    // The same spoken prefixes that `parse` holds in its two tables. The span is judged here and
    // written there, so the lists have to stay in step.
    static constexpr std::array<std::string_view, 7> PREFIXES = {"h t t p s colon slash slash ",
                                                                 "h t t p colon slash slash ",
                                                                 "https colon slash slash ",
                                                                 "http colon slash slash ",
                                                                 "w w w dot ",
                                                                 "w w w. ",
                                                                 "w w w . "};
    const std::string lower = lowercase(trim(span));
    bool confident = false;
    // The address is the span around the last "at" before a domain ending:
    // in "me at anna dot lee at example dot org" the first "at" belongs to
    // the sentence, and "anna dot lee" is no domain.
    const std::size_t at = lower.rfind(" at ");
    if (at != std::string::npos && lower.find(" dot ", at + 4) != std::string::npos) {
        const std::string_view domain = std::string_view(lower).substr(at + 4);
        // "at" is a stop word, so a second one before this point fails the user check. A span that
        // passes therefore has a single " at ", and `email`, which splits at the first, splits at
        // the same place.
        confident = reads_as_one_address(lower_words(std::string_view(lower).substr(0, at)), true) &&
                    domain_reads_whole(domain) && ends_in_top_level_domain(domain);
    } else {
        const auto prefix = std::find_if(PREFIXES.begin(), PREFIXES.end(),
                                         [&](std::string_view p) { return address_starts(lower, p); });
        // The prefix has to come off before the word check, since the two slashes of "colon slash
        // slash" are neighbouring symbols and would be refused.
        const std::string_view rest = std::string_view(lower).substr(prefix == PREFIXES.end() ? 0 : prefix->size());
        // "visit w w w dot example dot com": an address with a prefix starts
        // at its prefix, so the word before it stays in the sentence.
        const auto prefix_inside = [&] {
            return std::any_of(PREFIXES.begin(), PREFIXES.end(), [&](std::string_view p) {
                // Starting at 1 keeps `found - 1` in range, and the space before the match makes
                // sure it begins at a whole word.
                const std::size_t found = lower.find(p, 1);
                return found != std::string::npos && lower[found - 1] == ' ';
            });
        };
        // A prefix is proof enough, so neither a dot nor a known ending is needed after it: "http
        // colon slash slash localhost" passes. Without one, "visit w w w dot example dot com"
        // would pass both domain checks, and `prefix_inside` is what refuses it.
        confident = prefix != PREFIXES.end()
                        ? reads_as_one_address(lower_words(rest), false)
                        : domain_reads_whole(rest) && ends_in_top_level_domain(rest) && !prefix_inside();
    }
    if (!confident) return std::nullopt;
    return parse(span);
}

std::string parse_domain_part_with_case(std::string_view text) {
    const Words words = split_words(text);
    std::string result;
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string_view word = words[i];
        const std::string lower = lowercase(word);
        if (is_stop_word(lower)) break;
        if (const auto symbol = domain_symbol(lower)) {
            result.append(*symbol);
            ++i;
            continue;
        }
        if (word.size() == 1 && (is_ascii_letter(word[0]) || is_ascii_digit(word[0]))) {
            // A single letter is glued in lower case to a longer word after it, "E bay" giving
            // "ebay". Symbol words are left out, or the last letter of "w w w dot" would swallow
            // the "dot" and give "wwwdot".
            const bool joins = is_ascii_letter(word[0]) && i + 1 < words.size() && words[i + 1].size() >= 2 &&
                               ascii_letters_only(words[i + 1]) && !domain_symbol(lowercase(words[i + 1]));
            if (joins) {
                // Setting bit 0x20 lower-cases an ASCII letter: 'E' is 0x45 and becomes 0x65, 'e'.
                // `joins` has already made sure that it is a letter.
                result.push_back(static_cast<char>(word[0] | 0x20));
                result.append(words[i + 1]);
                i += 2;
            } else {
                result.append(word);
                ++i;
            }
            continue;
        }
        // Has to come before the test for plain letters, or "five" would be written out as a word.
        if (const auto digit = domain_digit(lower)) {
            result.push_back(*digit);
            ++i;
            continue;
        }
        if (word.size() > 1 && ascii_letters_only(word)) {
            result.append(word);
            ++i;
            continue;
        }
        break;
    }
    // The unread rest is kept, so no word is lost: "example dot com is down" gives "example.com is
    // down". If the walk stopped at the first word, there is no space in front.
    if (i < words.size()) {
        if (!result.empty()) result.push_back(' ');
        result.append(join_words(words, i, words.size()));
    }
    return result;
}

std::optional<std::string> parse(std::string_view span) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PROTOCOLS = {{
        {"h t t p s colon slash slash ", "https://"},
        {"h t t p colon slash slash ", "http://"},
        {"https colon slash slash ", "https://"},
        {"http colon slash slash ", "http://"},
    }};
    static constexpr std::array<std::string_view, 3> WEB_PREFIXES = {"w w w dot ", "w w w. ", "w w w . "};
    const std::string_view written = trim(span);
    const std::string lower = lowercase(written);
    // Goes first, so a text with " at " and a later " dot " is split as an e-mail address even if
    // it begins with a protocol.
    if (auto address = email(lower, written)) return address;
    for (const auto& [spoken, prefix] : PROTOCOLS) {
        if (!address_starts(lower, spoken)) continue;
        return std::string(prefix) + parse_domain_part_with_case(written.substr(carried(lower, written, spoken.size())));
    }
    for (const auto spoken : WEB_PREFIXES) {
        if (!address_starts(lower, spoken)) continue;
        return "www." + parse_domain_part_with_case(written.substr(carried(lower, written, spoken.size())));
    }
    if (lower.find(" dot ") == std::string::npos) return std::nullopt;
    std::string domain = parse_domain_part_with_case(written);
    // The walk may stop before it reaches the dot: "this is a dot on a map" ends at "this", comes
    // back unchanged and holds no '.', so the result is nothing.
    if (domain.find('.') == std::string::npos) return std::nullopt;
    return domain;
}

}  // namespace text_processing::itn::en::electronic
