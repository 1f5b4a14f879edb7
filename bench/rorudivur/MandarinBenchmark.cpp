// The Mandarin front end's building blocks: the number normaliser over 10 KB
// of text holding 300 numbers (with its patterns compiled once, and with the
// same 14 patterns compiled again on every call for comparison), the HMM
// segmenter over 10,000 Han characters, the bopomofo encoder over a million
// syllables and the custom lexicon's longest match at every position with
// eight-character words.

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBopomofoMap.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinCustomLexicon.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmm.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "platform/text/Unicode.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Han characters from the common block, drawn with a fixed seed.
std::vector<std::string> mandarinBenchHan(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<char32_t> pick(0x4E00, 0x4E00 + 2000);
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < count; ++i) chars.push_back(platform::text::utf8FromScalars(std::u32string(1, pick(random))));
    return chars;
}

// About 10 KB of Han text with 300 numbers of the kinds the steps read.
std::string mandarinBenchNumberText() {
    static const char* numbers[] = {"2024年3月5日", "12:30", "¥12.50", "50%", "3/4", "3.14", "1001", "2024-03-05"};
    const auto han = mandarinBenchHan(4000, 7);
    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < 300; ++i) {
        for (std::size_t k = 0; k < 8 && next < han.size(); ++k) text += han[next++];
        text += numbers[i % 8];
    }
    while (text.size() < 10 * 1024 && next < han.size()) text += han[next++];
    return text;
}

const char* const mandarinBenchPatterns[] = {
    R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", R"((\d{4})年(\d{1,2})月)", R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)",
    R"((\d{4})年)", R"((\d{1,2}):(\d{2}):(\d{2}))", R"((\d{1,2}):(\d{2}))", R"([¥￥](\d+(?:\.\d+)?))",
    R"(\$(\d+(?:\.\d+)?))", R"(€(\d+(?:\.\d+)?))", R"(£(\d+(?:\.\d+)?))", R"((\d+(?:\.\d+)?)%)", R"((\d+)/(\d+))",
    R"(\d+\.\d+)", R"(\d+)",
};

void mandarinNormalize10KB(benchmark::State& state) {
    const std::string text = mandarinBenchNumberText();
    for (auto _ : state) benchmark::DoNotOptimize(velora::MandarinNumberNormalizer::normalize(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(mandarinNormalize10KB)->Unit(benchmark::kMicrosecond);

// The same work plus compiling the 14 patterns, as a per-call build would.
void mandarinNormalize10KBCompilingPerCall(benchmark::State& state) {
    const std::string text = mandarinBenchNumberText();
    for (auto _ : state) {
        for (const char* pattern : mandarinBenchPatterns)
            benchmark::DoNotOptimize(velora::MandarinNumberNormalizer::compiledPattern(pattern));
        benchmark::DoNotOptimize(velora::MandarinNumberNormalizer::normalize(text));
    }
}
BENCHMARK(mandarinNormalize10KBCompilingPerCall)->Unit(benchmark::kMicrosecond);

void mandarinSegment10000(benchmark::State& state) {
    const auto chars = mandarinBenchHan(10000, 11);
    std::map<char32_t, velora::MandarinJiebaHmmTables::Vector> emit;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> logProb(-12, -2);
    for (char32_t c = 0x4E00; c <= 0x4E00 + 2000; ++c) emit[c] = {logProb(random), logProb(random), logProb(random), logProb(random)};
    const velora::MandarinJiebaHmm hmm(velora::MandarinJiebaHmmTables(
        {-0.26, -3.14e100, -3.14e100, -1.47},
        {{-3.14e100, -2.9, -0.06, -3.14e100}, {-3.14e100, -1.1, -0.4, -3.14e100},
         {-0.7, -3.14e100, -3.14e100, -0.7}, {-0.7, -3.14e100, -3.14e100, -0.7}},
        std::move(emit)));
    std::string text;
    for (const auto& c : chars) text += c;
    for (auto _ : state) benchmark::DoNotOptimize(hmm.segment(text));
}
BENCHMARK(mandarinSegment10000)->Unit(benchmark::kMicrosecond);

void mandarinEncodeMillion(benchmark::State& state) {
    static const struct {
        const char* base;
        int tone;
    } syllables[] = {{"zhong", 1}, {"guo", 2}, {"ni", 3}, {"hao", 3}, {"shi", 4}, {"jue", 2}, {"yuan", 2}, {"liu", 2}};
    for (auto _ : state) {
        for (std::size_t i = 0; i < 1000000; ++i) {
            const auto& s = syllables[i % 8];
            benchmark::DoNotOptimize(velora::MandarinBopomofoMap::encode(s.base, s.tone, i % 16 == 0));
        }
    }
    state.counters["syllables"] = 1e6;
}
BENCHMARK(mandarinEncodeMillion)->Unit(benchmark::kMillisecond);

void mandarinLongestMatchEveryPosition(benchmark::State& state) {
    const auto chars = mandarinBenchHan(10000, 5);
    velora::MandarinCustomLexicon::Entries entries;
    const auto token = velora::MandarinCustomLexicon::Token::bopomofo("ㄓ中1");
    for (std::size_t i = 0; i + 8 <= 8000; i += 8) {  // 1,000 words of 8 characters, and their first two
        std::string word;
        for (std::size_t k = 0; k < 8; ++k) word += chars[i + k];
        entries[word] = {token};
        entries[chars[i] + chars[i + 1]] = {token};
    }
    const velora::MandarinCustomLexicon lexicon(std::move(entries));
    for (auto _ : state) {
        std::size_t found = 0;
        for (std::size_t position = 0; position < chars.size(); ++position)
            found += lexicon.longestMatch(chars, position).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["positions"] = static_cast<double>(chars.size());
}
BENCHMARK(mandarinLongestMatchEveryPosition)->Unit(benchmark::kMicrosecond);

}  // namespace
