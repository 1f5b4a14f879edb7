// The shipped grammars: decoding and parsing each language's grammars (the
// cost of a language's first call, in ms) and `nemo_tn_fst` of a sentence of
// about twenty words with numbers in it, per language (us; the goal for
// English is under 1 ms). Each grammar's decoded size, states and arcs are
// reported as counters of the load benchmark.
#include "text_processing/fst/embedded_grammar.h"
#include "text_processing/fst/load_gz.h"
#include "text_processing/text_processing.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

using text_processing::fst::Role;

// One row of a benchmark table. The code selects the grammars and is also the label in the
// results; the sentence is the text to be read.
struct ShippedLanguage {
    const char* code;
    const char* sentence;
};

// The row number is the benchmark's argument, 0 for de up to 6 for zh. The DenseRange(0, 6) of the
// registrations must follow when a row is added or removed, as a larger argument would index past
// the end.
const ShippedLanguage shippedLanguages[] = {
    {"de", "Am 3 Tag kamen 1.250 Gäste, es waren 21,5 Grad und wir zahlten 12,50 für 3 Getränke, das ist nicht viel."},
    {"en", "It costs $12.50 at 9:30 pm on March 5, 2024 and 1,234 people came to see the 3rd show in 5 kg boxes."},
    {"es", "El 3º día vinieron 1.250 personas, hacía 21,5 grados y pagamos 12,50 por 3 bebidas, no es mucho dinero."},
    {"fr", "Le 3e jour, 1 250 invités sont venus, il faisait 21,5 degrés et nous avons payé 12,50 pour 3 verres."},
    {"hi", "कुल 23 लोग आए और 1250 रुपये खर्च हुए, तापमान 21.5 डिग्री था और हमने 3 गिलास पानी पिया और बहुत खुश थे"},
    {"ja", "3日目に1250人が来て、気温は21.5度で、3杯の飲み物に12.50を払いました。それは安いです。"},
    {"zh", "第3天有1250人来了，气温是21.5度，我们为3杯饮料付了12.50元，这不算多。"},
};

// One iteration loads all the grammars a language has, so the time is their sum and not that of a
// single file. The counters are named after the role, which keeps the three grammars apart in the
// report.
void BM_ShippedGrammarLoad(benchmark::State& state) {
    const std::string language = shippedLanguages[state.range(0)].code;
    state.SetLabel(language);
    double decoded = 0;
    for (auto _ : state) {
        decoded = 0;
        for (const Role role : {Role::classify, Role::verbalize, Role::post}) {
            const auto* grammar = text_processing::fst::embeddedGrammar(language, role);
            // A language without a grammar for this role is no error; its time and counters just
            // leave the role out.
            if (grammar == nullptr) continue;
            const auto loaded = text_processing::fst::load_gz(grammar->member(), grammar->memberSize());
            benchmark::DoNotOptimize(loaded.stateCount());
            // Walking all states to count the arcs is bookkeeping, not loading, so the clock
            // stands still until the counters are set.
            state.PauseTiming();
            const char* name = role == Role::classify ? "classify" : role == Role::verbalize ? "verbalize" : "post";
            std::int64_t arcs = 0;
            for (std::int64_t s = 0; s < loaded.stateCount(); ++s) arcs += static_cast<std::int64_t>(loaded.arcs(s).size());
            // Assigned and not added up, so repeated iterations leave the figures of one load.
            state.counters[std::string(name) + "_states"] = static_cast<double>(loaded.stateCount());
            state.counters[std::string(name) + "_arcs"] = static_cast<double>(arcs);
            state.counters[std::string(name) + "_gzip"] = static_cast<double>(grammar->memberSize());
            state.ResumeTiming();
        }
    }
    (void)decoded;
}
// A fixed count of three replaces the library's own choice, which bounds the run at 21 language
// loads.
BENCHMARK(BM_ShippedGrammarLoad)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3);

// Times the whole public call, from text to spoken text, once the grammars are in place.
void BM_ShippedGrammarSentence(benchmark::State& state) {
    const ShippedLanguage& language = shippedLanguages[state.range(0)];
    state.SetLabel(language.code);
    // Kept outside the timed loop, so the cost of the first call does not enter the figure.
    char* first = nemo_tn_fst(language.sentence, language.code);  // loads the grammars
    if (first == nullptr) throw std::runtime_error("no result");
    // The sentence has numbers in it, so text that comes back unchanged means nothing was
    // normalised, and the loop would time the wrong thing. The null check has to come first, since
    // a std::string cannot be built from a null pointer.
    if (std::string(first) == language.sentence) throw std::runtime_error(std::string(language.code) + ": nothing read");
    nemo_free_string(first);
    for (auto _ : state) {
        char* spoken = nemo_tn_fst(language.sentence, language.code);
        benchmark::DoNotOptimize(spoken);
        // Freed inside the loop, so results do not pile up; the time therefore includes the
        // release.
        nemo_free_string(spoken);
    }
}
BENCHMARK(BM_ShippedGrammarSentence)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// A sentence of each language with money, percent, a time, a date and a
// measure in it (us).
const ShippedLanguage everydaySentences[] = {
    {"de", "Am 5. Januar 2024 um 10:30 Uhr kostete es 12,50 €, 3,5 % mehr als 1985, bei -3 °C und 5 km Stau."},
    {"en", "It costs $12.50 at 9:30 pm on March 5, 2024 and 1,234 people came to see the 3rd show in 5 kg boxes."},
    {"es", "El 5 de enero de 2024 a las 10:30 llegaron 21 personas, pagaron 12,50 € y el 50 % recorrió 5 km."},
    {"fr", "Le 1er mai 2024 à 10h30, 21 personnes ont payé 12,50 €, soit 50 % de plus, par 25 °C sur 5 km."},
    {"hi", "15 अगस्त 2024 को 10:30 बजे 21 लोगों ने ₹1,50,000 खर्च किए, 50% ज़्यादा, तापमान 37°C था और 5 km चले"},
    {"ja", "2024年3月5日10:30に¥1,500を払い、50%オフで、気温は-5℃、距離は5kmでした。"},
    {"zh", "2024年3月5日10:30，我花了¥12.50，价格上涨了3.5%，气温是-5°C，走了5km。"},
};

// Same steps as BM_ShippedGrammarSentence on the other table. The English row is the same sentence
// in both, so its two figures should agree and show how much the runs scatter.
void BM_ShippedGrammarEverydaySentence(benchmark::State& state) {
    const ShippedLanguage& language = everydaySentences[state.range(0)];
    state.SetLabel(language.code);
    char* first = nemo_tn_fst(language.sentence, language.code);  // loads the grammars
    if (first == nullptr) throw std::runtime_error("no result");
    if (std::string(first) == language.sentence) throw std::runtime_error(std::string(language.code) + ": nothing read");
    nemo_free_string(first);
    for (auto _ : state) {
        char* spoken = nemo_tn_fst(language.sentence, language.code);
        benchmark::DoNotOptimize(spoken);
        nemo_free_string(spoken);
    }
}
// Tied to the seven rows of everydaySentences, as above.
BENCHMARK(BM_ShippedGrammarEverydaySentence)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
