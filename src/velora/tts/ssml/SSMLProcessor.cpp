#include "velora/tts/ssml/SSMLProcessor.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/shared/FrontEndText.h"
#include "velora/tts/shared/SayAsInterpreter.h"
#include "velora/tts/ssml/SSMLTagParser.h"

#include <algorithm>
#include <array>
#include <map>
#include <type_traits>

namespace velora {

namespace {

namespace ft = frontend_text;

bool ssmlIsApostrophe(std::string_view character) {
    static const std::array<std::string_view, 5> apostrophes = {"\u0027", "\u02BC", "\u201B", "\u2035", "\u2032"};
    return std::find(apostrophes.begin(), apostrophes.end(), character) != apostrophes.end();
}

bool ssmlIsLetter(std::string_view character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    return !scalars.empty() && platform::text::isAlphabetic(scalars.front());
}

bool ssmlIsWordCharacter(std::string_view character) {
    return ssmlIsLetter(character) || ft::isNumberCharacter(character) || ssmlIsApostrophe(character) ||
           isEmoji(character);
}

std::vector<std::string> ssmlScalarTokens(std::string_view ph) {
    std::vector<std::string> tokens;
    for (char32_t scalar : platform::text::unicodeScalars(ph)) {
        tokens.push_back(platform::text::utf8FromScalars(std::u32string_view(&scalar, 1)));
    }
    return tokens;
}

// The word counts before each of the ascending byte offsets, in one walk over
// the text. The prefix before an offset splits into the same characters as
// the whole text does up to there, unless a character of the whole text
// spans the offset: the prefix then ends in that character's part before the
// offset, split on its own (characters never depend on what follows them
// beyond their next scalar). Counting such a prefix from the start again made
// a text of many such offsets quadratic.
std::map<std::size_t, std::int64_t> ssmlWordCountsAt(std::string_view text, const std::vector<std::size_t>& offsets) {
    std::map<std::size_t, std::int64_t> counts;
    std::size_t next = 0;
    std::size_t position = 0;
    std::int64_t count = 0;
    bool inWord = false;
    // The walk's state before the last character read, and where that character starts.
    std::size_t lastStart = 0;
    std::int64_t countBeforeLast = 0;
    bool inWordBeforeLast = false;
    const auto countInsideLast = [&](std::size_t offset) {
        std::int64_t partial = countBeforeLast;
        bool partialInWord = inWordBeforeLast;
        for (const std::string& character : platform::text::graphemeClusters(text.substr(lastStart, offset - lastStart))) {
            const bool wordCharacter = ssmlIsWordCharacter(character);
            if (!wordCharacter && partialInWord) ++partial;
            partialInWord = wordCharacter;
        }
        return partial;
    };
    const auto settleUpTo = [&](std::size_t reached) {
        for (; next < offsets.size() && offsets[next] <= reached; ++next) {
            counts[offsets[next]] = offsets[next] == reached ? count : countInsideLast(offsets[next]);
        }
    };
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        settleUpTo(position);
        lastStart = position;
        countBeforeLast = count;
        inWordBeforeLast = inWord;
        const bool wordCharacter = ssmlIsWordCharacter(character);
        if (!wordCharacter && inWord) ++count;
        inWord = wordCharacter;
        position += character.size();
    }
    settleUpTo(position);
    return counts;
}

}  // namespace

bool isEmoji(std::string_view character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return platform::text::isEmojiPresentation(scalar) || platform::text::isEmoji(scalar);
    });
}

std::int64_t SSMLProcessor::countWordsBeforeIndex(std::string_view text, std::size_t index) {
    std::int64_t count = 0;
    bool inWord = false;
    for (const std::string& character : platform::text::graphemeClusters(text.substr(0, std::min(index, text.size())))) {
        const bool wordCharacter = ssmlIsWordCharacter(character);
        if (!wordCharacter && inWord) ++count;
        inWord = wordCharacter;
    }
    return count;
}

std::vector<std::string> SSMLProcessor::tokenizePhonemes(std::string_view ph) {
    const std::string_view trimmed = ft::trimmingBlanks(ph);
    if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
    std::vector<std::string> tokens;
    for (std::string_view piece : ft::splittingDroppingEmpty(trimmed, ' ')) tokens.emplace_back(piece);
    return tokens;
}

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return {std::string(text), {}};
    const auto tags = SSMLTagParser::parse(text);
    // Every replacement lies at or after the element being handled, so the
    // text before it is still the input's: the counts can all come from it.
    std::vector<std::size_t> phonemeStarts;
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
        if (std::holds_alternative<SSMLParsedTag::Phoneme>(tag->type)) {
            phonemeStarts.push_back(static_cast<std::size_t>(tag->range.start));
        }
    }
    const auto wordCounts = ssmlWordCountsAt(text, phonemeStarts);
    std::string working(text);
    std::vector<TtsPhoneticOverride> overrides;
    // Latest start first: each replacement lies after every range still to be used.
    for (const SSMLParsedTag& tag : tags) {
        const auto start = static_cast<std::size_t>(tag.range.start);
        const auto length = static_cast<std::size_t>(tag.range.length());
        std::visit(
            [&](const auto& type) {
                using Type = std::decay_t<decltype(type)>;
                if constexpr (std::is_same_v<Type, SSMLParsedTag::Sub>) {
                    working.replace(start, length, type.alias);
                } else if constexpr (std::is_same_v<Type, SSMLParsedTag::SayAs>) {
                    const auto format = type.format ? std::optional<std::string_view>(*type.format) : std::nullopt;
                    working.replace(start, length, SayAsInterpreter::interpret(type.content, type.interpretAs, format));
                } else {
                    const std::int64_t wordIndex = wordCounts.at(start);
                    working.replace(start, length, type.content);
                    overrides.push_back({wordIndex, tokenizePhonemes(type.ph), ssmlScalarTokens(type.ph), type.ph,
                                         std::string(ft::trimmingBlanks(type.content))});
                }
            },
            tag.type);
    }
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return {std::move(working), std::move(overrides)};
}

}  // namespace velora
