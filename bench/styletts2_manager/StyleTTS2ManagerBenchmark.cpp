// The StyleTTS2 text path and reference front end:
// - phonemize of 1,000 words with a 10,000-entry lexicon, 90 % of the words
//   found there and the rest answered at once by a scripted G2P model:
//   µs per word, goal at most 10 µs;
// - PhonemeChunker + StyleTTS2TextCleaner::encode of a 10 KB IPA text, µs;
// - StyleTTS2Manager::referenceMel of a 10 s WAV (file read, resampling
//   check and mel), ms.
// The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioWAV.h"
#include "velora/tts/shared/EnglishTextNormalizer.h"
#include "velora/tts/shared/PhonemeChunker.h"
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2Manager.h"
#include "velora/tts/styletts2/StyleTTS2Phonemizer.h"
#include "velora/tts/styletts2/StyleTTS2TextCleaner.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "w" + a base-26 spelling of i: distinct lower-case words.
std::string managerBenchWord(int i) {
    // The base-26 digits come lowest first: 0 gives wa, 26 gives wab and 27 gives wbb. No number
    // above 0 ends in the digit a, so no two numbers share a spelling.
    std::string word = "w";
    // The test comes last so that 0 still gets one letter.
    do {
        word += static_cast<char>('a' + i % 26);
        i /= 26;
    } while (i > 0);
    return word;
}

std::string managerBenchText() {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Every tenth word starts with zz, which no lexicon word does, so 100 of the 1000 miss.
        // The others use i * 7, at most 998 * 7 = 6986, which is always among the 10000 lexicon
        // entries and spreads the lookups over the table.
        text += i % 10 == 9 ? "zz" + managerBenchWord(i) : managerBenchWord(i * 7 % 10000);
        // A comma after every twelfth word gives the text some punctuation to handle, 83 commas in
        // all.
        text += i % 12 == 11 ? ", " : " ";
    }
    return text;
}

// The front-end normaliser alone on the same text: the share of the grammar
// path in a phonemize call.
void normalizeThousandWords(benchmark::State& state) {
    const std::string text = managerBenchText();
    for (auto _ : state) benchmark::DoNotOptimize(velora::EnglishTextNormalizer::normalizeForFrontend(text));
}

void phonemizeThousandWords(benchmark::State& state) {
    velora::StyleTTS2Phonemizer::WordMap lexicon;
    // All entries share the same four symbols, so the words differ in their lookup but not in the
    // length of their output.
    for (int i = 0; i < 10000; ++i) lexicon[managerBenchWord(i)] = {"h", "ˈ", "W", "s"};
    // The fallback ignores the word and answers with two fixed symbols, so the figure holds the
    // cost of reaching a G2P model but not of running one.
    const velora::StyleTTS2Phonemizer phonemizer(std::move(lexicon), {}, [](std::string_view) {
        return std::optional<std::vector<std::string>>(std::vector<std::string>{"ɡ", "O"});
    });
    const std::string text = managerBenchText();
    for (auto _ : state) benchmark::DoNotOptimize(phonemizer.phonemize(text));
    // 1000 words per iteration, inverted into seconds per word: a call of 5 ms shows as 5u.
    state.counters["us_per_word"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void chunkAndEncode10KB(benchmark::State& state) {
    // size() counts bytes, and many IPA symbols take two or more, so the text has fewer than 10240
    // characters. Whole sentences are appended, so it ends at or just above 10 KB.
    std::string ipa;
    while (ipa.size() < 10 * 1024) ipa += "həlˈoʊ wˈɜːld, ðɪs ɪz ɐ tˈɛst. ";
    for (auto _ : state) {
        // Adding up the id counts gives the loop a result that depends on each encode call, which
        // keeps the compiler from dropping the work.
        std::size_t ids = 0;
        for (const auto& chunk : velora::PhonemeChunker::chunk(ipa, velora::StyleTTS2Constants::maxPhonemeChunkChars(),
                                                               velora::PhonemeChunker::defaultBoundaryPunctuation(), false)) {
            ids += velora::StyleTTS2TextCleaner::encode(chunk, true).size();
        }
        benchmark::DoNotOptimize(ids);
    }
}

// The order in the constructor matters: the cache variable is set and the model tree laid out
// before the manager is made and initialized. The manager is destroyed before the scratch folder,
// which is declared first.
struct ManagerBenchSetup {
    benchsupport::ScratchFolder folder{"styletts2-manager-bench"};
    std::unique_ptr<velora::StyleTTS2Manager> manager;
    fs::path wav;

    ManagerBenchSetup() {
        ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
        // The cache root has just been pointed at the scratch folder for the whole process, so the
        // models are looked for here and not in the user's own cache.
        const fs::path models = folder.path() / "cache" / "velora" / "Models";
        // Empty folders with the bundle names are enough, since the opener below never reads them.
        for (const char* stage : {"text_encoder_fp16", "bert_fp16", "ref_encoder_fp16", "fused_diffusion_sampler_fp16",
                                  "duration_predictor_fp16", "fused_f0n_har_source", "decoder_pre_fp16", "decoder_upsample_fp16"}) {
            fs::create_directories(models / "styletts2" / (std::string(stage) + ".mlmodelc"));
        }
        for (const char* file : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) fs::create_directories(models / "kokoro" / file);
        std::ofstream(models / "kokoro" / "g2p_vocab.json") << "{}";
        std::ofstream(models / "kokoro" / "us_lexicon_cache.json") << R"({"lower": {"a": ["a"]}, "caseSensitive": {}})";
        velora::StyleTTS2Manager::Hooks hooks;
        // Each bundle gets a model with no described outputs and no script. It lets initialize()
        // finish, but a benchmark that runs a stage would need real answers here.
        hooks.modelOpener = [](const fs::path&, const coreml::MLModelConfiguration&) {
            return std::make_shared<coreml::test::ScriptedModel>(coreml::MLModelDescription{}, nullptr);
        };
        hooks.loadG2PModel = [] {};
        manager = std::make_unique<velora::StyleTTS2Manager>(std::nullopt, coreml::MLComputeUnits::all, hooks);
        manager->initialize();
        std::vector<float> samples(240000);
        // A step of 0.05 radians at 24 kHz is a tone of about 191 Hz.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        const auto bytes = velora::AudioWAV::data(samples, 24000, false);
        wav = folder.path() / "voice.wav";
        // The temporary stream is closed at the end of this statement, so the WAV is complete
        // before a benchmark opens it.
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
};

void referenceMel10s(benchmark::State& state) {
    // The library calls this function several times while it settles the iteration count. The
    // static makes the setup run once, ahead of the timed loop.
    static ManagerBenchSetup setup;
    for (auto _ : state) {
        auto mel = setup.manager->referenceMel(setup.wav);
        if (mel.frames != 801) state.SkipWithError("unexpected frame count");
        benchmark::DoNotOptimize(mel.mel.data());
    }
}

// The function name becomes the benchmark name, and main looks figures up by that string, so a
// rename has to be made in both places.
BENCHMARK(normalizeThousandWords)->Unit(benchmark::kMillisecond);
BENCHMARK(phonemizeThousandWords)->Unit(benchmark::kMillisecond);
BENCHMARK(chunkAndEncode10KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceMel10s)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Switched off before the runs so that log output neither costs time in the loops nor mixes
    // with the figures.
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("phonemizeThousandWords")) {
        // Milliseconds times 1000 are microseconds, and a call has 1000 words, so the factors
        // cancel: 6.2 ms per call is 6.2 µs per word. The normaliser figure below is printed
        // directly for the same reason.
        std::cout << "phonemize: " << figures.time("phonemizeThousandWords") * 1000.0 / 1000.0
                  << " us per word (goal <= 10 us)\n";
    }
    if (figures.has("normalizeThousandWords")) {
        std::cout << "of which the front-end normaliser: " << figures.time("normalizeThousandWords")
                  << " us per word\n";
    }
    if (figures.has("chunkAndEncode10KB")) std::cout << "chunk + encode 10 KB: " << figures.time("chunkAndEncode10KB") << " us\n";
    if (figures.has("referenceMel10s")) std::cout << "referenceMel of 10 s: " << figures.time("referenceMel10s") << " ms\n";
    std::string load;
    // If the file can't be opened, load stays empty and the line is printed without a value.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
