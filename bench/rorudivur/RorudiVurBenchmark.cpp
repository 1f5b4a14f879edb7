// The Kokoro engine's data paths: encoding 510 phonemes against a plain
// per-scalar map loop, loading a binary voice pack against a bare read of the
// same file, and the Japanese dictionary's prefix search plus token records
// at every character of 10 KB of text with a 50,000-surface dictionary.
// The resource downloader on a complete cache: ensureModels with seven 20 MB
// stage programs whose flexible-shape marker sits at the very end (the
// migration check reads them all on every call), the same search with glibc
// memmem over one buffer in memory, and ensureJapaneseG2P with a 50 MB
// system dictionary (validated on every call). The Japanese front end:
// tokenize + phonemize of the same 10 KB text, the number reader over a
// million numbers, and a 100 KB run of one grouped character category.

#include "bench/support/BenchmarkSupport.h"
#include "bench/support/ChunkStepProbe.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "support/rorudivur/RorudiVurHubWriter.h"
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"
#include "velora/tts/rorudivur/Assets/RorudiVurVocab.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseMecabDictionary.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseNumberReader.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>

namespace {

// Encodes one scalar in one to three bytes, which covers values below 0x10000; callers must stay
// under that. U+30A2 takes the last branch: 0xE0 | 3, 0x80 | 0x02 and 0x80 | 0x22 give E3 82 A2.
std::string utf8(char32_t scalar) {
    std::string out;
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return out;
}

// A Kokoro-like vocabulary: ASCII letters, punctuation and IPA symbols.
std::vector<char32_t> phonemeSymbols() {
    // The three groups do not overlap, which gives 26 + 8 + 96 = 130 distinct symbols. A repeated
    // symbol would overwrite its earlier id when the map is built from this list.
    std::vector<char32_t> symbols;
    for (char32_t c = 'a'; c <= 'z'; ++c) symbols.push_back(c);
    for (char32_t c : {U' ', U'.', U',', U'!', U'?', U'ˈ', U'ˌ', U'ː'}) symbols.push_back(c);
    for (char32_t c = 0x250; c < 0x2B0; ++c) symbols.push_back(c);
    return symbols;
}

// The phonemes are drawn only from the map's own keys, so every lookup finds an id and neither
// encoder is timed on misses.
struct EncodingInput {
    velora::RorudiVurVocab::Map map;
    std::string phonemes;
};

// Both encoding benchmarks read this one static input, which is what makes the ratio printed in
// main a comparison over the same map and text.
const EncodingInput& encodingInput() {
    static const EncodingInput input = [] {
        EncodingInput built;
        const auto symbols = phonemeSymbols();
        // Ids start at 1 and leave 0 free for the value that the plain loop puts at both ends.
        // Here 'a' becomes 1, 'z' 26 and the space 27.
        for (std::size_t i = 0; i < symbols.size(); ++i) built.map[utf8(symbols[i])] = static_cast<std::int32_t>(i + 1);
        std::mt19937 random(3);
        std::uniform_int_distribution<std::size_t> pick(0, symbols.size() - 1);
        for (int i = 0; i < 510; ++i) built.phonemes += utf8(symbols[pick(random)]);
        return built;
    }();
    return input;
}

void encode510Phonemes(benchmark::State& state) {
    const auto& input = encodingInput();
    // The vocabulary is constructed once before the loop, so whatever its constructor prepares
    // from the map is left out of the time.
    const velora::RorudiVurVocab vocab(input.map);
    for (auto _ : state) benchmark::DoNotOptimize(vocab.encode(input.phonemes));
}
BENCHMARK(encode510Phonemes);

// The plain way: a one-scalar string key per scalar, looked up in the map.
void encode510PhonemesPlainMap(benchmark::State& state) {
    const auto& input = encodingInput();
    const auto& map = input.map;
    const std::string& text = input.phonemes;
    for (auto _ : state) {
        std::vector<std::int32_t> ids;
        // Room for 510 ids and the two zeros, so the vector does not grow while it is being
        // filled.
        ids.reserve(512);
        ids.push_back(0);
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            // The lead byte gives the length of the sequence: ɛ is C9 9B, and 0xC9 lies between
            // 0x80 and 0xE0, so two bytes form the key. This relies on the text being valid UTF-8
            // and on i standing at a lead byte.
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const auto found = map.find(text.substr(i, length));
            // A scalar that is not in the map adds no id, but the position still moves past it.
            if (found != map.end()) ids.push_back(found->second);
            i += length;
        }
        ids.push_back(0);
        benchmark::DoNotOptimize(ids);
    }
}
BENCHMARK(encode510PhonemesPlainMap);

// The folder is declared before the path because the lambda writes into it. Both are static, so
// the pack is written once and the loader and the bare read open the same file.
const std::filesystem::path& voicePackFile() {
    static benchsupport::ScratchFolder folder("rorudivur-pack");
    static const std::filesystem::path file = [] {
        const auto path = folder.path() / "af_bench.bin";
        rorudivurfixtures::writeBytes(path,
                                      rorudivurfixtures::voicePackBytes(rorudivurfixtures::indexedVoicePackStorage()));
        return path;
    }();
    return file;
}

void loadBinaryVoicePack(benchmark::State& state) {
    const auto& file = voicePackFile();
    for (auto _ : state) benchmark::DoNotOptimize(velora::RorudiVurVoicePack::load(file));
}
BENCHMARK(loadBinaryVoicePack)->Unit(benchmark::kMicrosecond);

void readVoicePackFile(benchmark::State& state) {
    const auto& file = voicePackFile();
    for (auto _ : state) {
        // One read of the whole file into a buffer of its size.
        std::ifstream in(file, std::ios::binary);
        // The file is opened, its size queried and a zero-filled buffer allocated in each
        // iteration. The baseline therefore holds these costs as well as the read itself.
        std::vector<char> bytes(std::filesystem::file_size(file));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(readVoicePackFile)->Unit(benchmark::kMicrosecond);

// Kanji and hiragana: surfaces of one to four characters, and a text made of
// dictionary words with an unknown character now and then.
struct JapaneseInput {
    benchsupport::ScratchFolder folder{"rorudivur-dictionary"};
    std::string text;
    // The number of characters in the text, which is also the number of start positions that the
    // prefix search visits in one iteration.
    std::size_t positions = 0;
};

void buildJapaneseInput(JapaneseInput& built) {
    std::vector<char32_t> alphabet;
    // 83 hiragana and 1,500 kanji. All of them take three bytes in UTF-8, as does the katakana
    // added to the text, and both the position count and the search's step of three bytes depend
    // on that.
    for (char32_t c = 0x3041; c <= 0x3093; ++c) alphabet.push_back(c);
    for (char32_t c = 0x4E00; c < 0x4E00 + 1500; ++c) alphabet.push_back(c);
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 4);
    std::set<std::string> surfaces;
    // Short surfaces repeat often, as only 1,583 of one character exist. The set drops the
    // repeats, so the loop runs until there are 50,000 distinct ones, and it hands them on in byte
    // order.
    while (surfaces.size() < 50000) {
        std::string surface;
        for (int n = length(random); n > 0; --n) surface += utf8(alphabet[pick(random)]);
        surfaces.insert(surface);
    }
    rorudivurfixtures::MecabDictionaryFiles files;
    std::vector<std::string> words(surfaces.begin(), surfaces.end());
    for (const auto& surface : words) {
        // Each surface gets one record with the same numbers and feature text, so the entries
        // differ only in their characters.
        files.system.surfaces.push_back({surface, {{0, 0, 100, "名詞,*,ヨミ"}}, std::nullopt});
    }
    files.unknown.surfaces = {{"DEFAULT", {{0, 0, 1000, "記号,*,*"}}, std::nullopt}};
    rorudivurfixtures::writeMecabDictionary(built.folder.path(), files);
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    while (built.text.size() < 10 * 1024) {
        built.text += words[word(random)];
        // The size is a multiple of 3, so this holds when it is also a multiple of 21, that is,
        // when the character count is divisible by 7. A text of 14 characters, 42 bytes, gets a
        // katakana as its 15th.
        if (built.text.size() % 7 == 0) built.text += utf8(0x30A2);  // katakana: in no surface
    }
    built.positions = built.text.size() / 3;
}

const JapaneseInput& japaneseInput() {
    static JapaneseInput input;
    // The comma expression runs the build and then yields true, so the static's initialisation
    // fills the input in place exactly once, on the first call.
    static const bool built = (buildJapaneseInput(input), true);
    (void)built;
    return input;
}

void prefixSearchEveryPosition(benchmark::State& state) {
    const auto& input = japaneseInput();
    const velora::JapaneseMecabDictionary dictionary(input.folder.path());
    const auto& lexicon = dictionary.system();
    // One vector serves all positions. Clearing it keeps its capacity, so the loop soon stops
    // allocating for results, and the size added after each call counts that position alone.
    std::vector<velora::JapaneseMecabDictionary::Entry> entries;
    std::size_t found = 0;
    for (auto _ : state) {
        for (std::size_t start = 0; start < input.text.size(); start += 3) {
            entries.clear();
            lexicon.entries(input.text, start, entries);
            found += entries.size();
        }
    }
    // Using the sum after the loop keeps the compiler from dropping the searches as dead work.
    benchmark::DoNotOptimize(found);
    state.counters["positions"] = static_cast<double>(input.positions);
}
BENCHMARK(prefixSearchEveryPosition)->Unit(benchmark::kMicrosecond);

void japaneseTokenizeAndPhonemize(benchmark::State& state) {
    const auto& input = japaneseInput();
    const velora::JapaneseTokenizer tokenizer(std::make_shared<const velora::JapaneseMecabDictionary>(input.folder.path()));
    // The word set stays empty, so phonemize runs without any listed words.
    const velora::JapaneseCutlet::WordSet words;
    std::size_t nodes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer.tokenize(input.text, nodes));
        benchmark::DoNotOptimize(velora::JapaneseCutlet::phonemize(input.text, tokenizer, words));
    }
    state.counters["kilobytes"] = static_cast<double>(input.text.size()) / 1024.0;
    state.counters["lattice_nodes"] = static_cast<double>(nodes);
}
BENCHMARK(japaneseTokenizeAndPhonemize)->Unit(benchmark::kMicrosecond);

void japaneseTokenizeOnly(benchmark::State& state) {
    const auto& input = japaneseInput();
    const velora::JapaneseTokenizer tokenizer(std::make_shared<const velora::JapaneseMecabDictionary>(input.folder.path()));
    std::size_t nodes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.tokenize(input.text, nodes));
    // The node count is taken as that of a single call, so it is multiplied by the iterations
    // before the rate divides by time. With 30,000 nodes, 100 iterations and 0.5 s this gives 6
    // million per second.
    state.counters["nodes_per_second"] =
        benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(japaneseTokenizeOnly)->Unit(benchmark::kMicrosecond);

void japaneseNumberReaderMillion(benchmark::State& state) {
    std::vector<std::string> numbers;
    std::mt19937_64 random(11);
    std::uniform_int_distribution<std::uint64_t> value(0, 999999999);
    // The million strings are made before timing. They are plain decimal numbers of one to nine
    // digits without leading zeros, and each iteration reads them all.
    for (int i = 0; i < 1000000; ++i) numbers.push_back(std::to_string(value(random)));
    for (auto _ : state) {
        for (const auto& number : numbers) benchmark::DoNotOptimize(velora::JapaneseNumberReader::hiragana(number));
    }
    state.counters["numbers"] = static_cast<double>(numbers.size());
}
BENCHMARK(japaneseNumberReaderMillion)->Unit(benchmark::kMillisecond);

struct GroupRunInput {
    benchsupport::ScratchFolder folder{"rorudivur-group"};
    std::string text;

    GroupRunInput() {
        rorudivurfixtures::MecabDictionaryFiles files;
        // The order matters: KATAKANA stands at index 1, and the character records below refer to
        // it by that index, as bit 1 of 0b10 and as the 1 after it.
        files.categoryNames = {"DEFAULT", "KATAKANA"};
        files.system.surfaces = {{"日本", {{0, 0, 100, "名詞,ニホン,ニホン"}}, std::nullopt}};
        files.unknown.surfaces = {{"DEFAULT", {{0, 0, 1000, "記号,*,*"}}, std::nullopt},
                                  {"KATAKANA", {{0, 0, 1000, "名詞,*,*"}}, std::nullopt}};
        // The text uses only 0x30A2 to 0x30C9, since its offset is the size modulo 40. That lies
        // inside this range, so the whole 100 KB is one unbroken run of the category. The single
        // system surface, 日本, never occurs in it.
        for (char32_t c = 0x30A1; c <= 0x30FA; ++c) {
            files.charRecords[c] = rorudivurfixtures::charInfoBits(0b10, 1, 2, true, false);
        }
        rorudivurfixtures::writeMecabDictionary(folder.path(), files);
        while (text.size() < 100 * 1024) text += utf8(0x30A2 + static_cast<char32_t>(text.size() % 40));
    }
};

void japaneseGroupRun100KB(benchmark::State& state) {
    static const GroupRunInput input;
    const velora::JapaneseTokenizer tokenizer(std::make_shared<const velora::JapaneseMecabDictionary>(input.folder.path()));
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.tokenize(input.text));
}
BENCHMARK(japaneseGroupRun100KB)->Unit(benchmark::kMicrosecond);

constexpr std::string_view benchMarker = "[FlexibleShapeInformation =";
constexpr std::size_t benchProgramBytes = 20u << 20;

// A 20 MB stage program with the marker only at its end.
std::string largeStageProgram() {
    // The filler is shortened by the marker's 27 bytes, so the program is exactly 20,971,520 bytes
    // long. The marker starts with '[', which the filler lacks, so no match can begin before the
    // end.
    std::string program(benchProgramBytes - benchMarker.size(), 'x');
    return program + std::string(benchMarker);
}

// Members are initialised in the order they are declared, and root is computed from folder.
// Swapping the two would read folder before it exists.
struct CompleteModelCache {
    benchsupport::ScratchFolder folder{"rorudivur-cache"};
    std::filesystem::path root = folder.path() / "Models";

    CompleteModelCache() {
        const auto repository = root / "kokoro-82m-coreml" / "ANE";
        rorudivurfixtures::writeStageBundles(repository, true);
        const std::string program = largeStageProgram();
        // Each entry found here is treated as a bundle directory. The loop must run before
        // vocab.json and af_heart.bin are written beside the bundles, since a model.mil cannot be
        // created beneath a plain file.
        for (const auto& entry : std::filesystem::directory_iterator(repository)) {
            rorudivurfixtures::writeText(entry.path() / "model.mil", program);
        }
        rorudivurfixtures::writeText(repository / "vocab.json", "{}");
        rorudivurfixtures::writeText(repository / "af_heart.bin", std::string(522240, '\0'));
    }
};

void ensureModelsCompleteCache(benchmark::State& state) {
    static const CompleteModelCache cache;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velora::RorudiVurResourceDownloader::ensureModels(velora::RorudiVurVariant::english, cache.root));
    }
    // One iteration counts as seven programs, 146,800,640 bytes; the small files beside them are
    // left out. The library turns this into the bytes_per_second counter that main prints.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(7 * benchProgramBytes));
}
BENCHMARK(ensureModelsCompleteCache)->Unit(benchmark::kMicrosecond);

void markerSearchMemmem(benchmark::State& state) {
    // The buffer is built before the loop, so the figure is pure search speed with no file access,
    // a yardstick for the cache check above.
    const std::string program = largeStageProgram();
    for (auto _ : state) {
        benchmark::DoNotOptimize(::memmem(program.data(), program.size(), benchMarker.data(), benchMarker.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(program.size()));
}
BENCHMARK(markerSearchMemmem)->Unit(benchmark::kMicrosecond);

struct CachedJapaneseAssets {
    benchsupport::ScratchFolder folder{"rorudivur-ja"};

    CachedJapaneseAssets() {
        // The files go into the g2p subfolder, while the benchmark passes the parent folder to
        // ensureJapaneseG2P.
        const auto assets = folder.path() / "g2p";
        rorudivurfixtures::MecabDictionaryFiles files;
        files.unknown.surfaces = {{"DEFAULT", {{0, 0, 1000, "記号,*,*"}}, std::nullopt}};
        rorudivurfixtures::writeMecabDictionary(assets, files);
        // One record whose feature text makes the system dictionary 50 MB.
        rorudivurfixtures::MecabLexiconTable system;
        system.surfaces = {{"日本", {{0, 0, 100, std::string(50u << 20, 'f')}}, std::nullopt}};
        // This comes after writeMecabDictionary so that the large table is the one left under this
        // name. The other dictionary files stay small, so nearly all the bytes on disk are in
        // sys.dic.
        rorudivurfixtures::writeBytes(assets / "sys.dic", rorudivurfixtures::mecabLexiconBytes(system));
        rorudivurfixtures::writeText(assets / "ja_words.txt", "日本\n");
    }
};

void ensureJapaneseG2PCached(benchmark::State& state) {
    // The static writes the 50 MB once, on the first call; later calls with more iterations find
    // the same files.
    static const CachedJapaneseAssets assets;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::RorudiVurResourceDownloader::ensureJapaneseG2P(assets.folder.path()));
    }
}
BENCHMARK(ensureJapaneseG2PCached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    // All the figures below are derived from what the reporter collected, so the benchmarks have
    // to run first. If the run fails, the program ends with status 1 and prints no summary.
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    benchsupport::printRatio(reporter, "encode510Phonemes", "encode510PhonemesPlainMap", " the time of the plain map");
    benchsupport::printRatio(reporter, "loadBinaryVoicePack", "readVoicePackFile", " the time of a bare read");
    benchsupport::printRatio(reporter, "chainZeroCostStages", "chainPlainCopy", " the time of a plain copy");
    // The check skips the line when a filter left this benchmark out. Dividing pages by 256 gives
    // MiB for pages of 4 KiB: 512 pages are 2 MiB.
    if (reporter.has("chainZeroCostStages")) {
        std::cout << "chain of 512 ids and 2000 frames: " << reporter.time("chainZeroCostStages") / 1000
                  << " ms, fresh memory per run " << reporter.counter("chainZeroCostStages", "freshPagesPerRun") / 256
                  << " MiB\n";
    }
    if (reporter.has("phonemizeThousandWords")) {
        std::cout << "phonemize: " << reporter.time("phonemizeThousandWords") / 1000 << " us per word\n";
    }
    const double positions = reporter.counter("prefixSearchEveryPosition", "positions");
    // Testing for a positive count both skips a benchmark that did not run and avoids dividing by
    // zero. The time is in microseconds, hence the factor 1000: 6,828 us over 3,414 positions is
    // 2,000 ns each.
    if (positions > 0) {
        std::cout << "prefix search + entries: " << reporter.time("prefixSearchEveryPosition") * 1000 / positions
                  << " ns per position\n";
    }
    const double kilobytes = reporter.counter("japaneseTokenizeAndPhonemize", "kilobytes");
    if (kilobytes > 0) {
        std::cout << "Japanese tokenize + phonemize: " << reporter.time("japaneseTokenizeAndPhonemize") / kilobytes
                  << " us per KB\n";
    }
    const double nodesPerSecond = reporter.counter("japaneseTokenizeOnly", "nodes_per_second");
    if (nodesPerSecond > 0) std::cout << "lattice: " << nodesPerSecond / 1e6 << " million nodes per second\n";
    const double numbers = reporter.counter("japaneseNumberReaderMillion", "numbers");
    // This benchmark reports milliseconds, so the factor to nanoseconds is 1e6, unlike the
    // microsecond figures above: 500 ms for a million numbers is 500 ns each. Changing the unit at
    // its registration means changing this factor too.
    if (numbers > 0) {
        std::cout << "number reading: " << reporter.time("japaneseNumberReaderMillion") * 1e6 / numbers
                  << " ns per number\n";
    }
    benchsupport::printStepFigures(reporter, "speakSentence", "Kokoro, one sentence", "chunk");
    benchsupport::printStepFigures(reporter, "speakParagraph", "Kokoro, a paragraph", "chunk");
    if (reporter.has("frontEndParagraph")) {
        std::cout << "of which the paragraph's front end: " << reporter.time("frontEndParagraph") << " ms\n";
    }
    for (const char* name : {"ensureModelsCompleteCache", "markerSearchMemmem"}) {
        // Only benchmarks that call SetBytesProcessed have this counter. Dividing by 1e9 gives
        // decimal gigabytes, not GiB.
        const double bytesPerSecond = reporter.counter(name, "bytes_per_second");
        if (bytesPerSecond > 0) std::cout << name << ": " << bytesPerSecond / 1e9 << " GB/s searched\n";
    }
    std::string load;
    // /proc/loadavg exists on Linux. Where it cannot be opened, the string stays empty and the
    // line is printed without a value. The load shows how busy the machine was, which helps in
    // judging the times above.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
