/*
 * Cuts text into pieces of at most maxLength units, a unit being a Unicode scalar or a grapheme
 * cluster as the caller chooses. chunk splits the text into units once, then repeatedly takes a
 * window, lets cutPosition find its end and appends the trimmed piece. White space around a cut is
 * dropped, so joining the pieces does not restore the text.
 */
#include "velora/tts/shared/PhonemeChunker.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <cstddef>
#include <stdexcept>

namespace velora::PhonemeChunker {

namespace {

struct Unit {
    std::string text;
    bool whiteSpace;
};

bool startsWithWhiteSpace(std::string_view utf8) {
    // Four bytes hold any first scalar; a later one may be cut in half, but only the front is
    // looked at.
    const std::u32string scalars = platform::text::unicodeScalars(utf8.substr(0, 4));
    return !scalars.empty() && platform::text::isWhiteSpace(scalars.front());
}

std::vector<Unit> splitUnits(std::string_view text, bool countsUnicodeScalars) {
    std::vector<Unit> units;
    if (countsUnicodeScalars) {
        const std::u32string scalars = platform::text::unicodeScalars(text);
        units.reserve(scalars.size());
        for (const char32_t scalar : scalars) {
            units.push_back({platform::text::utf8FromScalars(std::u32string_view(&scalar, 1)),
                             platform::text::isWhiteSpace(scalar)});
        }
    } else {
        std::vector<std::string> clusters = platform::text::graphemeClusters(text);
        units.reserve(clusters.size());
        for (auto& cluster : clusters) {
            // Has to be read before the cluster is moved into the unit.
            const bool whiteSpace = startsWithWhiteSpace(cluster);
            units.push_back({std::move(cluster), whiteSpace});
        }
    }
    return units;
}

// Joins units [begin, end) without the white space at either end; appends
// the result unless nothing remains.
void appendChunk(const std::vector<Unit>& units, std::size_t begin, std::size_t end,
                 std::vector<std::string>& chunks) {
    while (begin < end && units[begin].whiteSpace) ++begin;
    while (end > begin && units[end - 1].whiteSpace) --end;
    // Empty text or a stretch of nothing but white space adds no piece.
    if (begin == end) return;
    std::string piece;
    for (std::size_t i = begin; i < end; ++i) piece += units[i].text;
    chunks.push_back(std::move(piece));
}

std::size_t skipWhiteSpace(const std::vector<Unit>& units, std::size_t position) {
    while (position < units.size() && units[position].whiteSpace) ++position;
    return position;
}

// Where the piece that starts at `start` ends: after the last white space or
// mark of the window other than its first unit, else after a full window.
std::size_t cutPosition(const std::vector<Unit>& units, std::size_t start, std::size_t maxLength,
                        const BoundaryPunctuation& boundaryPunctuation) {
    // Searches backwards, so the piece is as long as a boundary allows. With a limit of 4, "ab,
    // cd" is cut after the blank at index 3 and gives "ab," and "cd". The caller must have more
    // than maxLength units left, or the index would run past the end.
    for (std::size_t position = start + maxLength - 1; position > start; --position) {
        const Unit& unit = units[position];
        if (unit.whiteSpace || boundaryPunctuation.find(std::string_view(unit.text)) != boundaryPunctuation.end()) {
            return position + 1;
        }
    }
    // No boundary was found, so a word is split: "abcdef" with a limit of 4 gives "abcd" and "ef".
    return start + maxLength;
}

}  // namespace

const BoundaryPunctuation& defaultBoundaryPunctuation() {
    static const BoundaryPunctuation marks{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return marks;
}

std::vector<std::string> chunk(std::string_view text, int maxLength, const BoundaryPunctuation& boundaryPunctuation,
                               bool countsUnicodeScalars) {
    // Zero would put the first index of the backward search before the window, and a negative
    // value would become a huge unsigned limit.
    if (maxLength < 1) {
        throw std::invalid_argument("PhonemeChunker::chunk: maxLength must be at least 1, got " +
                                    std::to_string(maxLength));
    }
    const auto limit = static_cast<std::size_t>(maxLength);
    const std::vector<Unit> units = splitUnits(text, countsUnicodeScalars);
    std::vector<std::string> chunks;
    if (units.size() <= limit) {
        appendChunk(units, 0, units.size(), chunks);
        return chunks;
    }
    std::size_t start = skipWhiteSpace(units, 0);
    // start never passes the number of units, so the unsigned subtraction cannot wrap, and each
    // cut lies beyond start, so the loop ends.
    while (units.size() - start > limit) {
        const std::size_t end = cutPosition(units, start, limit, boundaryPunctuation);
        appendChunk(units, start, end, chunks);
        // Skipped here so that leading white space does not use up part of the next window.
        start = skipWhiteSpace(units, end);
    }
    appendChunk(units, start, units.size(), chunks);
    return chunks;
}

}  // namespace velora::PhonemeChunker
