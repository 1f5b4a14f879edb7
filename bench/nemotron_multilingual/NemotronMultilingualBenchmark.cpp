// The vocabulary bias with 500 terms over a synthetic 13087-piece vocabulary:
// building it (ms); its candidates per emitted token, worked out afresh
// (uncached), taken from the cache (cached) and, for comparison, found by
// scanning every entry against every suffix of the recent text (brute force);
// and NemotronMultilingualTokenizer::decode of 1000 ids in ns per id. The
// token choice and bundle lookup figures come from the decoding benchmarks.
#include "bench/support/BenchmarkSupport.h"
#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <unordered_map>

#include <unistd.h>

namespace {

// Ids run from 0 to 13086, so 13087 itself is free and serves below as the blank's id.
constexpr std::int64_t vocabularySize = 13087;
constexpr std::size_t termCount = 500;
constexpr std::size_t streamLength = 4096;
constexpr std::size_t idCount = 1000;
const std::string wordMark = "\xE2\x96\x81";

// Draws from the caller's generator, so each call moves it on by length draws and shifts whatever
// is drawn later.
std::string randomLetters(std::mt19937& random, std::size_t length) {
    std::string letters;
    for (std::size_t i = 0; i < length; ++i) letters += char('a' + random() % 26);
    return letters;
}

// Word-initial pieces (▁ + 1 to 6 letters), inner pieces (1 to 4 letters) and
// 40 language tags, like a SentencePiece vocabulary of that size.
struct SyntheticVocabulary {
    std::unordered_map<std::int64_t, std::string> pieces;
    std::vector<velora::CustomVocabularyTerm> terms;
    std::vector<std::int64_t> stream;  // emitted tokens, some spelling terms
    std::set<std::int64_t> tags;

    SyntheticVocabulary() {
        // The fixed seed gives the same vocabulary, terms and stream on every run, which keeps
        // timings comparable. Adding, removing or reordering a draw anywhere in this constructor
        // changes everything drawn after it.
        std::mt19937 random(11);
        std::unordered_map<std::string, std::int64_t> idOf;
        for (std::int64_t id = 0; id < vocabularySize; ++id) {
            std::string piece;
            if (id < 40) {
                // The id inside the brackets keeps tags distinct even when their two letters
                // agree. The brackets are what BruteForce later goes by to leave tags out.
                piece.append(1, '<').append(randomLetters(random, 2)).append(std::to_string(id)).append(1, '>');
                tags.insert(id);
            } else if (id % 2 == 0) {
                piece = wordMark + randomLetters(random, 1 + random() % 6);
            } else {
                piece = randomLetters(random, 1 + random() % 4);
            }
            pieces.emplace(id, piece);
            // Short pieces repeat often, there being only 26 one-letter ones. emplace keeps the
            // first id for a spelling, so idOf names the lowest id while pieces holds every
            // duplicate.
            idOf.emplace(piece, id);
        }
        // Terms of one or two words of 5 to 10 letters.
        std::vector<std::string> words;
        for (std::size_t i = 0; i < termCount; ++i) {
            std::string text = randomLetters(random, 5 + random() % 6);
            if (random() % 3 == 0) text += " " + randomLetters(random, 5 + random() % 6);
            terms.emplace_back(text, 1.0f + float(random() % 5));
            // Kept beside terms because the stream below needs the plain text again to spell a
            // term in pieces.
            words.push_back(text);
        }
        // The stream: random text tokens, every tenth token the start of a term
        // spelled greedily by the longest pieces that exist.
        for (std::size_t i = 0; stream.size() < streamLength; ++i) {
            // i counts rounds, not tokens: round 0, 10, 20 and so on spell a whole term, which may
            // push several tokens. The size is tested only between rounds, so the last term can
            // carry the stream a little past 4096.
            if (i % 10 != 0) {
                // The offset of 40 steps over the tags, giving ids from 40 to 13086.
                stream.push_back(40 + std::int64_t(random() % (vocabularySize - 40)));
                continue;
            }
            // pieceForm yields scalars while idOf is keyed by UTF-8 bytes, hence the conversion
            // before any lookup.
            const auto form = platform::text::utf8FromScalars(
                velora::NemotronVocabularyBias::pieceForm(words[random() % words.size()]));
            for (std::size_t at = 0; at < form.size();) {
                // Nine bytes is the longest piece there can be here: three for the word mark and
                // six letters. A cut in the middle of the mark does no harm, since no key holds
                // part of one, and the length just shrinks further.
                std::size_t length = std::min<std::size_t>(form.size() - at, 9);
                while (length > 0 && !idOf.contains(form.substr(at, length))) --length;
                // Nothing in the vocabulary fits at this position, so the rest of the term is
                // given up and the pieces already pushed stay. Without the break, at would stop
                // advancing and the loop would not end.
                if (length == 0) break;
                stream.push_back(idOf.at(form.substr(at, length)));
                at += length;
            }
        }
    }
};

// Built once, on the first call, and shared by the benchmarks through a const reference that stays
// valid until the program ends.
const SyntheticVocabulary& synthetic() {
    static const SyntheticVocabulary value;
    return value;
}

// The 4.5 must agree with the value BruteForce passes to usableSurfaces and effectiveWeight.
// Otherwise the two sides would weigh terms differently and the ratios printed by main would
// compare unlike work.
velora::NemotronVocabularyBias makeBias() {
    return *velora::NemotronVocabularyBias::make(synthetic().terms, synthetic().pieces, 4.5f);
}

void biasConstruction(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(makeBias());
}

// One emitted text token and the candidates for the next step.
void candidatesUncached(benchmark::State& state) {
    auto bias = makeBias();
    const auto& stream = synthetic().stream;
    std::size_t next = 0;
    for (auto _ : state) {
        // The stream is walked round and round, so any number of iterations is possible. The time
        // covers observe as well as candidates.
        bias.observe(stream[next++ % stream.size()]);
        benchmark::DoNotOptimize(bias.candidates().data());
    }
}

// A blank step: the cached list.
void candidatesCached(benchmark::State& state) {
    auto bias = makeBias();
    // One real token is observed before timing starts, so the blanks in the loop follow some
    // emitted text.
    bias.observe(synthetic().stream.front());
    for (auto _ : state) {
        bias.observe(vocabularySize);  // the blank
        benchmark::DoNotOptimize(bias.candidates().data());
    }
}

// Without the trie: every entry is compared with every suffix of the recent
// text, and the tokens continuing a match are looked up piece by piece.
struct BruteForce {
    // forms and boosts run in parallel: index i in both is one usable surface of a term, so a term
    // with several surfaces fills several entries.
    std::vector<std::u32string> forms;
    std::vector<float> boosts;
    // A list per spelling, because duplicate pieces share the same scalars and each of their ids
    // has to be proposed.
    std::unordered_map<std::u32string, std::vector<std::int64_t>> idsByPiece;
    std::unordered_map<std::int64_t, std::u32string> pieceById;
    // The length in scalars of the longest form. No longer stretch of recent text can be the start
    // of an entry, so it bounds both the kept tail and the suffixes tried.
    std::size_t cap = 0;

    BruteForce() {
        for (const auto& term : synthetic().terms) {
            for (const auto& surface : velora::NemotronVocabularyBias::usableSurfaces(term, 4.5f)) {
                forms.push_back(velora::NemotronVocabularyBias::pieceForm(surface));
                boosts.push_back(velora::NemotronVocabularyBias::effectiveWeight(term, 4.5f));
                cap = std::max(cap, forms.back().size());
            }
        }
        for (const auto& [id, piece] : synthetic().pieces) {
            // Tags are not text, so they are neither proposed nor added to the tail. front and
            // back need a piece that isn't empty, which the synthetic vocabulary gives.
            if (piece.front() == '<' && piece.back() == '>') continue;
            auto scalars = platform::text::unicodeScalars(platform::text::normalizeNFC(platform::text::lowercased(piece)));
            // The key is copied here first, because the next line moves scalars away.
            idsByPiece[scalars].push_back(id);
            pieceById.emplace(id, std::move(scalars));
        }
    }

    // offset is how many scalars of the entry are already matched. Each stretch starting there
    // that is itself a piece gets the entry's boost: for "▁hallo" at offset 3, "l", "ll" and "llo"
    // are looked up. An entry matched to its end adds nothing, as the loop doesn't run.
    void add(std::size_t entry, std::size_t offset, std::unordered_map<std::int64_t, float>& into) const {
        const auto& form = forms[entry];
        std::size_t letters = 0;
        for (std::size_t k = offset; k < form.size(); ++k) {
            if (form[k] != U'\u2581') ++letters;
            // A stretch made of word marks alone says nothing about the term, so it is passed over
            // until a letter joins it.
            if (letters == 0) continue;
            // At the start of a word-initial entry one letter is too little evidence: for
            // "▁hallo", "▁h" is skipped and "▁ha" is the first stretch looked up. Once part of the
            // entry has matched, a single letter is enough.
            if (offset == 0 && form.front() == U'\u2581' && letters <= 1) continue;
            auto found = idsByPiece.find(form.substr(offset, k + 1 - offset));
            if (found == idsByPiece.end()) continue;
            for (auto id : found->second) {
                // When several entries lead to one id, the largest boost counts and they are not
                // summed: 2 and 4 give 4.
                auto [slot, inserted] = into.try_emplace(id, boosts[entry]);
                if (!inserted) slot->second = std::max(slot->second, boosts[entry]);
            }
        }
    }

    // Each entry is tried twice over: from its beginning, as a term may start at any moment, and
    // from each point where the tail ends in a beginning of it. An empty tail leaves only the
    // first kind. The list comes out in hash order, so callers can't rely on its order.
    std::vector<velora::NemotronVocabularyBias::Candidate> candidates(const std::u32string& tail) const {
        std::unordered_map<std::int64_t, float> bonuses;
        for (std::size_t entry = 0; entry < forms.size(); ++entry) {
            add(entry, 0, bonuses);
            // The min keeps the unsigned subtraction from wrapping: a tail of 3 with a cap of 12
            // starts at 0.
            for (std::size_t start = tail.size() - std::min(cap, tail.size()); start < tail.size(); ++start) {
                const std::u32string_view suffix(tail.data() + start, tail.size() - start);
                if (std::u32string_view(forms[entry]).starts_with(suffix)) add(entry, suffix.size(), bonuses);
            }
        }
        std::vector<velora::NemotronVocabularyBias::Candidate> list;
        for (const auto& [id, boost] : bonuses) list.push_back({id, boost});
        return list;
    }
};

void candidatesBruteForce(benchmark::State& state) {
    // The library may call this function several times to settle the iteration count; a static
    // keeps the tables from being rebuilt each time.
    static const BruteForce brute;
    const auto& stream = synthetic().stream;
    std::u32string tail;
    std::size_t next = 0;
    for (auto _ : state) {
        // Ids without an entry, such as tags, leave the tail as it was, but the candidates are
        // still worked out.
        auto piece = brute.pieceById.find(stream[next++ % stream.size()]);
        if (piece != brute.pieceById.end()) {
            tail += piece->second;
            // Drops the oldest scalars, so with a cap of 20, a tail of 18 and a piece of 5, three
            // go. Without this the tail would grow with every iteration.
            if (tail.size() > brute.cap) tail.erase(0, tail.size() - brute.cap);
        }
        benchmark::DoNotOptimize(brute.candidates(tail));
    }
}

void multilingualDecode(benchmark::State& state) {
    static const auto tokenizer = [] {
        // The process id keeps two runs at the same time from sharing a folder.
        const auto folder = std::filesystem::temp_directory_path() / ("nemotron-multilingual-bench-" +
                                                                     std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        nlohmann::json vocabulary = nlohmann::json::object();
        for (const auto& [id, piece] : synthetic().pieces) vocabulary[std::to_string(id)] = piece;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tokenizer opens the file.
        std::ofstream(folder / "tokenizer.json") << vocabulary.dump();
        auto made = std::make_unique<velora::NemotronMultilingualTokenizer>(folder / "tokenizer.json", synthetic().tags);
        // The folder is gone before decode is first called, so the constructor has to read all it
        // needs from the file.
        std::filesystem::remove_all(folder);
        return made;
    }();
    // A tag first, then text tokens and a tag now and then.
    std::vector<std::int64_t> ids;
    std::mt19937 random(3);
    for (std::size_t i = 0; i < idCount; ++i) {
        // Positions 0, 100, 200 and so on take a tag, which makes 10 tags among the 1000 ids.
        ids.push_back(i % 100 == 0 ? std::int64_t(random() % 40) : 40 + std::int64_t(random() % (vocabularySize - 40)));
    }
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer->decode(ids));
}

BENCHMARK(biasConstruction)->Unit(benchmark::kMillisecond);
BENCHMARK(candidatesUncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(candidatesCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(candidatesBruteForce)->Unit(benchmark::kMicrosecond);
// main prints this figure unscaled, which holds only while the unit is microseconds and idCount is
// 1000: 50 us per call reads as 50 ns per id.
BENCHMARK(multilingualDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

// Runs the benchmarks first and then derives ratios from the collected figures. The names looked
// up here must match the registered ones, including those registered by the other two benchmark
// files.
int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "candidatesBruteForce", "candidatesUncached");
    benchsupport::printRatio(figures, "candidatesBruteForce", "candidatesCached");
    benchsupport::printRatio(figures, "candidatesUncached", "candidatesCached");
    benchsupport::printRatio(figures, "selectTokenWithCandidates", "plainArgMax");
    benchsupport::printRatio(figures, "locateFirstCompile", "locateCachedBundle");
    const char* speculative = "speculativeAgainstGreedy/speculative";
    const char* greedy = "speculativeAgainstGreedy/greedy";
    // Both figures are needed for the ratio, so it is left out when a run did not include one of
    // them.
    if (figures.has(speculative) && figures.has(greedy)) {
        const double ratio = figures.time(speculative) / figures.time(greedy);
        std::cout << "speculative host cost per all-blank 14-frame chunk: " << figures.time(speculative) << " us, "
                  << ratio << " times greedy's " << figures.time(greedy) << " us (goal within 3)"
                  << (ratio <= 3 ? "" : " -- over the goal") << "\n";
    }
    // Host time and fresh memory per 1120 ms chunk, the goal being at most
    // 1 MiB (256 pages) of fresh memory per chunk.
    for (const char* speculativeArg : {"0", "1"}) {
        for (const char* lookAhead : {"1", "0"}) {
            // Rebuilds the name the library forms from ArgNames and Args, such as
            // "processChunkHostCost/lookahead:1/speculative:0". Changing the labels or their order
            // there makes has fail here, and the line vanishes without an error.
            const std::string name = std::string("processChunkHostCost/lookahead:") + lookAhead +
                                     "/speculative:" + speculativeArg;
            if (!figures.has(name)) continue;
            const double pages = figures.counter(name, "fresh_pages");
            std::cout << "multilingual Nemotron, " << (speculativeArg[0] == '1' ? "speculative" : "greedy")
                      << ", look-ahead " << (lookAhead[0] == '1' ? "on" : "off") << ": " << figures.time(name)
                      << " us host time per chunk, " << pages << " fresh pages per chunk"
                      << (pages <= 256 ? "" : " -- over the goal of 256") << "\n";
        }
    }
    // Microseconds per 1000 ids is nanoseconds per id.
    if (figures.has("multilingualDecode")) std::cout << "multilingualDecode: " << figures.time("multilingualDecode") << " ns per id\n";
    // A missed goal is only marked in the printed text; the exit code stays 0.
    return 0;
}
