/*
 * Runs the streaming Nemotron recogniser against scripted Core ML models whose outputs can be
 * worked out by hand, so that chunking, cache carrying, greedy decoding and loading errors can be
 * checked exactly. A test fills a temporary model folder, hands its loader to the recogniser,
 * loads, queues 16 kHz audio and decodes it. A scripted encoder puts token ids into its frames,
 * and the joint or fused model turns them back into scores. Tests then read the transcript,
 * timings, counters and recorded model inputs. Two last tests load real bundles from a local hub
 * to check fetching and the purge after an all-zero encoder.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include "platform/coreml/MLModelError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <set>

namespace {

namespace fs = std::filesystem;
using coreml::MLFeatureProvider;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLState;
using coreml::test::arrayFeature;
using coreml::test::makeArray;
using coreml::test::ScriptedModel;
using velora::ASRError;
using velora::StreamingNemotronAsrManager;
using velora::TokenTiming;

// UTF-8 for U+2581, the SentencePiece sign for a word start. It becomes a space in the transcript,
// except at the front: the two marked pieces give "hello world".
const std::string mark = "\xE2\x96\x81";
// One past the eight vocabulary ids 0 to 7, so a score row for the small model has nine entries.
constexpr std::int64_t blank = 8;
constexpr std::int64_t channels = 4;   // encoder output channels
// A 1120 ms model with small caches and prediction network.
std::string smallModel(std::int64_t blankIdx = blank) {
    // The numbers depend on each other: 112 new mel frames plus 9 carried ones give 121, and 112
    // frames of 160 samples are 17920 samples, or 1120 ms at 16 kHz. The cache shapes hold 24 and
    // 16 values, which the encoder script and the first test count on.
    return R"({"chunk_mel_frames": 112, "chunk_ms": 1120, "total_mel_frames": 121, "pre_encode_cache": 9,)"
           R"( "vocab_size": 8, "decoder_hidden": 3, "decoder_layers": 2, "cache_channel_shape": [1, 2, 3, 4],)"
           R"( "cache_time_shape": [1, 2, 4, 2], "blank_idx": )" + std::to_string(blankIdx) + "}";
}

// What the scripted models accept and give.
struct Geometry {
    // The defaults repeat the shapes in smallModel(). A test that loads other metadata, or none,
    // has to pass a matching geometry, because the scripted models declare their inputs from these
    // fields.
    std::int64_t melFrames = 121;
    std::vector<std::int64_t> channelCache{1, 2, 3, 4};
    std::vector<std::int64_t> timeCache{1, 2, 4, 2};
    std::int64_t hidden = 3;
    std::int64_t layers = 2;
    // Must be false for a channel cache that does not hold exactly 24 values, since the encoder
    // script fills that output with 24 numbers.
    bool returnsChannelCache = true;
    std::int64_t blank = 8;  // the models' blank: logits hold blank + 1 scores
};

// The phase starts at zero for each call, so sine(1) is a single 0.0 sample, and two calls in a
// row do not join into one continuous wave.
std::vector<float> sine(std::size_t count, double frequency = 440) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.4f * float(std::sin(2 * std::numbers::pi * frequency * double(i) / 16000.0));
    }
    return samples;
}

platform::audio::PCMBuffer buffer(const std::vector<float>& samples) {
    auto pcm = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false),
        static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), pcm->floatChannelData(0));
    // The capacity given to make() does not say how many frames are valid, so the length is set
    // once the samples are in place. For an empty vector both are 0.
    pcm->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return *pcm;
}

// Turns the outcome into a string, so that success and failure can be compared in the same way: a
// body that throws nothing gives "(no error)". Only exceptions derived from std::exception are
// caught.
std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

float first(const MLFeatureProvider& inputs, const std::string& name) {
    return static_cast<float>(inputs.featureValue(name)->multiArrayValue()->value(0));
}

// A model folder (metadata, tokenizer, an empty fused bundle when asked) and
// scripted models served under its file names. The encoder writes, for every
// frame, the id scripted there plus one into channel 0 (0: nothing); the joint
// and the fused model score that id highest unless it was just fed, else the blank.
class NemotronModels {
public:
    // scripted follows the tokens map and closes a frame with the blank. neverBlank steps through
    // ids 0 to 7 without end, which tests the limit per frame. allEqual leaves every score at 0,
    // so the choice rests on how ties are broken.
    enum class Scoring { scripted, neverBlank, allEqual };

    // Passing nullopt as metadata writes no metadata.json, which makes the recogniser use its
    // default configuration.
    explicit NemotronModels(std::optional<std::string> metadata = smallModel(), bool fused = false,
                            Geometry geometry = {})
        : geometry_(std::move(geometry)) {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before a recogniser can read it.
        if (metadata) std::ofstream(folder_.path() / "metadata.json") << *metadata;
        std::ofstream(folder_.path() / "tokenizer.json")
            << R"({"0": ")" + mark + R"(hello", "1": ")" + mark + R"(world", "2": "s", "8": "<blank>"})";
        // The empty directory only has to exist: its presence selects the fused path, while the
        // model itself comes from loader().
        if (fused) fs::create_directories(folder_.path() / "decoder_joint.mlmodelc");
    }

    const fs::path& path() const { return folder_.path(); }

    // The returned function captures this, so the NemotronModels object must outlive any use of
    // the loader. The tests declare it before the recogniser, which is therefore destroyed first.
    StreamingNemotronAsrManager::ModelLoader loader() {
        return [this](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
            // Counted before the name is looked up, so a request for an unknown bundle counts too.
            // A count of 0 thus proves that no model was even asked for.
            ++loads;
            const std::string name = bundle.lexically_relative(folder_.path()).string();
            // The new model is also kept in a member, so that a test can read its recorded inputs
            // and prediction count after the recogniser has used it.
            if (name == "encoder/encoder_int8.mlmodelc") return encoder = makeEncoder();
            if (name == "decoder.mlmodelc") return decoder = makeDecoder();
            if (name == "joint.mlmodelc") return joint = makeJoint();
            if (name == "decoder_joint.mlmodelc") return fused = makeFused();
            throw coreml::MLModelError(coreml::MLModelError::Kind::io, "no model " + name);
        };
    }

    // Scripted tokens: chunk index -> frame -> id.
    std::map<std::int64_t, std::map<std::int64_t, std::int64_t>> tokens;
    // Also the step by which the recogniser's frame base grows for each chunk: two chunks of 14
    // frames bring it to 28.
    std::int64_t framesPerChunk = 14;
    Scoring scoring = Scoring::scripted;
    // Its size must be a multiple of the four channels, because the frame count is worked out by
    // dividing by them.
    std::optional<std::vector<double>> probeEncoded;  // what the probe gets (default: a normal output)
    // Keyed by "encoder", "decoder", "joint" or "fused", and looked up at each prediction. An
    // entry set before loading therefore affects the encoder probe too, while one set after
    // loading only affects decoding.
    std::map<std::string, std::set<std::string>> dropped;  // model -> outputs left out
    std::map<std::string, std::map<std::string, std::shared_ptr<MLMultiArray>>> replaced;  // model -> output -> value
    std::atomic<int> loads{0};
    std::shared_ptr<ScriptedModel> encoder, decoder, joint, fused;

private:
    // Applies the removals first and the replacements second, so an output named in both maps ends
    // up present with the replacement value.
    ScriptedModel::Outputs without(const std::string& model, ScriptedModel::Outputs outputs) const {
        auto found = dropped.find(model);
        if (found != dropped.end()) for (const auto& name : found->second) outputs.erase(name);
        auto swapped = replaced.find(model);
        if (swapped != replaced.end()) for (const auto& [name, value] : swapped->second) outputs[name] = value;
        return outputs;
    }

    // Builds one row of scores from the token last fed and the id the frame asks for, where -1
    // means no token. The highest score is the model's choice.
    std::shared_ptr<MLMultiArray> logits(float fed, float wanted) const {
        const std::int64_t modelBlank = geometry_.blank;
        std::vector<double> values(static_cast<std::size_t>(modelBlank + 1), 0.0);
        if (scoring == Scoring::neverBlank) {
            // Wraps at the vocabulary size, so the blank can never win: feeding 7 gives 0, and
            // feeding 8 gives (8 + 1) % 8 = 1.
            values[static_cast<std::size_t>((static_cast<int>(fed) + 1) % blank)] = 1;
        } else if (scoring == Scoring::scripted) {
            // An emitted token is fed back on the next step, where it equals the wanted id and the
            // blank wins, so a scripted frame yields one token and then closes. The same rule
            // means that an id repeated in a later frame, with no other token between, is not
            // emitted again.
            const bool emit = wanted >= 0 && wanted != fed;
            values[static_cast<std::size_t>(emit ? wanted : float(modelBlank))] = 1;
        }
        return makeArray({1, 1, 1, modelBlank + 1}, values);
    }

    static ScriptedModel::Options recording() {
        ScriptedModel::Options options;
        options.strict = true;
        // Keeps the inputs of each prediction, which the tests compare through
        // recordedPredictions().
        options.record = true;
        return options;
    }

    // Builds an encoder that tells chunks apart by the cache length it is given and looks up what
    // to emit for that chunk. Its cache outputs change with the chunk number, so a cache that is
    // not carried over shows up in the next recorded inputs.
    std::shared_ptr<ScriptedModel> makeEncoder() {
        coreml::MLModelDescription description;
        for (const auto& [name, shape, type] :
             std::vector<std::tuple<std::string, std::vector<std::int64_t>, MLMultiArrayDataType>>{
                 {"mel", {1, 128, geometry_.melFrames}, MLMultiArrayDataType::float32},
                 {"mel_length", {1}, MLMultiArrayDataType::int32},
                 {"cache_channel", geometry_.channelCache, MLMultiArrayDataType::float32},
                 {"cache_time", geometry_.timeCache, MLMultiArrayDataType::float32},
                 {"cache_len", {1}, MLMultiArrayDataType::int32}}) {
            description.inputDescriptionsByName[name] = arrayFeature(name, shape, type);
        }
        return std::make_shared<ScriptedModel>(description, [this](const MLFeatureProvider& in, MLState*) {
            const auto mel = in.featureValue("mel")->multiArrayValue();
            // The loading probe is told from real audio by its first two mel values. They are
            // float32, so the literals are rounded to float before widening; comparing with the
            // doubles 0.1 and 0.11 would never match. The first chunk cannot be mistaken for it,
            // as it starts with nine zero frames.
            const bool probe = mel->value(0) == double(0.1f) && mel->value(1) == double(0.11f);
            if (probe && probeEncoded) {
                return without("encoder", {{"encoded", makeArray({1, channels, std::int64_t(probeEncoded->size()) / channels},
                                                                 *probeEncoded)}});
            }
            // The first chunk arrives with cache_len 1, which makes it chunk 0. The output below
            // returns chunk + 2, so the next call sees 2 and becomes chunk 1.
            const auto chunk = std::int64_t(first(in, "cache_len")) - 1;
            // Channels 1 to 3 stay at 0.5. That keeps a normal output from being all zeros even
            // when no token is scripted, so the probe accepts it.
            std::vector<double> encoded(static_cast<std::size_t>(channels * framesPerChunk), 0.5);
            for (std::int64_t t = 0; t < framesPerChunk; ++t) {
                // The layout is [1, channels, frames], so the first framesPerChunk values are
                // channel 0. Id 0 is stored as 1, which keeps it apart from 0 for no token.
                // Indexing the map adds an empty entry for a chunk that has no script.
                const auto scripted = tokens[chunk].find(t);
                encoded[static_cast<std::size_t>(t)] = scripted == tokens[chunk].end() ? 0.0 : double(scripted->second + 1);
            }
            ScriptedModel::Outputs outputs{
                {"encoded", makeArray({1, channels, framesPerChunk}, encoded)},
                {"cache_len_out", makeArray({1}, {double(chunk + 2)}, MLMultiArrayDataType::int32)},
            };
            if (geometry_.returnsChannelCache) {
                // Chunk 0 returns all ones, chunk 1 all twos, and so on, so the value seen by a
                // later chunk tells which one wrote it.
                outputs["cache_channel_out"] = makeArray(geometry_.channelCache, std::vector<double>(24, double(chunk + 1)));
            }
            return without("encoder", std::move(outputs));
        }, recording());
    }

    // The inputs shared by the decoder and the fused model, which adds the encoder step to them.
    // The two state arrays are [layers, 1, hidden].
    coreml::MLModelDescription predictionInputs() const {
        const std::int64_t layers = geometry_.layers, hidden = geometry_.hidden;
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["token"] = arrayFeature("token", {1, 1}, MLMultiArrayDataType::int32);
        description.inputDescriptionsByName["token_length"] = arrayFeature("token_length", {1}, MLMultiArrayDataType::int32);
        description.inputDescriptionsByName["h_in"] = arrayFeature("h_in", {layers, 1, hidden});
        description.inputDescriptionsByName["c_in"] = arrayFeature("c_in", {layers, 1, hidden});
        return description;
    }

    // Returns the state with 1 added to each element. Starting from zeros, the value fed in is
    // then the number of prediction steps carried so far.
    static std::shared_ptr<MLMultiArray> advanced(const MLFeatureProvider& in, const std::string& name) {
        const auto array = in.featureValue(name)->multiArrayValue();
        auto values = coreml::test::elements(*array);
        for (double& v : values) v += 1;
        return makeArray(array->shape(), values);
    }

    std::shared_ptr<ScriptedModel> makeDecoder() {
        return std::make_shared<ScriptedModel>(predictionInputs(), [this](const MLFeatureProvider& in, MLState*) {
            std::vector<double> out(static_cast<std::size_t>(geometry_.hidden), 0.0);
            // The joint never sees the token itself, so the decoder passes it on as the first
            // element of its output. logits() needs it to know what was just fed.
            out[0] = first(in, "token");
            return without("decoder", {{"decoder_out", makeArray({1, geometry_.hidden, 1}, out)},
                                       {"h_out", advanced(in, "h_in")},
                                       {"c_out", advanced(in, "c_in")}});
        }, recording());
    }

    std::shared_ptr<ScriptedModel> makeJoint() {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["encoder"] = arrayFeature("encoder", {1, channels, 1});
        description.inputDescriptionsByName["decoder"] = arrayFeature("decoder", {1, geometry_.hidden, 1});
        return std::make_shared<ScriptedModel>(description, [this](const MLFeatureProvider& in, MLState*) {
            // Subtracting 1 undoes the encoder's offset: a stored 0 becomes -1, for no token, and
            // a stored 2 becomes id 1.
            return without("joint", {{"logits", logits(first(in, "decoder"), first(in, "encoder") - 1)}});
        }, recording());
    }

    std::shared_ptr<ScriptedModel> makeFused() {
        auto description = predictionInputs();
        description.inputDescriptionsByName["encoder"] = arrayFeature("encoder", {1, channels, 1});
        return std::make_shared<ScriptedModel>(description, [this](const MLFeatureProvider& in, MLState*) {
            // The fused model gets the token as an input and reads it directly. Otherwise it
            // scores like the joint and advances the states like the decoder, so both paths must
            // give the same text.
            return without("fused", {{"logits", logits(first(in, "token"), first(in, "encoder") - 1)},
                                     {"h_out", advanced(in, "h_in")},
                                     {"c_out", advanced(in, "c_in")}});
        }, recording());
    }

    Geometry geometry_;
    coreml::testing::TemporaryFolder folder_;
};

// The small model's sizes, used to work out how many state values to expect.
constexpr std::int64_t layers = 2, hidden = 3;

// Each call makes a new extractor, so nothing carries over between chunks. The result is flattened
// band by band; 17920 samples give 128 bands of 113 frames, one more than the 112 that a chunk
// feeds as new.
std::vector<double> melOf(const std::vector<float>& samples) {
    auto extractor = velora::NemotronMelExtractor::make(128);
    return coreml::test::elements(*extractor.melSpectrogram(samples));
}

TEST(StreamingNemotronAsrManager, DecodesAStreamChunkByChunkWithCarriedMelAndCaches) {
    NemotronModels models;
    models.tokens = {{0, {{3, 0}}}, {1, {{1, 1}}}};
    velora::CapturingLogSink sink;
    // Must be in place before loadModels(), or the configuration and success messages checked
    // below would be missed.
    velora::ScopedLogSink scoped(sink);
    StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
    recogniser.loadModels(models.path());
    EXPECT_TRUE(sink.contains("Loaded config: 1120ms chunks, 112 mel frames"));
    EXPECT_TRUE(sink.contains("Nemotron models loaded successfully (1120ms chunks)."));
    EXPECT_EQ(recogniser.displayName(), "Nemotron 0.6B (1120ms)");

    std::vector<std::string> partials;
    // Each call gets the whole transcript so far, not just the new words. A recogniser that held a
    // non-recursive lock while calling out would hang on the call back in.
    recogniser.setPartialCallback([&](const std::string& text) {
        partials.push_back(text);
        EXPECT_EQ(recogniser.getPartialTranscript(), text);  // the callback may call back in
    });
    // Exactly two chunks of 17920 samples.
    const auto audio = sine(35840);
    recogniser.appendAudio(buffer(audio));
    recogniser.processBufferedAudio();
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));
    // An encoder frame lasts 80 ms. Frame 3 of chunk 0 starts at 3 * 0.08 = 0.24 s; frame 1 of
    // chunk 1 is frame 14 + 1 = 15 of the stream and starts at 1.20 s.
    const std::vector<TokenTiming> expected{{mark + "hello", 0, 0.24, 0.32, 1.0f}, {mark + "world", 1, 1.20, 1.28, 1.0f}};
    const auto timings = recogniser.getTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(timings[i].token, expected[i].token);
        EXPECT_EQ(timings[i].tokenId, expected[i].tokenId);
        EXPECT_NEAR(timings[i].startTime, expected[i].startTime, 1e-9);
        EXPECT_NEAR(timings[i].endTime, expected[i].endTime, 1e-9);
        EXPECT_EQ(timings[i].confidence, 1.0f);
    }
    EXPECT_EQ(recogniser.absoluteFrameBase(), 28);
    EXPECT_EQ(recogniser.processedChunks(), 2);

    // The encoder's inputs: the probe, then the two chunks.
    const auto calls = models.encoder->recordedPredictions();
    ASSERT_EQ(calls.size(), 3u);
    const auto mel0 = melOf({audio.begin(), audio.begin() + 17920});
    const auto mel1 = melOf({audio.begin() + 17920, audio.end()});
    // Builds the mel input expected for one chunk. Rows are 121 wide in the input but 113 in the
    // extracted mel, so each band is copied with its own offsets. The carried part is the last
    // nine frames, 104 to 112; frame 112 is left out of its own chunk and first appears in the
    // next one's carried part.
    auto expectedInput = [](const std::vector<double>* cached, const std::vector<double>& mel) {
        std::vector<double> input(128 * 121, 0.0);
        for (std::size_t m = 0; m < 128; ++m) {
            // The loop condition also covers the first chunk: with no carried mel nothing is
            // copied, and the nine frames stay zero.
            for (std::size_t j = 0; j < 9 && cached; ++j) input[m * 121 + j] = (*cached)[m * 113 + 104 + j];
            for (std::size_t j = 0; j < 112; ++j) input[m * 121 + 9 + j] = mel[m * 113 + j];
        }
        return input;
    };
    EXPECT_EQ(calls[1].inputs.at("mel").values, expectedInput(nullptr, mel0));  // 9 zero frames, frames 0-111
    EXPECT_EQ(calls[2].inputs.at("mel").values, expectedInput(&mel0, mel1));   // starts with frames 104-112
    EXPECT_EQ(calls[1].inputs.at("mel_length").values, std::vector<double>{121});
    EXPECT_EQ(calls[1].inputs.at("cache_len").values, std::vector<double>{1});
    EXPECT_EQ(calls[2].inputs.at("cache_len").values, std::vector<double>{2});   // chunk 0's cache_len_out
    EXPECT_EQ(calls[2].inputs.at("cache_channel").values, std::vector<double>(24, 1.0));
    EXPECT_EQ(calls[2].inputs.at("cache_time").values, std::vector<double>(16, 0.0));  // not returned: kept

    // Returns the text and timings and clears both, so a second finish gives an empty string. The
    // chunk counter is not cleared.
    const auto finished = recogniser.finishWithTokenTimings();
    EXPECT_EQ(finished.text, "hello world");
    EXPECT_EQ(finished.timings, timings);
    EXPECT_TRUE(recogniser.getTokenTimings().empty());
    EXPECT_EQ(recogniser.finish(), "");
    EXPECT_EQ(recogniser.processedChunks(), 2);  // nothing was buffered: no chunk
}

TEST(StreamingNemotronAsrManager, TheFusedModelReplacesDecoderAndJoint) {
    for (bool withFused : {false, true}) {
        NemotronModels models(smallModel(), withFused);
        // The higher id comes first, so the expected text also shows that the order follows the
        // frames and not the ids.
        models.tokens = {{0, {{2, 1}, {5, 0}}}};
        velora::CapturingLogSink sink;
        velora::ScopedLogSink scoped(sink);
        StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
        recogniser.loadModels(models.path());
        EXPECT_EQ(sink.contains("Loaded fused decoder_joint (B1) — merged inner-loop path enabled"), withFused);
        recogniser.appendAudio(buffer(sine(17920)));
        // The audio is still queued here, so finish() has to decode the whole chunk itself.
        EXPECT_EQ(recogniser.finish(), "world hello") << withFused;
        // Per frame: one step for the closing blank, one more per token.
        const int steps = 14 + 2;
        if (withFused) {
            EXPECT_EQ(models.fused->predictionCount(), steps);
            // Decoder and joint are loaded even when the fused model is there; they must exist for
            // this count to be read, and simply stay idle.
            EXPECT_EQ(models.decoder->predictionCount(), 0);
            EXPECT_EQ(models.joint->predictionCount(), 0);
        } else {
            // The prediction network runs once, then again only after each emitted token.
            EXPECT_EQ(models.decoder->predictionCount(), 1 + 2);
            EXPECT_EQ(models.joint->predictionCount(), steps);
        }
    }
}

TEST(StreamingNemotronAsrManager, AFrameEmitsAtMostTenTokensAndFeedsTheTenthOn) {
    NemotronModels models;
    // Without a blank a frame would never end by itself, so only the limit of ten tokens moves
    // decoding on. Two frames then give 20 tokens.
    models.scoring = NemotronModels::Scoring::neverBlank;
    models.framesPerChunk = 2;
    StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
    recogniser.loadModels(models.path());
    recogniser.appendAudio(buffer(sine(17920)));
    recogniser.processBufferedAudio();
    const auto timings = recogniser.getTokenTimings();
    ASSERT_EQ(timings.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_NEAR(timings[i].startTime, i < 10 ? 0.0 : 0.08, 1e-9) << i;
    // The first step of frame 1 is fed the tenth token of frame 0.
    const auto steps = models.decoder->recordedPredictions();
    // One decoder run for each token. The last token causes no further run, because no step
    // follows that would need its output.
    ASSERT_EQ(steps.size(), 20u);
    EXPECT_EQ(steps[10].inputs.at("token").values, std::vector<double>{double(timings[9].tokenId)});
    EXPECT_EQ(steps[10].inputs.at("h_in").values, std::vector<double>(layers * hidden, 10.0));  // ten steps on
}

TEST(StreamingNemotronAsrManager, EqualScoresPickTheLowerIdAndABlankEndsTheFrame) {
    // With blank 8 a tie goes to id 0, a real token, again and again until the limit of ten stops
    // the frame. With blank 0 the same tie picks the blank, and the frame ends with no token.
    for (const auto& [blankIdx, tokens] : std::vector<std::pair<int, std::size_t>>{{8, 10}, {0, 0}}) {
        NemotronModels models(smallModel(blankIdx));
        models.scoring = NemotronModels::Scoring::allEqual;
        models.framesPerChunk = 1;
        StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
        recogniser.loadModels(models.path());
        recogniser.appendAudio(buffer(sine(17920)));
        recogniser.processBufferedAudio();
        const auto timings = recogniser.getTokenTimings();
        EXPECT_EQ(timings.size(), tokens) << blankIdx;
        for (const auto& timing : timings) EXPECT_EQ(timing.tokenId, 0);
    }
}

TEST(StreamingNemotronAsrManager, AChunkWithoutFramesOnlyCountsTheChunk) {
    NemotronModels models;
    models.framesPerChunk = 0;
    // With no frames per chunk the normal output is empty, so the probe gets two frames of ones of
    // its own in order to pass.
    models.probeEncoded = std::vector<double>(channels * 2, 1.0);
    StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
    recogniser.loadModels(models.path());
    int callbacks = 0;
    recogniser.setPartialCallback([&](const std::string&) { ++callbacks; });
    recogniser.appendAudio(buffer(sine(17920)));
    recogniser.processBufferedAudio();
    EXPECT_EQ(recogniser.absoluteFrameBase(), 0);
    EXPECT_EQ(recogniser.processedChunks(), 1);
    EXPECT_EQ(callbacks, 0);
}

TEST(StreamingNemotronAsrManager, TheChunkLoopDecodesWholeChunksOnlyAndFinishPadsTheTail) {
    // No metadata: the 2240 ms geometry, whatever size the recogniser was made for.
    NemotronModels models(std::nullopt, false,
                          {.melFrames = 233, .channelCache = {1, 24, 70, 1024}, .timeCache = {1, 24, 1024, 8},
                           .hidden = 640, .layers = 2, .returnsChannelCache = false, .blank = 1024});
    models.framesPerChunk = 1;
    StreamingNemotronAsrManager recogniser(std::nullopt, velora::NemotronChunkSize::ms560, models.loader());
    recogniser.loadModels(models.path());
    EXPECT_EQ(recogniser.config(), velora::NemotronStreamingConfig());
    EXPECT_EQ(recogniser.displayName(), "Nemotron 0.6B (2240ms)");

    // One sample short of the 35840 in a chunk of 224 * 160, so nothing may be decoded. The single
    // sample added next completes it.
    recogniser.appendAudio(buffer(sine(35839)));
    recogniser.processBufferedAudio();
    EXPECT_EQ(recogniser.processedChunks(), 0);
    recogniser.appendAudio(buffer(sine(1)));
    recogniser.processBufferedAudio();
    EXPECT_EQ(recogniser.processedChunks(), 1);
    recogniser.appendAudio(buffer(sine(35840 + 100)));  // one chunk and a tail the loop leaves
    recogniser.processBufferedAudio();
    EXPECT_EQ(recogniser.processedChunks(), 2);

    const auto tail = sine(1000, 1000);
    // Drops the 100 samples left over and sets the chunk count back to 0. Without it the padded
    // chunk would start with the old tail, and the mel comparison would fail.
    recogniser.reset();
    recogniser.appendAudio(buffer(tail));
    EXPECT_EQ(recogniser.finish(), "");
    EXPECT_EQ(recogniser.processedChunks(), 1);  // one padded chunk
    std::vector<float> padded = tail;
    // Repeats the padding expected of finish(): silence after the 1000 samples up to one whole
    // chunk.
    padded.resize(35840, 0.0f);
    const auto mel = melOf(padded);
    const auto last = models.encoder->recordedPredictions().back().inputs.at("mel").values;
    for (std::size_t j = 0; j < 224; ++j) ASSERT_EQ(last[9 + j], mel[j]) << j;  // band 0: the tail, then zeros
}

TEST(StreamingNemotronAsrManager, DecodingNeedsLoadedModels) {
    NemotronModels models;
    StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
    const std::string notInitialized = "AsrManager not initialized. Call initialize() first.";
    recogniser.appendAudio(buffer(sine(100)));  // buffering needs no models
    EXPECT_EQ(errorText([&] { recogniser.processBufferedAudio(); }), notInitialized);
    EXPECT_EQ(errorText([&] { recogniser.finish(); }), notInitialized);
    EXPECT_EQ(errorText([&] { recogniser.process(buffer(sine(10))); }), notInitialized);
    EXPECT_EQ(recogniser.displayName(), "Nemotron 0.6B (2240ms)");

    recogniser.loadModels(models.path());
    // Set after loading, which works because the encoder looks the script up during each
    // prediction.
    models.tokens = {{0, {{0, 0}}}};
    recogniser.appendAudio(buffer(sine(17920)));
    // An empty buffer adds no audio, yet the call still decodes the chunk already queued. The text
    // comes from the partial transcript, not from the return value.
    EXPECT_EQ(recogniser.process(buffer({})), "");  // text arrives elsewhere
    EXPECT_EQ(recogniser.getPartialTranscript(), "hello");
    // Unloads the models and clears the transcript, so decoding fails again as it did before
    // loading.
    recogniser.cleanup();
    EXPECT_EQ(recogniser.getPartialTranscript(), "");
    EXPECT_EQ(errorText([&] { recogniser.finish(); }), notInitialized);
    EXPECT_EQ(recogniser.displayName(), "Nemotron 0.6B (1120ms)");  // the configuration stays
}

TEST(StreamingNemotronAsrManager, MissingOrMistypedOutputsAreProcessingErrors) {
    const struct {
        bool fused;
        const char* model;
        const char* output;
        const char* text;
    } cases[] = {
        {false, "encoder", "encoded", "ASR processing failed: Encoder failed to produce output"},
        {false, "decoder", "decoder_out", "ASR processing failed: Decoder failed"},
        {false, "decoder", "h_out", "ASR processing failed: Decoder failed"},
        {false, "joint", "logits", "ASR processing failed: Joint failed"},
        {true, "fused", "logits", "ASR processing failed: Fused decoder_joint failed"},
        {true, "fused", "c_out", "ASR processing failed: Fused decoder_joint failed"},
    };
    for (const auto& c : cases) {
        NemotronModels models(smallModel(), c.fused);
        // One nonzero frame, enough for the probe to accept the encoder.
        models.probeEncoded = std::vector<double>(channels, 1.0);
        StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
        recogniser.loadModels(models.path());
        // Must follow loadModels(). Dropping the encoder's output earlier would make the probe
        // fail, and the test would never reach decoding.
        models.dropped[c.model] = {c.output};
        recogniser.appendAudio(buffer(sine(17920)));
        EXPECT_EQ(errorText([&] { recogniser.processBufferedAudio(); }), c.text) << c.model << " " << c.output;
        // A chunk is counted only once it has been decoded, so a failure leaves the counter at 0.
        EXPECT_EQ(recogniser.processedChunks(), 0);
    }
}

// The replacements differ from the normal outputs in rank or element type, or hold no scores at
// all, as with the {1, 0} logits.
TEST(StreamingNemotronAsrManager, OutputsOfAnotherTypeOrShapeAreRefusedBeforeTheyAreRead) {
    const struct {
        const char* model;
        const char* output;
        std::shared_ptr<MLMultiArray> value;
        const char* text;
    } cases[] = {
        {"encoder", "encoded", makeArray({channels, 14}, std::vector<double>(channels * 14, 1.0)), "`encoded`"},
        {"encoder", "encoded", makeArray({1, channels, 14}, std::vector<double>(channels * 14, 1.0), MLMultiArrayDataType::float16), "`encoded`"},
        {"decoder", "decoder_out", makeArray({1, hidden, 1}, {1, 0, 0}, MLMultiArrayDataType::float64), "`decoder_out`"},
        {"decoder", "decoder_out", makeArray({1, hidden}, {1, 0, 0}), "`decoder_out`"},
        {"joint", "logits", makeArray({1, 9}, std::vector<double>(9, 0.0), MLMultiArrayDataType::float16), "`logits`"},
        {"joint", "logits", makeArray({1, 0}, {}), "`logits`"},
    };
    for (const auto& c : cases) {
        NemotronModels models;
        models.probeEncoded = std::vector<double>(channels, 1.0);
        StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
        recogniser.loadModels(models.path());
        models.replaced[c.model][c.output] = c.value;
        recogniser.appendAudio(buffer(sine(17920)));
        const std::string text = errorText([&] { recogniser.processBufferedAudio(); });
        // rfind with position 0 finds a match only at the start, so this checks the prefix and
        // leaves the rest of the message free.
        EXPECT_EQ(text.rfind("ASR processing failed: Unexpected " + std::string(c.text) + " output", 0), 0u) << text;
    }
}

// Only an output made up entirely of zeros is refused. Negative zero equals zero and is refused
// too; a NaN or a value as small as 1e-30 compares unequal to zero, so the encoder loads.
TEST(StreamingNemotronAsrManager, TheProbeRefusesAnEncoderThatGivesOnlyZeros) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::vector<double> encoded;
        bool loads;
    } cases[] = {
        {std::vector<double>(8, 0.0), false},
        {{0.0, -0.0, -0.0, 0.0}, false},
        {{0.0, 0.0, nan, 0.0}, true},
        {{0.0, 0.0, 0.0, 1e-30}, true},
    };
    for (const auto& c : cases) {
        NemotronModels models;
        models.probeEncoded = c.encoded;
        StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
        const std::string text = errorText([&] { recogniser.loadModels(models.path()); });
        if (c.loads) {
            EXPECT_EQ(text, "(no error)");
        } else {
            EXPECT_EQ(text, "Encoder ANE program failed to instantiate: " +
                                std::string(StreamingNemotronAsrManager::allZeroEncoderMessage));
        }
    }
    NemotronModels models;
    // An absent output is a different failure from an all-zero one and has its own message.
    models.dropped["encoder"] = {"encoded"};
    StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
    EXPECT_EQ(errorText([&] { recogniser.loadModels(models.path()); }),
              "ASR processing failed: Encoder probe produced no `encoded` output");
}

TEST(StreamingNemotronAsrManager, MetadataItCannotRunStopsLoadingBeforeAnyModel) {
    const struct {
        std::string metadata;
        std::string text;
    } cases[] = {
        {"[1]", "ASR processing failed: Invalid metadata.json format"},
        {R"({"chunk_mel_frames": 0})", "ASR processing failed: Invalid metadata.json: chunk_mel_frames must be at least 1 (got 0)"},
        {R"({"chunk_mel_frames": 9223372036854775807})", "chunk too long"},
        {R"({"blank_idx": 4294967296})", "blank_idx must fit a 32-bit integer"},
        {R"({"decoder_layers": 0})", "decoder_layers must be at least 1"},
        {R"({"decoder_hidden": -640})", "decoder_hidden must be at least 1"},
        {R"({"cache_time_shape": [1, 0, 8]})", "cache shape dimensions must be positive"},
    };
    for (const auto& c : cases) {
        NemotronModels models(c.metadata);
        StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
        const std::string text = errorText([&] { recogniser.loadModels(models.path()); });
        // Some cases give only a fragment of the message, so the text is searched and not compared
        // as a whole.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(models.loads, 0) << c.metadata;
        EXPECT_EQ(recogniser.displayName(), "Nemotron 0.6B (2240ms)");  // the old configuration stays
    }
}

TEST(StreamingNemotronAsrManager, MelCacheOperationsStayInsideTheirArrays) {
    // mel [1, 2, 3] with value 10 * band + frame.
    const auto mel = makeArray({1, 2, 3}, {0, 1, 2, 10, 11, 12});
    // Keeps the last two frames of each band: 1 and 2 from the first, 11 and 12 from the second.
    const auto cache = StreamingNemotronAsrManager::extractMelCache(*mel, 2);
    EXPECT_EQ(coreml::test::elements(*cache), (std::vector<double>{1, 2, 11, 12}));
    // Each band becomes two carried frames and then as many new ones as fit into four: 1, 2, then
    // 0, 1. Frame 2 of the chunk has no room and is left out.
    const auto input = StreamingNemotronAsrManager::prependMelCache(*mel, cache.get(), 2, 4);
    EXPECT_EQ(coreml::test::elements(*input), (std::vector<double>{1, 2, 0, 1, 11, 12, 10, 11}));
    // More carried frames than the input holds: nothing of the chunk is copied.
    const auto tight = StreamingNemotronAsrManager::prependMelCache(*mel, nullptr, 5, 3);
    EXPECT_EQ(coreml::test::elements(*tight), std::vector<double>(6, 0.0));
    // Strides of {12, 1, 4} put channels next to each other and frames four apart, so element (0,
    // 1, 2) lies at offset 1 + 2 * 4 = 9. Code that assumed packed rows would look at 1 * 3 + 2 =
    // 5 and miss the 7.
    const auto encoded = coreml::test::makeStridedArray({1, 2, 3}, MLMultiArrayDataType::float32, {12, 1, 4});
    encoded->setValue(std::vector<std::int64_t>{0, 1, 2}, 7.0);
    EXPECT_EQ(coreml::test::elements(*StreamingNemotronAsrManager::extractEncoderStep(*encoded, 2)),
              (std::vector<double>{0, 7}));
    // Takes the first frame of each channel: the rows are (1, 2) and (3, 4), which gives 1 and 3.
    EXPECT_EQ(coreml::test::elements(*StreamingNemotronAsrManager::sliceDecoderOutput(*makeArray({1, 2, 2}, {1, 2, 3, 4}))),
              (std::vector<double>{1, 3}));
}

// A tiny 560 ms model set on a local hub: real bundles whose encoder gives its
// mel input back (scaled by `encoderScale`, so 0 makes an all-zero encoder).
class NemotronHubTest : public ::testing::Test {
protected:
    NemotronHubTest() {
        // Sends the model cache into a temporary folder, so the test starts without cached models
        // and leaves the user's own data alone.
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        velora::ModelRegistry::setBaseURL(hub_.baseURL());
        // Offline mode is process-wide, so it is switched off here in case it was left on;
        // otherwise nothing could be fetched from the local hub.
        velora::ModelHub::setOfflineMode(false);
    }

    // Publishes the whole model set under the 560 ms repository path. The shapes in the bundles
    // and in metadata.json must agree: 56 + 9 = 65 mel frames, one decoder layer of 4 values, and
    // caches of a single element.
    void publish(double encoderScale) {
        using coreml::testing::PassThroughInput;
        using coreml::testing::PassThroughOutput;
        using coreml::mil::DType;
        const velora::Repo repo = velora::Repo::nemotronStreaming560;
        const fs::path root = hub_.filePath(repo.remotePath(), *repo.subPath());
        const PassThroughInput token{"token", DType::int32, {1, 1}}, tokenLength{"token_length", DType::int32, {1}},
            h{"h_in", DType::fp32, {1, 1, 4}}, c{"c_in", DType::fp32, {1, 1, 4}},
            step{"encoder", DType::fp32, {1, 128, 1}};
        coreml::testing::writeBundle(
            root / "encoder/encoder_int8.mlmodelc",
            coreml::testing::passThroughBundle(
                {{"mel", DType::fp32, {1, 128, 65}}, {"mel_length", DType::int32, {1}},
                 {"cache_channel", DType::fp32, {1, 1, 1, 1}}, {"cache_time", DType::fp32, {1, 1, 1, 1}},
                 {"cache_len", DType::int32, {1}}},
                {{"encoded", "mel", DType::fp32, encoderScale}}));
        // The outputs are copies of the states. Read as [1, channels, frames], the [1, 1, 4]
        // decoder output has one channel, and its first frame is the [1, 1, 1] input that the
        // joint declares.
        coreml::testing::writeBundle(root / "decoder.mlmodelc",
                                     coreml::testing::passThroughBundle({token, tokenLength, h, c},
                                                                        {{"decoder_out", "h_in"}, {"h_out", "h_in"}, {"c_out", "c_in"}}));
        coreml::testing::writeBundle(
            root / "joint.mlmodelc",
            coreml::testing::passThroughBundle({step, {"decoder", DType::fp32, {1, 1, 1}}}, {{"logits", "encoder"}}));
        coreml::testing::writeBundle(root / "decoder_joint.mlmodelc",
                                     coreml::testing::passThroughBundle({token, tokenLength, h, c, step},
                                                                        {{"logits", "encoder"}, {"h_out", "h_in"}, {"c_out", "c_in"}}));
        coreml::testing::writeBundle(root / "preprocessor.mlmodelc", coreml::testing::scalingBundle(1));
        hub_.addFile(repo.remotePath(), *repo.subPath() + "/metadata.json",
                     R"({"chunk_mel_frames": 56, "chunk_ms": 560, "total_mel_frames": 65, "decoder_hidden": 4,)"
                     R"( "decoder_layers": 1, "cache_channel_shape": [1, 1, 1, 1], "cache_time_shape": [1, 1, 1, 1]})");
        hub_.addFile(repo.remotePath(), *repo.subPath() + "/tokenizer.json", R"({"0": "a"})");
    }

    // Counts requests for one file of the encoder bundle, which stands for the number of times the
    // encoder was downloaded.
    std::size_t encoderFetches() const {
        return hub_.requests("encoder/encoder_int8.mlmodelc/model.mil").size();
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
};

TEST_F(NemotronHubTest, TheRequestedChunkSizeIsFetchedIntoTheModelCacheAndLoaded) {
    // At scale 1 the encoder repeats the probe's nonzero mel values, so the all-zero check passes.
    publish(1.0);
    // No loader is given, so the published bundles are really opened and run.
    StreamingNemotronAsrManager recogniser(std::nullopt, velora::NemotronChunkSize::ms560);
    recogniser.loadModels();
    const fs::path folder = data_.path() / "Velora" / "Models" / "nemotron-streaming" / "560ms";
    EXPECT_TRUE(fs::exists(folder / "encoder" / "encoder_int8.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    // 56 mel frames of 160 samples each.
    EXPECT_EQ(recogniser.config().chunkSamples(), 8960);
    EXPECT_EQ(recogniser.displayName(), "Nemotron 0.6B (560ms)");
    // The test sets no compute options, so these are the recogniser's own defaults.
    EXPECT_EQ(recogniser.mlConfiguration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(recogniser.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(encoderFetches(), 1u);
}

TEST_F(NemotronHubTest, AnAllZeroEncoderFailsAfterOnePurgeAndFetch) {
    publish(0.0);
    StreamingNemotronAsrManager recogniser(std::nullopt, velora::NemotronChunkSize::ms560);
    try {
        recogniser.loadModels();
        // Records a failure without throwing, so it is not swallowed by the handler below and the
        // fetch count is still checked.
        ADD_FAILURE() << "an all-zero encoder loaded";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::encoderInstantiationFailed);
        EXPECT_EQ(error.message(), StreamingNemotronAsrManager::allZeroEncoderMessage);
    }
    // The first download and one more after the purge. The hub serves the same zero encoder again,
    // so the second attempt fails too, and the error is reported instead of a third fetch.
    EXPECT_EQ(encoderFetches(), 2u);
}

}  // namespace
