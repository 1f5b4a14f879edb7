// The LuxTTS English text data paths:
// - luxNormalizeNumbers: normalizeNumbers over 10 KB of number-dense text, µs per KB;
// - luxG2pLoad: LuxTtsG2p(lexicon, aux) on a synthetic 140,000-row lexicon
//   (about 6 MB inflated), ms per load (goal at most 300 ms), against
//   luxLexiconInflate, zlib's inflate of the same file alone;
// - luxPhonemize: phonemize of 1,000 words of running text with that lexicon
//   and 5,000 phrases, µs per word (goal at most 20 µs);
// - luxG2pLoadShipped, luxPhonemizeShipped: the same two with the lexicon that
//   ships with the library.

#include "platform/fs/MappedFile.h"
#include "platform/fs/RawDeflate.h"
#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"
#include "velora/tts/luxtts/LuxTtsG2p.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Measures the English text path of LuxTTS: number normalising, loading a pronunciation lexicon,
// and turning words into phonemes. The synthetic cases write a compressed lexicon and a JSON aux
// file to a temporary folder, load them through LuxTtsG2p and delete them afterwards, while the
// shipped cases use the default constructor. Random seeds are fixed, so luxG2pLoad and
// luxLexiconInflate work on identical files and their times can be subtracted. Text and files are
// prepared before the timing loops. Results reach the printed report through the benchmark names
// and counters.
std::string luxBenchNumberText() {
    const char* pieces[] = {"It cost $1,250.75 in 1905. ", "About 12.5% of 3/4 were 21st or 40th; ",
                            "\u00a31,000 and 123456 items, 007 and 3.14 ", "on 2010-01-02 at 1984 $0.01 "};
    std::string text;
    // Adds whole pieces until 10,240 bytes are reached, so the text ends slightly above that. The
    // KB counter is therefore taken from the real size.
    for (std::size_t i = 0; text.size() < 10240; ++i) text += pieces[i % 4];
    return text;
}

void luxNormalizeNumbers(benchmark::State& state) {
    const std::string text = luxBenchNumberText();
    for (auto _ : state) benchmark::DoNotOptimize(velora::LuxTtsEnglishNormalizer::normalizeNumbers(text));
    state.counters["KB"] = static_cast<double>(text.size()) / 1024.0;
}

std::string luxBenchDeflate(const std::string& text) {
    z_stream stream{};
    // Negative window bits make zlib write a raw deflate stream with no header or checksum, the
    // form that inflateRaw reads back.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // The bound covers the worst case for these settings, so a single deflate call with Z_FINISH
    // can complete the stream. It has to be asked for after the init call.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Drops the unused rest of the worst-case buffer, which would otherwise end up in the file as
    // zero bytes.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A lexicon of 140,000 words with pronunciations and a few variants, and an aux file.
struct LuxBenchLexicon {
    // Declared before the two paths below because their initialisers use it. The name is fixed, so
    // two of these objects must not be alive at once: they would share files, and the first one
    // destroyed would delete them.
    fs::path folder = fs::temp_directory_path() / "bench-luxtts-g2p";
    fs::path lexicon = folder / "lexicon.tsv.zz";
    fs::path aux = folder / "aux.json";
    std::size_t inflatedBytes = 0;
    std::vector<std::string> words;

    LuxBenchLexicon() {
        fs::create_directories(folder);
        std::mt19937 random(11);
        const char* phones[] = {"k", "\u00e6", "t", "\u02c8", "\u0259", "l", "o\u028a", "\u0279", "\u026a", "s",
                                "n", "\u025b", "d", "m", "\u0283", "i\u02d0"};
        std::string text;
        for (int row = 0; row < 140000; ++row) {
            std::string word;
            for (int k = 0; k < 7; ++k) word += static_cast<char>('a' + random() % 26);
            // Writes the row number in base 26, lowest digit first, so row 27 ends in "bbaa". Four
            // letters cover 456,976 rows, which keeps all 140,000 words distinct whatever the
            // random part is.
            for (int k = 0, n = row; k < 4; ++k, n /= 26) word += static_cast<char>('a' + n % 26);
            words.push_back(word);
            std::string pron;
            for (int k = 0; k < 8; ++k) pron += phones[random() % 16];
            text += word + "\t" + pron;
            // Every fifth row, 28,000 in all, also fills columns 3, 5 and 8 and leaves 4, 6 and 7
            // empty, so the parser meets blank fields too.
            if (row % 5 == 0) text += "\t" + pron + "\t\t" + pron + "\t\t\t" + pron;
            text += "\n";
        }
        inflatedBytes = text.size();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before anything loads it.
        std::ofstream(lexicon, std::ios::binary) << luxBenchDeflate(text);
        std::string phrases;
        for (int i = 0; i < 5000; ++i) {
            // Keys join words 7i and 7i + 1, the last pair being 34,993 and 34,994, well inside
            // the list. luxPhonemize relies on the step of 7 to pick phrase openers.
            phrases += (i ? ", \"" : "\"") + words[static_cast<std::size_t>(i) * 7] + " " +
                       words[static_cast<std::size_t>(i) * 7 + 1] + "\": {\"mid\": \"p\u02c8\u0251\"}";
        }
        std::ofstream(aux) << "{\"phrases\": {" << phrases
                           << "}, \"homographs\": {\"read\": {\"verb\": \"r\", \"past\": \"e\"}}, "
                              "\"flag_sets\": {\"pause\": [\"and\"], \"verbf\": [\"to\"]}, "
                              "\"letters\": {\"a\": \"\u02c8e\u026a\"}}";
    }
    ~LuxBenchLexicon() {
        std::error_code ignored;
        // The error_code form doesn't throw on a failed removal; an exception leaving a destructor
        // would end the program.
        fs::remove_all(folder, ignored);
    }
};

void luxG2pLoad(benchmark::State& state) {
    const LuxBenchLexicon data;
    // The object is a temporary, so each iteration pays for a full load and for freeing it again.
    for (auto _ : state) benchmark::DoNotOptimize(velora::LuxTtsG2p(data.lexicon, data.aux).entries.size());
    state.counters["MB"] = static_cast<double>(data.inflatedBytes) / 1e6;
}

void luxLexiconInflate(benchmark::State& state) {
    const LuxBenchLexicon data;
    for (auto _ : state) {
        // Mapped anew in each iteration, as a baseline for the load.
        const platform::fs::MappedFile file(data.lexicon);
        benchmark::DoNotOptimize(platform::fs::inflateRaw(file.bytes()).size());
    }
}

void luxPhonemize(benchmark::State& state) {
    const LuxBenchLexicon data;
    const velora::LuxTtsG2p g2p(data.lexicon, data.aux);
    std::mt19937 random(3);
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Mostly known words and phrase openers, some capitalised, some unknown, with punctuation.
        const int pick = static_cast<int>(random() % 100);
        // About one word in ten opens a known phrase, but the next word is drawn independently, so
        // the phrase is rarely completed.
        std::string word = pick < 10 ? data.words[(random() % 5000) * 7] : data.words[random() % data.words.size()];
        // Lexicon words have 11 letters and these have 13, so they are sure to be unknown.
        if (pick >= 95) word = "Zq" + word;
        // Picks 0, 17, 34, 51, 68 and 85 get here. None reaches 95, so the first letter is still
        // lower case, as this arithmetic needs.
        if (pick % 17 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        text += word;
        // The full stop is tested first: word 59 meets both conditions and gets ". ".
        text += i % 12 == 11 ? ". " : (i % 5 == 4 ? ", " : " ");
    }
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
    state.counters["words"] = 1000;
}

// The data shipped with the library: one load (found without a variable), and
// phonemize of about 1,000 words of ordinary prose with it.
void luxG2pLoadShipped(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velora::LuxTtsG2p());
}

void luxPhonemizeShipped(benchmark::State& state) {
    const velora::LuxTtsG2p g2p;
    const char* sentences[] = {"The meeting starts at nine, and we will review the budget for the next quarter. ",
                               "She has read the record twice; I object to the new timeline! ",
                               "Please send the notes to the whole team before Friday's call. ",
                               "Our roadmap covers the live demo, the NASA contract and 3.5 percent growth? "};
    std::string text;
    std::size_t words = 0;
    for (std::size_t i = 0; words < 1000; ++i) {
        text += sentences[i % 4];
        // Each sentence ends in a space, so spaces equal words. Whole sentences are added, and the
        // loop stops at 1,007 words.
        words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
    }
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
    state.counters["words"] = static_cast<double>(words);
}

// The report finds figures by these function names; after a rename its guarded lines would
// silently disappear.
BENCHMARK(luxNormalizeNumbers)->Unit(benchmark::kMicrosecond);
BENCHMARK(luxG2pLoadShipped)->Unit(benchmark::kMillisecond);
BENCHMARK(luxPhonemizeShipped)->Unit(benchmark::kMillisecond);
BENCHMARK(luxG2pLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(luxLexiconInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(luxPhonemize)->Unit(benchmark::kMillisecond);

}  // namespace
