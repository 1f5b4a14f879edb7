// The text services against ICU used directly, in the same run:
// - the 14-step number rewrite of the Mandarin front end (identity
//   replacements) over 10 KB holding 300 numbers, through RegularExpression
//   and through ICU's C API (uregex_findNext) on UTF-16; goal: at most 1.3x;
// - the byte-level BPE word splitter over 10 KB (MB/s), both ways;
// - graphemeClusters and normalizeNFC over 100 KB (MB/s), against ICU's
//   character break iterator and UTF-8 normaliser.
// The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using platform::text::RegexMatch;
using platform::text::RegularExpression;

// Both number pipelines compile their steps from this table in this order. Longer forms stand
// before the shorter ones they contain: full date, year and month, then year alone, and bare
// digits last. A rewrite that changed the text would depend on that order, since a leading \d+
// would take the year out of a date.
const char* const numberPatterns[] = {
    R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", R"((\d{4})年(\d{1,2})月)", R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)",
    R"((\d{4})年)", R"((\d{1,2}):(\d{2}):(\d{2}))", R"((\d{1,2}):(\d{2}))", R"([¥￥](\d+(?:\.\d+)?))",
    R"(\$(\d+(?:\.\d+)?))", R"(€(\d+(?:\.\d+)?))", R"(£(\d+(?:\.\d+)?))", R"((\d+(?:\.\d+)?)%)",
    R"((\d+)/(\d+))", R"(\d+\.\d+)", R"(\d+)",
};
// Each character falls under some alternative, so the words joined give back the text. Of several
// blanks before a word, \s+(?!\S) leaves the last one to the word: "meetings   don't" splits into
// "meetings", two blanks, " don" and "'t".
const char* const splitPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// About 10 KB of Mandarin prose with 300 numbers of every kind the rewrite knows.
std::string mandarinWithNumbers() {
    const char* const numbers[] = {"2024年3月5日", "12:30", "¥12.50", "50%", "3/4", "3.14", "1001", "$3",
                                   "2024-03-05", "08:30:15", "€0.5", "2024年12月", "£1.00", "3.5%", "100000001"};
    // Each character here takes three bytes in UTF-8, so cutting at a multiple of 3 never splits
    // one.
    const std::string prose = "今天我们开会讨论了项目的进度和预算，";
    std::string text;
    // The prefix runs from 3 to 9 characters (9 to 27 bytes) and keeps neighbouring numbers apart.
    // Cycles of 7 prefixes and 15 numbers repeat a pair only after 105 items, and 300 items use
    // each number 20 times. The padding below adds no digits, so the count stays at 300.
    for (int i = 0; i < 300; ++i) text += prose.substr(0, 3 * static_cast<std::size_t>(3 + i % 7)) + numbers[i % 15];
    while (text.size() < 10 * 1024) text += prose;
    return text;
}

// About 10 KB of English with contractions, numbers, punctuation and runs of blanks.
std::string englishText(std::size_t size) {
    const std::string sentence = "Hello world's 42 meetings   don't run late, we'll see!\n  Notes: it's fine. ";
    // Only whole sentences are added, so the result may pass the size by less than one: for 10,240
    // bytes, 137 copies of 75 bytes make 10,275.
    std::string text;
    while (text.size() < size) text += sentence;
    return text;
}

// About 100 KB mixing ASCII, decomposed accents, CJK and emoji with modifiers.
std::string mixedText() {
    // The combining accents give NFC real composing to do: e and U+0301 (3 bytes) become one
    // 2-byte letter. The thumb with its skin tone and the two flag letters are two code points
    // each but a single grapheme cluster.
    const std::string piece = "Cafe\u0301 na\u0131ve re\u0301sume\u0301 \u4E2D\u6587\u6587\u672C "
                              "\U0001F44D\U0001F3FD \U0001F1EB\U0001F1F7 A\u030A ok. ";
    std::string text;
    while (text.size() < 100 * 1024) text += piece;
    return text;
}

// The three inputs are built once, before main runs, so no benchmark times their making, and both
// sides of a comparison read the same bytes.
const std::string mandarin = mandarinWithNumbers();
const std::string english = englishText(10 * 1024);
const std::string mixed = mixedText();

// U_FAILURE lets ICU's warnings pass. That matters for toUtf16: ASCII input fills its buffer
// exactly, which ICU reports as a missing terminator, a warning and not an error.
void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

std::u16string toUtf16(const std::string& text) {
    // One unit per input byte is always enough: ASCII needs one unit for one byte, a Chinese
    // character one for three, an emoji two for four. The resize below cuts off the rest.
    std::u16string result(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Malformed UTF-8 becomes U+FFFD here and does not fail the conversion.
    u_strFromUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    check(status, "to UTF-16");
    result.resize(static_cast<std::size_t>(length));
    return result;
}

std::string toUtf8(const std::u16string& text) {
    // A UTF-16 unit needs at most three bytes of UTF-8. A surrogate pair needs four, with six set
    // aside. An unpaired surrogate makes the conversion fail, and check throws.
    std::string result(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
    check(status, "to UTF-8");
    result.resize(static_cast<std::size_t>(length));
    return result;
}

struct CRegex {
    explicit CRegex(const char* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        handle = uregex_openC(pattern, 0, nullptr, &status);
        // The pattern serves as the message, so a failed compile names the expression at fault.
        check(status, pattern);
    }
    ~CRegex() { uregex_close(handle); }
    URegularExpression* handle = nullptr;
};

// One step on ICU's C API: every match replaced by its own group 0, the text
// between matches copied.
std::u16string replaceWithC(URegularExpression* regex, const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a pointer to the text and makes no copy, so the string must outlive the search.
    // Setting the text also moves the expression back to the start, which lets one handle serve
    // pass after pass.
    uregex_setText(regex, text.data(), static_cast<int32_t>(text.size()), &status);
    std::u16string out;
    out.reserve(text.size());
    int32_t copied = 0;
    std::u16string group(64, u'\0');
    // An error in any call below stays in status and makes the next findNext return false, so the
    // single check after the loop catches it.
    while (uregex_findNext(regex, &status)) {
        const int32_t start = uregex_start(regex, 0, &status);
        const int32_t end = uregex_end(regex, 0, &status);
        // For "在12:30开" and the hour and minute pattern, the match spans units 1 to 6: "在" is
        // copied here, "12:30" through the group buffer, and "开" by the append after the loop.
        out.append(text, static_cast<std::size_t>(copied), static_cast<std::size_t>(start - copied));
        // Without this growth, a match of more than 64 units would end in a buffer overflow error
        // from uregex_group.
        if (group.size() < static_cast<std::size_t>(end - start)) group.resize(static_cast<std::size_t>(end - start));
        const int32_t length = uregex_group(regex, 0, group.data(), static_cast<int32_t>(group.size()), &status);
        out.append(group.data(), static_cast<std::size_t>(length));
        copied = end;
    }
    check(status, "find");
    out.append(text, static_cast<std::size_t>(copied));
    return out;
}

void numberPipeline(benchmark::State& state) {
    std::vector<RegularExpression> steps;
    // Compiling happens before the timed loop, so only matching and rebuilding the text are
    // measured.
    for (const char* pattern : numberPatterns) steps.emplace_back(pattern);
    const auto identity = [](const RegexMatch& match) { return match.text(); };
    for (auto _ : state) {
        std::string text = mandarin;
        // Each step reads the whole output of the step before, so one iteration scans the text 14
        // times.
        for (const RegularExpression& step : steps) text = step.replacingMatches(text, identity);
        if (text != mandarin) state.SkipWithError("identity rewrite changed the text");
        benchmark::DoNotOptimize(text);
    }
    // The text counts once per iteration, not once per step, so the rate is that of the whole
    // pipeline.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mandarin.size()));
}

void numberPipelineIcuC(benchmark::State& state) {
    // The vector holds pointers so that its growth never copies a CRegex: a copy would share the
    // handle, and both destructors would close it.
    std::vector<std::unique_ptr<CRegex>> steps;
    for (const char* pattern : numberPatterns) steps.push_back(std::make_unique<CRegex>(pattern));
    for (auto _ : state) {
        // The conversions to UTF-16 and back are timed too, once each around all 14 steps.
        std::u16string text = toUtf16(mandarin);
        for (const auto& step : steps) text = replaceWithC(step->handle, text);
        const std::string result = toUtf8(text);
        if (result != mandarin) state.SkipWithError("identity rewrite changed the text");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mandarin.size()));
}

void splitWords(benchmark::State& state) {
    const RegularExpression split(splitPattern);
    for (auto _ : state) benchmark::DoNotOptimize(split.allMatches(english));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * english.size()));
}

void splitWordsIcuC(benchmark::State& state) {
    CRegex split(splitPattern);
    for (auto _ : state) {
        // Declared inside the loop body, the string stays alive for as long as the expression
        // points into it.
        const std::u16string text = toUtf16(english);
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(split.handle, text.data(), static_cast<int32_t>(text.size()), &status);
        std::vector<std::string> words;
        std::u16string word;
        while (uregex_findNext(split.handle, &status)) {
            const int32_t start = uregex_start(split.handle, 0, &status);
            const int32_t end = uregex_end(split.handle, 0, &status);
            word.assign(text, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
            // The words end up as UTF-8 strings, so a conversion for each word is part of the
            // measured time.
            words.push_back(toUtf8(word));
        }
        check(status, "split");
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * english.size()));
}

void graphemeClusters(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::text::graphemeClusters(mixed));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed.size()));
}

void graphemeClustersIcu(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale gives the general character rules, with no tailoring for a language.
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "break iterator");
    for (auto _ : state) {
        // ICU reads the UTF-8 bytes in place, without a conversion to UTF-16.
        UText* text = utext_openUTF8(nullptr, mixed.data(), static_cast<int64_t>(mixed.size()), &status);
        breaks->setText(text, status);
        std::size_t count = 0;
        // next() starts from offset 0 and returns the end of each cluster, so the number of calls
        // before DONE is the number of clusters.
        for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) ++count;
        utext_close(text);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed.size()));
}

void normalizeNFC(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::text::normalizeNFC(mixed));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed.size()));
}

void normalizeNFCIcu(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    check(status, "NFC");
    for (auto _ : state) {
        std::string result;
        // The size hint reserves room for the whole input up front, so the result need not grow
        // while it is written.
        icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(mixed.size()));
        nfc->normalizeUTF8(0, mixed, sink, nullptr, status);
        benchmark::DoNotOptimize(result);
    }
    check(status, "NFC");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed.size()));
}

// The function names double as the row names that main looks up, so renaming one means changing
// its string there as well.
BENCHMARK(numberPipeline)->Unit(benchmark::kMicrosecond);
BENCHMARK(numberPipelineIcuC)->Unit(benchmark::kMicrosecond);
BENCHMARK(splitWords)->Unit(benchmark::kMicrosecond);
BENCHMARK(splitWordsIcuC)->Unit(benchmark::kMicrosecond);
BENCHMARK(graphemeClusters)->Unit(benchmark::kMicrosecond);
BENCHMARK(graphemeClustersIcu)->Unit(benchmark::kMicrosecond);
BENCHMARK(normalizeNFC)->Unit(benchmark::kMicrosecond);
BENCHMARK(normalizeNFCIcu)->Unit(benchmark::kMicrosecond);

void printThroughput(const benchsupport::FigureReporter& figures, const std::string& name) {
    const double bytesPerSecond = figures.counter(name, "bytes_per_second");
    // Megabytes are decimal: 250,000,000 bytes per second prints as 250 MB/s. A rate of zero
    // prints no line.
    if (bytesPerSecond > 0) std::cout << name << ": " << bytesPerSecond / 1e6 << " MB/s\n";
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    std::cout << "numberPipeline: " << figures.time("numberPipeline") << " us per pass over " << mandarin.size()
              << " bytes\n";
    benchsupport::printRatio(figures, "numberPipeline", "numberPipelineIcuC", " (goal <= 1.3x)");
    for (const char* name : {"splitWords", "splitWordsIcuC", "graphemeClusters", "graphemeClustersIcu", "normalizeNFC",
                             "normalizeNFCIcu"}) {
        printThroughput(figures, name);
    }
    benchsupport::printRatio(figures, "splitWords", "splitWordsIcuC");
    benchsupport::printRatio(figures, "graphemeClusters", "graphemeClustersIcu");
    benchsupport::printRatio(figures, "normalizeNFC", "normalizeNFCIcu");
    std::string load;
    // Read after the benchmarks, so the averages include the load they caused themselves. Where
    // the file does not exist, the line prints without figures.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
