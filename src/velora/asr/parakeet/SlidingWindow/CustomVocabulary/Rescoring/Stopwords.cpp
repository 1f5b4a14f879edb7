/*
 * Builds two sets of common English words for lookups by words in normalised form. The larger set
 * is filled from both arrays and the smaller from the first array alone, so the smaller is a
 * subset of the larger. Each accessor builds its set on its own first call and then hands out a
 * const reference to that same object.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/Stopwords.h"

#include <array>
#include <string_view>

namespace velora::Stopwords {

namespace {

// Words of both sets.
constexpr std::array<std::string_view, 83> sharedWords{
    "a",     "an",    "the",   "some",  "any",    "no",      "every", "each",  "all",   "and",   "or",    "but",
    "so",    "if",    "then",  "than",  "as",     "in",      "on",    "at",    "to",    "for",   "of",    "with",
    "by",    "from",  "up",    "down",  "out",    "about",   "into",  "over",  "after", "before", "between",
    "under", "is",    "are",   "was",   "were",   "be",      "been",  "being", "am",    "have",  "has",   "had",
    "do",    "does",  "did",   "will",  "would",  "can",     "could", "i",     "you",   "he",    "she",   "it",
    "we",    "they",  "me",    "him",   "her",    "us",      "them",  "my",    "your",  "his",   "its",   "our",
    "their", "this",  "that",  "these", "those",  "who",     "what",  "which", "where", "when",  "how",   "why"};

// Words that alone are no candidate but inside a longer span say little.
constexpr std::array<std::string_view, 39> singleWordOnly{
    "go",   "goes", "went", "come", "comes", "came", "get",   "got",  "take", "took", "make", "made", "say",
    "said", "see",  "saw",  "know", "knew",  "think", "thought", "just", "also", "only", "even", "still", "now",
    "here", "there", "very", "well", "back",  "way",  "own",   "new",  "old",  "good", "great", "first", "last"};

// N is deduced from the argument, so arrays of different lengths share this code. A word listed
// twice would be stored once.
template <std::size_t N>
void insertAll(std::unordered_set<std::string>& set, const std::array<std::string_view, N>& words) {
    for (auto word : words) set.emplace(word);
}

}  // namespace

const std::unordered_set<std::string>& stopwords() {
    // A local static is initialised once even when several threads make the first call together,
    // and callers get const access, so lookups need no lock.
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> words;
        insertAll(words, sharedWords);
        insertAll(words, singleWordOnly);
        return words;
    }();
    return set;
}

const std::unordered_set<std::string>& multiWordStopwords() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> words;
        // Leaving out singleWordOnly is the whole difference: "go" is found in stopwords() but not
        // here.
        insertAll(words, sharedWords);
        return words;
    }();
    return set;
}

}  // namespace velora::Stopwords
