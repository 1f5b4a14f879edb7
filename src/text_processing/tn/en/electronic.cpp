/*
 * Turns e-mail addresses, URLs, domains, IPv4 addresses and slash-joined words into speakable
 * text. parse tries these forms in a fixed order. E-mail domains and bare domains go through
 * render_domain_path, protocol and www text through render_remainder; both cut at punctuation and
 * hand the labels to render_label, which passes runs of letters to case_word. Two flags travel
 * down with the text: url_mode turns on brand capitals and the splitting of glued words, and
 * final_label marks the last label of a host. The word sets hold lower-case keys, so words are
 * lowered before lookup.
 */
#include "text_processing/tn/en/electronic.h"

#include "text_processing/text_utils.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

namespace text_processing::tn::en::electronic {

namespace {

using WordSet = std::unordered_set<std::string_view>;

// This set and those below are built on first use and then shared. Their views point at string
// literals, so the keys stay valid for the whole run.
const WordSet& PROTOCOL_UPPER() {
    static const WordSet set = {"http", "https", "www", "ftp"};
    return set;
}

const WordSet& GTLD() {
    static const WordSet set = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return set;
}

const WordSet& CCTLD() {
    static const WordSet set = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                                "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                                "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return set;
}

// Each entry is also in WORDS(). A new brand has to go in both sets if it is to be split out of a
// glued label and then capitalised.
const WordSet& BRAND() {
    static const WordSet set = {"vuvoru", "zuve", "zez", "dod", "zurodiz"};
    return set;
}

const WordSet& EXT_UPPER() {
    static const WordSet set = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return set;
}

const WordSet& WORDS() {
    static const WordSet set = {"drive", "sim", "early", "access", "program", "dod", "developer", "zurodiz",
                                "zuve", "cv", "enterprise", "services", "vuvoru", "zez", "pro", "help"};
    return set;
}

bool contains(const WordSet& set, std::string_view word) { return set.find(word) != set.end(); }

bool e_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool e_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_uppered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::vector<std::string_view> split_on(std::string_view text, char mark) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string join_with(const std::vector<std::string>& pieces, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.append(between);
        out.append(pieces[i]);
    }
    return out;
}

std::string_view label_symbol_word(char c) {
    switch (c) {
        case '&': return "ampersand";
        case '+': return "plus";
        case '-': return "dash";
        case '_': return "underscore";
        case '~': return "tilde";
        default: return {};
    }
}

// Longest known prefix first; none when some rest has no known prefix.
std::optional<std::vector<std::string>> split_known_words(std::string_view word) {
    std::vector<std::string> pieces;
    while (!word.empty()) {
        // Starts with the whole rest and shortens it, so "programhelp" gives "program" and "help"
        // and doesn't stop at "pro". A match is not revisited if the rest then fails.
        std::size_t length = word.size();
        while (length > 0 && !contains(WORDS(), word.substr(0, length))) --length;
        if (length == 0) return std::nullopt;
        pieces.emplace_back(word.substr(0, length));
        word.remove_prefix(length);
    }
    return pieces;
}

std::optional<std::string> parse_slash_words(std::string_view text) {
    // Text with a '.' or '@' is left to the address forms tried later in parse. "and/or" fits none
    // of those, so it gets no reading at all.
    if (text.find('/') == std::string_view::npos || text.find('.') != std::string_view::npos ||
        text.find('@') != std::string_view::npos || equals_ignoring_ascii_case(text, "and/or")) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (std::string_view part : split_on(text, '/')) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), e_letter)) return std::nullopt;
        parts.push_back(ascii_lowered(part));
    }
    if (parts.size() < 2) return std::nullopt;
    return join_with(parts, " slash ");
}

// Goes by shape alone: four parts of one to three digits. A part such as 168 is read "one six
// eight", not as a number.
std::optional<std::string> parse_ipv4(std::string_view text) {
    const std::vector<std::string_view> parts = split_on(text, '.');
    if (parts.size() != 4) return std::nullopt;
    std::vector<std::string> readings;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), e_digit)) return std::nullopt;
        std::vector<std::string> digits;
        for (char c : part) digits.emplace_back(digit_word(c));
        readings.push_back(join_with(digits, " "));
    }
    return join_with(readings, " dot ");
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::optional<std::string> parse_protocol(std::string_view text) {
    struct Protocol {
        std::string_view name;
        std::string_view word;
    };
    static constexpr std::array<Protocol, 4> PROTOCOLS = {{
        {"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"},
    }};
    for (const Protocol& protocol : PROTOCOLS) {
        if (starts_with_ignoring_case(text, protocol.name) && text.size() > protocol.name.size() &&
            text[protocol.name.size()] == ':') {
            return std::string(protocol.word) + " " + render_remainder(text.substr(protocol.name.size()), true);
        }
    }
    return std::nullopt;
}

bool holds_white_space(std::string_view text) {
    // Steps by code point, not by byte: decode_utf8 moves `pos` on, so the loop has no step of its
    // own.
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_white_space(decode_utf8(text, pos))) return true;
    }
    return false;
}

}  // namespace

std::string_view digit_word(char c) {
    static constexpr std::array<std::string_view, 10> NAMES = {"zero", "one", "two",   "three", "four",
                                                                "five", "six", "seven", "eight", "nine"};
    return e_digit(c) ? NAMES[static_cast<std::size_t>(c - '0')] : std::string_view{};
}

std::string case_word(std::string_view word, bool url_mode, bool final_label) {
    if (word.empty()) return {};
    const std::string lower = ascii_lowered(word);
    // In url_mode "zuvehelp" becomes "ZUVE help". A label that is just one known word falls
    // through to the rules below, where a lone brand is still capitalised.
    if (url_mode && !final_label) {
        if (const auto pieces = split_known_words(lower); pieces && pieces->size() >= 2) {
            std::vector<std::string> cased;
            for (const std::string& piece : *pieces) {
                cased.push_back(contains(BRAND(), piece) ? ascii_uppered(piece) : piece);
            }
            return join_with(cased, " ");
        }
    }
    if (lower == "jpg") return "jpeg";
    if (contains(PROTOCOL_UPPER(), lower)) return ascii_uppered(lower);
    if (url_mode && contains(BRAND(), lower)) return ascii_uppered(lower);
    // In url_mode a country code is capitalised wherever it stands, so "it" becomes "IT" even as
    // an earlier label. Outside url_mode only the last label of a host gets capitals.
    if (contains(CCTLD(), lower)) return (url_mode || final_label) ? ascii_uppered(lower) : lower;
    if (!final_label) return lower;
    if (contains(GTLD(), lower)) return lower;
    // An unknown last label such as "xyz" becomes "XYZ" in an e-mail domain but stays "xyz" in a
    // bare domain.
    return url_mode ? ascii_uppered(lower) : lower;
}

std::string render_label(std::string_view label, bool url_mode, bool final_label) {
    if (label.empty()) return {};
    if (std::all_of(label.begin(), label.end(), e_letter)) return case_word(label, url_mode, final_label);
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < label.size()) {
        const char c = label[pos];
        if (e_letter(c)) {
            const std::size_t start = pos;
            while (pos < label.size() && e_letter(label[pos])) ++pos;
            // A run of letters inside a mixed label never counts as the final label, so the rules
            // for host endings don't apply to it. "abc12" gives "abc one two".
            tokens.push_back(case_word(label.substr(start, pos - start), url_mode, false));
            continue;
        }
        if (e_digit(c)) {
            tokens.emplace_back(digit_word(c));
        } else if (const std::string_view word = label_symbol_word(c); !word.empty()) {
            tokens.emplace_back(word);
        }
        // A character with no word, such as '=', is passed over without a token: "a=b" reads "a
        // b".
        ++pos;
    }
    return join_with(tokens, " ");
}

std::string render_remainder(std::string_view text, bool url_mode) {
    std::vector<std::string> tokens;
    std::string pending;
    // Nothing is added when no text is waiting, so "//" gives two "slash" tokens with no empty one
    // between them.
    const auto close_pending = [&] {
        if (!pending.empty()) tokens.push_back(render_label(pending, url_mode, false));
        pending.clear();
    };
    for (char c : text) {
        if (c == '.' || c == '/' || c == ':') {
            close_pending();
            tokens.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        } else {
            pending.push_back(c);
        }
    }
    // The text after the last mark has to be flushed before the extension test, which looks at the
    // final token.
    close_pending();
    // Only a final piece right after a dot is taken as a file extension: "index.html" ends in
    // "HTML", but in "a.html/b" the "html" stays in lower case.
    if (tokens.size() >= 2 && tokens[tokens.size() - 2] == "dot") {
        const std::string last = ascii_lowered(tokens.back());
        if (contains(EXT_UPPER(), last)) tokens.back() = ascii_uppered(last);
    }
    return join_with(tokens, " ");
}

std::string render_domain_path(std::string_view text, bool url_mode) {
    const std::size_t slash = text.find('/');
    // Without a slash the position is npos, and substr then takes the whole text as the host.
    const std::string_view host = text.substr(0, slash);
    const std::vector<std::string_view> labels = split_on(host, '.');
    std::vector<std::string> readings;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        readings.push_back(render_label(labels[i], url_mode, i + 1 == labels.size()));
    }
    std::string result = join_with(readings, " dot ");
    if (slash == std::string_view::npos) return result;
    return result + " slash " + render_remainder(text.substr(slash + 1), url_mode);
}

bool is_bare_domain(std::string_view text) {
    const std::vector<std::string_view> labels = split_on(text.substr(0, text.find('/')), '.');
    if (labels.size() < 2) return false;
    if (std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); })) return false;
    const std::string_view last = labels.back();
    if (last.size() < 2 || last.size() > 4 || !std::all_of(last.begin(), last.end(), e_letter)) return false;
    // The last label is left out of this search, so "12.de" fails: "12" has no letter, and the
    // letters of the ending don't count.
    return std::any_of(labels.begin(), labels.end() - 1,
                       [](std::string_view l) { return std::any_of(l.begin(), l.end(), e_letter); });
}

// Cuts at the first '@'; another one in the domain rejects the text. The local part is split at
// its dots here because render_label has no word for '.' and would drop it. A local part
// "cv.help2" reads "cv dot help two".
std::optional<std::string> parse_email(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> pieces;
    for (std::string_view piece : split_on(local, '.')) pieces.push_back(render_label(piece, true, false));
    return join_with(pieces, " dot ") + " at " + render_domain_path(domain, true);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty()) return std::nullopt;
    const char first = body.front();
    const char last = body.back();
    if (!e_letter(first) && !e_digit(first)) return std::nullopt;
    // A closing '/' is let through because a URL may end in one. Other closing punctuation, such
    // as a full stop, turns the text away.
    if (!e_letter(last) && !e_digit(last) && last != '/') return std::nullopt;
    if (auto words = parse_slash_words(body)) return words;
    if (holds_white_space(body)) return std::nullopt;
    if (auto address = parse_ipv4(body)) return address;
    // An '@' settles the form: if parse_email fails, no later form is tried.
    if (body.find('@') != std::string_view::npos) return parse_email(body);
    if (auto url = parse_protocol(body)) return url;
    // Has to come before the bare domain test, which such text can also pass. That path has
    // url_mode off, so a brand would be read "zuve" instead of "ZUVE".
    if (starts_with_ignoring_case(body, "www.")) return render_remainder(body, true);
    if (is_bare_domain(body)) return render_domain_path(body, false);
    return std::nullopt;
}

}  // namespace text_processing::tn::en::electronic
