// The rorudivur front ends on pasted pages: each one over 10 KB, 100 KB and
// 1 MiB of everyday sentences in its language and of one pathological shape
// (a run of digits, one endless token, invalid UTF-8, repeated punctuation),
// with the time of one run and its peak memory above the resident set before
// it ("peak_MiB"). Ten times the input should cost about ten times as much.

#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/rorudivur/G2P/English/RorudiVurEnglishPhonemizer.h"
#include "velora/tts/rorudivur/G2P/French/FrenchG2P.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2P.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "velora/tts/rorudivur/G2P/Spanish/SpanishG2P.h"
#include "velora/tts/shared/PhonemeChunker.h"
#include "platform/text/Unicode.h"

#include <benchmark/benchmark.h>


namespace {

void longTextSizes(benchmark::internal::Benchmark* bench) {
    // Each size reaches the benchmark as state.range(0). The iteration count is fixed at one
    // because measurePeakOnce measures a single run. The sizes are 10,240, 102,400 and 1,048,576
    // bytes, so the last step is 10.24 times, not exactly ten; a quadratic step would show up as
    // roughly a hundredfold rise in time.
    bench->Arg(10 * 1024)->Arg(100 * 1024)->Arg(1024 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);
}

// --- Mandarin ---

const velora::MandarinG2P& longTextMandarinG2P() {
    // Built once, on the first call, and shared by the Mandarin benchmarks that go through the
    // whole front end.
    static const velora::MandarinG2P g2p = [] {
        std::unordered_map<std::uint32_t, velora::MandarinPinyinDict::Readings> singles;
        // Characters and readings are parallel lists of 41 entries, matched by position, so adding
        // or removing a character needs the same change in the readings. 一 stands in the list
        // twice and therefore collects the reading yī twice.
        const std::string characters = "今天是年月日气很好我们一起去公园散步吧他买了本书花元零一二三四五六七八九十百千万点";
        const char* const readings[] = {"jīn", "tiān", "shì", "nián", "yuè", "rì",  "qì",  "hěn", "hǎo", "wǒ",
                                        "men", "yī",   "qǐ",  "qù",   "gōng", "yuán", "sàn", "bù",  "ba",  "tā",
                                        "mǎi", "le",   "běn", "shū",  "huā",  "yuán", "líng", "yī", "èr",  "sān",
                                        "sì",  "wǔ",   "liù", "qī",   "bā",   "jiǔ",  "shí", "bǎi", "qiān", "wàn",
                                        "diǎn"};
        // The string is decoded first because the table is keyed by code point, while each of
        // these characters takes three bytes in UTF-8.
        const std::u32string scalars = platform::text::unicodeScalars(characters);
        // With equal lengths the remainder does not wrap. If the readings were fewer, it would
        // keep the index in range but pair the extra characters with readings from the start of
        // the list.
        for (std::size_t i = 0; i < scalars.size(); ++i) singles[scalars[i]].push_back(readings[i % std::size(readings)]);
        // Phrases are keyed by their UTF-8 text and carry one reading per character, in order.
        std::unordered_map<std::string, velora::MandarinPinyinDict::Readings> phrases{
            {"今天", {"jīn", "tiān"}}, {"公园", {"gōng", "yuán"}}, {"散步", {"sàn", "bù"}}, {"我们", {"wǒ", "men"}}};
        return velora::MandarinG2P(velora::MandarinPinyinDict(std::move(phrases), std::move(singles)),
                                   velora::MandarinCustomLexicon());
    }();
    return g2p;
}

void mandarin(benchmark::State& state, std::string_view unit) {
    // The dictionary and the text are made before the measurement begins, so neither their time
    // nor their memory is counted as the front end's.
    const auto& g2p = longTextMandarinG2P();
    const std::string text = benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)));
    benchsupport::measurePeakOnce(state, [&] { return g2p.phonemize(text).size(); });
}

void BM_LongTextMandarinSentences(benchmark::State& state) {
    // Each Han character here has an entry in the small table above. The date, the count and the
    // decimal amount bring in the number handling too.
    mandarin(state, "今天是2024年3月15日，天气很好。我们一起去公园散步吧！他买了3本书，花了45.5元。");
}
void BM_LongTextMandarinDigits(benchmark::State& state) { mandarin(state, "1"); }
// A text of digits and 书: the number steps before the characters.
void BM_LongTextMandarinNumberNormalizerDigits(benchmark::State& state) {
    // Calls the normalizer directly, without the pinyin dictionary. The leading 书 adds three bytes
    // on top of the requested size.
    const std::string text = "书" + benchsupport::repeatedToSize("7", static_cast<std::size_t>(state.range(0)));
    benchsupport::measurePeakOnce(state, [&] { return velora::MandarinNumberNormalizer::normalize(text).size(); });
}
// A single run of one Han character with no separator, so nothing in the text marks a place to
// split it.
void BM_LongTextMandarinEndlessHanToken(benchmark::State& state) { mandarin(state, "好"); }
// Character and full-width comma alternate at six bytes a pair, so 10 KB holds about 1,700 very
// short pieces.
void BM_LongTextMandarinPunctuation(benchmark::State& state) { mandarin(state, "好，"); }
BENCHMARK(BM_LongTextMandarinSentences)->Apply(longTextSizes);
BENCHMARK(BM_LongTextMandarinDigits)->Apply(longTextSizes);
BENCHMARK(BM_LongTextMandarinNumberNormalizerDigits)->Apply(longTextSizes);
BENCHMARK(BM_LongTextMandarinEndlessHanToken)->Apply(longTextSizes);
BENCHMARK(BM_LongTextMandarinPunctuation)->Apply(longTextSizes);

// --- Spanish ---

void spanish(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)));
    // The lexicon is empty, so no word can be answered from it and the text has to go through the
    // rest of the front end.
    benchsupport::measurePeakOnce(state,
                        [&] { return velora::SpanishG2P::phonemize(text, velora::RorudiVurLexicon::empty()).size(); });
}

void BM_LongTextSpanishSentences(benchmark::State& state) {
    // The trailing space keeps the last mark of one copy apart from the first word of the next.
    spanish(state, "El 15 de marzo de 2024 llegamos a Sevilla. ¿Quién trajo las 3 maletas? ¡Qué día tan bonito! ");
}
// No spaces or punctuation: at 1 MiB this is one word of about 524,000 syllables.
void BM_LongTextSpanishEndlessToken(benchmark::State& state) { spanish(state, "pa"); }
void BM_LongTextSpanishDigits(benchmark::State& state) { spanish(state, "1"); }
// One adverb of adverbs: mentemente...
void BM_LongTextSpanishMenteChain(benchmark::State& state) { spanish(state, "mente"); }
BENCHMARK(BM_LongTextSpanishSentences)->Apply(longTextSizes);
BENCHMARK(BM_LongTextSpanishEndlessToken)->Apply(longTextSizes);
BENCHMARK(BM_LongTextSpanishDigits)->Apply(longTextSizes);
// At 1 MiB the chain has about 210,000 suffixes, so code that strips one and rescans the remainder
// each time would show quadratic growth here.
BENCHMARK(BM_LongTextSpanishMenteChain)->Apply(longTextSizes);

// --- French ---

void french(benchmark::State& state, std::string_view unit) {
    velora::RorudiVurLexicon lexicon;
    // Holds the 15 distinct words of the French sentence in lower case, so those are lexicon hits.
    // They share one pronunciation, as only the lookup matters. "la" is left out, which keeps the
    // endless tokens from matching a listed word.
    for (const char* word : {"le", "mars", "nous", "sommes", "arrivés", "à", "lyon", "qui", "a", "apporté", "les",
                             "valises", "quelle", "belle", "journée"})
        lexicon.lower[word] = "lə";
    velora::FrenchG2P g2p(lexicon, [](const std::string&) -> std::optional<std::string> { return "ʃa"; });
    const std::string text = benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)));
    benchsupport::measurePeakOnce(state, [&] { return g2p.phonemize(text).size(); });
}

void BM_LongTextFrenchSentences(benchmark::State& state) {
    french(state, "Le 15 mars 2024, nous sommes arrivés à Lyon. Qui a apporté les 3 valises ? Quelle belle journée ! ");
}
void BM_LongTextFrenchEndlessToken(benchmark::State& state) { french(state, "la"); }
// The hyphens cut one space-free token into many parts, about 350,000 at 1 MiB, whereas the plain
// "la" run offers no place to cut.
void BM_LongTextFrenchHyphenatedToken(benchmark::State& state) { french(state, "la-"); }
BENCHMARK(BM_LongTextFrenchSentences)->Apply(longTextSizes);
BENCHMARK(BM_LongTextFrenchEndlessToken)->Apply(longTextSizes);
BENCHMARK(BM_LongTextFrenchHyphenatedToken)->Apply(longTextSizes);

// --- English ---

void english(benchmark::State& state, std::string_view unit, std::string_view head = "") {
    velora::RorudiVurEnglishPhonemizer::WordMap words{{"the", {"ð", "ə"}}, {"we", {"w", "i"}}, {"in", {"ɪ", "n"}}};
    const velora::RorudiVurEnglishPhonemizer phonemizer(words, {}, {}, {".", ",", "!", "?", ";", ":"});
    // The head comes on top of the requested size: "the" adds three bytes and "qq-the" adds six.
    const std::string text = std::string(head) + benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)));
    // "qq" is unknown to it too.
    const velora::RorudiVurEnglishPhonemizer::Fallback fallback = [](const std::string& key) {
        // Only the exact key "qq" is refused; any other key gets the same two phonemes, whatever
        // its length.
        if (key == "qq") return std::optional<std::vector<std::string>>();
        return std::optional<std::vector<std::string>>(std::vector<std::string>{"b", "ɑ"});
    };
    benchsupport::measurePeakOnce(state, [&] { return phonemizer.phonemize(text, fallback).size(); });
}

void BM_LongTextEnglishSentences(benchmark::State& state) {
    english(state, "On March 15, 2024 we arrived in Boston. Who brought the 3 suitcases? What a lovely day! ");
}
void BM_LongTextEnglishEndlessToken(benchmark::State& state) { english(state, "ab"); }
// One word of possessives: the's's's...
void BM_LongTextEnglishPossessiveChain(benchmark::State& state) { english(state, "'s", "the"); }
BENCHMARK(BM_LongTextEnglishSentences)->Apply(longTextSizes);
BENCHMARK(BM_LongTextEnglishEndlessToken)->Apply(longTextSizes);
BENCHMARK(BM_LongTextEnglishPossessiveChain)->Apply(longTextSizes);
// The same after a hyphen and a piece no one knows (qq-the's's...).
void BM_LongTextEnglishHyphenatedPossessiveChain(benchmark::State& state) { english(state, "'s", "qq-the"); }
BENCHMARK(BM_LongTextEnglishHyphenatedPossessiveChain)->Apply(longTextSizes);

// --- Japanese text steps around the tokenizer ---

void japaneseNormalize(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)));
    // Measures normalize alone; no tokenizer or dictionary is set up for it.
    benchsupport::measurePeakOnce(state, [&] { return velora::JapaneseCutlet::normalize(text).size(); });
}

void BM_LongTextJapaneseNormalizeSentences(benchmark::State& state) {
    japaneseNormalize(state, "2024年3月15日、東京は晴れでした。りんごを3個と本を六本買いました！");
}
void BM_LongTextJapaneseNormalizeDigits(benchmark::State& state) { japaneseNormalize(state, "1"); }
// The byte 0xFF cannot occur in valid UTF-8, so each byte of this text is a decoding error of its
// own.
void BM_LongTextJapaneseNormalizeInvalidUtf8(benchmark::State& state) { japaneseNormalize(state, "\xff"); }
void BM_LongTextJapaneseNormalizeKanjiNumerals(benchmark::State& state) { japaneseNormalize(state, "六"); }
BENCHMARK(BM_LongTextJapaneseNormalizeSentences)->Apply(longTextSizes);
BENCHMARK(BM_LongTextJapaneseNormalizeDigits)->Apply(longTextSizes);
BENCHMARK(BM_LongTextJapaneseNormalizeInvalidUtf8)->Apply(longTextSizes);
BENCHMARK(BM_LongTextJapaneseNormalizeKanjiNumerals)->Apply(longTextSizes);

void glottalStop(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)));
    // Removing spaces shortens the text, so erasing them in place one by one would move the tail
    // each time and grow quadratically.
    benchsupport::measurePeakOnce(state, [&] { return velora::JapaneseCutlet::removingSpacesAroundGlottalStop(text).size(); });
}
void BM_LongTextJapaneseGlottalStopPhonemes(benchmark::State& state) { glottalStop(state, "kaʔ ta ni "); }
// Each space here touches a glottal stop, the densest case for the removal; the phoneme text above
// mixes in spaces that have none beside them.
void BM_LongTextJapaneseGlottalStopRun(benchmark::State& state) { glottalStop(state, "ʔ "); }
BENCHMARK(BM_LongTextJapaneseGlottalStopPhonemes)->Apply(longTextSizes);
BENCHMARK(BM_LongTextJapaneseGlottalStopRun)->Apply(longTextSizes);

// --- The phoneme chunker after every front end ---

void chunker(benchmark::State& state, std::string_view unit) {
    const std::string text = benchsupport::repeatedToSize(unit, static_cast<std::size_t>(state.range(0)));
    benchsupport::measurePeakOnce(state, [&] {
        // 510 is the length limit handed to the chunker, kept the same for all sizes, so a longer
        // text means more chunks and not longer ones.
        return velora::PhonemeChunker::chunk(text, 510, velora::PhonemeChunker::defaultBoundaryPunctuation(), true)
            .size();
    });
}
void BM_LongTextChunkerPhonemes(benchmark::State& state) { chunker(state, "ɔn mˈɑɹʧ fɪftˈin, wi əɹˈaɪvd. "); }
// With no space or punctuation the chunker finds no natural boundary. The letter takes two bytes,
// so 1 MiB holds 524,288 of them.
void BM_LongTextChunkerEndlessToken(benchmark::State& state) { chunker(state, "ə"); }
BENCHMARK(BM_LongTextChunkerPhonemes)->Apply(longTextSizes);
BENCHMARK(BM_LongTextChunkerEndlessToken)->Apply(longTextSizes);

}  // namespace
