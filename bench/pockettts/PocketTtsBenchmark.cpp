// SentencePiece encoding of 2,000 characters of text with a synthetic
// 4,001-piece vocabulary (byte pieces, letters, and word and sub-word pieces
// of two to eight letters), goal under 1 ms; and loading a 24-layer preset
// voice of 125 positions (24.6 MB) against a plain read of the same file,
// goal at least half the read's speed; finding the output names of a
// 24-layer flow-LM step model in its description; copying a 24-layer
// key-value cache (96 MiB) against memcpy, goal at least 0.7 of its speed;
// capturing and restoring the stateful engine's 24 layers of half-precision
// buffers, dense and permuted; and re-projecting a 125-frame cloned voice
// against a plain triple loop; chunking 5,000 words of text with the same
// vocabulary, the host work of one flow-decoding step around a decoder that
// costs nothing, and checking a complete cached language pack; per-frame
// host overhead of speaking with models that cost nothing (6 and 24 layers),
// offline synthesis of 125 frames with de-essing and WAV, and how long
// cancelling a speaking session takes.

#include "bench/support/BenchmarkSupport.h"
#include "support/tts/ProtoWireWriter.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/shared/AppLogger.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsLoader.h"
#include "velora/tts/pockettts/Assets/PocketTtsResourceDownloader.h"
#include "velora/tts/pockettts/Cloning/PocketTtsVoiceCloner.h"
#include "velora/tts/pockettts/Models/PocketTtsLayerKeys.h"
#include "velora/tts/pockettts/State/PocketTtsStateEngine.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCache.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCacheBuffers.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSynthesizer.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsStreaming.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsTextChunking.h"
#include "velora/tts/pockettts/Models/PocketTtsModelStore.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/tts/pockettts/Tokenizer/SentencePieceTokenizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

namespace {

// The tokenizer model as the bytes of its file, with a text to encode. The same model also serves
// the chunking benchmark and becomes tokenizer.model of the speaking setup, where its 4001 pieces
// match the 4001 rows of the embedding table.
struct EncodingInput {
    std::string model;
    std::string text;
};

// Built once from a fixed seed and kept for the whole program, so the byte views that the
// tokenizers are constructed from stay valid.
const EncodingInput& encodingInput() {
    static const EncodingInput input = [] {
        EncodingInput built;
        std::mt19937 random(9);
        std::uniform_real_distribution<float> score(-14, -2);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> length(2, 8);
        std::bernoulli_distribution wordStart(0.4);
        // An id is a position in this list: the four entries here are 0 to 3, the byte pieces 4 to
        // 259, the letters 260 to 285, and the random pieces fill up to 4000.
        std::vector<std::pair<std::string, float>> pieces = {{"<unk>", 0}, {"<s>", 0}, {"</s>", 0}, {"▁", -3}};
        for (int byte = 0; byte < 256; ++byte) {
            char name[8];
            std::snprintf(name, sizeof name, "<0x%02X>", byte);
            // The score of -20 lies below the range of -14 to -2 drawn for letters and words, so
            // byte pieces are the least favoured.
            pieces.emplace_back(name, -20);
        }
        for (char c = 'a'; c <= 'z'; ++c) pieces.emplace_back(std::string(1, c), score(random));
        std::set<std::string> seen;
        // Runs until the total is reached, not a fixed number of times, because a piece drawn
        // twice is rejected by the set. Random pieces have at least two letters, so they cannot
        // repeat a single-letter piece from above.
        while (pieces.size() < 4001) {
            std::string piece = wordStart(random) ? "▁" : "";
            for (int n = length(random); n > 0; --n) piece += static_cast<char>(letter(random));
            if (seen.insert(piece).second) pieces.emplace_back(piece, score(random));
        }
        built.model = ttsfixtures::sentencePieceModel(pieces);
        while (built.text.size() < 2000) {
            for (int n = length(random); n > 0; --n) built.text += static_cast<char>(letter(random));
            built.text += wordStart(random) ? ", " : " ";
        }
        // The loop adds whole words and so may overshoot. The text is plain ASCII, so the cut
        // cannot split a character.
        built.text.resize(2000);
        return built;
    }();
    return input;
}

void encode2000Characters(benchmark::State& state) {
    const auto& input = encodingInput();
    // Constructed before the loop, which leaves the model's parsing out of the figure.
    const velora::SentencePieceTokenizer tokenizer(std::as_bytes(std::span(input.model.data(), input.model.size())));
    std::size_t ids = 0;
    for (auto _ : state) ids = tokenizer.encode(input.text).size();
    // The id count of the last encoding; the input is constant, so it describes every iteration.
    state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(encode2000Characters)->Unit(benchmark::kMicrosecond);

// The voice file in a pack folder that lives as long as the program.
const std::filesystem::path& voicePack() {
    // The folder is declared before the flag below, whose initialiser writes into it. As function
    // statics both are set up once, however many benchmarks ask for the pack.
    static benchsupport::ScratchFolder folder("pockettts-voice");
    static const bool written = [] {
        const auto file = folder.path() / "constants_bin" / "alba.safetensors";
        std::filesystem::create_directories(file.parent_path());
        const std::string bytes = ttsfixtures::safetensorsBytes(ttsfixtures::presetVoiceTensors(24, 125, 125));
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before anyone opens it or asks for its size.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return true;
    }();
    (void)written;
    return folder.path();
}

// Shared by the load, the plain read and the summary in main(), so all three base their speeds on
// the same number of bytes.
std::int64_t voiceFileBytes() {
    return static_cast<std::int64_t>(std::filesystem::file_size(voicePack() / "constants_bin" / "alba.safetensors"));
}

void loadVoice24Layers(benchmark::State& state) {
    const auto& pack = voicePack();
    // Keeps messages below a warning out of the timed loop. The level is set globally and is not
    // put back, so it also holds for benchmarks that run later.
    velora::AppLogger::setMinimumLevel(velora::AppLogger::Level::warning);
    for (auto _ : state) benchmark::DoNotOptimize(velora::PocketTtsConstantsLoader::loadVoice("alba", pack));
    state.SetBytesProcessed(state.iterations() * voiceFileBytes());
}
BENCHMARK(loadVoice24Layers)->Unit(benchmark::kMillisecond);

// The yardstick for loadVoice24Layers. Each iteration opens the file, allocates a zeroed buffer
// and fills it, so allocation counts here as well as the read.
void readVoiceFile(benchmark::State& state) {
    const auto file = voicePack() / "constants_bin" / "alba.safetensors";
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes(std::filesystem::file_size(file));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * voiceFileBytes());
}
BENCHMARK(readVoiceFile)->Unit(benchmark::kMillisecond);

// A converted 24-layer flow-LM step: graph-named caches and positions,
// the transformer and EOS outputs, and a few outputs of other shapes.
coreml::MLModelDescription flowLMDescription24Layers() {
    coreml::MLModelDescription description;
    // Registers one output under its name. The name is copied into the feature first, because the
    // last statement moves it into the map's key.
    const auto add = [&](std::string name, std::vector<std::int64_t> shape) {
        coreml::MLFeatureDescription feature;
        feature.name = name;
        feature.shape = std::move(shape);
        description.outputDescriptionsByName.emplace(std::move(name), std::move(feature));
    };
    for (int layer = 0; layer < 24; ++layer) {
        // Names follow the layer: layer 0 gives new_cache_1, var_417 and var_420, layer 23 gives
        // new_cache_47, var_2556 and var_2559. With the two outputs after the loop that makes 74,
        // of which 48 are caches and positions.
        add("new_cache_" + std::to_string(2 * layer + 1) + "_internal_tensor_assign_2", {2, 1, 512, 16, 64});
        add("var_" + std::to_string(417 + 93 * layer), {1});
        add("var_" + std::to_string(420 + 93 * layer) + "_cast_fp16", {1, 1, 16, 64});
    }
    add("transformer_out_cast", {1, 1, 1024});
    add("eos_logit", {1, 1, 1});
    return description;
}

// The description is built before the loop, so only the search through its output names is timed.
void discover24Layers(benchmark::State& state) {
    const auto description = flowLMDescription24Layers();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::PocketTtsLayerKeys::discover(
            description, velora::PocketTtsLayerKeys::ModelKind::flowlm, 24, "flowlm_step"));
    }
}
BENCHMARK(discover24Layers)->Unit(benchmark::kMicrosecond);

void cloneKVCache24Layers(benchmark::State& state) {
    const auto cache = velora::PocketTtsSynthesizer::emptyKVCacheState(24, false);
    // Written memory, as a filled cache is: untouched zero pages would read for free.
    for (const auto& layer : cache.caches) std::memset(layer->dataPointer(), 1, layer->byteExtent());
    for (auto _ : state) benchmark::DoNotOptimize(velora::PocketTtsSynthesizer::cloneKVCacheState(cache));
    // A layer's cache is 2 x 512 x 16 x 64 floats of four bytes, which is 4 MiB; 24 of them make
    // the 96 MiB that memcpy96MiB copies too.
    state.SetBytesProcessed(state.iterations() * 24 * 4 * 1024 * 1024);
}
BENCHMARK(cloneKVCache24Layers)->Unit(benchmark::kMillisecond);

// What a session's chunk now starts with instead of the clone: the 24-layer
// voice prefix (one position) restored into kept buffers after a chunk that
// ended at position 128, whose positions are put back to zero.
void restoreKVCache24Layers(benchmark::State& state) {
    velora::PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 1;
    // One position takes 2 x 16 x 64 = 2048 floats per layer, keys and values together, and this
    // agrees with the cacheSeqLen of 1 above. The trailing 1 is the layer's own position.
    for (int i = 0; i < 24; ++i) snapshot.layers.push_back({std::vector<float>(2048, 0.5f), 1});
    const auto prefix = velora::PocketTtsSynthesizer::kvCacheStateFromSnapshot(snapshot, 24, false);
    velora::PocketTtsSynthesizer::KVCacheBuffers buffers;
    auto ended = coreml::MLMultiArray::make({1}, coreml::MLMultiArrayDataType::float32);
    ended->data<float>()[0] = 128;
    for (auto _ : state) {
        // Each iteration plays one whole chunk: take a cache, give every layer the position 128,
        // and hand the cache back through chunkEnded(). The next restore() then starts after a
        // used cache, as it would in a session.
        auto cache = buffers.restore(prefix);
        for (auto& position : cache.positions) position = ended;
        buffers.chunkEnded(cache);
    }
}
BENCHMARK(restoreKVCache24Layers)->Unit(benchmark::kMillisecond);

// The same bytes with memcpy into fresh memory, as the clone makes it.
void memcpy96MiB(benchmark::State& state) {
    constexpr std::size_t layerBytes = 4 * 1024 * 1024;
    // The sources are filled with 1 and therefore backed by real memory, for the same reason as
    // the cache in the clone benchmark.
    std::vector<std::vector<char>> sources(24, std::vector<char>(layerBytes, 1));
    for (auto _ : state) {
        std::vector<std::unique_ptr<char[]>> copies;
        for (const auto& source : sources) {
            // A plain new[] leaves the memory unset, where a vector would zero it first and so
            // write each byte twice. Allocating inside the loop makes fresh memory part of the
            // cost, as it is for the clone.
            copies.emplace_back(new char[layerBytes]);
            std::memcpy(copies.back().get(), source.data(), layerBytes);
        }
        benchmark::DoNotOptimize(copies);
    }
    state.SetBytesProcessed(state.iterations() * 24 * static_cast<std::int64_t>(layerBytes));
}
BENCHMARK(memcpy96MiB)->Unit(benchmark::kMillisecond);

// A stateful model with 24 layers of half-precision caches, the value
// buffers dense or permuted (heads innermost); it is never run.
class StateOnlyModel : public coreml::MLModel {
public:
    explicit StateOnlyModel(bool permuted) : permuted_(permuted) {}
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        // Capturing and restoring need only the state's buffers, so reaching a prediction means
        // the benchmark is no longer measuring what it claims to. The overload with a state throws
        // for the same reason.
        throw std::logic_error("not run");
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions&) const override {
        throw std::logic_error("not run");
    }
    // Returns new buffers on each call, a k_cache and a v_cache for each of 24 layers. The keys
    // are dense in both variants; only the values change their layout.
    std::shared_ptr<coreml::MLState> makeState() const override {
        std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> buffers;
        const std::vector<std::int64_t> shape = {1, 512, 16, 64};
        for (int i = 0; i < 24; ++i) {
            buffers["k_cache" + std::to_string(i)] = coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float16);
            if (permuted_) {
                // Holds 512 positions of 16 x 64 values, zeroed by the trailing parentheses. The
                // array made next takes ownership, and its deleter uses the delete[] that matches
                // this new[].
                auto* memory = new std::uint16_t[512 * 1024]();
                // The strides put element [0, p, h, d] at p * 1024 + h + 16 * d, so neighbouring
                // heads are adjacent while the 64 values of one head lie 16 apart. Position 2,
                // head 3, value 5 is at 2048 + 3 + 80 = 2131, and the last element lands on
                // 524287, the end of the allocation.
                buffers["v_cache" + std::to_string(i)] =
                    coreml::MLMultiArray::make(memory, shape, coreml::MLMultiArrayDataType::float16,
                                               {524288, 1024, 1, 16},
                                               [](void* pointer) { delete[] static_cast<std::uint16_t*>(pointer); });
            } else {
                buffers["v_cache" + std::to_string(i)] =
                    coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float16);
            }
        }
        return std::make_shared<coreml::MLState>(std::move(buffers));
    }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    // Chosen at construction and read only by makeState().
    bool permuted_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

void captureAndReset24Layers(benchmark::State& state) {
    const auto model = std::make_shared<StateOnlyModel>(state.range(0) != 0);
    // The engine gets the same model object twice, so both of its models describe the same state
    // layout.
    velora::PocketTtsStateEngine engine({model, model}, 24);
    engine.resetToZero();
    // The snapshot just captured is the one restored, so the contents stay the same from one
    // iteration to the next.
    for (auto _ : state) engine.reset(engine.captureSnapshot());
    // Each buffer is read once and written once.
    state.SetBytesProcessed(state.iterations() * 2 * 48 * 1024 * 1024);
}
// The argument selects the layout, 0 for dense and 1 for permuted, and becomes part of the name:
// main() looks for "captureAndReset24Layers/0" and "/1".
BENCHMARK(captureAndReset24Layers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct ReprojectInput {
    // 125 frames of 1024 values, one frame after another. Each of the two matrices below has 32768
    // = 1024 x 32 entries.
    std::vector<float> conditioning = std::vector<float>(125 * 1024);
    velora::PocketTtsVoiceCloner::SpeakerProjection projection{std::vector<float>(32768), std::vector<float>(32768)};
};

// Filled once with normally distributed values from a fixed seed, so the cloner and the plain loop
// work on the same numbers.
const ReprojectInput& reprojectInput() {
    static const ReprojectInput input = [] {
        ReprojectInput built;
        std::mt19937 random(3);
        std::normal_distribution<float> value(0, 1);
        for (auto& v : built.conditioning) v = value(random);
        for (auto& v : built.projection.encoderRecoverPinv) v = value(random);
        for (auto& v : built.projection.targetProj) v = value(random);
        return built;
    }();
    return input;
}

void reproject125Frames(benchmark::State& state) {
    const auto& input = reprojectInput();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::PocketTtsVoiceCloner::reproject(input.conditioning, 125, input.projection));
    }
}
BENCHMARK(reproject125Frames)->Unit(benchmark::kMicrosecond);

// Does the projection as two matrix products per frame, 1024 values down to 32 and back up to
// 1024. That is 125 x 2 x 32768, about 8.2 million multiply-adds an iteration, with both result
// vectors allocated inside the timed loop.
void reprojectNaive125Frames(benchmark::State& state) {
    const auto& input = reprojectInput();
    const auto& pinv = input.projection.encoderRecoverPinv;
    const auto& target = input.projection.targetProj;
    for (auto _ : state) {
        std::vector<float> latent(125 * 32);
        std::vector<float> result(125 * 1024);
        for (int f = 0; f < 125; ++f) {
            for (int k = 0; k < 32; ++k) {
                float sum = 0;
                // The matrix is read as 1024 rows of 32, so the entry for d = 1 and k = 2 is at
                // 34. Summing over d walks down a column and jumps 32 floats at every step.
                for (int d = 0; d < 1024; ++d) sum += input.conditioning[f * 1024 + d] * pinv[d * 32 + k];
                latent[f * 32 + k] = sum;
            }
            for (int j = 0; j < 1024; ++j) {
                float sum = 0;
                // The second matrix has the same shape, but here the sum runs along a row, over
                // adjacent entries. It needs all 32 latent values of the frame, so the loop above
                // has to finish first.
                for (int k = 0; k < 32; ++k) sum += latent[f * 32 + k] * target[j * 32 + k];
                result[f * 1024 + j] = sum;
            }
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(reprojectNaive125Frames)->Unit(benchmark::kMicrosecond);

// 5,000 words in sentences of 4 to 20 words, with commas now and then.
const std::string& chunkingText() {
    // The fixed seed makes the text, and with it the chunk count, the same in every run.
    static const std::string text = [] {
        std::mt19937 random(11);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> length(2, 9);
        std::uniform_int_distribution<int> sentence(4, 20);
        std::bernoulli_distribution comma(0.1);
        std::string built;
        int left = sentence(random);
        for (int word = 0; word < 5000; ++word) {
            for (int n = length(random); n > 0; --n) built += static_cast<char>(letter(random));
            // Counts down the words left in the current sentence. At zero a full stop closes it
            // and a new length is drawn. Every word is followed by a separator, so the text ends
            // in a space, and in a full stop only when the last word happens to close a sentence.
            if (--left == 0) {
                built += ". ";
                left = sentence(random);
            } else {
                built += comma(random) ? ", " : " ";
            }
        }
        return built;
    }();
    return text;
}

void chunk5000Words(benchmark::State& state) {
    const auto& input = encodingInput();
    // Built once outside the loop. The text's letters all have pieces of their own in this
    // vocabulary, so it can be encoded without falling back to byte pieces.
    const velora::SentencePieceTokenizer tokenizer(std::as_bytes(std::span(input.model.data(), input.model.size())));
    std::size_t chunks = 0;
    for (auto _ : state) {
        chunks = velora::PocketTtsSynthesizer::chunkTextWithMetadata(chunkingText(), tokenizer, 311, 50, 200,
                                                                     velora::PocketTtsLanguage::english)
                     .size();
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(chunk5000Words)->Unit(benchmark::kMillisecond);

// A flow decoder that returns one ready latent: only the host work is timed.
class ZeroCostFlowDecoder final : public coreml::MLModel {
public:
    // The answer is made once, and each prediction returns the same shared provider, so neither
    // allocation nor arithmetic in the model enters the figure. The output has to be called
    // "latent_final" and hold the 32 values of one latent.
    ZeroCostFlowDecoder() {
        auto latent = coreml::MLMultiArray::make({1, 32}, coreml::MLMultiArrayDataType::float32);
        outputs_ = std::make_shared<coreml::MLDictionaryFeatureProvider>(
            std::map<std::string, coreml::MLFeatureValue>{{"latent_final", coreml::MLFeatureValue(latent)}});
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }
    // There is no state to make, and the overload that takes one ignores it.
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    std::shared_ptr<coreml::MLFeatureProvider> outputs_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// The input array and the decoder are made before the loop. The generator is not reseeded, so its
// draws go on from one iteration to the next and each step gets new noise.
void flowDecodeHostWork(benchmark::State& state) {
    const ZeroCostFlowDecoder decoder;
    const auto transformerOut = coreml::MLMultiArray::make({1, 1, 1024}, coreml::MLMultiArrayDataType::float32);
    velora::PocketTtsSynthesizer::SeededRNG rng(7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::PocketTtsSynthesizer::flowDecode(*transformerOut, 0.7f, decoder, rng));
    }
}
BENCHMARK(flowDecodeHostWork)->Unit(benchmark::kMicrosecond);

// A complete cached English pack for the GPU placement at fp16.
const std::filesystem::path& cachedPackBase() {
    static benchsupport::ScratchFolder folder("pockettts-pack");
    static const bool written = [] {
        // The same folder layout as in speakingSetup(): the base, then Models/pocket-tts/v2.1 and
        // the language.
        const auto pack = folder.path() / "Models" / "pocket-tts" / "v2.1" / "english";
        for (const char* bundle : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                                   "mimi_decoder.mlmodelc"}) {
            // The bundles are empty folders. They only have to exist for the check that is timed,
            // as no model is loaded from them here.
            std::filesystem::create_directories(pack / bundle);
        }
        std::filesystem::create_directories(pack / "constants_bin");
        // Streaming a std::string writes its full length, zero bytes included, so the file gets
        // 4096 bytes, room for 1024 floats.
        std::ofstream(pack / "constants_bin" / "bos_before_voice.bin", std::ios::binary) << std::string(4096, '\0');
        return true;
    }();
    (void)written;
    return folder.path();
}

void ensureModelsCached(benchmark::State& state) {
    // Called before the loop, so creating the pack is not timed.
    const auto& base = cachedPackBase();
    velora::AppLogger::setMinimumLevel(velora::AppLogger::Level::warning);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::PocketTtsResourceDownloader::ensureModels(
            velora::PocketTtsLanguage::english, base, velora::PocketTtsPrecision::fp16,
            velora::PocketTtsModelPlacement::gpu));
    }
}
BENCHMARK(ensureModelsCached)->Unit(benchmark::kMicrosecond);

// --- Speaking with models that cost nothing ---------------------------------------

coreml::MLFeatureDescription speakingFeature(const std::string& name, std::vector<std::int64_t> shape) {
    coreml::MLFeatureDescription feature;
    feature.name = name;
    feature.shape = std::move(shape);
    return feature;
}

// What a zero-cost conditioner or flow-LM step does with the caches it is given.
enum class CacheWrites {
    // Hands them back untouched, as if it wrote them in place but wrote nothing.
    passThrough,
    // Hands back caches of its own and leaves its inputs alone, as the
    // interpreter that runs the models on Linux does.
    ownArrays,
    // Writes its new positions in place and hands them back.
    inPlace,
};

// A conditioner or flow-LM step that moves every counter on by "valid_len"
// or 1, its caches as `writes` says.
class ZeroCostLayeredModel final : public coreml::MLModel {
public:
    // Layer i returns new_cache_(2i + 1)_x and var_(7 + 10i) and reads cache(i) and position(i):
    // layer 5 has new_cache_11_x, var_57, cache5 and position5. The description gives the outputs
    // the shapes of a cache and a position. The extra transformer and is_eos outputs exist only
    // when flowLM is set.
    ZeroCostLayeredModel(int layers, bool flowLM, CacheWrites writes = CacheWrites::passThrough)
        : layers_(layers), writes_(writes) {
        auto& out = description_.outputDescriptionsByName;
        for (int i = 0; i < layers; ++i) {
            cacheOut_.push_back("new_cache_" + std::to_string(2 * i + 1) + "_x");
            positionOut_.push_back("var_" + std::to_string(7 + 10 * i));
            cacheIn_.push_back("cache" + std::to_string(i));
            positionIn_.push_back("position" + std::to_string(i));
            out[cacheOut_.back()] = speakingFeature(cacheOut_.back(), {2, 1, 512, 16, 64});
            out[positionOut_.back()] = speakingFeature(positionOut_.back(), {1});
            // Allocated once here, not in prediction(), which hands out the same arrays on each
            // call.
            if (writes == CacheWrites::ownArrays) {
                ownCaches_.push_back(
                    coreml::MLMultiArray::makeOnZeroPages({2, 1, 512, 16, 64}, coreml::MLMultiArrayDataType::float32));
            }
        }
        if (flowLM) {
            out["transformer_out"] = speakingFeature("transformer_out", {1, 1, 1024});
            out["is_eos"] = speakingFeature("is_eos", {1, 1, 1});
            transformerOut_ = coreml::MLMultiArray::make({1, 1, 1024}, coreml::MLMultiArrayDataType::float32);
            eos_ = coreml::MLMultiArray::make({1, 1, 1}, coreml::MLMultiArrayDataType::float32);
            // A fixed low value, so the model never signals the end of speech and a chunk runs on
            // to its estimated frame count.
            eos_->data<float>()[0] = -10;
        }
    }
    // Passes each layer's cache on as the mode demands and moves its position forward. The caller
    // must supply cache0, position0 and so on for all layers, since the lookups are dereferenced
    // without a check.
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions&) const override {
        std::map<std::string, coreml::MLFeatureValue> outputs;
        double advance = 1;
        // An input with "valid_len" covers several positions at once; without it the call counts
        // as one step. From position 1, a valid_len of 8 leads to 9, and a plain step to 2.
        if (const auto validLen = inputs.featureValue("valid_len")) advance = validLen->multiArrayValue()->value(0);
        for (int i = 0; i < layers_; ++i) {
            const auto layer = static_cast<std::size_t>(i);
            const auto cache = *inputs.featureValue(cacheIn_[layer]);
            const double start = inputs.featureValue(positionIn_[layer])->multiArrayValue()->value(0);
            // Touches exactly the rows a real step would fill, so the session later meets a cache
            // with changed contents.
            if (writes_ == CacheWrites::inPlace) writeRows(*cache.multiArrayValue(), start, advance);
            outputs.insert_or_assign(cacheOut_[layer], writes_ == CacheWrites::ownArrays
                                                           ? coreml::MLFeatureValue(ownCaches_[layer])
                                                           : cache);
            // A new array each time, so the position the caller passed in keeps its old value.
            // This small allocation is part of the measured time.
            auto position = coreml::MLMultiArray::make({1}, coreml::MLMultiArrayDataType::float32);
            position->data<float>()[0] = static_cast<float>(start + advance);
            outputs.insert_or_assign(positionOut_[static_cast<std::size_t>(i)], coreml::MLFeatureValue(position));
        }
        // Null in a conditioner, which therefore returns caches and positions alone.
        if (transformerOut_) {
            outputs.insert_or_assign("transformer_out", coreml::MLFeatureValue(transformerOut_));
            outputs.insert_or_assign("is_eos", coreml::MLFeatureValue(eos_));
        }
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(outputs));
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options) const override {
        // The state is ignored, so both overloads behave alike.
        return prediction(inputs, options);
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    // Keys and values of positions [start, start + count) of a [2, 1, 512, 16, 64] cache.
    static void writeRows(coreml::MLMultiArray& cache, double start, double count) {
        // One position is 16 x 64 floats, 4096 bytes.
        constexpr std::size_t rowBytes = 16 * 64 * sizeof(float);
        auto* base = static_cast<unsigned char*>(cache.dataPointer());
        for (std::size_t half = 0; half < 2; ++half) {
            // The second half starts 512 rows in, so position 1 is written at row 1 and row 513,
            // the latter at byte 2,101,248. The caller must keep start + count within 512: beyond
            // that the first half would spill into the second, and the second would run past the
            // array.
            std::memset(base + (half * 512 + static_cast<std::size_t>(start)) * rowBytes, 0x3c,
                        static_cast<std::size_t>(count) * rowBytes);
        }
    }

    int layers_;
    CacheWrites writes_;
    // One array per layer in ownArrays mode, otherwise empty.
    std::vector<std::shared_ptr<coreml::MLMultiArray>> ownCaches_;
    // Four lists indexed by layer, filled together in the constructor so that prediction() builds
    // no names.
    std::vector<std::string> cacheOut_, positionOut_, cacheIn_, positionIn_;
    // Set only for a flow-LM step; prediction() tests transformerOut_ for both.
    std::shared_ptr<coreml::MLMultiArray> transformerOut_, eos_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// A Mimi decoder that returns one ready frame of audio.
class ZeroCostMimiDecoder final : public coreml::MLModel {
public:
    // Describes a latent of 32 values, as many as the flow decoder returns, and one frame of 1920
    // samples. The frame is made once and shared by all predictions.
    ZeroCostMimiDecoder() {
        description_.inputDescriptionsByName["latent"] = speakingFeature("latent", {1, 32});
        description_.outputDescriptionsByName["audio"] = speakingFeature("audio", {1, 1, 1920});
        auto audio = coreml::MLMultiArray::make({1, 1, 1920}, coreml::MLMultiArrayDataType::float32);
        // A sawtooth that climbs from -0.40 to 0.56 and starts over every 97 samples: never
        // constant, and well inside -1 to 1.
        for (int i = 0; i < 1920; ++i) audio->data<float>()[i] = static_cast<float>(i % 97) / 100.0f - 0.4f;
        outputs_ = std::make_shared<coreml::MLDictionaryFeatureProvider>(
            std::map<std::string, coreml::MLFeatureValue>{{"audio", coreml::MLFeatureValue(audio)}});
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    std::shared_ptr<coreml::MLFeatureProvider> outputs_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// A loaded store over a cached pack whose models cost nothing, and a preset voice of one position.
struct SpeakingSetup {
    // Declared before the store and so destroyed after it, which keeps the files on disk for as
    // long as the store exists.
    std::unique_ptr<benchsupport::ScratchFolder> folder;
    std::shared_ptr<velora::PocketTtsModelStore> store;
    velora::PocketTtsVoiceData voice;
};

// Returns one loaded setup for each pair of language and cache behaviour, built on first use.
// References stay valid when other pairs are added, because a std::map does not move its elements.
const SpeakingSetup& speakingSetup(velora::PocketTtsLanguage language,
                                   CacheWrites writes = CacheWrites::passThrough) {
    static std::map<std::pair<int, CacheWrites>, SpeakingSetup> setups;
    // Creates an empty entry for a new pair. The store pointer doubles as the mark of a finished
    // setup, which the next line tests.
    auto& setup = setups[{static_cast<int>(static_cast<velora::PocketTtsLanguage::Value>(language)), writes}];
    if (setup.store) return setup;
    velora::AppLogger::setMinimumLevel(velora::AppLogger::Level::warning);
    setup.folder = std::make_unique<benchsupport::ScratchFolder>("pockettts-speaking");
    const int layers = language.transformerLayers();
    const auto pack = setup.folder->path() / "Models" / "pocket-tts" / "v2.1" / std::string(language.rawValue());
    for (const char* bundle : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                               "mimi_decoder.mlmodelc"}) {
        std::filesystem::create_directories(pack / bundle);
    }
    std::filesystem::create_directories(pack / "constants_bin");
    const auto write = [&](const char* name, const std::string& bytes) {
        // Each file is closed when its statement ends, so all of them are complete when the store
        // loads further down.
        std::ofstream(pack / "constants_bin" / name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write("bos_emb.bin", ttsfixtures::floatFileBytes(32));
    // One row of 1024 floats for each of the 4001 pieces of the tokenizer model written next, so
    // every id it yields has a row.
    write("text_embed_table.bin", ttsfixtures::floatFileBytes(4001 * 1024));
    write("tokenizer.model", encodingInput().model);
    write("bos_before_voice.bin", ttsfixtures::floatFileBytes(1024));
    write("speaker_proj_weight.bin", ttsfixtures::floatFileBytes(32768));
    // Lies beside the version folder rather than inside the language's pack, unlike the files
    // above.
    std::ofstream(setup.folder->path() / "Models" / "pocket-tts" / "encoder_recover_pinv.bin", std::ios::binary)
        << ttsfixtures::floatFileBytes(32768);
    setup.store = std::make_shared<velora::PocketTtsModelStore>(
        language, setup.folder->path(), velora::PocketTtsPrecision::fp16, velora::PocketTtsModelPlacement::gpu,
        velora::PocketTtsComputeUnits{},
        [layers, writes](const std::filesystem::path& bundle, const coreml::MLModelConfiguration&,
                         const std::optional<std::string>&) -> std::shared_ptr<coreml::MLModel> {
            const auto name = bundle.filename().string();
            if (name == "cond_prefill.mlmodelc") return std::make_shared<ZeroCostLayeredModel>(layers, false, writes);
            if (name == "flowlm_step.mlmodelc") return std::make_shared<ZeroCostLayeredModel>(layers, true, writes);
            if (name == "mimi_decoder.mlmodelc") return std::make_shared<ZeroCostMimiDecoder>();
            return std::make_shared<ZeroCostFlowDecoder>();
        });
    // Has to follow the writing of the files, and happens here so that no benchmark pays for the
    // load in its timed part.
    setup.store->loadIfNeeded();
    setup.voice.cacheSnapshot.emplace();
    setup.voice.cacheSnapshot->cacheSeqLen = 1;
    // 2 x 16 x 64 = 2048 floats hold the keys and values of one position, so each layer's prefix
    // agrees with the cacheSeqLen of 1.
    for (int i = 0; i < layers; ++i) setup.voice.cacheSnapshot->layers.push_back({std::vector<float>(2048, 0.5f), 1});
    return setup;
}

// Eight words, no end of speech: the estimate of 125 frames bounds the chunk.
constexpr std::string_view speakingText = "one two three four five six seven eight";

void streamFrames(benchmark::State& state) {
    // The argument 24 selects the 24-layer language and any other value English. The language
    // given to the stream has to be the one the setup was built for, since its models have that
    // many layers.
    const auto language = state.range(0) == 24 ? velora::PocketTtsLanguage::german24L
                                               : velora::PocketTtsLanguage::english;
    const auto& setup = speakingSetup(language);
    std::int64_t frames = 0;
    for (auto _ : state) {
        // The store is bound around the creation of the stream only; the frames are pulled after
        // the call has returned.
        auto stream = velora::PocketTtsSynthesizer::withModelStore(setup.store, [&] {
            return velora::PocketTtsSynthesizer::synthesizeStreaming(speakingText, setup.voice, 0.7f, 1, 512, language);
        });
        while (auto frame = stream.next()) ++frames;
    }
    // kAvgIterations divides the total by the iterations, so main() reads frames per iteration and
    // can divide the iteration's time by it.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(streamFrames)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond);

// Same text and voice as the English stream, but the whole result comes from one call, so the
// figure also covers the work done after the last frame.
void offline125Frames(benchmark::State& state) {
    const auto& setup = speakingSetup(velora::PocketTtsLanguage::english);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::PocketTtsSynthesizer::withModelStore(setup.store, [&] {
            return velora::PocketTtsSynthesizer::synthesize(speakingText, setup.voice, 0.7f, 1, true, 512,
                                                            velora::PocketTtsLanguage::english);
        }));
    }
}
BENCHMARK(offline125Frames)->Unit(benchmark::kMillisecond);

// Host time from a call to its first audio: each of the session's eight texts
// is one chunk of 125 frames, enqueued once the one before has been read to
// its last frame, so every wait runs from an enqueue() to the first frame of
// that text and never counts frames queued before the call. Models that hand
// back caches of their own (0) or write them in place (1); 24 layers, whose
// key-value cache is 96 MiB. Also the pages first touched between a later
// call and its first audio (a MiB is 256), at the worst.
void sessionFirstAudio(benchmark::State& state) {
    const auto language = velora::PocketTtsLanguage::german24L;
    const auto& setup =
        speakingSetup(language, state.range(0) == 0 ? CacheWrites::ownArrays : CacheWrites::inPlace);
    // On Linux, writing 5 here resets the process's peak resident size to its present size. It is
    // done after the setup, so VmHWM at the end does not report a peak left by earlier work. Where
    // the file cannot be opened the write has no effect.
    std::ofstream("/proc/self/clear_refs") << "5";
    constexpr int texts = 8;
    // Reading exactly this many frames uses up one text, so the next enqueue() meets an empty
    // queue. Fewer would leave old frames in it, and the following wait would look too short.
    const int framesPerText = velora::PocketTtsSynthesizer::estimateMaxFrames(speakingText);
    // All in seconds and summed over the iterations, except the worst value, which is a maximum
    // over the whole run.
    double firstChunk = 0, laterChunks = 0, laterWorst = 0, perFrame = 0;
    std::int64_t frames = 0, laterWorstPages = 0;
    for (auto _ : state) {
        // Making and destroying the session are kept out of the iteration's time; the waits below
        // have a clock of their own.
        state.PauseTiming();
        auto session = velora::PocketTtsSynthesizer::withModelStore(setup.store, [&] {
            return velora::PocketTtsSynthesizer::makeSession(setup.voice, 0.7f, 1, language);
        });
        state.ResumeTiming();
        for (int text = 0; text < texts; ++text) {
            // Taken before the clock starts, so that reading the count does not lengthen the wait.
            const auto pagesBefore = benchsupport::freshPages();
            const auto called = std::chrono::steady_clock::now();
            session->enqueue(std::string(speakingText));
            auto last = called;
            for (int read = 0; read < framesPerText; ++read) {
                if (!session->frames().next()) break;
                const auto now = std::chrono::steady_clock::now();
                // Frames after the first measure the gap since the frame before. The first frame
                // measures the wait since enqueue(), and the first text is kept apart because
                // nothing has run in the session before it.
                if (read > 0) {
                    perFrame += benchsupport::seconds(now - last);
                    ++frames;
                } else if (text == 0) {
                    firstChunk += benchsupport::seconds(now - called);
                } else {
                    // Dividing by the seven later texts makes each iteration add its own mean:
                    // seven waits of 14 ms add 2 ms each, 14 ms in all. The division by the
                    // iterations follows at the end.
                    laterChunks += benchsupport::seconds(now - called) / (texts - 1);
                    laterWorst = std::max(laterWorst, benchsupport::seconds(now - called));
                    laterWorstPages = std::max(laterWorstPages, benchsupport::freshPages() - pagesBefore);
                }
                last = now;
            }
        }
        // Announces that no more text will come, so the loop after it can read to the end of the
        // stream instead of waiting for another text.
        session->finish();
        while (session->frames().next()) {
        }
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["firstChunkMs"] = 1000 * firstChunk / runs;
    state.counters["laterChunkMs"] = 1000 * laterChunks / runs;
    state.counters["worstLaterChunkMs"] = 1000 * laterWorst;
    state.counters["worstLaterPages"] = static_cast<double>(laterWorstPages);
    // The gaps are counted one by one, so the mean is per frame whatever the number of iterations;
    // a run without any gap reports 0.
    state.counters["perFrameUs"] = frames ? 1e6 * perFrame / static_cast<double>(frames) : 0;
    state.counters["peakRssMiB"] = static_cast<double>(benchsupport::processStatusKiB("VmHWM")) / 1024;
}
// The frames are produced on the session's own thread, so the CPU time of the calling thread would
// miss that work. The option also adds "/real_time" to the name, which main() has to include in
// its lookup.
BENCHMARK(sessionFirstAudio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same for a one-shot stream of one chunk: from the call to its first frame.
void streamFirstAudio(benchmark::State& state) {
    const auto language = velora::PocketTtsLanguage::german24L;
    const auto& setup = speakingSetup(language);
    double first = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto stream = velora::PocketTtsSynthesizer::withModelStore(setup.store, [&] {
            return velora::PocketTtsSynthesizer::synthesizeStreaming(speakingText, setup.voice, 0.7f, 1, 512, language);
        });
        // Only a frame that really arrived is counted. The clock stops at this first frame, while
        // the loop below reads the stream to its end before the next one is opened.
        if (stream.next()) first += benchsupport::seconds(std::chrono::steady_clock::now() - start);
        while (stream.next()) {
        }
    }
    state.counters["firstAudioMs"] = 1000 * first / static_cast<double>(state.iterations());
}
BENCHMARK(streamFirstAudio)->Unit(benchmark::kMillisecond)->UseRealTime();

// From cancel() until the session's thread has ended, with a chunk under way.
void cancelSession(benchmark::State& state) {
    const auto& setup = speakingSetup(velora::PocketTtsLanguage::english);
    for (auto _ : state) {
        state.PauseTiming();
        auto session = velora::PocketTtsSynthesizer::withModelStore(setup.store, [&] {
            return velora::PocketTtsSynthesizer::makeSession(setup.voice, 0.7f, 1, velora::PocketTtsLanguage::english);
        });
        session->enqueue(std::string(speakingText));
        // Waits for the first frame, so the cancellation hits a chunk in progress and not a
        // session that has yet to start.
        session->frames().next();
        state.ResumeTiming();
        // The only call inside the timed stretch; creating the session before it and destroying it
        // after it both run with the timer paused.
        session->cancel();
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(cancelSession)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs the benchmarks and then sums them up, with a has() check before each line so that a
// filtered run prints just what it measured. Missing a goal adds a remark to the line but leaves
// the exit code at 0; only a failed run returns 1.
int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    if (reporter.has("encode2000Characters")) {
        // time() is read in the unit the benchmark was registered with, microseconds here and
        // milliseconds for many others. Changing a Unit() above therefore means changing the
        // arithmetic and the labels here.
        const double micros = reporter.time("encode2000Characters");
        std::cout << "encode of 2,000 characters: " << micros << " us (goal under 1000 us)"
                  << (micros < 1000 ? "" : " -- over the goal") << "\n";
    }
    if (reporter.has("loadVoice24Layers") && reporter.has("readVoiceFile")) {
        const double megabytes = static_cast<double>(voiceFileBytes()) / 1e6;
        const double loadMs = reporter.time("loadVoice24Layers");
        const double readMs = reporter.time("readVoiceFile");
        // Speeds are the inverse of times, so the ratio is the read's time over the load's: a load
        // of 20 ms against a read of 10 ms runs at 0.5 of the read's speed.
        std::cout << "loadVoice of " << megabytes << " MB: " << megabytes / (loadMs / 1000) << " MB/s, "
                  << readMs / loadMs << " of a plain read's speed (goal at least 0.5)\n";
    }
    if (reporter.has("cloneKVCache24Layers") && reporter.has("memcpy96MiB")) {
        const double cloneMs = reporter.time("cloneKVCache24Layers");
        const double ratio = reporter.time("memcpy96MiB") / cloneMs;
        // The product is 96 MiB written in GB, 0.096 x 1.048576 = about 0.1007, so a clone that
        // takes 20 ms runs at about 5 GB/s.
        std::cout << "cloneKVCacheState of 24 layers (96 MiB): " << 0.096 * 1.048576 / (cloneMs / 1000) << " GB/s, "
                  << ratio << " of memcpy's speed (goal at least 0.7)" << (ratio >= 0.7 ? "" : " -- under the goal")
                  << "\n";
    }
    if (reporter.has("restoreKVCache24Layers") && reporter.has("cloneKVCache24Layers")) {
        std::cout << "a session chunk's cache start, 24 layers: restore into kept buffers "
                  << reporter.time("restoreKVCache24Layers") << " ms against a fresh clone "
                  << reporter.time("cloneKVCache24Layers") << " ms\n";
    }
    for (const auto* name : {"captureAndReset24Layers/0", "captureAndReset24Layers/1"}) {
        if (!reporter.has(name)) continue;
        // Character 24 is the digit after the slash, since "captureAndReset24Layers" has 23
        // characters. Renaming the benchmark would shift it. The amount is 48 MiB in GB, doubled
        // because it is read once and written once.
        std::cout << "captureSnapshot + reset of 24 layers, " << (name[24] == '0' ? "dense" : "permuted") << ": "
                  << 2 * 0.048 * 1.048576 / (reporter.time(name) / 1000) << " GB/s\n";
    }
    if (reporter.has("chunk5000Words")) {
        std::cout << "chunkTextWithMetadata of 5,000 words: " << reporter.time("chunk5000Words") << " ms\n";
    }
    if (reporter.has("flowDecodeHostWork")) {
        std::cout << "flowDecode host work: " << reporter.time("flowDecodeHostWork") << " us per frame\n";
    }
    if (reporter.has("ensureModelsCached")) {
        std::cout << "ensureModels on a complete cache: " << reporter.time("ensureModelsCached") << " us\n";
    }
    for (const auto* name : {"streamFrames/6", "streamFrames/24"}) {
        // A run that produced no frames is skipped as well, which protects the division below.
        if (!reporter.has(name) || reporter.counter(name, "frames") <= 0) continue;
        const double perFrameMs = reporter.time(name) / reporter.counter(name, "frames");
        // Character 13 follows "streamFrames/" and is 6 or the 2 of 24. An iteration of 25 ms with
        // 125 frames would print as 200 us a frame.
        std::cout << "host overhead per 80 ms frame, key-value path, " << (name[13] == '6' ? 6 : 24)
                  << " layers: " << perFrameMs * 1000 << " us (goal under 500 us)"
                  << (perFrameMs < 0.5 ? "" : " -- over the goal") << "\n";
    }
    if (reporter.has("offline125Frames")) {
        std::cout << "offline synthesis of 125 frames with de-ess and WAV: " << reporter.time("offline125Frames")
                  << " ms\n";
    }
    // The full names include the suffix that UseRealTime() adds. Character 18, right after
    // "sessionFirstAudio/", is the argument that tells the two cache behaviours apart.
    for (const auto* name : {"sessionFirstAudio/0/real_time", "sessionFirstAudio/1/real_time"}) {
        if (!reporter.has(name)) continue;
        // The goal is checked against the slowest later chunk of the run, not the mean, so a
        // single late start is enough to miss it.
        const double worst = reporter.counter(name, "worstLaterChunkMs");
        std::cout << "session of 24 layers, models "
                  << (name[18] == '0' ? "handing back caches of their own" : "writing caches in place")
                  << ", host time from a call to its first audio: first chunk "
                  << reporter.counter(name, "firstChunkMs") << " ms, later chunks "
                  << reporter.counter(name, "laterChunkMs") << " ms (worst " << worst
                  << " ms, goal under 20 ms)" << (worst < 20 ? "" : " -- over the goal") << ", "
                  << reporter.counter(name, "worstLaterPages") << " pages first touched at the worst; then "
                  << reporter.counter(name, "perFrameUs") << " us per frame; peak RSS "
                  << reporter.counter(name, "peakRssMiB") << " MiB\n";
    }
    if (reporter.has("streamFirstAudio")) {
        std::cout << "one-chunk stream of 24 layers, host time to first audio: "
                  << reporter.counter("streamFirstAudio", "firstAudioMs") << " ms\n";
    }
    if (reporter.has("cancelSession")) {
        std::cout << "session cancel latency: " << reporter.time("cancelSession") << " ms\n";
    }
    if (reporter.has("reproject125Frames") && reporter.has("reprojectNaive125Frames")) {
        std::cout << "reproject of 125 frames: " << reporter.time("reproject125Frames") << " us, "
                  << reporter.time("reprojectNaive125Frames") / reporter.time("reproject125Frames")
                  << " times a plain triple loop's speed\n";
    }
    if (reporter.has("discover24Layers")) {
        std::cout << "discover on 24 layers: " << reporter.time("discover24Layers") << " us\n";
    }
    return 0;
}
