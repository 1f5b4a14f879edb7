/*
 * Turns a two-column text table into a map and encodes phonemes through it. The constructor reads
 * the whole file, checks it line by line and looks up the pad id last, so an object exists only if
 * the entire table was accepted. The encoders then read the map without changing it, and an input
 * the map lacks shortens the result instead of failing the call.
 */
#include "velora/tts/luxtts/LuxTtsTokenizer.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/luxtts/LuxTtsError.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

namespace velora {

namespace {

const AppLogger& tokenizerLogger() {
    static const AppLogger instance("LuxTtsTokenizer");
    return instance;
}

std::string readTokensFile(const std::filesystem::path& file) {
    std::error_code code;
    // A directory is refused before the open, since on some platforms a stream opens on one and
    // fails only at the first read. An error from this check counts as "not a directory" and
    // leaves the report to the open below.
    if (std::filesystem::is_directory(file, code)) {
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " +
                                           std::make_error_code(std::errc::is_a_directory).message());
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // errno is copied at once, because building the message may call library code that
        // overwrites it.
        const int error = errno;
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " + std::strerror(error));
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " +
                                           std::make_error_code(std::errc::io_error).message());
    }
    if (!platform::text::isValidUTF8(text)) {
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": the file is not valid UTF-8 text");
    }
    return text;
}

// An optional "+" or "-" and then decimal digits only, within 64 bits.
std::optional<std::int64_t> parseTokenId(std::string_view text) {
    // from_chars accepts no leading plus, so a plus is cut off while a minus is kept: "+7" is read
    // as "7", "-7" as "-7".
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars reads a leading minus itself, which keeps INT64_MIN in range.
    const std::string_view number = negative ? text.substr(text.size() - digits.size() - 1) : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
    const std::string text = readTokensFile(tokensFile);
    std::size_t start = 0;
    // Letting start equal the size turns a final newline, or an empty file, into one more empty
    // line, which is skipped. Only "\n" ends a line, so a "\r" before it stays in the id field and
    // makes the line malformed.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        const std::optional<std::int64_t> id =
            tab == std::string_view::npos ? std::nullopt : parseTokenId(line.substr(tab + 1));
        if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        // The token is taken untrimmed, so a space can be a token. Only tokens have to be unique;
        // two of them may share an id.
        std::string token(line.substr(0, tab));
        if (tokenToId_.contains(token)) throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
        tokenToId_.emplace(std::move(token), *id);
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    // Lookup goes scalar by scalar: "h@loU" makes five lookups, and a table token of two or more
    // scalars can match only through the other overload.
    const std::u32string scalars = platform::text::unicodeScalars(phonemes);
    std::vector<std::int64_t> ids;
    ids.reserve(scalars.size());
    // The ordered set lists the unknown scalars by code point, not by their place in the text.
    std::set<char32_t> unknown;
    for (const char32_t scalar : scalars) {
        const auto found = tokenToId_.find(platform::text::utf8FromScalars(std::u32string_view(&scalar, 1)));
        if (found == tokenToId_.end()) {
            unknown.insert(scalar);
        } else {
            ids.push_back(found->second);
        }
    }
    if (!unknown.empty()) {
        std::string list;
        for (const char32_t scalar : unknown) {
            if (!list.empty()) list += ' ';
            list += platform::text::utf8FromScalars(std::u32string_view(&scalar, 1));
        }
        tokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        const auto found = tokenToId_.find(token);
        if (found != tokenToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace velora
