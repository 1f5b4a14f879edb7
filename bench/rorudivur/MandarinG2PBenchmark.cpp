// The Mandarin front end end to end: phonemize of 2,000 characters against a
// synthetic 20,000-entry pinyin dictionary (8,000 characters, a tenth of
// them polyphonic, and 12,000 phrases), without the polyphone model and with
// a zero-cost one, whose difference divided by the model runs is the host
// cost per target (encoding once, four arrays, one prediction call and the
// logits read per target); and the g2pW tokenizer's encode of 510 characters.

#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2P.h"
#include "platform/text/Unicode.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Index i stands for the scalar 0x4E00 + i throughout the helpers, so the 8,000 single characters
// run from 0x4E00 to 0x6D3F. The dictionary, the catalogue, the text and the tokenizer vocabulary
// all rest on this one mapping and must keep sharing it.
constexpr char32_t mandarinG2PBenchFirst = 0x4E00;
constexpr std::size_t mandarinG2PBenchSingles = 8000;
constexpr std::size_t mandarinG2PBenchPhrases = 12000;

std::string mandarinG2PBenchChar(std::size_t index) {
    return platform::text::utf8FromScalars(std::u32string(1, mandarinG2PBenchFirst + static_cast<char32_t>(index)));
}

// Each call advances the caller's generator by a draw. Adding, removing or reordering calls
// therefore changes all the data drawn after them, even though the seed stays the same.
std::string mandarinG2PBenchReading(std::mt19937& random) {
    static const char* const readings[] = {"zhōng", "guó", "rén", "hǎo", "xíng", "háng", "lǜ",  "shì", "jiè",
                                           "nǐ",    "wǒ",  "tā",  "de",  "yī",   "bù",   "qù", "lái", "chī"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(readings) - 1);
    return readings[pick(random)];
}

struct MandarinG2PBenchAssets {
    std::shared_ptr<const velora::MandarinPinyinDict> dict;
    std::string catalogText;
    std::string text;  // 2,000 characters
};

// The function-local static is built on the first call and then shared by reference. Callers fetch
// it before their timing loop, so building the dictionary is not part of the measured time.
const MandarinG2PBenchAssets& mandarinG2PBenchAssets() {
    static const MandarinG2PBenchAssets assets = [] {
        MandarinG2PBenchAssets built;
        std::mt19937 random(85);
        std::unordered_map<std::uint32_t, velora::MandarinPinyinDict::Readings> singles;
        for (std::size_t i = 0; i < mandarinG2PBenchSingles; ++i) {
            velora::MandarinPinyinDict::Readings readings = {mandarinG2PBenchReading(random)};
            // Indices 0, 10, 20 and so on get a second reading, 800 characters in all. Each also
            // gets two catalogue lines, and these carry the same two labels whatever pinyin was
            // drawn.
            if (i % 10 == 0) {
                readings.push_back(mandarinG2PBenchReading(random));
                built.catalogText += mandarinG2PBenchChar(i) + "\tㄒㄧㄥˊ\n" + mandarinG2PBenchChar(i) + "\tㄏㄤˊ\n";
            }
            singles.emplace(static_cast<std::uint32_t>(mandarinG2PBenchFirst + i), std::move(readings));
        }
        std::uniform_int_distribution<std::size_t> pickChar(0, mandarinG2PBenchSingles - 1);
        std::uniform_int_distribution<std::size_t> pickLength(2, 4);
        std::unordered_map<std::string, velora::MandarinPinyinDict::Readings> phrases;
        // The loop tests the map's size instead of counting rounds, because a phrase drawn twice
        // is not inserted again. It ends with exactly 12,000 distinct phrases.
        while (phrases.size() < mandarinG2PBenchPhrases) {
            std::string phrase;
            velora::MandarinPinyinDict::Readings readings;
            // A phrase has one reading per character: a drawn length of 3 appends three characters
            // and three readings.
            for (std::size_t k = pickLength(random); k > 0; --k) {
                phrase += mandarinG2PBenchChar(pickChar(random));
                readings.push_back(mandarinG2PBenchReading(random));
            }
            phrases.emplace(std::move(phrase), std::move(readings));
        }
        built.dict = std::make_shared<const velora::MandarinPinyinDict>(std::move(phrases), std::move(singles));
        // Every 25th position is a comma, so the text is 80 runs of 24 Han characters, each closed
        // by a comma. All of those characters have a single-character entry.
        for (std::size_t i = 0; i < 2000; ++i) built.text += i % 25 == 24 ? "，" : mandarinG2PBenchChar(pickChar(random));
        return built;
    }();
    return assets;
}

// Answers every run with the same two logits, built once: the model itself costs nothing.
std::shared_ptr<coreml::test::ScriptedModel> mandarinG2PBenchZeroCostModel() {
    using coreml::MLMultiArrayDataType;
    coreml::MLModelDescription description;
    for (const char* name : {"input_ids", "attention_mask", "token_type_ids"})
        description.inputDescriptionsByName[name] = coreml::test::arrayFeature(name, {1, 512}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["target_position"] =
        coreml::test::arrayFeature("target_position", {1}, MLMultiArrayDataType::int32);
    // Two logits match the two catalogue lines of each polyphonic character, and the second is the
    // larger. The lambda captures the finished array, so no run has to build it.
    const auto logits = coreml::test::makeArray({1, 2}, {0.1, 0.9});
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [logits](const coreml::MLFeatureProvider&, coreml::MLState*) {
            return coreml::test::ScriptedModel::Outputs{{"logits", logits}};
        });
}

velora::MandarinBertTokenizer mandarinG2PBenchTokenizer() {
    velora::MandarinBertTokenizer::Vocab vocab{{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}};
    // The size is read before the insertion, so it is the next free id: the four special tokens
    // hold 0 to 3, character 0 gets 4 and character 7,999 gets 8,003.
    for (std::size_t i = 0; i < mandarinG2PBenchSingles; ++i)
        vocab.emplace(mandarinG2PBenchChar(i), static_cast<std::int32_t>(vocab.size()));
    return velora::MandarinBertTokenizer(std::move(vocab));
}

void mandarinPhonemize2000NoModel(benchmark::State& state) {
    const auto& assets = mandarinG2PBenchAssets();
    const velora::MandarinG2P g2p(assets.dict, nullptr, nullptr);
    // Targets are counted once, outside the timed loop, from the same text that phonemize
    // receives.
    const auto targets = g2p.segment(platform::text::graphemeClusters(assets.text)).targets.size();
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(assets.text));
    state.counters["targets"] = static_cast<double>(targets);
}
BENCHMARK(mandarinPhonemize2000NoModel)->Unit(benchmark::kMicrosecond);

void mandarinPhonemize2000ZeroCostModel(benchmark::State& state) {
    const auto& assets = mandarinG2PBenchAssets();
    const auto network = mandarinG2PBenchZeroCostModel();
    auto g2pw = std::make_shared<const velora::MandarinG2pwModel>(
        network, mandarinG2PBenchTokenizer(), velora::MandarinPolyphoneCatalog(assets.catalogText));
    const velora::MandarinG2P g2p(assets.dict, nullptr, std::move(g2pw));
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(assets.text));
    // The network is new for each call of this function, so its count starts at zero and covers
    // just these iterations. For example, 3,000 predictions over 100 iterations report 30 runs.
    // The maximum with 1 keeps the divisor above zero.
    state.counters["modelRuns"] =
        static_cast<double>(network->predictionCount()) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(mandarinPhonemize2000ZeroCostModel)->Unit(benchmark::kMicrosecond);

// The model wrapper alone: 510 characters, every tenth one a target, so the
// per-target figure is the host cost of one run (plus a 51st of the encoding).
void mandarinG2pwDisambiguate51Targets(benchmark::State& state) {
    const auto& assets = mandarinG2PBenchAssets();
    const velora::MandarinG2pwModel g2pw(mandarinG2PBenchZeroCostModel(), mandarinG2PBenchTokenizer(),
                                         velora::MandarinPolyphoneCatalog(assets.catalogText));
    std::vector<std::string> chars;
    std::vector<std::int64_t> targets;
    // 510 characters plus [CLS] and [SEP] fill the 512 positions of the model's inputs.
    for (std::size_t i = 0; i < 510; ++i) {
        chars.push_back(mandarinG2PBenchChar(i));
        // This is the same i % 10 test that builds the catalogue, so each of the 51 targets, 0 to
        // 500, has its two labels there. Change both together.
        if (i % 10 == 0) targets.push_back(static_cast<std::int64_t>(i));  // the polyphonic characters
    }
    for (auto _ : state) benchmark::DoNotOptimize(g2pw.disambiguate(chars, targets));
    // The invariant rate multiplies 51 by the iterations and divides by the time; the invert flag
    // turns that into seconds per target.
    state.counters["perTarget"] = benchmark::Counter(static_cast<double>(targets.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(mandarinG2pwDisambiguate51Targets)->Unit(benchmark::kMicrosecond);

void mandarinBertEncode510(benchmark::State& state) {
    // The tokenizer and the character strings are made ahead of the loop, so only encode is timed.
    const auto tokenizer = mandarinG2PBenchTokenizer();
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < 510; ++i) chars.push_back(mandarinG2PBenchChar(i * 13 % (mandarinG2PBenchSingles + 500)));
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.encode(chars));
}
BENCHMARK(mandarinBertEncode510)->Unit(benchmark::kMicrosecond);

}  // namespace
