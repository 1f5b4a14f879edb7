// The Spanish and French phonemizers over about 10 KB of text (report µs per
// KB with the "bytes" counter), the French one with a 10,000-entry lexicon and
// a fallback that costs nothing, and the French IPA mapping with its patterns
// compiled once against the same patterns compiled again on every call.

#include "platform/text/RegularExpression.h"
#include "velora/tts/rorudivur/G2P/French/FrenchG2P.h"
#include "velora/tts/rorudivur/G2P/French/FrenchPhonology.h"
#include "velora/tts/rorudivur/G2P/Spanish/SpanishG2P.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string spanishFrenchBenchText(const char* sentence) {
    std::string text;
    while (text.size() < 10 * 1024) text += sentence;
    return text;
}

void spanishPhonemize10KB(benchmark::State& state) {
    const std::string text = spanishFrenchBenchText(
        "¿Qué tal? El BBC y la ONU dijeron rápidamente que en septiembre la lluvia llegará a Madrid, para ti. ");
    for (auto _ : state) benchmark::DoNotOptimize(velora::SpanishG2P::phonemize(text, velora::RorudiVurLexicon::empty()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(spanishPhonemize10KB)->Unit(benchmark::kMicrosecond);

void frenchPhonemize10KB(benchmark::State& state) {
    velora::RorudiVurLexicon lexicon;
    for (int i = 0; i < 10000; ++i) lexicon.lower["mot" + std::to_string(i)] = "mˈo";
    for (const char* word : {"les", "amis", "de", "chats", "homme", "vont", "ils", "tu", "viens", "petit", "grand"})
        lexicon.lower[word] = "ami";
    velora::FrenchG2P g2p(lexicon, [](const std::string&) -> std::optional<std::string> { return "ʃa"; });
    const std::string text = spanishFrenchBenchText(
        "Est-ce que tu viens ? Les amis de l'homme vont-ils au marché, SNCF, petit ami, tout le monde mot42 inconnu. ");
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(frenchPhonemize10KB)->Unit(benchmark::kMicrosecond);

void frenchMapToEspeakCompiledOnce(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::FrenchPhonology::mapToEspeak("samədi", "samedi"));
        benchmark::DoNotOptimize(velora::FrenchPhonology::mapToEspeak("ɡaɲ", "gagne"));
    }
}
BENCHMARK(frenchMapToEspeakCompiledOnce)->Unit(benchmark::kMicrosecond);

// The same calls plus compiling the eight patterns they use, as a per-call build would.
void frenchMapToEspeakCompiledPerCall(benchmark::State& state) {
    static const char* const patterns[] = {"b[tsc]", "p(?=[tsk])", "e(ll|ss|tt|nn|mm|rr)", "o(mm|nn|pp|ll|tt|rr|ff|cc)",
                                           "ɲ(?!$)", "(?<=[aeɛ])ɲ$", "(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])",
                                           "[ôû][^aeiouyéèêàâîôû]*e?s?$"};
    for (auto _ : state) {
        for (int call = 0; call < 2; ++call)
            for (const char* pattern : patterns) benchmark::DoNotOptimize(platform::text::RegularExpression(pattern));
        benchmark::DoNotOptimize(velora::FrenchPhonology::mapToEspeak("samədi", "samedi"));
        benchmark::DoNotOptimize(velora::FrenchPhonology::mapToEspeak("ɡaɲ", "gagne"));
    }
}
BENCHMARK(frenchMapToEspeakCompiledPerCall)->Unit(benchmark::kMicrosecond);

}  // namespace
