// `nemo_tn_fst` on large inputs: time and peak memory of dense numbers (1 MiB
// and 100 KiB), of one MiB of marks, of one MiB line with unreadable tokens,
// of 100 KB of everyday paragraphs per language, with the share of
// paragraphs that come back unchanged, the same with a language's
// paragraphs on one line, and of lists without a sentence break
// (dates, telephone numbers, addresses, codes, digits, amounts, spans,
// durations and clock times, products, shares, ordinals, areas, points;
// one a line, spaced and run together), of runs
// of sentence marks and of lines of plain words at 1, 4 and 16 times
// 64 KiB, whose time and memory above the grammars' should grow about 4
// times a step.
//
// Peak memory is the process's, so run one row per process:
//   bench_tn_fst --benchmark_filter='BM_TnFstLarge/fr_1000_1MiB$'
// `peak_MiB` is the resident peak of the whole run, `grammar_MiB` the
// resident size after the first (small) call loaded the grammars;
// `call_peak_MiB` (lists) what the resident size rose by during the call.
#include "GrammarReading.h"
#include "text_processing/text_processing.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tn_fst_bench::grammarReading;

constexpr std::size_t mebibyte = 1 << 20;

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB, or -1.
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == field + ":") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// Resets the resident peak to the present size (Linux), so a later
// `statusMiB("VmHWM")` is the peak since; false where it cannot be reset.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::string repeated(const std::string& pattern, std::size_t size) {
    std::string text;
    text.reserve(size + pattern.size());
    while (text.size() + pattern.size() <= size) text += pattern;
    return text;
}

// Numbers, dates and money, one line.
const std::string denseNumbers = "It cost $12.50 on March 5, 2024, 1,234 people, 17 items and 3.5 kg. ";

struct LargeInput {
    const char* name;
    const char* language;
    std::string pattern;
    std::size_t size;
};

const std::vector<LargeInput>& largeInputs() {
    static const std::vector<LargeInput> inputs = {
        {"fr_1000_1MiB", "fr", "1 000 ", mebibyte},
        {"en_numbers_1MiB", "en", denseNumbers, mebibyte},
        {"ja_numbers_1MiB", "ja", denseNumbers, mebibyte},
        {"de_marks_1MiB", "de", "([", mebibyte},
        {"en_numbers_100KiB", "en", denseNumbers, 100 * 1024},
        // One line the classifier refuses, read around its unreadable tokens.
        {"de_room_every_sentence_1MiB", "de", "Zimmer 4b hat 3 Betten. ", mebibyte},
        {"de_unreadable_only_1MiB", "de", "4b ", mebibyte},
    };
    return inputs;
}

void BM_TnFstLarge(benchmark::State& state) {
    const LargeInput& input = largeInputs()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(input.name);
    grammarReading("1", input.language);  // loads the grammars
    const double grammarMiB = peakMiB();
    const std::string text = repeated(input.pattern, input.size);
    std::size_t spokenSize = 0;
    for (auto _ : state) spokenSize = grammarReading(text, input.language).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MiB"] = peakMiB();
    state.counters["grammar_MiB"] = grammarMiB;
    state.counters["spoken_bytes"] = static_cast<double>(spokenSize);
}
BENCHMARK(BM_TnFstLarge)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(1);

struct ListInput {
    const char* name;
    const char* language;
    const char* unit;
};

// Lists whose readings could run from one item into the next, and runs of
// marks that could each end a sentence.
const ListInput listInputs[] = {
    {"ja_dates_spaced", "ja", "2024-03-07 "},
    {"de_dates_joined", "de", "2024-03-07"},
    {"zh_day_months_spaced", "zh", "03-07 "},
    {"es_telephone_spaced", "es", "555-0100 "},
    {"fr_dotted_dates_lines", "fr", "07.03.2024\n"},
    {"hi_web_addresses_joined", "hi", "www.example.org"},
    {"hi_codes_joined", "hi", "AB-1234"},
    {"zh_full_width_digits", "zh", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94"},
    {"en_speeds_spaced", "en", "100 km/h "},
    // Amounts whose code may be read with the amount before or after it.
    {"en_code_amounts_spaced", "en", "CHF 12.50 "},
    {"de_code_amounts_spaced", "de", "EUR 12,50 "},
    {"es_amount_codes_spaced", "es", "12,50 CHF "},
    // German and French classes that read a capital or a letter after a number.
    {"de_postcodes_spaced", "de", "10115 Berlin "},
    {"de_postcodes_joined", "de", "10115 Berlin"},
    {"de_house_numbers_spaced", "de", "Goethestr. 12a "},
    {"de_house_numbers_joined", "de", "Goethestr. 12a"},
    {"de_order_numbers_spaced", "de", "Bestellnr. 1998 "},
    {"de_order_numbers_joined", "de", "Bestellnr. 1998"},
    {"de_one_before_a_noun_spaced", "de", "1 Tag "},
    {"fr_house_numbers_spaced", "fr", "31 rue "},
    {"fr_house_numbers_joined", "fr", "31 rue"},
    // Runs of sentence marks, each mark of which could end a sentence.
    {"en_full_stops_run", "en", "."},
    {"de_exclamation_marks_run", "de", "!"},
    {"fr_question_marks_run", "fr", "?"},
    {"hi_exclamation_brackets_run", "hi", "!)"},
    {"ja_full_stops_run", "ja", "\xE3\x80\x82"},
    {"zh_exclamation_marks_run", "zh", "\xEF\xBC\x81"},
    // The Hindi, Japanese and Chinese classes of amounts with scales, spans
    // and clock times with seconds, products, addresses after 丁目, shares
    // and years before an ordinal: one a line, spaced and run together.
    // The same shapes where they apply in the other languages.
    {"hi_lakh_crore_lines", "hi", "\xE2\x82\xB9" "1.5 \xE0\xA4\xB2\xE0\xA4\xBE\xE0\xA4\x96 \xE0\xA4\x95\xE0\xA4\xB0\xE0\xA5\x8B\xE0\xA4\xA1\xE0\xA4\xBC\n"},  // ₹1.5 लाख करोड़\n
    {"hi_lakh_crore_spaced", "hi", "\xE2\x82\xB9" "1.5 \xE0\xA4\xB2\xE0\xA4\xBE\xE0\xA4\x96 \xE0\xA4\x95\xE0\xA4\xB0\xE0\xA5\x8B\xE0\xA4\xA1\xE0\xA4\xBC "},  // ₹1.5 लाख करोड़
    {"hi_lakh_crore_joined", "hi", "\xE2\x82\xB9" "1.5 \xE0\xA4\xB2\xE0\xA4\xBE\xE0\xA4\x96 \xE0\xA4\x95\xE0\xA4\xB0\xE0\xA5\x8B\xE0\xA4\xA1\xE0\xA4\xBC"},  // ₹1.5 लाख करोड़
    {"hi_durations_lines", "hi", "4:10:25\n"},
    {"hi_durations_spaced", "hi", "4:10:25 "},
    {"hi_durations_joined", "hi", "4:10:25"},
    {"hi_clock_seconds_lines", "hi", "10:30:15 \xE0\xA4\xAC\xE0\xA4\x9C\xE0\xA5\x87\n"},  // 10:30:15 बजे\n
    {"hi_clock_seconds_spaced", "hi", "10:30:15 \xE0\xA4\xAC\xE0\xA4\x9C\xE0\xA5\x87 "},  // 10:30:15 बजे
    {"hi_clock_seconds_joined", "hi", "10:30:15 \xE0\xA4\xAC\xE0\xA4\x9C\xE0\xA5\x87"},  // 10:30:15 बजे
    {"hi_amount_times_count_lines", "hi", "\xE2\x82\xB9" "40 \xC3\x97 3\n"},  // ₹40 × 3\n
    {"hi_amount_times_count_spaced", "hi", "\xE2\x82\xB9" "40 \xC3\x97 3 "},  // ₹40 × 3
    {"hi_amount_times_count_joined", "hi", "\xE2\x82\xB9" "40 \xC3\x97 3"},  // ₹40 × 3
    {"hi_measure_by_measure_lines", "hi", "5 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0 \xC3\x97 4 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0\n"},  // 5 मीटर × 4 मीटर\n
    {"hi_measure_by_measure_spaced", "hi", "5 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0 \xC3\x97 4 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0 "},  // 5 मीटर × 4 मीटर
    {"hi_measure_by_measure_joined", "hi", "5 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0 \xC3\x97 4 \xE0\xA4\xAE\xE0\xA5\x80\xE0\xA4\x9F\xE0\xA4\xB0"},  // 5 मीटर × 4 मीटर
    {"ja_chome_blocks_lines", "ja", "5\xE4\xB8\x81\xE7\x9B\xAE" "8-2\n"},  // 5丁目8-2\n
    {"ja_chome_blocks_spaced", "ja", "5\xE4\xB8\x81\xE7\x9B\xAE" "8-2 "},  // 5丁目8-2
    {"ja_chome_blocks_joined", "ja", "5\xE4\xB8\x81\xE7\x9B\xAE" "8-2"},  // 5丁目8-2
    {"ja_shares_lines", "ja", "\xE5\x85\xA8\xE4\xBD\x93\xE3\x81\xAE" "4/9\xE3\x81\x8C\n"},  // 全体の4/9が\n
    {"ja_shares_spaced", "ja", "\xE5\x85\xA8\xE4\xBD\x93\xE3\x81\xAE" "4/9\xE3\x81\x8C "},  // 全体の4/9が
    {"ja_shares_joined", "ja", "\xE5\x85\xA8\xE4\xBD\x93\xE3\x81\xAE" "4/9\xE3\x81\x8C"},  // 全体の4/9が
    {"zh_year_ordinals_lines", "zh", "2003\xE5\xB9\xB4\xE7\xAC\xAC" "7\xE5\xB1\x8A\n"},  // 2003年第7届\n
    {"zh_year_ordinals_spaced", "zh", "2003\xE5\xB9\xB4\xE7\xAC\xAC" "7\xE5\xB1\x8A "},  // 2003年第7届
    {"zh_year_ordinals_joined", "zh", "2003\xE5\xB9\xB4\xE7\xAC\xAC" "7\xE5\xB1\x8A"},  // 2003年第7届
    {"en_durations_lines", "en", "4:10:25\n"},
    {"en_durations_spaced", "en", "4:10:25 "},
    {"en_durations_joined", "en", "4:10:25"},
    {"en_amount_times_count_lines", "en", "$40 \xC3\x97 3\n"},  // $40 × 3\n
    {"en_amount_times_count_spaced", "en", "$40 \xC3\x97 3 "},  // $40 × 3
    {"en_amount_times_count_joined", "en", "$40 \xC3\x97 3"},  // $40 × 3
    {"de_durations_lines", "de", "4:10:25\n"},
    {"de_durations_spaced", "de", "4:10:25 "},
    {"de_durations_joined", "de", "4:10:25"},
    {"de_amount_times_count_lines", "de", "40 \xE2\x82\xAC \xC3\x97 3\n"},  // 40 € × 3\n
    {"de_amount_times_count_spaced", "de", "40 \xE2\x82\xAC \xC3\x97 3 "},  // 40 € × 3
    {"de_amount_times_count_joined", "de", "40 \xE2\x82\xAC \xC3\x97 3"},  // 40 € × 3
    {"fr_durations_lines", "fr", "4:10:25\n"},
    {"fr_durations_spaced", "fr", "4:10:25 "},
    {"fr_durations_joined", "fr", "4:10:25"},
    {"fr_amount_times_count_lines", "fr", "40 \xE2\x82\xAC \xC3\x97 3\n"},  // 40 € × 3\n
    {"fr_amount_times_count_spaced", "fr", "40 \xE2\x82\xAC \xC3\x97 3 "},  // 40 € × 3
    {"fr_amount_times_count_joined", "fr", "40 \xE2\x82\xAC \xC3\x97 3"},  // 40 € × 3
    {"es_durations_lines", "es", "4:10:25\n"},
    {"es_durations_spaced", "es", "4:10:25 "},
    {"es_durations_joined", "es", "4:10:25"},
    {"es_amount_times_count_lines", "es", "40 \xE2\x82\xAC \xC3\x97 3\n"},  // 40 € × 3\n
    {"es_amount_times_count_spaced", "es", "40 \xE2\x82\xAC \xC3\x97 3 "},  // 40 € × 3
    {"es_amount_times_count_joined", "es", "40 \xE2\x82\xAC \xC3\x97 3"},  // 40 € × 3
    // More runs of one mark.
    {"de_full_stops_run", "de", "."},
    {"fr_full_stops_run", "fr", "."},
    {"es_full_stops_run", "es", "."},
    {"hi_full_stops_run", "hi", "."},
    {"en_question_marks_run", "en", "?"},
    {"de_question_marks_run", "de", "?"},
    {"es_question_marks_run", "es", "?"},
    {"hi_question_marks_run", "hi", "?"},
    {"zh_full_stops_run", "zh", "\xE3\x80\x82"},  // 。
    {"hi_dandas_run", "hi", "\xE0\xA5\xA4"},  // ।
    // One line of words far over the piece the grammar reads at once, with
    // no sentence break.
    {"en_words_one_line", "en", "word "},
    {"de_words_one_line", "de", "Wort "},
    {"fr_words_one_line", "fr", "mot "},
    {"es_words_one_line", "es", "palabra "},
    {"hi_words_one_line", "hi", "\xE0\xA4\xB6\xE0\xA4\xAC\xE0\xA5\x8D\xE0\xA4\xA6 "},  // शब्द
    {"ja_words_one_line", "ja", "\xE3\x81\x82"},  // あ
    {"zh_words_one_line", "zh", "\xE5\xA5\xBD"},  // 好
    // Short forms read with their point, a postcode after its name, and
    // sentences whose end is judged with the words before it.
    {"en_circa_years_spaced", "en", "ca. 1850 "},
    {"en_circa_years_joined", "en", "ca. 1850"},
    {"fr_titles_with_point_spaced", "fr", "Mme. Durand "},
    {"fr_titles_with_point_joined", "fr", "Mme. Durand"},
    {"de_titled_ladies_spaced", "de", "Fr. Dr. Schulz "},
    {"de_titled_ladies_joined", "de", "Fr. Dr. Schulz"},
    {"de_named_postcodes_spaced", "de", "PLZ 80331 "},
    {"de_named_postcodes_joined", "de", "PLZ 80331"},
    {"en_sentences_after_numbers", "en", "It was built in 1850. "},
    {"de_sentences_after_ordinals", "de", "Es kam am 4. Mai. "},
    // Durations and clock times with seconds after the words that choose
    // their reading, amounts and ordinals after a dative word, areas,
    // points, pressures, shares of a cup and amounts before a verb or a
    // plural noun: spaced and run together.
    {"de_durations_after_verb_spaced", "de", "Er brauchte 4:12:09 "},
    {"de_durations_after_verb_joined", "de", "Er brauchte 4:12:09"},
    {"de_clock_seconds_after_ist_spaced", "de", "Es ist 14:30:15 "},
    {"de_clock_seconds_after_ist_joined", "de", "Es ist 14:30:15"},
    {"de_million_after_dative_spaced", "de", "mit 1.750.000 Besuchern "},
    {"de_million_after_dative_joined", "de", "mit 1.750.000 Besuchern"},
    {"de_ordinals_after_dative_spaced", "de", "in der 2. und 3. Klasse "},
    {"de_ordinals_after_dative_joined", "de", "in der 2. und 3. Klasse"},
    {"es_durations_after_en_spaced", "es", "en 4:12:09 "},
    {"es_durations_after_en_joined", "es", "en 4:12:09"},
    {"es_clock_seconds_after_a_las_spaced", "es", "a las 14:30:15 "},
    {"es_clock_seconds_after_a_las_joined", "es", "a las 14:30:15"},
    {"fr_durations_after_en_spaced", "fr", "en 4:12:09 "},
    {"fr_durations_after_en_joined", "fr", "en 4:12:09"},
    {"fr_clock_seconds_after_a_spaced", "fr", "\xC3\xA0 14:30:15 "},  // à 14:30:15
    {"fr_clock_seconds_after_a_joined", "fr", "\xC3\xA0 14:30:15"},  // à 14:30:15
    {"ja_durations_before_de_spaced", "ja", "3:05:42\xE3\x81\xA7\xE5\xAE\x8C\xE8\xB5\xB0 "},  // 3:05:42で完走
    {"ja_durations_before_de_joined", "ja", "3:05:42\xE3\x81\xA7\xE5\xAE\x8C\xE8\xB5\xB0"},  // 3:05:42で完走
    {"ja_clock_seconds_before_ni_spaced", "ja", "12:00:00\xE3\x81\xAB\xE9\x96\x8B\xE5\xA7\x8B "},  // 12:00:00に開始
    {"ja_clock_seconds_before_ni_joined", "ja", "12:00:00\xE3\x81\xAB\xE9\x96\x8B\xE5\xA7\x8B"},  // 12:00:00に開始
    {"ja_points_spaced", "ja", "500pt "},
    {"ja_points_joined", "ja", "500pt"},
    {"ja_blood_pressures_spaced", "ja", "142/95mmHg "},
    {"ja_blood_pressures_joined", "ja", "142/95mmHg"},
    {"ja_cup_shares_spaced", "ja", "1/2\xE3\x82\xAB\xE3\x83\x83\xE3\x83\x97 "},  // 1/2カップ
    {"ja_cup_shares_joined", "ja", "1/2\xE3\x82\xAB\xE3\x83\x83\xE3\x83\x97"},  // 1/2カップ
    {"hi_square_feet_spaced", "hi", "1,100 sq ft "},
    {"hi_square_feet_joined", "hi", "1,100 sq ft"},
    {"hi_square_metres_spaced", "hi", "200 sq m "},
    {"hi_square_metres_joined", "hi", "200 sq m"},
    {"en_amounts_before_plural_noun_spaced", "en", "The $5 drinks were "},
    {"en_amounts_before_plural_noun_joined", "en", "The $5 drinks were"},
    {"en_amounts_before_verb_spaced", "en", "The $45 reflects the fee "},
    {"en_amounts_before_verb_joined", "en", "The $45 reflects the fee"},
    // Runs of one mark where the other rows leave them out.
    {"ja_full_stops_ascii_run", "ja", "."},
    {"zh_full_stops_ascii_run", "zh", "."},
    {"ja_question_marks_ascii_run", "ja", "?"},
    {"zh_question_marks_ascii_run", "zh", "?"},
    {"en_ideographic_full_stops_run", "en", "\xE3\x80\x82"},  // 。
    {"de_ideographic_full_stops_run", "de", "\xE3\x80\x82"},  // 。
    {"fr_ideographic_full_stops_run", "fr", "\xE3\x80\x82"},  // 。
    {"es_ideographic_full_stops_run", "es", "\xE3\x80\x82"},  // 。
    {"hi_ideographic_full_stops_run", "hi", "\xE3\x80\x82"},  // 。
};
constexpr std::int64_t listInputCount = sizeof(listInputs) / sizeof(listInputs[0]);

// One list at 64 KiB times the second argument (1, 4, 16). `above_grammar_MiB`
// is the peak less what the loaded grammars hold, `call_peak_MiB` the call's
// own; run one row per process:
//   bench_tn_fst --benchmark_filter='BM_TnFstListGrowth/0/16/'
void BM_TnFstListGrowth(benchmark::State& state) {
    const ListInput& input = listInputs[static_cast<std::size_t>(state.range(0))];
    const auto times = static_cast<std::size_t>(state.range(1));
    state.SetLabel(std::string(input.name) + " x" + std::to_string(times));
    grammarReading("1", input.language);  // loads the grammars
    const double grammarMiB = peakMiB();
    const std::string text = repeated(input.unit, 64 * 1024 * times);
    // Loading the grammars may peak above what a call takes, which hides the
    // call's own peak in the process's; the call's is measured on its own
    // (resetting the peak resets the process's, kept before it).
    const double loadPeakMiB = peakMiB();
    const bool peakReset = resetPeak();
    const double beforeCallMiB = statusMiB("VmRSS");
    for (auto _ : state) benchmark::DoNotOptimize(grammarReading(text, input.language));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    const double runPeakMiB = std::max(loadPeakMiB, peakMiB());
    state.counters["peak_MiB"] = runPeakMiB;
    state.counters["above_grammar_MiB"] = runPeakMiB - grammarMiB;
    if (peakReset) state.counters["call_peak_MiB"] = statusMiB("VmHWM") - beforeCallMiB;
    state.counters["input_KiB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_TnFstListGrowth)
    ->ArgsProduct({benchmark::CreateDenseRange(0, listInputCount - 1, 1), {1, 4, 16}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

struct EverydayLanguage {
    const char* language;
    std::vector<std::string> paragraphs;
};

// Each paragraph but the last holds something the grammar reads; several
// hold a token it cannot read (a room, a version, a model name).
const std::vector<EverydayLanguage>& everydayLanguages() {
    static const std::vector<EverydayLanguage> languages = {
        {"de",
         {"Wir sind 4 Personen und kommen am 5. Januar 2024 um 10:30 Uhr an.",
          "Das Zimmer 4b kostet 89,50 \xE2\x82\xAC pro Nacht, Fr\xC3\xBChst\xC3\xBC" "ck inklusive.",
          "Bitte installieren Sie Version 3.1.4, sie ist 12 MB gro\xC3\x9F und 25 % schneller.",
          "Der Zug f\xC3\xA4hrt um 7:45 Uhr ab und braucht 2 Stunden f\xC3\xBCr 180 km.",
          "Es waren 21,5 Grad, und 1.250 G\xC3\xA4ste kamen zum Fest.",
          "Vielen Dank und herzliche Gr\xC3\xBC\xC3\x9F" "e aus Wien!"}},
        {"en",
         {"We are 4 people arriving on January 5, 2024 at 10:30 am.",
          "Room 4b costs $89.50 per night, breakfast included.",
          "Please install version 3.1.4, it is 12 MB and 25% faster.",
          "The train leaves at 7:45 and takes 2 hours for 180 km.",
          "It was 21.5 degrees and 1,250 guests came to the party.",
          "Thank you and best wishes from Vienna!"}},
        {"es",
         {"Somos 4 personas y llegamos el 5 de enero de 2024 a las 10:30.",
          "La habitaci\xC3\xB3n 5C cuesta 89,50 \xE2\x82\xAC por noche, con desayuno.",
          "Instale la versi\xC3\xB3n 3.1.4, ocupa 12 MB y es un 25 % m\xC3\xA1s r\xC3\xA1pida.",
          "El tren sale a las 7:45 y tarda 2 horas en recorrer 180 km.",
          "Hac\xC3\xAD" "a 21,5 grados y vinieron 1.250 invitados a la fiesta.",
          "\xC2\xA1Muchas gracias y saludos desde Madrid!"}},
        {"fr",
         {"Nous sommes 4 et arrivons le 5 janvier 2024 \xC3\xA0 10h30.",
          "La chambre 4b co\xC3\xBBte 89,50 \xE2\x82\xAC par nuit, petit-d\xC3\xA9jeuner compris.",
          "Installez la version 3.1.4, elle fait 12 Mo et est 25 % plus rapide.",
          "Le train part \xC3\xA0 7h45 et met 2 heures pour 180 km.",
          "Il faisait 21,5 degr\xC3\xA9s et 1 250 invit\xC3\xA9s sont venus.",
          "Merci beaucoup et bonjour de Paris !"}},
        {"hi",
         {"\xE0\xA4\xB9\xE0\xA4\xAE 4 \xE0\xA4\xB2\xE0\xA5\x8B\xE0\xA4\x97 15 \xE0\xA4\x85\xE0\xA4\x97\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4 2024 \xE0\xA4\x95\xE0\xA5\x8B 10:30 \xE0\xA4\xAC\xE0\xA4\x9C\xE0\xA5\x87 \xE0\xA4\x86\xE0\xA4\x8F\xE0\xA4\x82\xE0\xA4\x97\xE0\xA5\x87\xE0\xA5\xA4",
          "\xE0\xA4\x95\xE0\xA4\xAE\xE0\xA4\xB0\xE0\xA4\xBE 4b \xE0\xA4\x95\xE0\xA4\xBE \xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0\xE0\xA4\xBE\xE0\xA4\xAF\xE0\xA4\xBE \xE2\x82\xB9" "1,500 \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA5\xA4",
          "\xE0\xA4\xB8\xE0\xA4\x82\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\x95\xE0\xA4\xB0\xE0\xA4\xA3 3.1.4 \xE0\xA4\xB2\xE0\xA4\x97\xE0\xA4\xBE\xE0\xA4\x8F\xE0\xA4\x82, \xE0\xA4\xAF\xE0\xA4\xB9 25% \xE0\xA4\xA4\xE0\xA5\x87\xE0\xA4\x9C\xE0\xA4\xBC \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA5\xA4",
          "\xE0\xA4\x9F\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA5\x87\xE0\xA4\xA8 7:45 \xE0\xA4\xAA\xE0\xA4\xB0 \xE0\xA4\x9A\xE0\xA4\xB2\xE0\xA4\xA4\xE0\xA5\x80 \xE0\xA4\xB9\xE0\xA5\x88 \xE0\xA4\x94\xE0\xA4\xB0 180 km \xE0\xA4\x9C\xE0\xA4\xBE\xE0\xA4\xA4\xE0\xA5\x80 \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA5\xA4",
          "\xE0\xA4\xA4\xE0\xA4\xBE\xE0\xA4\xAA\xE0\xA4\xAE\xE0\xA4\xBE\xE0\xA4\xA8 21.5 \xE0\xA4\xA1\xE0\xA4\xBF\xE0\xA4\x97\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA5\x80 \xE0\xA4\xA5\xE0\xA4\xBE \xE0\xA4\x94\xE0\xA4\xB0 1250 \xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\xB9\xE0\xA4\xAE\xE0\xA4\xBE\xE0\xA4\xA8 \xE0\xA4\x86\xE0\xA4\x8F\xE0\xA5\xA4",
          "\xE0\xA4\xAC\xE0\xA4\xB9\xE0\xA5\x81\xE0\xA4\xA4 \xE0\xA4\xA7\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xAF\xE0\xA4\xB5\xE0\xA4\xBE\xE0\xA4\xA6!"}},
        {"ja",
         {"4\xE4\xBA\xBA\xE3\x81\xA7" "2024\xE5\xB9\xB4" "1\xE6\x9C\x88" "5\xE6\x97\xA5\xE3\x81\xAE" "10:30\xE3\x81\xAB\xE7\x9D\x80\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
          "4b\xE5\x8F\xB7\xE5\xAE\xA4\xE3\x81\xAF\xE4\xB8\x80\xE6\xB3\x8A\xC2\xA5" "8,950\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82",
          "\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3" "3.1.4\xE3\x81\xAF" "12MB\xE3\x81\xA7" "25%\xE9\x80\x9F\xE3\x81\x84\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82",
          "\xE9\x9B\xBB\xE8\xBB\x8A\xE3\x81\xAF" "7:45\xE3\x81\xAB\xE5\x87\xBA\xE3\x81\xA6" "180km\xE8\xB5\xB0\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
          "\xE6\xB0\x97\xE6\xB8\xA9\xE3\x81\xAF" "21.5\xE5\xBA\xA6\xE3\x81\xA7" "1,250\xE4\xBA\xBA\xE3\x81\x8C\xE6\x9D\xA5\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82",
          "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86\xE3\x81\x94\xE3\x81\x96\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xEF\xBC\x81"}},
        {"zh",
         {"\xE6\x88\x91\xE4\xBB\xAC" "4\xE4\xB8\xAA\xE4\xBA\xBA" "2024\xE5\xB9\xB4" "1\xE6\x9C\x88" "5\xE6\x97\xA5" "10:30\xE5\x88\xB0\xE3\x80\x82",
          "4b\xE5\x8F\xB7\xE6\x88\xBF\xE6\xAF\x8F\xE6\x99\x9A\xC2\xA5" "89.50\xE3\x80\x82",
          "\xE8\xAF\xB7\xE5\xAE\x89\xE8\xA3\x85\xE7\x89\x88\xE6\x9C\xAC" "3.1.4\xEF\xBC\x8C\xE5\xAE\x83\xE6\x9C\x89" "12MB\xEF\xBC\x8C\xE5\xBF\xAB" "25%\xE3\x80\x82",
          "\xE7\x81\xAB\xE8\xBD\xA6" "7:45\xE5\xBC\x80\xEF\xBC\x8C\xE8\xB5\xB0" "180km\xE3\x80\x82",
          "\xE6\xB0\x94\xE6\xB8\xA9" "21.5\xE5\xBA\xA6\xEF\xBC\x8C\xE6\x9D\xA5\xE4\xBA\x86" "1250\xE4\xBD\x8D\xE5\xAE\xBE\xE5\xAE\xA2\xE3\x80\x82",
          "\xE9\x9D\x9E\xE5\xB8\xB8\xE6\x84\x9F\xE8\xB0\xA2\xEF\xBC\x81"}},
    };
    return languages;
}

// 100 KB of the paragraphs, one per line.
void BM_TnFstEveryday(benchmark::State& state) {
    const EverydayLanguage& language = everydayLanguages()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(language.language);
    double unchanged = 0;
    for (const auto& paragraph : language.paragraphs) {
        if (grammarReading(paragraph, language.language) == paragraph) ++unchanged;
    }
    std::string text;
    for (std::size_t i = 0; text.size() < 100 * 1000; ++i) {
        text += language.paragraphs[i % language.paragraphs.size()] + "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(grammarReading(text, language.language));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["unchanged_paragraphs"] = unchanged;
    state.counters["paragraphs"] = static_cast<double>(language.paragraphs.size());
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_TnFstEveryday)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 KB of the paragraphs, a language's paragraphs on one line: each full
// stop followed by a capital is a place where the line may be cut.
void BM_TnFstEverydaySentencesPerLine(benchmark::State& state) {
    const EverydayLanguage& language = everydayLanguages()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(language.language);
    grammarReading("1", language.language);  // loads the grammars
    std::string text;
    for (std::size_t i = 0; text.size() < 100 * 1000; ++i) {
        const bool last_of_line = i % language.paragraphs.size() == language.paragraphs.size() - 1;
        text += language.paragraphs[i % language.paragraphs.size()] + (last_of_line ? "\n" : " ");
    }
    for (auto _ : state) benchmark::DoNotOptimize(grammarReading(text, language.language));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TnFstEverydaySentencesPerLine)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
