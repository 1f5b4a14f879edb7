#include "velora/tts/luxtts/LuxTtsTimeWords.h"

#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace velora::LuxTtsTimeWords {

namespace {

using LuxTtsEnglishNormalizer::cardinalWords;
using LuxTtsEnglishNormalizer::readInteger;

// Counted parts of a time taken, a part of zero left out: "three hours forty-one minutes and five seconds".
std::string timeCountedParts(const std::vector<std::pair<std::int64_t, const char*>>& parts) {
    std::vector<std::string> said;
    for (const auto& [value, unit] : parts) {
        if (value != 0) said.push_back(cardinalWords(value) + " " + unit + (value == 1 ? "" : "s"));
    }
    if (said.empty()) return "zero " + std::string(parts.back().second) + "s";
    std::string words = said.front();
    for (std::size_t i = 1; i < said.size(); ++i) words += (i + 1 == said.size() ? " and " : " ") + said[i];
    return words;
}

}  // namespace

// The half of the day is said as its two letters whichever way it is written
// ("seven a m"): "AM" alone would be the word am to a reader of the words.
std::string clockTime(const platform::text::RegexMatch& m) {
    const auto hour = readInteger(m.group(1));
    if (!hour || *hour > 12) return m.group(0);
    std::string words = " " + cardinalWords(*hour);
    if (m.participated(2)) {
        const std::int64_t minutes = readInteger(m.group(2)).value_or(0);
        if (minutes > 0 && minutes < 10) words += " oh";
        if (minutes > 0) words += " " + cardinalWords(minutes);
    }
    const char half = m.group(3)[0];
    return words + (half == 'a' || half == 'A' ? " a m " : " p m ") + (m.participated(4) ? "to " : "");
}

// 4:45 four forty-five, 9:05 nine oh five, 3:00 three o'clock.
std::string plainClockTime(const platform::text::RegexMatch& m) {
    const std::int64_t hour = readInteger(m.group(1)).value_or(0);
    const std::int64_t minutes = readInteger(m.group(2)).value_or(0);
    std::string words = " " + cardinalWords(hour);
    if (minutes == 0) return words + " o'clock ";
    if (minutes < 10) words += " oh";
    return words + " " + cardinalWords(minutes) + " ";
}

// h:mm:ss is hours, minutes and seconds, and m:ss minutes and seconds after
// "in" or "time of", before a unit (min, s, h), or when the first part cannot
// be an hour (47:12); the unit is not said again, and two parts before "h"
// are hours and minutes.
std::string timeTaken(const platform::text::RegexMatch& m) {
    const bool cue = m.participated(1);
    const bool unit = m.participated(5);
    const std::int64_t first = readInteger(m.group(2)).value_or(0);
    const std::int64_t second = readInteger(m.group(3)).value_or(0);
    const bool threeParts = m.participated(4);
    if (!cue && !unit && !threeParts && first < 24) return m.group(0);
    std::string words;
    if (threeParts) {
        words = timeCountedParts({{first, "hour"}, {second, "minute"}, {readInteger(m.group(4)).value_or(0), "second"}});
    } else if (unit && m.group(5).front() == 'h') {
        words = timeCountedParts({{first, "hour"}, {second, "minute"}});
    } else {
        words = timeCountedParts({{first, "minute"}, {second, "second"}});
    }
    return (cue ? m.group(1) + " " : std::string(" ")) + words + " ";
}

}  // namespace velora::LuxTtsTimeWords
