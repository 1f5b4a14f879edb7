/*
 * Turns texts and their language codes into id rows of one fixed width, with a matching mask.
 * preprocess works on whole scalars: it normalizes, removes and replaces, then tidies the spacing,
 * closes the text with a full stop where needed and wraps it in language tags. encode looks each
 * resulting scalar up in indexer_ by its code point, and mask marks which positions are filled.
 * The order inside preprocess matters, as later steps clean up what earlier ones leave behind.
 */
#include "velora/tts/supertonic3/Supertonic3UnicodeProcessor.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"

#include <algorithm>
#include <stdexcept>

namespace velora {

namespace {

// An empty to deletes the match. from must not be empty, or the search in supertonic3ReplaceAll
// would never move on.
struct Supertonic3Replacement {
    std::u32string_view from;
    std::u32string_view to;
};

// Applied in this order, each over the whole text.
constexpr Supertonic3Replacement supertonic3Replacements[] = {
    // Symbols.
    {U"\u2013", U"-"}, {U"\u2011", U"-"}, {U"\u2014", U"-"}, {U"_", U" "}, {U"\u201C", U"\""}, {U"\u201D", U"\""},
    {U"\u2018", U"'"}, {U"\u2019", U"'"}, {U"\u00B4", U"'"}, {U"`", U"'"}, {U"[", U" "}, {U"]", U" "},
    {U"|", U" "}, {U"/", U" "}, {U"#", U" "}, {U"\u2192", U" "}, {U"\u2190", U" "},
    // Decorative symbols, removed.
    {U"\u2665", U""}, {U"\u2606", U""}, {U"\u2661", U""}, {U"\u00A9", U""}, {U"\\", U""},
    // Expressions.
    {U"@", U" at "}, {U"e.g.,", U"for example, "}, {U"i.e.,", U"that is, "},
    // No space before punctuation.
    {U" ,", U","}, {U" .", U"."}, {U" !", U"!"}, {U" ?", U"?"}, {U" ;", U";"}, {U" :", U":"}, {U" '", U"'"},
};

// Each repeated until the text no longer holds it.
constexpr Supertonic3Replacement supertonic3CollapsingPairs[] = {
    {U"\"\"", U"\""}, {U"''", U"'"}, {U"``", U"`"}};

// Text that ends in one of these gets no added full stop.
constexpr std::u32string_view supertonic3ClosingMarks =
    U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";

bool supertonic3IsRemovedPictograph(char32_t c) {
    // The range on the second line holds the regional indicators that pair up into flags; it lies
    // below the others and so needs its own test.
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// Tab, line feed, form feed, carriage return and general category Z.
bool supertonic3IsSeparator(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r') return true;
    using platform::text::GeneralCategory;
    const auto category = platform::text::generalCategory(c);
    return category == GeneralCategory::Zs || category == GeneralCategory::Zl || category == GeneralCategory::Zp;
}

// Plain replacement of every occurrence, left to right, without rescanning replacements.
bool supertonic3ReplaceAll(std::u32string& text, const Supertonic3Replacement& row) {
    auto at = text.find(row.from);
    // Leaves early without building a new string. The result also tells the collapsing loop in
    // preprocess when to stop.
    if (at == std::u32string::npos) return false;
    std::u32string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (at != std::u32string::npos) {
        out.append(text, start, at - start);
        out.append(row.to);
        start = at + row.from.size();
        at = text.find(row.from, start);
    }
    out.append(text, start, std::u32string::npos);
    text.swap(out);
    return true;
}

void supertonic3CollapseSeparators(std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const auto c : text) {
        if (supertonic3IsSeparator(c)) {
            // Only the first separator of a run is written, and as a plain space, so a space, a
            // tab and a line feed in a row become one space, and so does a lone tab.
            if (!inRun) out.push_back(U' ');
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
    text.swap(out);
}

void supertonic3TrimWhiteSpace(std::u32string& text) {
    const auto keep = [](char32_t c) { return !platform::text::isWhiteSpace(c); };
    const auto first = std::find_if(text.begin(), text.end(), keep);
    // base() turns the reverse position into one past the last kept scalar. For text of white
    // space only, first is the end and last the beginning, which the comparison below turns into
    // an empty string.
    const auto last = std::find_if(text.rbegin(), text.rend(), keep).base();
    text = first < last ? std::u32string(first, last) : std::u32string();
}

}  // namespace

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    // NFKD takes composed characters apart, so an accented letter becomes its base letter and a
    // combining mark, and each gets an id of its own.
    auto scalars = platform::text::unicodeScalars(platform::text::normalizeNFKD(text));
    std::erase_if(scalars, supertonic3IsRemovedPictograph);
    // Each row sees what the rows before it left: in "a]," the bracket first becomes a space, and
    // the later row for a space before a comma then gives "a,".
    for (const auto& row : supertonic3Replacements) supertonic3ReplaceAll(scalars, row);
    for (const auto& pair : supertonic3CollapsingPairs) {
        // One pass doesn't look at its own replacements, so four quotes become two and only the
        // next pass makes them one. Each pass that finds something shortens the text, so the loop
        // ends.
        while (supertonic3ReplaceAll(scalars, pair)) {
        }
    }
    supertonic3CollapseSeparators(scalars);
    supertonic3TrimWhiteSpace(scalars);
    // Tested after trimming, so that trailing white space can't hide a closing mark. "Hello"
    // becomes "Hello."; empty text stays empty between its tags.
    if (!scalars.empty() && supertonic3ClosingMarks.find(scalars.back()) == std::u32string_view::npos)
        scalars.push_back(U'.');
    return "<" + std::string(lang) + ">" + platform::text::utf8FromScalars(scalars) + "</" + std::string(lang) + ">";
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    if (texts.size() != languages.size())
        throw std::invalid_argument("Supertonic3 encode needs one language per text: got " +
                                    std::to_string(texts.size()) + " texts and " + std::to_string(languages.size()) +
                                    " languages");
    // All languages are checked before any text is encoded.
    for (const auto& language : languages) {
        if (!Supertonic3Constants::isAvailableLanguage(language)) throw Supertonic3Error::unsupportedLanguage(language);
    }
    constexpr auto fixed = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
    Encoded encoded;
    std::vector<std::int64_t> lengths;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        const auto scalars = platform::text::unicodeScalars(preprocess(texts[t], languages[t]));
        // The language tags count towards the width too, and scalars beyond it are dropped.
        const auto length = std::min(scalars.size(), fixed);
        auto& row = encoded.ids.emplace_back(fixed, 0);
        for (std::size_t j = 0; j < length; ++j) {
            const auto point = static_cast<std::size_t>(scalars[j]);
            // A code point past the end of the table gets -1, which keeps it distinct from the 0
            // that fills unused positions.
            row[j] = point < indexer_.size() ? indexer_[point] : -1;
        }
        lengths.push_back(static_cast<std::int64_t>(length));
    }
    encoded.mask = mask(lengths, static_cast<std::int64_t>(fixed));
    return encoded;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                              std::int64_t maxLen) {
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    std::vector<std::vector<std::vector<float>>> rows;
    rows.reserve(lengths.size());
    for (const auto length : lengths) {
        std::vector<float> row(width, 0.0f);
        // A length of 3 at width 5 gives 1 1 1 0 0. Clamping keeps the fill inside the row for
        // lengths that are negative or too large.
        const auto ones = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(width)));
        std::fill_n(row.begin(), ones, 1.0f);
        // The extra braces add the channel level, so each text has exactly one mask row.
        rows.push_back({std::move(row)});
    }
    return rows;
}

}  // namespace velora
