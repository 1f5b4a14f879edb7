// BK-tree lookups at radius 3 against a scan of every term, for vocabularies
// of 10 to 100 000 word-like terms, with the size where the tree starts to
// win; the candidate terms of a transcript word by both paths; and the
// alignment of a 2000-word transcript's words with its text.

#include "bench/support/BenchmarkSupport.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/BKTree.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/CandidateTerms.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/RescoringText.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <random>

namespace {

// Both searches of a pair share this radius, since their times can only be compared when they
// answer the same question.
constexpr int searchRadius = 3;
// Kept in ascending order: the summary takes the first size where the tree wins and interpolates
// from the size measured before it.
const std::vector<int> vocabularySizes{10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000};

// Words of two to four syllables, 4 to 12 letters: closer to each other than
// random letter strings, as names and jargon are.
std::string syllableWord(std::mt19937& random) {
    static const std::vector<std::string> onsets{"b", "c", "d", "f", "g", "k", "l", "m", "n", "p",
                                                 "r", "s", "t", "v", "z", "st", "tr", "gr", "pl", "ch"};
    static const std::vector<std::string> vowels{"a", "e", "i", "o", "u", "ai", "ou", "y"};
    std::uniform_int_distribution<int> syllables(2, 4);
    std::uniform_int_distribution<std::size_t> onset(0, onsets.size() - 1), vowel(0, vowels.size() - 1);
    std::bernoulli_distribution coda(0.3);
    std::string word;
    for (int count = syllables(random); count > 0; --count) {
        word += onsets[onset(random)] + vowels[vowel(random)];
        // The coda is the first letter of a random onset, so "st" closes a syllable with "s" and
        // no closing cluster arises.
        if (coda(random)) word += onsets[onset(random)].substr(0, 1);
    }
    return word;
}

std::vector<velora::CustomVocabularyTerm> vocabularyOf(int size) {
    // The fixed seed gives a build the same terms in every run, and a smaller vocabulary is the
    // beginning of a larger one. Duplicate words are not removed. The standard leaves the
    // distributions' algorithms to the library, so another standard library may produce other
    // words.
    std::mt19937 random(17);
    std::vector<velora::CustomVocabularyTerm> terms;
    terms.reserve(static_cast<std::size_t>(size));
    for (int index = 0; index < size; ++index) {
        std::string word = syllableWord(random);
        // Every onset starts with a lowercase ASCII letter, so the shift gives a capital, as 't'
        // to 'T'. The queries are therefore built from the lowercased text.
        word.front() = static_cast<char>(word.front() - 'a' + 'A');
        terms.emplace_back(std::move(word));
    }
    return terms;
}

// Half misheard terms (one or two letters changed), half unrelated words.
std::vector<std::string> queriesFor(const std::vector<velora::CustomVocabularyTerm>& terms) {
    std::mt19937 random(23);
    // Needs at least one term: with none, size() - 1 would wrap round to a huge upper bound.
    std::uniform_int_distribution<std::size_t> pick(0, terms.size() - 1);
    std::uniform_int_distribution<int> letter('a', 'z'), edits(1, 2);
    std::vector<std::string> queries;
    for (int index = 0; index < 64; ++index) {
        // Odd places get the unrelated words, so the 64 queries split into 32 of each kind,
        // interleaved.
        if (index % 2 == 1) {
            queries.push_back(syllableWord(random));
            continue;
        }
        std::string query = terms[pick(random)].textLowercased();
        // Letters are replaced, never added or removed, so the length stays. Two edits may hit the
        // same place or draw the letter already there, so a query differs from its term in at most
        // two letters and may equal it.
        for (int count = edits(random); count > 0; --count) {
            std::uniform_int_distribution<std::size_t> at(0, query.size() - 1);
            query[at(random)] = static_cast<char>(letter(random));
        }
        queries.push_back(query);
    }
    return queries;
}

struct Fixture {
    std::vector<velora::CustomVocabularyTerm> terms;
    std::vector<std::string> queries;
    std::unique_ptr<velora::BKTree> tree;
};

const Fixture& fixture(int size) {
    // The benchmark library may call a function several times while it settles the iteration
    // count, so each size is built once and kept. Map nodes do not move, so references handed out
    // earlier stay valid when another size is added. There is no lock, so the benchmarks must stay
    // on one thread.
    static std::map<int, Fixture> fixtures;
    auto [entry, added] = fixtures.try_emplace(size);
    if (added) {
        entry->second.terms = vocabularyOf(size);
        entry->second.queries = queriesFor(entry->second.terms);
        // Built last, from the terms at their final place in the map entry.
        entry->second.tree = std::make_unique<velora::BKTree>(entry->second.terms);
    }
    return entry->second;
}

// Registration and summary both build their names here, for example "bkTreeSearch/1000", so a
// change of format reaches both.
std::string searchName(std::string name, int size) {
    name += '/';
    name += std::to_string(size);
    return name;
}

void bkTreeSearch(benchmark::State& state) {
    const Fixture& data = fixture(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    std::size_t lookups = 0;
    for (auto _ : state) {
        for (const std::string& query : data.queries) {
            // One timed iteration covers all 64 queries, so the reported time is for 64 lookups.
            // Summing the result sizes also keeps the searches from being optimized away.
            found += data.tree->search(query, searchRadius).size();
            ++lookups;
        }
    }
    // The count runs over all iterations, so a plain rate, divided by the run's time, is right
    // here.
    state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
    state.counters["found_per_lookup"] = static_cast<double>(found) / static_cast<double>(lookups);
}

// The same answer by comparing the query with every term.
void linearScanSearch(benchmark::State& state) {
    const Fixture& data = fixture(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    std::size_t lookups = 0;
    for (auto _ : state) {
        for (const std::string& query : data.queries) {
            for (const auto& term : data.terms) {
                if (velora::RescoringText::characterDistance(query, term.textLowercased()) <= searchRadius) ++found;
            }
            ++lookups;
        }
    }
    state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
    state.counters["found_per_lookup"] = static_cast<double>(found) / static_cast<double>(lookups);
}

// Returns a value only so that a constant's initializer can run it before main. The sizes are
// defined above in the same file and are therefore initialized first.
bool registerSearches() {
    for (int size : vocabularySizes) {
        benchmark::RegisterBenchmark(searchName("bkTreeSearch", size).c_str(), bkTreeSearch)
            ->Arg(size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(searchName("linearScanSearch", size).c_str(), linearScanSearch)
            ->Arg(size)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}
// One name per size, so the summary can pair each tree run with its scan.
const bool searchesRegistered = registerSearches();

// A word followed by two more, as the word-centric pass asks, by the path the rescorer is set to.
void candidateTerms(benchmark::State& state) {
    const Fixture& data = fixture(static_cast<int>(state.range(0)));
    const bool useTree = state.range(1) != 0;
    // A null tree leaves the source with the term list alone; both settings see the same terms and
    // queries.
    const velora::CandidateTerms::CandidateSource source{data.terms, useTree ? data.tree.get() : nullptr, 3};
    std::size_t candidates = 0;
    std::size_t words = 0;
    for (auto _ : state) {
        // Steps over separate groups of three: starts 0, 3, up to 60 give 21 words per iteration,
        // 11 of them misheard terms and 10 unrelated. Query 63 is left over.
        for (std::size_t index = 0; index + 2 < data.queries.size(); index += 3) {
            const std::vector<std::string> following{data.queries[index + 1], data.queries[index + 2]};
            candidates += velora::CandidateTerms::findCandidateTermsForWord(source, data.queries[index], following, 0.6f,
                                                                            std::nullopt)
                              .size();
            ++words;
        }
    }
    state.counters["words_per_s"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
    state.counters["candidates_per_word"] = static_cast<double>(candidates) / static_cast<double>(words);
}
BENCHMARK(candidateTerms)
    ->ArgsProduct({{10, 100, 1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"terms", "tree"})
    ->Unit(benchmark::kMillisecond);

// 2000 words with the punctuation, quotes and numbers of a real transcript;
// the rescorer's words keep their marks, as split from the text.
void alignBaseWords(benchmark::State& state) {
    std::mt19937 random(29);
    // Five of the twenty values change the word, so about three quarters stay plain.
    std::uniform_int_distribution<int> mark(0, 19);
    std::string text;
    std::vector<std::string> words;
    for (int index = 0; index < 2000; ++index) {
        std::string word = syllableWord(random);
        switch (mark(random)) {
            case 0: word += ","; break;
            case 1: word += "."; break;
            // In UTF-8 each of these quotes takes two bytes, so byte positions run ahead of
            // character positions from here on.
            case 2: word = "\u00AB" + word + "\u00BB"; break;
            case 3: word = std::to_string(index); break;
            case 4: word += "?"; break;
            default: break;
        }
        if (!text.empty()) text += ' ';
        text += word;
        // Moved only after the text has taken its copy, as the move leaves the word unspecified.
        words.push_back(std::move(word));
    }
    std::size_t placed = 0;
    for (auto _ : state) {
        const auto ranges = velora::RescoringText::alignBaseWordsToUTF8Ranges(text, words);
        // Assigned, not summed: the input is the same in every iteration, so the last count stands
        // for all.
        placed = static_cast<std::size_t>(std::count_if(ranges.begin(), ranges.end(), [](const auto& r) { return r.has_value(); }));
        benchmark::DoNotOptimize(ranges);
    }
    // The word count is for one iteration, so this flag multiplies it by the iterations before
    // dividing by the time.
    state.counters["words_per_s"] =
        benchmark::Counter(static_cast<double>(words.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ranges"] = static_cast<double>(placed);
}
BENCHMARK(alignBaseWords)->Unit(benchmark::kMillisecond);

}  // namespace

// Tree / scan time per vocabulary size, and where the tree starts to win,
// interpolated on a logarithmic scale between the measured sizes.
void printRescoringTextSummary(const benchsupport::FigureReporter& figures) {
    double previousSize = 0;
    double previousRatio = 0;
    bool announced = false;
    for (int size : vocabularySizes) {
        const std::string tree = searchName("bkTreeSearch", size);
        const std::string scan = searchName("linearScanSearch", size);
        const double ratio = figures.ratio(tree, scan);
        // Such a ratio has no logarithm. Skipping it leaves the previous point in place, so the
        // interpolation then spans the gap.
        if (ratio <= 0) continue;
        std::cout << tree << " / " << scan << ": " << ratio << "x the time\n";
        if (!announced && ratio < 1) {
            if (previousSize > 0) {
                // The previous ratio is at least 1 here, or the win would have been announced
                // earlier, so the share lies from 0 to below 1. With ratio 2 at 100 terms and 0.5
                // at 300, the share is 0.5 and the crossover exp(ln 100 + 0.5 ln 3), printed as
                // 173.
                const double share = std::log(previousRatio) / (std::log(previousRatio) - std::log(ratio));
                const double crossover = std::exp(std::log(previousSize) + share * (std::log(size) - std::log(previousSize)));
                std::cout << "BK-tree faster than the scan from about " << static_cast<long>(crossover) << " terms\n";
            } else {
                // The smallest measured size already wins, so there is no slower point to
                // interpolate from.
                std::cout << "BK-tree faster than the scan already at " << size << " terms\n";
            }
            announced = true;
        }
        previousSize = size;
        previousRatio = ratio;
    }
    // Here previousSize is the largest size measured; if it is still 0, nothing was measured and
    // nothing is printed.
    if (!announced && previousSize > 0) std::cout << "BK-tree not faster than the scan up to " << previousSize << " terms\n";
}
