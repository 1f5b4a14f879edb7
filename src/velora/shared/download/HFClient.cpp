/*
 * Holds what requests to the hub have in common: one shared session, the offline switch, the
 * access token, and the reading of answers. Header helpers extract the next page's address and the
 * wait asked for by the server. Body checks decode only the first 512 bytes to code points and
 * look for markup where a file or JSON was expected. The session and the switch are process-wide
 * state; the other functions work from their arguments, the environment or the clock.
 */
#include "velora/shared/download/HFClient.h"

#include "platform/net/HTTPDate.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/ModelRegistry.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace velora {

namespace {

// The cut can fall inside a multi-byte character, so a well-formed body may still decode as
// invalid at its end.
constexpr std::size_t hfClientSniffBytes = 512;
// Counts code points, not bytes, so a snippet never ends inside a character and can take up to 400
// bytes in UTF-8.
constexpr std::size_t snippetCharacters = 100;

// A function-local static is initialised on first use, so it is ready even if another static
// initialiser asks for it.
std::atomic<bool>& offlineSwitch() {
    static std::atomic<bool> offline{false};
    return offline;
}

// Decodes one UTF-8 sequence at `i`; invalid input gives U+FFFD and advances
// one byte. `valid` turns false on any invalid sequence.
char32_t decodeOne(std::string_view bytes, std::size_t& i, bool& valid) {
    // The lead byte gives the length and the top bits, and each following byte adds six more. E2
    // 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC, the euro sign.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads C0 and C1 are left out because they could only encode values that fit in one byte.
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        valid = false;
        ++i;
        return 0xFFFD;
    }
    // The sequence would run past the end of the input, so its lead is replaced before any missing
    // byte is read.
    if (i + length > bytes.size()) {
        valid = false;
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) {
            valid = false;
            // Stepping over the lead alone lets the byte that broke the sequence be decoded in its
            // own right: E2 3C 68 gives U+FFFD, then "<" and "h".
            ++i;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Rejects values written with more bytes than they need, surrogates, and values above the
    // Unicode limit. Two-byte forms need no length test here, as the accepted lead range already
    // rules out overlong ones.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        valid = false;
        ++i;
        return 0xFFFD;
    }
    i += length;
    return code;
}

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text as code points, with invalid sequences replaced; `valid` tells
// whether it was valid UTF-8.
std::u32string decode(std::string_view bytes, bool& valid) {
    valid = true;
    std::u32string text;
    for (std::size_t i = 0; i < bytes.size();) text += decodeOne(bytes, i, valid);
    return text;
}

// Text made up only of whitespace gives an empty string, because the two indexes meet.
std::u32string trimmed(const std::u32string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isWhitespaceOrNewline(text[first])) ++first;
    while (last > first && isWhitespaceOrNewline(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// The prefix must be given in lower case, since only the text is folded.
bool startsWithIgnoringCase(const std::u32string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char32_t c = text[i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
}

// Expects code points as decode produces them, free of surrogates and within range; U+20AC becomes
// E2 82 AC again.
std::string encode(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string lowercasedASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Returns a view into the caller's characters, so the underlying string must outlive the result.
std::string_view trimBlanksAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view trimQuotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// Whether a link's parameters (the text after ">" up to the next ",") name
// "next" among the relations of its "rel=" parameter.
bool relationsIncludeNext(std::string_view parameters) {
    // Lower-casing makes both the parameter name and the relation match in any case. For `
    // rel="prev next"` the value is cut at a semicolon, stripped to `prev next` and compared word
    // by word, giving true on the second word.
    const std::string lower = lowercasedASCII(parameters);
    auto rel = lower.find("rel=");
    if (rel == std::string::npos) return false;
    std::string_view value(lower);
    value = value.substr(rel + 4);
    value = value.substr(0, value.find(';'));
    value = trimQuotes(trimBlanksAndTabs(value));
    while (!value.empty()) {
        auto blank = value.find(' ');
        std::string_view piece = value.substr(0, blank);
        if (piece == "next") return true;
        if (blank == std::string_view::npos) break;
        // Two spaces in a row merely produce an empty piece, which matches nothing.
        value.remove_prefix(blank + 1);
    }
    return false;
}

}  // namespace

platform::net::URLSession& HFClient::session() {
    // The proxy settings are read once, when the first caller arrives; later changes to them don't
    // affect this session.
    static platform::net::URLSession shared([] {
        auto configuration = platform::net::URLSessionConfiguration::defaultConfiguration();
        configuration.connectionProxyDictionary = ModelRegistry::configureProxySettings();
        return configuration;
    }());
    return shared;
}

// Atomic, so one thread may switch it while others download; FileDownloader reads it again at the
// start of each attempt.
bool HFClient::offlineMode() { return offlineSwitch().load(); }
void HFClient::setOfflineMode(bool offline) { offlineSwitch().store(offline); }

std::optional<std::string> HFClient::huggingFaceToken() {
    // The first variable that is set wins. The value is copied at once because later changes to
    // the environment may invalidate the pointer.
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (const char* value = std::getenv(name)) return std::string(value);
    }
    return std::nullopt;
}

void HFClient::authorize(platform::net::URLRequest& request) {
    // Without a token the request is left as it is and goes out unauthenticated.
    if (auto token = huggingFaceToken()) request.setValue("Bearer " + *token, "Authorization");
}

std::optional<platform::net::URL> HFClient::nextPageURL(const platform::net::HTTPURLResponse& response) {
    auto header = response.value("Link");
    if (!header) return std::nullopt;
    std::string_view rest(*header);
    // Takes one link per pass. For `<a>; rel="prev", <b>; rel="next"` the first pass finds only
    // "prev" and moves on past the comma; the second returns b.
    while (!rest.empty()) {
        auto open = rest.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        auto close = rest.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view candidate = rest.substr(open + 1, close - open - 1);
        const std::string_view afterLink = rest.substr(close + 1);
        // The comma is searched for after the closing bracket, so one inside the address doesn't
        // split the link.
        const auto comma = afterLink.find(',');
        const std::string_view parameters = afterLink.substr(0, comma);
        if (relationsIncludeNext(parameters)) return platform::net::URL::parse(candidate);
        if (comma == std::string_view::npos) return std::nullopt;
        rest = afterLink.substr(comma + 1);
    }
    return std::nullopt;
}

std::optional<double> HFClient::retryAfter(const platform::net::HTTPURLResponse& response) {
    auto header = response.value("Retry-After");
    if (!header) return std::nullopt;
    // The header may hold a number of seconds or a date, and the number is tried first: "120"
    // gives 120, while a negative value or NaN gives 0.
    if (auto seconds = platform::text::parseDouble(*header)) {
        return (std::isnan(*seconds) || *seconds < 0) ? 0.0 : *seconds;
    }
    if (auto date = platform::net::parseHTTPDate(*header)) {
        // In floating point: two moments of the clock's range can lie further
        // apart than its 64-bit nanosecond count reaches.
        using Seconds = std::chrono::duration<double>;
        const double remaining = Seconds(date->time_since_epoch()).count() -
                                 Seconds(std::chrono::system_clock::now().time_since_epoch()).count();
        // A date already past means no wait, not a negative one.
        return remaining > 0 ? remaining : 0.0;
    }
    return std::nullopt;
}

bool HFClient::looksLikeHTML(std::string_view bytes) {
    bool valid = true;
    // The validity flag is ignored on purpose: the markers are plain ASCII, so a page in another
    // ASCII-based encoding is still recognised. Leading whitespace and letter case don't matter
    // either, so "\n <HTML>" counts.
    const std::u32string text = trimmed(decode(bytes.substr(0, hfClientSniffBytes), valid));
    return startsWithIgnoringCase(text, "<!doctype html") || startsWithIgnoringCase(text, "<html") ||
           startsWithIgnoringCase(text, "<?xml");
}

void HFClient::validateJSONResponse(std::string_view bytes, std::string_view path) {
    bool valid = true;
    const std::u32string text = decode(bytes.substr(0, hfClientSniffBytes), valid);
    // Invalid text alone isn't refused, because a two-byte character starting at byte 512 loses
    // its second half to the cut. Only recognised markup throws, with an empty snippet since the
    // text can't be shown faithfully.
    if (!valid) {
        if (looksLikeHTML(bytes)) throw DownloadError::htmlErrorResponse(std::string(path), "");
        return;
    }
    const std::u32string content = trimmed(text);
    // No JSON value starts with "<", so that one character is enough to refuse the body. An empty
    // body passes this check.
    if ((!content.empty() && content.front() == U'<') || looksLikeHTML(bytes)) {
        throw DownloadError::htmlErrorResponse(std::string(path), encode(content.substr(0, snippetCharacters)));
    }
}

}  // namespace velora
