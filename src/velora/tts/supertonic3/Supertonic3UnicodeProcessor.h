// Turns chunk text into the Supertonic text encoder's inputs: normalised,
// tagged with its language, one token id per code point through the unicode
// indexer, padded to a fixed length, with the matching mask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        // One row of textTFixed ids per text.
        std::vector<std::vector<std::int64_t>> ids;
        // Per text, one row of textTFixed values (text x 1 x textTFixed).
        std::vector<std::vector<std::vector<float>>> mask;
    };

    // Entry i is the token id of code point i, copied as it is (negative values too).
    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    const std::vector<std::int64_t>& indexer() const noexcept { return indexer_; }

    // "<lang>" + normalised text + "</lang>": compatibility decomposition,
    // emoji removed, punctuation folded, spacing collapsed, a final "." unless
    // the text already ends with a closing mark. Never fails.
    static std::string preprocess(std::string_view text, std::string_view lang);

    // Texts and languages pair up by position. Throws
    // Supertonic3Error::unsupportedLanguage for the first language outside
    // the accepted list, before any id is made, and std::invalid_argument when
    // the two lists differ in length. A processed text is cut after its 128th
    // code point (closing tag included); a code point beyond the indexer gets -1.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // Per length, one row of maxLen values: 1 for the first min(length, maxLen), then 0.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);

private:
    std::vector<std::int64_t> indexer_;
};

}  // namespace velora
