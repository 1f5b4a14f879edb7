// The function words the rescorer never replaces on their own: one set for
// single-word spans and a smaller one (without common verbs and adverbs) that
// raises the similarity a multi-word span needs. Both hold words already
// normalised for similarity and are built once per process.
//
//   if (velora::Stopwords::stopwords().count(word)) ... skip ...
#pragma once

#include <string>
#include <unordered_set>

namespace velora::Stopwords {

// 122 words.
const std::unordered_set<std::string>& stopwords();
// 83 words: stopwords() without twenty verbs and nineteen adverbs and adjectives.
const std::unordered_set<std::string>& multiWordStopwords();

}  // namespace velora::Stopwords
