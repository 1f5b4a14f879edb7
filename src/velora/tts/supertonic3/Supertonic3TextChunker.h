// Cuts the text of one Supertonic request into chunks the models take:
// paragraphs, then sentences, then comma clauses, then words, packing small
// pieces back together up to a maximum length in user-perceived characters.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class Supertonic3TextChunker {
public:
    // Never end a sentence (case-sensitive suffix test).
    static constexpr std::array<std::string_view, 21> abbreviations = {
        "Dr.", "Mr.", "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.", "Ave.", "Rd.", "Blvd.",
        "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D.",
    };

    // The chunks in order; none for a text of white space only. Every chunk
    // has at most maxLen characters, except a single word longer than that,
    // which stays whole. Paragraphs (split at a blank line) never share a chunk.
    static std::vector<std::string> chunk(std::string_view text, int maxLen);

private:
    static std::vector<std::string> splitParagraphs(std::string_view text);
    static std::vector<std::string> splitSentences(std::string_view text);
    static void packSentences(std::string_view paragraph, int maxLen, std::vector<std::string>& chunks);
    static void packCommas(std::string_view sentence, int maxLen, std::vector<std::string>& chunks);
    static void packWords(std::string_view clause, int maxLen, std::vector<std::string>& chunks);
};

}  // namespace velora
