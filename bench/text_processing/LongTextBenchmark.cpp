// The normaliser on long texts: KB/s of English prose with numbers, money and
// dates through nemo_normalize_sentence, nemo_tn_normalize_sentence and
// nemo_tn_fst for every language, on 4 KB and 100 KB of text (goal: at least
// 100 KB/s for nemo_tn_fst in English; --benchmark_filter=/100 for the 100 KB
// figures alone), and the two inputs that once took seconds.

#include "text_processing/fst/languages.h"
#include "text_processing/text_processing.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

std::string longTextOf(std::size_t bytes) {
    static const char* const subjects[] = {"The team", "Our client", "The city council", "Maria", "The board"};
    static const char* const verbs[] = {"paid", "spent", "raised", "saved", "owed"};
    static const char* const months[] = {"January", "March", "May", "July", "September", "November"};
    std::mt19937 random(11);
    std::string text;
    while (text.size() < bytes) {
        const auto pick = [&](std::uint32_t n) { return random() % n; };
        text += subjects[pick(5)];
        text += " ";
        text += verbs[pick(5)];
        text += " $" + std::to_string(1 + pick(9999)) + "." + std::to_string(10 + pick(90));
        text += " on " + std::string(months[pick(6)]) + " " + std::to_string(1 + pick(28)) + ", " +
                std::to_string(1990 + pick(40));
        text += " for " + std::to_string(2 + pick(500)) + " licences and " + std::to_string(pick(10)) + "." +
                std::to_string(pick(10)) + " hours of support";
        text += pick(3) == 0 ? ", which was 25% less than in 2019. " : ". ";
        text += "Then everyone went home at " + std::to_string(1 + pick(12)) + ":" + std::to_string(10 + pick(50)) +
                " pm. ";
    }
    text.resize(bytes);
    return text;
}

template <typename Normalize>
void longText(benchmark::State& state, Normalize normalize) {
    const std::string text = longTextOf(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        char* result = normalize(text.c_str());
        if (result == nullptr) throw std::runtime_error("the normaliser refused the text");
        benchmark::DoNotOptimize(result);
        nemo_free_string(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void longTextSentence(benchmark::State& state) { longText(state, nemo_normalize_sentence); }
void longTextTnSentence(benchmark::State& state) { longText(state, nemo_tn_normalize_sentence); }

#define LONG_TEXT_FST(language)                                                                          \
    void longTextFst_##language(benchmark::State& state) {                                               \
        longText(state, [](const char* text) { return nemo_tn_fst(text, #language); });                \
    }                                                                                                    \
    BENCHMARK(longTextFst_##language)->Arg(4)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)

BENCHMARK(longTextSentence)->Arg(4)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(longTextTnSentence)->Arg(4)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
LONG_TEXT_FST(en);
LONG_TEXT_FST(zh);
LONG_TEXT_FST(ja);
LONG_TEXT_FST(fr);
LONG_TEXT_FST(es);
LONG_TEXT_FST(de);
LONG_TEXT_FST(hi);

// The reference: English through the whole composition of the text with
// each grammar, as every text went before the path search (same output).
void longTextFstByComposition_en(benchmark::State& state) {
    const std::string text = longTextOf(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            text_processing::fst::normalize_language(text, "en", text_processing::fst::engine::apply_by_composition));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(longTextFstByComposition_en)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string repeatedText(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The grammar path on 500 numbers (3 KB; goal: under 100 ms), and the same
// through the whole composition for reference.
void fstRepeatedNumber(benchmark::State& state) {
    const std::string text = repeatedText("12345 ", 500);
    for (auto _ : state) nemo_free_string(nemo_tn_fst(text.c_str(), "en"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(fstRepeatedNumber)->Iterations(1)->Unit(benchmark::kMillisecond);

void fstRepeatedNumberByComposition(benchmark::State& state) {
    const std::string text = repeatedText("12345 ", 500);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            text_processing::fst::normalize_language(text, "en", text_processing::fst::engine::apply_by_composition));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(fstRepeatedNumberByComposition)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sentence driver on 36 KB of money and dates (goal: under 100 ms).
void tnSentenceMoneyAndDates(benchmark::State& state) {
    const std::string text = repeatedText("It cost $12.50 on Jan. 5, 2024 and 3.25 euros on 2024-03-07. ", 36 * 1024 / 61);
    for (auto _ : state) nemo_free_string(nemo_tn_normalize_sentence(text.c_str()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(tnSentenceMoneyAndDates)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
