// Everyday prose of one language that does not repeat itself: the written
// sentences of the project's sentence tables (tests/text_processing), shuffled
// into paragraphs of three to six sentences, one paragraph a line. A text
// longer than the tables runs through them again in a new order, so no two
// paragraphs and hardly two neighbouring sentences repeat, and no cache keyed
// by the words around a sentence break answers for the text it has not read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tn_fst_bench {

class ProseText {
public:
    // The written sentences of one language ("de" … "zh") in the tables of
    // `tableFolder`; throws std::runtime_error naming the folder when there
    // are none.
    static std::vector<std::string> tableSentences(const std::string& tableFolder, const std::string& language);
    // The folder of the tables the text is made from: $TAMO_SENTENCE_TABLES
    // when set, so that two builds compared read the same text, else this
    // tree's tests/text_processing.
    static std::string tableFolder();

    // At least `size` bytes of paragraphs made from `sentences`, the same
    // for the same arguments; sentences are joined by `separator`.
    ProseText(const std::vector<std::string>& sentences, std::size_t size, const std::string& separator);

    const std::vector<std::string>& lines() const { return lines_; }
    // The sentences of the lines, in order.
    const std::vector<std::string>& sentences() const { return sentences_; }
    // The lines joined by line breaks.
    std::string text() const;

private:
    std::vector<std::string> lines_;
    std::vector<std::string> sentences_;
};

}  // namespace tn_fst_bench
