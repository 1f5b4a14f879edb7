// Speaking English text through the StyleTTS2 manager with stage models that
// cost nothing (each answers with outputs made once per input size: 7 or 8
// frames per token, text channels 512, prosody channels 640) and a G2P model
// that spells every word, in the voice of a 3 s reference recording: one
// sentence (one chunk) and a paragraph of several sentences (chunks of at
// most 255 phonemes). Per text: host time from the call to the audio (the
// call hands all of it back at once), host time per chunk, the fresh memory a
// chunk touches once the program is warm, and the peak resident size.

#include "bench/support/BenchmarkSupport.h"
#include "bench/support/ChunkStepProbe.h"
#include "bench/support/SpeakingTexts.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioWAV.h"
#include "velora/tts/styletts2/StyleTTS2Manager.h"
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using StyleSpeakOutputs = coreml::test::ScriptedModel::Outputs;

// Entries in a token's row of logits. The 7 or 8 frames set per token have to fit in it.
constexpr std::int64_t styleSpeakLogits = 50;

std::shared_ptr<coreml::MLMultiArray> styleSpeakArray(std::vector<std::int64_t> shape, float value) {
    // The element count is worked out from the shape, so the values and the shape passed on can't
    // disagree.
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    return velora::StyleTTS2MultiArray::makeFloat32(std::vector<float>(static_cast<std::size_t>(count), value), shape);
}

// Frames of token i: 8 and 7 in turn.
std::int64_t styleSpeakFrames(std::int64_t tokens) { return tokens / 2 * 15 + tokens % 2 * 8; }

// Even tokens get 8 frames and odd ones 7, which must agree with styleSpeakFrames: 5 tokens give 5
// / 2 * 15 + 8 = 38, the same as 8 + 7 + 8 + 7 + 8. Otherwise the later stages would answer with
// sizes that don't fit the durations.
std::shared_ptr<coreml::MLMultiArray> styleSpeakLogitsArray(std::int64_t tokens) {
    std::vector<float> values(static_cast<std::size_t>(tokens * styleSpeakLogits), -30.0f);
    for (std::int64_t token = 0; token < tokens; ++token) {
        const std::int64_t frames = token % 2 == 0 ? 8 : 7;
        // A sigmoid takes 30 to practically 1 and -30 to practically 0, so a row summed after it
        // comes to 8 or 7 with nothing left to round.
        for (std::int64_t j = 0; j < frames; ++j) values[static_cast<std::size_t>(token * styleSpeakLogits + j)] = 30.0f;
    }
    return velora::StyleTTS2MultiArray::makeFloat32(values, {1, tokens, styleSpeakLogits});
}

// A stage's answer for a chunk of n tokens and a token axis of t.
StyleSpeakOutputs styleSpeakStageOutputs(const std::string& stage, std::int64_t n, std::int64_t t) {
    // The frame count follows from the tokens and sets the sizes of the later stages: 5 tokens
    // give 38 frames, pitch and energy arrays of 76 values and a waveform of 11400 samples.
    const std::int64_t f = styleSpeakFrames(n);
    if (stage == "text_encoder") return {{"t_en", styleSpeakArray({1, 512, n}, 0.5f)}};
    // The one stage sized by t, the token axis it was handed, which can be longer than the n
    // tokens of the chunk.
    if (stage == "bert") return {{"B_dur", styleSpeakArray({1, t, 768}, 0.1f)}, {"a_den", styleSpeakArray({1, 512, t}, 0.2f)}};
    if (stage == "ref_encoder") return {{"ref_s", styleSpeakArray({1, 256}, 0.3f)}};
    if (stage == "sampler") return {{"s_pred", styleSpeakArray({1, 256}, 0.4f)}};
    if (stage == "duration_predictor") {
        return {{"d", styleSpeakArray({1, n, 640}, 0.6f)}, {"logits", styleSpeakLogitsArray(n)}};
    }
    if (stage == "f0n") {
        return {{"F0_pred", styleSpeakArray({1, 2 * f}, 100.0f)},
                {"N_pred", styleSpeakArray({1, 2 * f}, 0.1f)},
                {"har_source", styleSpeakArray({1, 1, 300 * f}, 0.01f)}};
    }
    if (stage == "decoder_pre") return {{"x_pre", styleSpeakArray({1, 512, 2 * f}, 0.7f)}};
    // What remains is decoder_upsample, the name styleSpeakStage also falls back to.
    return {{"waveform", styleSpeakArray({1, 300 * f}, 0.05f)}};
}

// The stage a bundle holds, by its file name.
std::string styleSpeakStage(const std::string& file) {
    for (const char* stage : {"text_encoder", "bert", "ref_encoder", "duration_predictor", "decoder_pre"}) {
        // rfind from position 0 matches at the start of the name only, so bert_fp16 and
        // bert_fp16_t128 both count as bert.
        if (file.rfind(stage, 0) == 0) return stage;
    }
    if (file.rfind("fused_diffusion_sampler", 0) == 0) return "sampler";
    if (file.rfind("fused_f0n", 0) == 0) return "f0n";
    return "decoder_upsample";
}

// The models call back into this object through a captured pointer, so it must stay where it is.
// The manager is declared after the mutex and the map and so is destroyed before them, and wav
// needs folder to be set first.
struct StyleSpeakSetup {
    benchsupport::ScratchFolder folder{"styletts2-speaking"};
    benchsupport::ChunkStepProbe* probe = nullptr;
    // Guards tokens and made while a model answers, in case stages are called from different
    // threads.
    std::mutex mutex;
    std::int64_t tokens = 0;  // of the chunk under way
    std::map<std::pair<std::string, std::int64_t>, StyleSpeakOutputs> made;
    std::unique_ptr<velora::StyleTTS2Manager> manager;
    fs::path wav = folder.path() / "voice.wav";

    StyleSpeakSetup() {
        ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
        const fs::path models = folder.path() / "cache" / "velora" / "Models";
        // The encoder and the sampler also get folders for token axes of 64, 128 and 256, so that
        // a variant by size can be found. All the folders are empty.
        for (const char* stage : {"text_encoder_fp16", "bert_fp16", "ref_encoder_fp16", "fused_diffusion_sampler_fp16",
                                  "duration_predictor_fp16", "fused_f0n_har_source", "decoder_pre_fp16",
                                  "decoder_upsample_fp16", "bert_fp16_t64", "bert_fp16_t128", "bert_fp16_t256",
                                  "fused_diffusion_sampler_fp16_t64", "fused_diffusion_sampler_fp16_t128",
                                  "fused_diffusion_sampler_fp16_t256"}) {
            fs::create_directories(models / "styletts2" / (std::string(stage) + ".mlmodelc"));
        }
        for (const char* file : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) fs::create_directories(models / "kokoro" / file);
        std::ofstream(models / "kokoro" / "g2p_vocab.json") << "{}";
        std::ofstream(models / "kokoro" / "us_lexicon_cache.json") << R"({"lower": {"a": ["a"]}, "caseSensitive": {}})";
        velora::StyleTTS2Manager::Hooks hooks;
        hooks.modelOpener = [this](const fs::path& bundle, const coreml::MLModelConfiguration&) {
            return stageModel(styleSpeakStage(bundle.filename().string()));
        };
        hooks.loadG2PModel = [] {};
        // Every word spelt letter by letter.
        hooks.g2p = [](std::string_view word) {
            std::vector<std::string> letters;
            for (const char c : word) {
                // Capitals are lowered and other characters dropped, so It's becomes i, t, s. A
                // word without letters gives an empty list, not a missing answer.
                if (c >= 'a' && c <= 'z') letters.emplace_back(1, c);
                if (c >= 'A' && c <= 'Z') letters.emplace_back(1, static_cast<char>(c - 'A' + 'a'));
            }
            return std::optional<std::vector<std::string>>(std::move(letters));
        };
        manager = std::make_unique<velora::StyleTTS2Manager>(std::nullopt, coreml::MLComputeUnits::all, hooks);
        manager->initialize();
        // 72000 samples are 3 s at 24 kHz.
        std::vector<float> samples(72000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        const auto bytes = velora::AudioWAV::data(samples, 24000, false);
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    std::shared_ptr<coreml::MLModel> stageModel(const std::string& stage) {
        coreml::MLModelDescription description;
        // The outputs for size 1 are made just to learn their names for the description. The shape
        // {1} given there does not limit what the model later returns.
        for (const auto& [name, array] : styleSpeakStageOutputs(stage, 1, 1)) {
            description.outputDescriptionsByName[name] = coreml::test::arrayFeature(name, {1});
        }
        return std::make_shared<coreml::test::ScriptedModel>(
            description, [this, stage](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                std::lock_guard lock(mutex);
                std::int64_t t = 0;
                // The text encoder marks the start of a chunk: it steps the probe and stores the
                // token count that the later stages read. It has to run before them, or they would
                // answer in the size of the previous chunk.
                if (stage == "text_encoder") {
                    // Null outside the timed part, so the warming call is not counted.
                    if (probe) probe->step();
                    tokens = inputs.featureValue("tokens")->multiArrayValue()->shape()[1];
                } else if (stage == "bert") {
                    t = inputs.featureValue("tokens")->multiArrayValue()->shape()[1];
                }
                // The key joins both sizes in one number: 120 tokens on an axis of 128 give
                // 120128. It stays unambiguous while t is below 1000. A new key yields an empty
                // entry, which the next line fills.
                auto& outputs = made[{stage, tokens * 1000 + t}];
                if (outputs.empty()) outputs = styleSpeakStageOutputs(stage, tokens, t);
                return outputs;
            });
    }
};

// Shared by both benchmarks, so the manager is initialized once and answers made for one text can
// serve the other.
StyleSpeakSetup& styleSpeakSetup() {
    static StyleSpeakSetup setup;
    return setup;
}

void styleSpeak(benchmark::State& state, const std::string& text) {
    auto& setup = styleSpeakSetup();
    // Run before the probe exists, so that making the stage outputs and other first-time work
    // stays out of the figures.
    benchmark::DoNotOptimize(setup.manager->synthesizeText(text, setup.wav, 0.3f, 0.7f, 5).data());  // warm
    benchsupport::ChunkStepProbe probe;
    // Comes after the warming call, so the peak reported belongs to the timed calls.
    benchsupport::ChunkStepProbe::resetPeakResidentSize();
    setup.probe = &probe;
    for (auto _ : state) {
        // begin and end enclose one whole call, and the steps between them come from the text
        // encoder stage, one for each chunk.
        probe.begin();
        auto samples = setup.manager->synthesizeText(text, setup.wav, 0.3f, 0.7f, 5);
        probe.end();
        benchmark::DoNotOptimize(samples.data());
    }
    // The setup outlives this function but the probe does not, so the pointer has to be cleared
    // before the return.
    setup.probe = nullptr;
    probe.report(state);
}

void speakSentence(benchmark::State& state) {
    styleSpeak(state, benchsupport::speakingSentence);
}
// The main in StyleTTS2SynthesisBenchmark.cpp looks this name and speakParagraph up as strings to
// print their step figures.
BENCHMARK(speakSentence)->Unit(benchmark::kMillisecond)->UseRealTime();

void speakParagraph(benchmark::State& state) { styleSpeak(state, benchsupport::speakingParagraph); }
BENCHMARK(speakParagraph)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
