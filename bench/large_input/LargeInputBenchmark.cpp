// One mebibyte handed to each text reader at once, in the shapes that once
// made them hold memory growing with the whole input: a run of digits,
// invalid UTF-8, one Latin token, "[e" repeated, numbers of every kind. Each
// row runs once and reports its time and "peak_MiB", the most memory the
// process held during the call beyond what it held before (the input
// included), and "failed" 1 when the reader threw instead of answering.
// Goals: under 64 MiB and 1 s per 100 KB (10 s here) a row; the Japanese
// phonemes rows (a whole front end, its output several times its input)
// and the LuxTTS phonemes rows (normaliser and converter, their output
// several times their input, goal under 256 MiB) are held to the time goal.
// The LuxTTS "RunOf" rows run at 256 KiB, 1 MiB and 2 MiB: each size four
// times the last at most 4.5 times the time, and 1 MiB under 3 s.
//
//   bench_large_input --benchmark_filter=Japanese
#include "bench/support/BenchmarkSupport.h"

#include "velora/tts/chatterbox/ChatterboxNanoTokenizer.h"
#include "velora/tts/chatterbox/ChatterboxTokenizer.h"
#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"
#include "velora/tts/luxtts/LuxTtsG2p.h"
#include "velora/tts/neutts/NeuTtsBpeTokenizer.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t mebibyte = std::size_t{1} << 20;
constexpr std::string_view cut = "\n--8<--\n";

// A corpus seed's parts, cut where the fuzz targets cut them.
std::vector<std::string> seedParts(const std::string& target, const std::string& seed) {
    std::ifstream in(fs::path(TAMO_FUZZ_CORPUS) / target / seed, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the seed " + target + "/" + seed);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = whole.find(cut); at != std::string::npos; at = whole.find(cut, start)) {
        parts.push_back(whole.substr(start, at - start));
        start = at + cut.size();
    }
    parts.push_back(whole.substr(start));
    return parts;
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

const velora::JapaneseTokenizer& japaneseTokenizer() {
    static const benchsupport::ScratchFolder folder("large-input-mecab");
    static const auto tokenizer = [] {
        const auto parts = seedParts("japanese_dictionary", "seed-dictionary");
        const char* names[] = {"sys.dic", "unk.dic", "char.bin", "matrix.bin"};
        for (int i = 0; i < 4; ++i) writeBytes(folder.path() / names[i], parts.at(static_cast<std::size_t>(i)));
        return std::make_unique<velora::JapaneseTokenizer>(
            std::make_shared<const velora::JapaneseMecabDictionary>(folder.path()));
    }();
    return *tokenizer;
}

// A tokenizer read from the "tokenizer.json" a fuzz target's seed holds, made
// once per tokenizer type.
template <class Tokenizer>
const Tokenizer& seedJsonTokenizer(const char* folderName, const char* target) {
    static const benchsupport::ScratchFolder folder(folderName);
    static const auto tokenizer = [target] {
        writeBytes(folder.path() / "tokenizer.json", seedParts(target, "seed-tokenizer").at(1));
        return std::make_unique<Tokenizer>(folder.path() / "tokenizer.json");
    }();
    return *tokenizer;
}

const velora::NeuTtsBpeTokenizer& neuTtsTokenizer() {
    return seedJsonTokenizer<velora::NeuTtsBpeTokenizer>("large-input-neutts", "neutts_tokenizer");
}

const velora::ChatterboxTokenizer& chatterboxTokenizer() {
    return seedJsonTokenizer<velora::ChatterboxTokenizer>("large-input-chatterbox", "chatterbox_tokenizer");
}

const velora::ChatterboxNanoTokenizer& nanoTokenizer() {
    static const benchsupport::ScratchFolder folder("large-input-nano");
    static const auto tokenizer = [] {
        const auto parts = seedParts("chatterbox_nano_tokenizer", "seed-files");
        writeBytes(folder.path() / "vocab.json", parts.at(1));
        writeBytes(folder.path() / "added_tokens.json", parts.at(2));
        writeBytes(folder.path() / "merges.txt", parts.at(3));
        return std::make_unique<velora::ChatterboxNanoTokenizer>(
            folder.path() / "vocab.json", folder.path() / "merges.txt", folder.path() / "added_tokens.json");
    }();
    return *tokenizer;
}

const std::string numbersUnit = "On 12/25/2023 we paid $1,234.56 for 3/4 of 1,000,000 items, 12.5% more, the 21st time since 1999. ";
// Numbers read by the words around them: a share or a date, a telephone number or a range.
const std::string contextUnit =
    "Call me at 555-0192 by 3/4, reduce it from 3/4 to 1/2 cup, pay 5,50 \u20ac for 250-1000 words on May 3rd. ";

void japanese(benchmark::State& state, std::string_view unit) {
    const auto& tokenizer = japaneseTokenizer();
    const std::string text = benchsupport::repeatedToSize(unit, mebibyte);
    benchsupport::measurePeakOnce(state, [&] { return tokenizer.tokenize(text).size(); });
}

void BM_JapaneseDigits(benchmark::State& state) { japanese(state, "1"); }
void BM_JapaneseInvalidUtf8(benchmark::State& state) { japanese(state, "\xff"); }
void BM_JapaneseLatinToken(benchmark::State& state) { japanese(state, "a"); }

// The whole Japanese front end after the text normaliser: one long run of
// words of one kind, the word list's entries merged within it.
void japanesePhonemes(benchmark::State& state, std::string_view unit) {
    const auto& tokenizer = japaneseTokenizer();
    const std::string text = benchsupport::repeatedToSize(unit, mebibyte);
    const velora::JapaneseCutlet::WordSet words{"今日は晴れ"};
    benchsupport::measurePeakOnce(state, [&] { return velora::JapaneseCutlet::phonemize(text, tokenizer, words).size(); });
}

void BM_JapanesePhonemesSentences(benchmark::State& state) { japanesePhonemes(state, "今日は晴れ。"); }
void BM_JapanesePhonemesDigits(benchmark::State& state) { japanesePhonemes(state, "1"); }

void BM_NeuTtsInvalidUtf8(benchmark::State& state) {
    const auto& tokenizer = neuTtsTokenizer();
    const std::string text = benchsupport::repeatedToSize("\xff", mebibyte);
    benchsupport::measurePeakOnce(state, [&] { return tokenizer.encode(text).size(); });
}

void BM_NeuTtsDigits(benchmark::State& state) {
    const auto& tokenizer = neuTtsTokenizer();
    const std::string text = benchsupport::repeatedToSize("1", mebibyte);
    benchsupport::measurePeakOnce(state, [&] { return tokenizer.encode(text).size(); });
}

void chatterbox(benchmark::State& state, std::string_view unit) {
    const auto& tokenizer = chatterboxTokenizer();
    const std::string text = benchsupport::repeatedToSize(unit, mebibyte);
    benchsupport::measurePeakOnce(state, [&] { return tokenizer.encode(text, "en").size(); });
}

void BM_ChatterboxOneToken(benchmark::State& state) { chatterbox(state, "l"); }
void BM_ChatterboxBracketE(benchmark::State& state) { chatterbox(state, "[e"); }

void nano(benchmark::State& state, std::string_view unit) {
    const auto& tokenizer = nanoTokenizer();
    const std::string text = benchsupport::repeatedToSize(unit, mebibyte);
    benchsupport::measurePeakOnce(state, [&] { return tokenizer.encode(text).size(); });
}

void BM_ChatterboxNanoOneToken(benchmark::State& state) { nano(state, "l"); }
void BM_ChatterboxNanoBracketE(benchmark::State& state) { nano(state, "[e"); }

void luxTts(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, mebibyte);
    velora::LuxTtsEnglishNormalizer::normalize("warm up 1");
    benchsupport::measurePeakOnce(state, [&] { return velora::LuxTtsEnglishNormalizer::normalize(text).size(); });
}

// One converter with the lexicon the library ships, loaded once for every row.
const velora::LuxTtsG2p& luxTtsConverter() {
    static const velora::LuxTtsG2p g2p;
    return g2p;
}

// The whole LuxTTS English front end (normaliser and converter): marks that
// read as words, numbers run together, a speed repeated.
void luxTtsPhonemes(benchmark::State& state, std::string_view unit) {
    const auto& g2p = luxTtsConverter();
    const std::string text = benchsupport::repeatedToSize(unit, mebibyte);
    g2p.phonemize("warm up 1!");
    benchsupport::measurePeakOnce(state, [&] { return g2p.phonemize(text).size(); });
}

// A run without white space of `range(0)` KiB between a head and a tail, so
// the time at three sizes shows how it grows.
void luxTtsPhonemesRun(benchmark::State& state, std::string_view head, std::string_view unit, std::string_view tail) {
    const auto& g2p = luxTtsConverter();
    const std::string text = std::string(head) +
                             benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)) << 10) +
                             std::string(tail);
    g2p.phonemize("warm up 1!");
    benchsupport::measurePeakOnce(state, [&] { return g2p.phonemize(text).size(); });
}

void BM_LuxTtsPhonemesBangs(benchmark::State& state) { luxTtsPhonemes(state, "!"); }
// Counts grouped by commas and run together, bare and after a dollar sign:
// one match of the grouping rule as long as the text.
void BM_LuxTtsPhonemesRunOfGroupedCounts(benchmark::State& state) { luxTtsPhonemesRun(state, "", "1,000,", "1"); }
void BM_LuxTtsPhonemesRunOfGroupedDollars(benchmark::State& state) { luxTtsPhonemesRun(state, "$", "1,000,", "1"); }
// Dotted initials run together and followed by a letter: no initials after
// all. The head puts the places where the converter cuts a long text in
// pieces after a capital, so each piece's run ends in a letter too.
void BM_LuxTtsPhonemesRunOfDottedInitials(benchmark::State& state) { luxTtsPhonemesRun(state, "x", "U.S.", "x"); }
void BM_LuxTtsPhonemesQuestionMarks(benchmark::State& state) { luxTtsPhonemes(state, "?"); }
void BM_LuxTtsPhonemesJoinedCounts(benchmark::State& state) { luxTtsPhonemes(state, "123-"); }
void BM_LuxTtsPhonemesJoinedTelephoneNumbers(benchmark::State& state) { luxTtsPhonemes(state, "555-0100"); }
void BM_LuxTtsPhonemesSpeeds(benchmark::State& state) { luxTtsPhonemes(state, "100 km/h "); }
void BM_LuxTtsPhonemesSentences(benchmark::State& state) { luxTtsPhonemes(state, numbersUnit); }

void BM_LuxTtsNumbers(benchmark::State& state) { luxTts(state, numbersUnit); }
void BM_LuxTtsDigitRun(benchmark::State& state) { luxTts(state, "1"); }
void BM_LuxTtsNumbersInContext(benchmark::State& state) { luxTts(state, contextUnit); }

}  // namespace

#define LARGE_INPUT_ROW(row) BENCHMARK(row)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
LARGE_INPUT_ROW(BM_JapaneseDigits);
LARGE_INPUT_ROW(BM_JapaneseInvalidUtf8);
LARGE_INPUT_ROW(BM_JapaneseLatinToken);
LARGE_INPUT_ROW(BM_JapanesePhonemesSentences);
LARGE_INPUT_ROW(BM_JapanesePhonemesDigits);
LARGE_INPUT_ROW(BM_NeuTtsInvalidUtf8);
LARGE_INPUT_ROW(BM_NeuTtsDigits);
LARGE_INPUT_ROW(BM_ChatterboxOneToken);
LARGE_INPUT_ROW(BM_ChatterboxBracketE);
LARGE_INPUT_ROW(BM_ChatterboxNanoOneToken);
LARGE_INPUT_ROW(BM_ChatterboxNanoBracketE);
LARGE_INPUT_ROW(BM_LuxTtsNumbers);
LARGE_INPUT_ROW(BM_LuxTtsDigitRun);
LARGE_INPUT_ROW(BM_LuxTtsNumbersInContext);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesBangs);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesQuestionMarks);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesJoinedCounts);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesJoinedTelephoneNumbers);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesSpeeds);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesSentences);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesRunOfGroupedCounts)->Arg(256)->Arg(1024)->Arg(2048);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesRunOfGroupedDollars)->Arg(256)->Arg(1024)->Arg(2048);
LARGE_INPUT_ROW(BM_LuxTtsPhonemesRunOfDottedInitials)->Arg(256)->Arg(1024)->Arg(2048);

BENCHMARK_MAIN();
