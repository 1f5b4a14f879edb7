/*
 * Runs the streaming recogniser's chunk pipeline, voice gate and blank-span rescue against
 * scripted models whose answers can be worked out by hand. The fixture writes the metadata and
 * vocabulary files, `install()` puts the models in through the test access, and the tests then
 * feed audio of constant level and compare the stream state, the callback texts and the log lines.
 * The scripted encoder marks its outputs with call and frame numbers, so a state value tells which
 * run it came from. Further tests drive span tracking without models, replace chunk decoding with
 * a lambda, load a real bundle with encoder state, or check how switch values are parsed.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/ScopedNumericLocale.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
using velora::StreamingNemotronMultilingualAsrManager;
using coreml::MLMultiArrayDataType;
using coreml::test::makeArray;
using PipelineArray = std::shared_ptr<coreml::MLMultiArray>;
using PipelineOutputs = coreml::test::ScriptedModel::Outputs;

// Must agree with `chunk_mel_frames` in the metadata: 112 mel frames of 160 samples are 17920
// samples. At 16 kHz a chunk lasts 1.12 s and one 1280-sample window lasts 0.08 s, which is also
// the length of one encoder frame in the timings below.
constexpr std::int64_t pipelineChunk = 17920;  // 14 windows of 1280 samples
// Lies inside the 64-entry vocabulary, while the logits are 65 wide. The same number goes into
// `blank_idx`, so the step models and the recogniser agree on what blank is.
constexpr std::int64_t pipelineBlank = 10;
constexpr std::int64_t pipelineWord = 21;      // "▁welt"
const std::string pipelineMark = "\xE2\x96\x81";  // U+2581

PipelineArray pipelineFilled(std::vector<std::int64_t> shape, double value,
                             MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = coreml::MLMultiArray::make(std::move(shape), type);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
    return array;
}

// How the scripted encoder answers; its caches hold the number of its call.
struct PipelineEncoderScript {
    // One frame per 1280-sample window of a full chunk. The recogniser's frame base moves by this
    // number, so 0 makes a chunk that is processed without moving time on.
    std::int64_t frames = 14;
    bool stateful = false;
    bool cacheTimeOut = true;
    bool encodedOut = true;
    bool projected = false;
    // The shape `{1, 4, frames}` is cut or extended to this length, so 2 gives `{1, 4}`, an output
    // without a time axis.
    std::size_t encodedRank = 3;
    int throwOnCall = 0;  // 1-based; 0: never
};

// The lambda copies the script but shares the counter through its pointer, so the fixture can read
// the number of runs while the recogniser owns the model. The state description is added just for
// a stateful script; it is how the recogniser can tell the two kinds of encoder apart.
std::shared_ptr<coreml::test::RecordingModel> pipelineEncoder(const PipelineEncoderScript& script,
                                                              std::shared_ptr<std::atomic<int>> calls) {
    coreml::MLModelDescription description;
    if (script.stateful) description.stateDescriptionsByName["cache"] = coreml::test::stateFeature("cache", {1, 2});
    return std::make_shared<coreml::test::RecordingModel>(
        description, [=](const coreml::MLFeatureProvider&, coreml::MLState*) {
            // Counting and reading in one atomic step gives each run its own number even if a
            // look-ahead run overlaps other work. The count rises before the throw below, so a
            // failed run is counted too.
            const int call = ++*calls;
            if (call == script.throwOnCall) throw std::runtime_error("encoder broke on call " + std::to_string(call));
            PipelineOutputs outputs{{"cache_channel_out", pipelineFilled({1, 2, 3, 4}, call)},
                                    {"cache_len_out", pipelineFilled({1}, call, MLMultiArrayDataType::int32)}};
            if (script.cacheTimeOut) outputs["cache_time_out"] = pipelineFilled({1, 2, 4, 3}, call);
            if (script.encodedOut) {
                std::vector<std::int64_t> shape{1, 4, script.frames};
                shape.resize(script.encodedRank);
                auto encoded = pipelineFilled(shape, 0.0);
                if (script.encodedRank == 3) {
                    for (std::int64_t t = 0; t < script.frames; ++t) {
                        // All four channels of frame t hold t, so a step model can tell the frame
                        // from the first value it is fed: 0 for the first frame, 13 for the last
                        // of a full chunk.
                        for (std::int64_t ch = 0; ch < 4; ++ch) encoded->setValue({0, ch, t}, double(t));
                    }
                }
                outputs["encoded"] = encoded;
            }
            if (script.projected) outputs["encoder_proj"] = pipelineFilled({1, script.frames, 640}, 0.0);
            return outputs;
        });
}

// A fused step model: `word` when fed the blank from a zero state (and, when
// `frame` is set, only at that frame), else the blank; the new state is 1.
std::shared_ptr<coreml::test::RecordingModel> pipelineDecoder(std::int64_t word = pipelineWord, double frame = -1) {
    return std::make_shared<coreml::test::RecordingModel>(
        coreml::MLModelDescription{}, [=](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const double fed = inputs.featureValue("token")->multiArrayValue()->value(0);
            const double h = inputs.featureValue("h_in")->multiArrayValue()->value(0);
            const double at = inputs.featureValue("encoder")->multiArrayValue()->value(0);
            // After the first word the fed token is no longer blank and the state is 1, so a
            // stream gets one word at most until its decoder state is zero again. A live stream
            // therefore stays blank after "welt", while a rescue that starts from a fresh state
            // finds the word once more. Passing frame 99 matches none of the frames 0 to 13 and so
            // silences the model.
            const bool emits = fed == pipelineBlank && h == 0.0 && (frame < 0 || at == frame);
            auto logits = pipelineFilled({1, 1, 1, 65}, 0.0);
            logits->setValue(emits ? word : pipelineBlank, 10.0);
            return PipelineOutputs{{"logits", logits},
                                   {"h_out", pipelineFilled({1, 1, 4}, 1.0)},
                                   {"c_out", pipelineFilled({1, 1, 4}, 1.0)}};
        });
}

std::vector<float> pipelineLevel(std::size_t count, float level) { return std::vector<float>(count, level); }

// Windows of 1280 samples at the given levels.
std::vector<float> pipelineWindows(const std::vector<float>& levels) {
    std::vector<float> samples;
    for (float level : levels) samples.insert(samples.end(), 1280, level);
    return samples;
}

class StreamingNemotronMultilingualPipelineTest : public ::testing::Test {
protected:
    // The numbers here must fit the scripted encoder: both cache shapes equal those of the arrays
    // it returns, and `encoder_dim` equals its four channels. The total of 121 mel frames is the 9
    // cached ones plus the 112 of the chunk.
    void SetUp() override {
        const nlohmann::json metadata = {{"chunk_mel_frames", 112},
                                         {"mel_features", 8},
                                         {"pre_encode_cache", 9},
                                         {"total_mel_frames", 121},
                                         {"vocab_size", 64},
                                         {"blank_idx", pipelineBlank},
                                         {"encoder_dim", 4},
                                         {"decoder_layers", 1},
                                         {"decoder_hidden", 4},
                                         {"cache_channel_shape", {1, 2, 3, 4}},
                                         {"cache_time_shape", {1, 2, 4, 3}},
                                         {"lang_tag_token_ids", {7, 8}}};
        std::ofstream(folder_.path() / "metadata.json") << metadata.dump();
        const nlohmann::json vocabulary = {{"7", "<de>"}, {"8", "<fr>"}, {"21", pipelineMark + "welt"},
                                           {"22", pipelineMark}, {"23", "."}};
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tokenizer opens it on the next line.
        std::ofstream(folder_.path() / "tokenizer.json") << vocabulary.dump();
        tokenizer_ = std::make_shared<velora::NemotronMultilingualTokenizer>(folder_.path() / "tokenizer.json",
                                                                              std::set<std::int64_t>{7, 8});
        ::unsetenv("VELORA_DISABLE_TRIPLE_STAGE");
        ::unsetenv("VELORA_ENABLE_SMART_SPECULATIVE");
    }
    // Clears both switches even when an assertion ended the test early, so a value set in one test
    // cannot change the pipeline of the next one in the same process.
    void TearDown() override {
        ::unsetenv("VELORA_DISABLE_TRIPLE_STAGE");
        ::unsetenv("VELORA_ENABLE_SMART_SPECULATIVE");
    }

    // The recogniser with the scripted encoder and step model; the gate and
    // the rescue off unless a test turns them on.
    void install(const PipelineEncoderScript& script = {}, std::shared_ptr<coreml::MLModel> decoder = nullptr,
                 TestAccess::InstalledModels extra = {}) {
        // A new counter for each call, so a test that installs twice counts from 0 again. The
        // reset, the cleared callback list and the switches set afterwards likewise give the
        // second half of such a test a new stream.
        encoderCalls_ = std::make_shared<std::atomic<int>>(0);
        encoder_ = pipelineEncoder(script, encoderCalls_);
        extra.encoder = encoder_;
        // The `decoder` argument counts just when `extra` brings neither kind of joint step model;
        // a null argument then means the default model that emits one word.
        if (!extra.decoderJoint && !extra.decoderJointArgmax) extra.decoderJoint = decoder ? decoder : pipelineDecoder();
        extra.tokenizer = tokenizer_;
        extra.config = velora::NemotronMultilingualStreamingConfig(folder_.path() / "metadata.json");
        TestAccess::installModels(recogniser_, std::move(extra));
        recogniser_.reset();
        callbacks_.clear();
        TestAccess::setSwitches(recogniser_, {.vadRmsThreshold = 0.0f, .vadHangoverChunks = 2,
                                              .blankRescueEnabled = false, .rescueRmsThreshold = 0.0025f});
        // Stores each text in order and keeps the number of timings seen by the latest call. A
        // test that needs another callback must set it after `install()`, which would otherwise
        // replace it.
        recogniser_.setPartialCallback([this](const std::string& text) {
            callbacks_.push_back(text);
            // Reading the recogniser from the callback must not deadlock.
            timingsSeenInCallback_ = recogniser_.getTokenTimings().size();
        });
    }
    // A quiet chunk, then 0.48 s of speech the live decode leaves blank and
    // quiet windows that close the span: the rescue decodes it again.
    void processBlankSpanThatTheLiveDecodeMisses() {
        install();
        TestAccess::setSwitches(recogniser_,
            {.vadRmsThreshold = 0.0f, .blankRescueEnabled = true, .rescueRmsThreshold = 0.0025f});
        // The first chunk is quiet but still yields "welt" at frame 0, because the step model
        // looks at its state and not at the loudness. That uses up the live word, so the six loud
        // windows at frames 14 to 19 decode to blanks. The span then takes three quiet windows
        // before them and the two that close it: 11 windows from frame 11, or 0.88 s.
        std::vector<float> audio = pipelineLevel(pipelineChunk, 0.001f);
        const std::vector<float> second = pipelineWindows({0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.001f, 0.001f,
                                                           0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f});
        audio.insert(audio.end(), second.begin(), second.end());
        recogniser_.process(audio);
    }
    TestAccess::StreamState state() const {
        return TestAccess::streamState(recogniser_);
    }
    std::vector<std::string> messages() const { return sink_.messages("NemotronMultilingualStreaming"); }
    // Returns the message of what was thrown, or a fixed text when nothing was, so a missing
    // failure shows up as a readable mismatch. Exceptions not derived from `std::exception` pass
    // through.
    std::string failure(const std::function<void()>& run) {
        try {
            run();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }

    coreml::testing::TemporaryFolder folder_;
    velora::CapturingLogSink sink_;
    // Declared after the sink it refers to, so it is destroyed first and does not outlive that
    // sink.
    velora::ScopedLogSink scoped_{sink_};
    std::shared_ptr<velora::NemotronMultilingualTokenizer> tokenizer_;
    std::shared_ptr<std::atomic<int>> encoderCalls_;
    std::shared_ptr<coreml::test::RecordingModel> encoder_;
    StreamingNemotronMultilingualAsrManager recogniser_;
    std::vector<std::string> callbacks_;
    std::size_t timingsSeenInCallback_ = 0;
};

// --- Chunk pipeline ---

TEST_F(StreamingNemotronMultilingualPipelineTest, TheNextChunkIsEncodedAheadAndItsCachesCarryOn) {
    install();
    const std::vector<float> first = pipelineLevel(pipelineChunk, 0.1f);
    const std::vector<float> second = pipelineLevel(pipelineChunk, 0.2f);
    // Passing the second chunk is what starts the look-ahead: the encoder runs once for each
    // chunk, but just the first is decoded. That is why the caches are already those of run 2
    // while the frame base stands at 14.
    recogniser_.processChunk(first, &second);
    EXPECT_EQ(*encoderCalls_, 2);
    auto after = state();
    EXPECT_TRUE(after.prefetched);
    EXPECT_EQ(after.cacheChannel->value(0), 2.0);  // the look-ahead's caches
    EXPECT_EQ(after.cacheTime->value(0), 2.0);
    EXPECT_EQ(after.cacheLen, (std::vector<double>{2}));
    EXPECT_EQ(after.absoluteFrameBase, 14);
    // The look-ahead got the caches of the first run.
    const auto runs = encoder_->recordedPredictions();
    ASSERT_EQ(runs.size(), 2u);
    // The value 1 is the mark of the first run. A look-ahead given the stream's older caches would
    // not show it, and the second chunk would be encoded without its left context.
    EXPECT_EQ(runs[1].inputs.at("cache_channel").values.front(), 1.0);
    EXPECT_EQ(runs[1].inputs.at("prompt_id").values, (std::vector<double>{double(recogniser_.promptId())}));
    EXPECT_EQ(runs[1].inputs.at("mel_length").values, (std::vector<double>{121}));

    // An unchanged run count and an unchanged encoder time together show that the second chunk was
    // decoded from the stored look-ahead result. The frame base then moves by another 14 to 28.
    const auto encoding = recogniser_.encNanos();
    recogniser_.processChunk(second, nullptr);
    EXPECT_EQ(*encoderCalls_, 2);
    EXPECT_EQ(recogniser_.encNanos(), encoding);
    after = state();
    EXPECT_FALSE(after.prefetched);
    EXPECT_EQ(after.absoluteFrameBase, 28);
    EXPECT_EQ(after.processedChunks, 2);
    EXPECT_EQ(recogniser_.chunkCount(), 2);
    EXPECT_GT(recogniser_.prepNanos(), 0u);
    EXPECT_GT(recogniser_.decNanos(), 0u);

    // Through the feeding call: the same, end to end.
    install();
    // The feeding call cuts the audio into two chunks and pairs the first with its successor. The
    // last chunk has none, so no look-ahead result is left over at the end.
    recogniser_.process(pipelineLevel(2 * pipelineChunk, 0.1f));
    after = state();
    EXPECT_EQ(*encoderCalls_, 2);
    EXPECT_FALSE(after.prefetched);
    EXPECT_EQ(after.absoluteFrameBase, 28);
    EXPECT_EQ(after.processedChunks, 2);
    EXPECT_EQ(after.cacheChannel->value(0), 2.0);
}

TEST_F(StreamingNemotronMultilingualPipelineTest, WithoutTheLookAheadEachChunkEncodesItself) {
    const std::vector<float> first = pipelineLevel(pipelineChunk, 0.1f);
    const std::vector<float> second = pipelineLevel(pipelineChunk, 0.2f);
    // Two separate reasons to go without the look-ahead: the environment variable in the first
    // round, an encoder with state in the second. Each chunk then costs one run at the time it is
    // processed, so the count goes 1, 2 instead of 2, 2.
    for (const bool stateful : {false, true}) {
        // The value "0" still switches the look-ahead off; this variable is not read as a yes or
        // no.
        if (!stateful) ::setenv("VELORA_DISABLE_TRIPLE_STAGE", "0", 1);
        install({.stateful = stateful});
        recogniser_.processChunk(first, &second);
        EXPECT_EQ(*encoderCalls_, 1) << stateful;
        EXPECT_FALSE(state().prefetched) << stateful;
        recogniser_.processChunk(second, nullptr);
        EXPECT_EQ(*encoderCalls_, 2) << stateful;
        ::unsetenv("VELORA_DISABLE_TRIPLE_STAGE");
        const auto runs = encoder_->recordedPredictions();
        ASSERT_EQ(runs.size(), 2u);
        // A stateful encoder keeps its channel and time caches in its state.
        EXPECT_EQ(runs[0].stateGiven, stateful);
        EXPECT_EQ(runs[0].inputs.contains("cache_channel"), !stateful);
        // The cache length stays an ordinary input for both kinds of encoder, since it is not part
        // of the state.
        EXPECT_EQ(runs[0].inputs.contains("cache_len"), true);
    }
}

TEST_F(StreamingNemotronMultilingualPipelineTest, TheVoiceGateDropsTheSecondQuietChunk) {
    install();
    TestAccess::setSwitches(recogniser_,
                            {.vadRmsThreshold = 0.01f, .vadHangoverChunks = 2, .blankRescueEnabled = false});
    // With a hangover of 2, the first quiet chunk brings the low count to 1 and is still encoded;
    // the second brings it to 2 and is dropped. The dropped chunk moves the frame base by 14 all
    // the same, so later words keep their true times, but it does not count as processed.
    recogniser_.process(pipelineLevel(2 * pipelineChunk, 0.0f));
    EXPECT_EQ(*encoderCalls_, 1);  // the quiet next chunk is not encoded ahead either
    EXPECT_EQ(recogniser_.vadSkipCount(), 1);
    EXPECT_EQ(recogniser_.chunkCount(), 2);
    const auto after = state();
    EXPECT_EQ(after.vadConsecutiveLowChunks, 2);
    EXPECT_EQ(after.absoluteFrameBase, 28);
    EXPECT_EQ(after.processedChunks, 1);
}

TEST_F(StreamingNemotronMultilingualPipelineTest, TheSpeculativeSwitchChoosesTheDecoding) {
    // "FALSE", "No" and "0" turn speculative decoding off, and the first two show that case does
    // not matter. Other values leave it on, "off" included, as does an unset variable.
    const std::vector<std::pair<const char*, bool>> values{
        {"FALSE", false}, {"No", false}, {"0", false}, {"1", true}, {"off", true}, {nullptr, true}};
    for (const auto& [value, speculative] : values) {
        if (value) ::setenv("VELORA_ENABLE_SMART_SPECULATIVE", value, 1);
        else ::unsetenv("VELORA_ENABLE_SMART_SPECULATIVE");
        auto bareDecoder = std::make_shared<coreml::test::RecordingModel>(
            coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
                return PipelineOutputs{{"decoder_out", pipelineFilled({1, 4, 1}, 0.0)},
                                       {"h_out", pipelineFilled({1, 1, 4}, 0.0)},
                                       {"c_out", pipelineFilled({1, 1, 4}, 0.0)}};
            });
        // Answers eight frames in one call, with blank the highest logit in each, so the
        // speculative path finds no word and has no need of the fused step model.
        auto batched = std::make_shared<coreml::test::RecordingModel>(
            coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
                auto logits = pipelineFilled({1, 8, 1, 65}, 0.0);
                for (std::int64_t i = 0; i < 8; ++i) logits->setValue({0, i, 0, pipelineBlank}, 1.0);
                return PipelineOutputs{{"logits", logits}};
            });
        auto decoder = pipelineDecoder(pipelineWord, 99);  // never emits
        // All the models for both ways of decoding are present, so the variable alone decides.
        // Which way was taken is read from the prediction counts: one model must have been called
        // and the other not at all.
        install({.projected = true}, decoder, {.decoder = bareDecoder, .jointNoEncProjBatched = batched});
        recogniser_.process(pipelineLevel(pipelineChunk, 0.1f));
        const char* shown = value ? value : "(unset)";
        EXPECT_EQ(batched->predictionCount() > 0, speculative) << shown;
        EXPECT_EQ(decoder->predictionCount() > 0, !speculative) << shown;
    }
}

TEST_F(StreamingNemotronMultilingualPipelineTest, ChunksWithoutFramesOrTokensChangeNoDecoderStateAndCallNobody) {
    install({.frames = 0});
    recogniser_.process(pipelineLevel(pipelineChunk, 0.1f));
    EXPECT_EQ(state().processedChunks, 1);
    // The base follows the frames the encoder delivered, not the audio length: no frames, no
    // movement, although the chunk counts as processed.
    EXPECT_EQ(state().absoluteFrameBase, 0);
    EXPECT_TRUE(callbacks_.empty());

    install({}, pipelineDecoder(pipelineWord, 99));
    const auto before = state();
    recogniser_.process(pipelineLevel(pipelineChunk, 0.1f));
    EXPECT_TRUE(callbacks_.empty());
    const auto after = state();
    // The silent step model still returns a state of 1 with each blank. Equal states before and
    // after show that a state is taken over just when a token is emitted; otherwise the next chunk
    // would start from a state that belongs to no word.
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.cState, before.cState);
    EXPECT_EQ(after.lastToken, pipelineBlank);
    EXPECT_EQ(after.absoluteFrameBase, 14);

    // Tokens: the callback gets the whole running text and can read the recogniser.
    install();
    recogniser_.process(pipelineLevel(pipelineChunk, 0.1f));
    EXPECT_EQ(callbacks_, (std::vector<std::string>{"welt"}));
    EXPECT_EQ(timingsSeenInCallback_, 1u);
    EXPECT_EQ(state().lastToken, pipelineWord);
}

TEST_F(StreamingNemotronMultilingualPipelineTest, AnEncoderWithoutATimeCacheOutputKeepsItsCacheAndIsNotEncodedAhead) {
    install({.cacheTimeOut = false});
    const auto cacheTime = state().cacheTime;
    const std::vector<float> first = pipelineLevel(pipelineChunk, 0.1f);
    const std::vector<float> second = pipelineLevel(pipelineChunk, 0.2f);
    recogniser_.processChunk(first, &second);
    // The look-ahead does run, but without the time cache its result cannot stand in for the
    // second chunk's own run. It is not kept, so the caches stay those of run 1 and the second
    // chunk is encoded again as run 3.
    EXPECT_EQ(*encoderCalls_, 2);
    EXPECT_FALSE(state().prefetched);
    EXPECT_EQ(state().cacheTime, cacheTime);
    EXPECT_EQ(state().cacheChannel->value(0), 1.0);  // the look-ahead's result was dropped
    recogniser_.processChunk(second, nullptr);
    EXPECT_EQ(*encoderCalls_, 3);
}

TEST_F(StreamingNemotronMultilingualPipelineTest, FailuresLeaveTheDocumentedState) {
    const std::vector<float> first = pipelineLevel(pipelineChunk, 0.1f);
    const std::vector<float> second = pipelineLevel(pipelineChunk, 0.2f);

    // The look-ahead fails: the chunk is committed, nothing else.
    install({.throwOnCall = 2});
    // The word of the first chunk has been decoded and reported before the failure reaches the
    // caller. The frame base and the processed count stay at 0, since they move after the
    // look-ahead has been joined, and the caches keep the mark of run 1.
    EXPECT_EQ(failure([&] { recogniser_.processChunk(first, &second); }), "encoder broke on call 2");
    auto after = state();
    EXPECT_EQ(callbacks_, (std::vector<std::string>{"welt"}));
    EXPECT_EQ(after.lastToken, pipelineWord);
    EXPECT_EQ(after.absoluteFrameBase, 0);
    EXPECT_EQ(after.processedChunks, 0);
    EXPECT_FALSE(after.prefetched);
    EXPECT_EQ(after.cacheChannel->value(0), 1.0);

    // Decoding fails: the state from before the chunk stays, the look-ahead is joined.
    auto broken = std::make_shared<coreml::test::RecordingModel>(
        coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // Works at frame 0 and returns no outputs from frame 1 on, so decoding breaks after a
            // word has been emitted. Its state of 5 differs from the zeros at the start and would
            // show if it leaked into the stream.
            if (inputs.featureValue("encoder")->multiArrayValue()->value(0) == 0) {
                const bool first = inputs.featureValue("token")->multiArrayValue()->value(0) == pipelineBlank;
                auto logits = pipelineFilled({1, 1, 1, 65}, 0.0);
                logits->setValue(first ? pipelineWord : pipelineBlank, 10.0);
                return PipelineOutputs{{"logits", logits}, {"h_out", pipelineFilled({1, 1, 4}, 5.0)},
                                       {"c_out", pipelineFilled({1, 1, 4}, 5.0)}};
            }
            return PipelineOutputs{};
        });
    install({}, broken);
    const auto before = state();
    EXPECT_EQ(failure([&] { recogniser_.processChunk(first, &second); }),
              "ASR processing failed: Fused decoder_joint failed");
    after = state();
    // The word found at frame 0 stays in the token list, while the decoder state and the last
    // token are those from before the chunk. The callback has not been called, as the chunk never
    // finished.
    EXPECT_EQ(after.tokenIds, (std::vector<std::int64_t>{pipelineWord}));
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.lastToken, pipelineBlank);
    EXPECT_EQ(after.processedChunks, 0);
    EXPECT_FALSE(after.prefetched);
    EXPECT_TRUE(callbacks_.empty());

    // No "encoded", or "encoded" below rank 3.
    install({.encodedOut = false});
    EXPECT_EQ(failure([&] { recogniser_.processChunk(first, &second); }),
              "ASR processing failed: Encoder failed to produce output");
    // A single run shows that the encoder's output is checked before a look-ahead is started,
    // while the caches are taken over before that check.
    EXPECT_EQ(state().cacheChannel->value(0), 1.0);  // replaced from the outputs present
    EXPECT_EQ(*encoderCalls_, 1);
    install({.encodedRank = 2});
    EXPECT_TRUE(failure([&] { recogniser_.processChunk(first, &second); })
                    .starts_with("ASR processing failed: Encoder output \"encoded\" needs rank 3"));
    EXPECT_FALSE(state().prefetched);
    EXPECT_EQ(state().processedChunks, 0);

    // Nothing loaded: not initialised, nothing counted.
    StreamingNemotronMultilingualAsrManager empty;
    // The check for loaded models comes before the chunk is counted, so a call made too early
    // leaves the counter at 0.
    EXPECT_EQ(failure([&] { empty.processChunk(first, nullptr); }), "AsrManager not initialized. Call initialize() first.");
    EXPECT_EQ(empty.chunkCount(), 0);
}

TEST_F(StreamingNemotronMultilingualPipelineTest, AStatefulBundleEncoderCarriesItsStateFromChunkToChunk) {
    // The encoder counts its calls in its state and answers every frame with the count.
    coreml::testing::BundleSpec spec;
    // Each run adds 1 to all of the state, reads it back after the write and returns it as
    // float32. The 14 frames of a chunk thus all hold the number of runs made on that state: 1 for
    // the first chunk, 2 for the second. The channel and time caches are neither inputs nor
    // outputs here.
    spec.program = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version", "3500.0.0"}})]
{
    func main<ios18>(tensor<fp32, [1, 8, 121]> mel, tensor<int32, [1]> mel_length, tensor<int32, [1]> cache_len, tensor<int32, [1]> prompt_id, state<tensor<fp16, [1, 4, 14]>> cache) {
            tensor<fp16, [1, 4, 14]> old = read_state(input = cache)[name = string("read_cache")];
            fp16 one = const()[name = string("one"), val = fp16(0x1p+0)];
            tensor<fp16, [1, 4, 14]> bumped = add(x = old, y = one)[name = string("bumped")];
            write_state(data = bumped, input = cache)[name = string("write_cache")];
            tensor<fp16, [1, 4, 14]> counted = read_state(input = cache)[name = string("counted")];
            string to32 = const()[name = string("to32"), val = string("fp32")];
            tensor<fp32, [1, 4, 14]> encoded = cast(dtype = to32, x = counted)[name = string("encoded")];
            int32 step = const()[name = string("step"), val = int32(1)];
            tensor<int32, [1]> cache_len_out = add(x = cache_len, y = step)[name = string("cache_len_out")];
        } -> (encoded, cache_len_out);
})";
    const auto bundle = coreml::testing::writeBundle(folder_.path() / "encoder.mlmodelc", spec);
    auto decoder = std::make_shared<coreml::test::RecordingModel>(
        coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const double fed = inputs.featureValue("token")->multiArrayValue()->value(0);
            const double count = inputs.featureValue("encoder")->multiArrayValue()->value(0);
            std::int64_t token = pipelineBlank;
            // The two words depend on both the encoder's count and the last token. After "welt"
            // the count is still 1 for the rest of the chunk, so blanks follow; "hallo" needs a
            // count of 2. If the encoder state were made anew for the second chunk, the count
            // would be 1 again and "hallo" would not appear.
            if (fed == pipelineBlank && count == 1) token = pipelineWord;
            if (fed == pipelineWord && count == 2) token = 24;
            auto logits = pipelineFilled({1, 1, 1, 65}, 0.0);
            logits->setValue(token, 10.0);
            return PipelineOutputs{{"logits", logits},
                                   {"h_out", pipelineFilled({1, 1, 4}, 1.0)},
                                   {"c_out", pipelineFilled({1, 1, 4}, 1.0)}};
        });
    // Replaces the vocabulary from `SetUp`. The fixture's tokenizer has already read the old file,
    // so the test builds its own from the new one.
    const nlohmann::json vocabulary = {{"21", pipelineMark + "welt"}, {"24", pipelineMark + "hallo"}};
    std::ofstream(folder_.path() / "tokenizer.json") << vocabulary.dump();
    // Goes round `install()`, which would put the scripted encoder in place of the bundle. The
    // fixture's `encoder_` and `encoderCalls_` therefore stay null in this test and must not be
    // used.
    TestAccess::installModels(recogniser_,
        {.encoder = coreml::MLModel::load(bundle, coreml::MLModelConfiguration{}),
         .decoderJoint = decoder,
         .tokenizer = std::make_shared<velora::NemotronMultilingualTokenizer>(folder_.path() / "tokenizer.json",
                                                                              std::set<std::int64_t>{7, 8}),
         .config = velora::NemotronMultilingualStreamingConfig(folder_.path() / "metadata.json")});
    TestAccess::setSwitches(recogniser_, {.vadRmsThreshold = 0.0f, .blankRescueEnabled = false});
    ASSERT_TRUE(recogniser_.hasEncoderState());
    recogniser_.process(pipelineLevel(2 * pipelineChunk, 0.1f));
    // Each run adds 1 to the length it is given, so 3 after two runs means that the stream began
    // with a length of 1.
    EXPECT_EQ(state().cacheLen, (std::vector<double>{3}));
    EXPECT_FALSE(state().prefetched);
    EXPECT_EQ(recogniser_.finish(), "welt hallo");
}

// A callback that waits for another thread reading the recogniser must not
// deadlock: the lock is released before the callback runs.
TEST_F(StreamingNemotronMultilingualPipelineTest, TheCallbackRunsWithTheLockReleased) {
    install();
    std::vector<bool> otherThreadGotIn;
    // Kept outside the callback: with the lock held, the other thread can only
    // finish once the callback has returned.
    std::vector<std::future<std::int64_t>> others;
    recogniser_.setPartialCallback([this, &otherThreadGotIn, &others](const std::string&) {
        // A future from `std::async` waits in its destructor until its thread has finished.
        // Destroyed inside the callback while the lock was held, it would hang the test despite
        // the time limit below.
        others.push_back(std::async(std::launch::async, [this] { return recogniser_.chunkCount(); }));
        // Bounded only so that a held lock fails the test instead of hanging it.
        otherThreadGotIn.push_back(others.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    });
    recogniser_.processChunk(pipelineLevel(pipelineChunk, 0.1f), nullptr);
    // The reset brings the decoder state back to zero, so the step model can emit its word again
    // and the callback runs a second time.
    recogniser_.reset();
    recogniser_.process(pipelineLevel(2 * pipelineChunk, 0.1f));  // chunks decoded by nested entries
    // One entry for the direct call and one for the fed audio: the second of the two fed chunks
    // yields no word and so no callback.
    EXPECT_EQ(otherThreadGotIn, (std::vector<bool>{true, true}));
}

// --- Blank-span rescue ---

TEST_F(StreamingNemotronMultilingualPipelineTest, ABlankSpanIsDecodedAgainAndItsWordSplicedInAtItsTime) {
    processBlankSpanThatTheLiveDecodeMisses();

    EXPECT_EQ(recogniser_.detectedBlankSpanCount(), 1);
    EXPECT_EQ(recogniser_.blankRescueCount(), 1);
    EXPECT_TRUE(sink_.contains("Blank-span rescue recovered 1 token(s) from a 0.88s span at frame 11"));
    const auto after = state();
    EXPECT_EQ(after.tokenIds, (std::vector<std::int64_t>{pipelineWord, pipelineWord}));
    const auto timings = recogniser_.getTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_NEAR(timings[0].startTime, 0.0, 1e-9);
    // The rescue decodes the span from a fresh state and finds its word at the span's first frame.
    // Frame 11 at 0.08 s each gives 0.88 s on the stream's own time line, after the live word at 0
    // s.
    EXPECT_NEAR(timings[1].startTime, 0.88, 1e-9);
    EXPECT_EQ(callbacks_, (std::vector<std::string>{"welt", "welt welt"}));
    // The live state is as it was before the rescue.
    EXPECT_EQ(after.absoluteFrameBase, 28);
    EXPECT_EQ(after.processedChunks, 2);
    // Rescue chunks are not added to the live count, so the caller still sees the two chunks it
    // fed.
    EXPECT_EQ(recogniser_.chunkCount(), 2);
    EXPECT_EQ(after.lastToken, pipelineWord);
    EXPECT_EQ(after.hState, (std::vector<double>{1, 1, 1, 1}));
    // Runs 3 and 4 belong to the rescue. A cache value of 3 or 4 here would mean that its caches
    // had leaked into the live stream, and the next chunk would continue from old audio.
    EXPECT_EQ(after.cacheChannel->value(0), 2.0);
    EXPECT_EQ(after.cacheLen, (std::vector<double>{2}));
    EXPECT_FALSE(after.inBlankRescue);
    EXPECT_FALSE(after.rescueSpanOpen);
    EXPECT_EQ(*encoderCalls_, 4);  // two live chunks, two rescue chunks
    EXPECT_EQ(recogniser_.finish(), "welt welt");
}

TEST_F(StreamingNemotronMultilingualPipelineTest, AGateAboveTheRescueLevelSkipsTheRescuesChunksToo) {
    install();
    // The loud windows lie below the gate's 0.02 but above the rescue's 0.0025, so the chunk is
    // speech to one and quiet to the other. A hangover of 1 drops even the first quiet chunk.
    TestAccess::setSwitches(recogniser_,
        {.vadRmsThreshold = 0.02f, .vadHangoverChunks = 1, .blankRescueEnabled = true, .rescueRmsThreshold = 0.0025f});
    recogniser_.process(pipelineWindows({0.01f, 0.01f, 0.01f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f,
                                         0.001f, 0.001f, 0.001f, 0.001f}));
    EXPECT_EQ(*encoderCalls_, 0);
    EXPECT_EQ(recogniser_.detectedBlankSpanCount(), 1);
    EXPECT_EQ(recogniser_.blankRescueCount(), 0);
    // Three loud windows and the two quiet ones that close the span are five windows, or 0.40 s.
    // Nothing precedes them, so there is no pre-roll and the span starts at frame 0. An attempt
    // that finds no words raises the detected count but not the rescue count.
    EXPECT_TRUE(sink_.contains("Blank-span rescue found no lexical content in a 0.40s span at frame 0"));
    EXPECT_EQ(recogniser_.vadSkipCount(), 3);  // the live chunk and both rescue chunks
}

class StreamingNemotronMultilingualSpanTest : public StreamingNemotronMultilingualPipelineTest {
protected:
    // Spans only: no models, so a rescue does nothing but count the span.
    void SetUp() override {
        // The base setup must still run, as it clears the environment switches. `spans_` is a
        // separate recogniser that gets switches but no models, unlike the inherited one.
        StreamingNemotronMultilingualPipelineTest::SetUp();
        TestAccess::setSwitches(spans_, {.blankRescueEnabled = true, .rescueRmsThreshold = 0.0025f});
    }
    StreamingNemotronMultilingualAsrManager spans_;
};

TEST_F(StreamingNemotronMultilingualSpanTest, WindowsOpenCollectAndCloseSpans) {
    // Fewer samples than one 1280-sample window: nothing is measured and nothing is kept, however
    // loud they are.
    spans_.updateRescueSpans(pipelineLevel(1000, 0.1f), 0);
    EXPECT_FALSE(TestAccess::streamState(spans_).rescueSpanOpen);
    EXPECT_EQ(TestAccess::streamState(spans_).rescuePreRollTailCount, 0);
    spans_.updateRescueSpans(pipelineLevel(3000, 0.001f), 0);
    // 3000 samples hold two whole windows. The remaining 440 samples are not carried over to the
    // next call.
    EXPECT_EQ(TestAccess::streamState(spans_).rescuePreRollTailCount, 2560);

    // Three quiet windows of pre-roll at most, then speech.
    spans_.updateRescueSpans(pipelineWindows({0.001f, 0.001f, 0.003f, 0.003f}), 8);
    auto state = TestAccess::streamState(spans_);
    EXPECT_TRUE(state.rescueSpanOpen);
    // Two quiet windows from the call before and two from this one make four, of which the last
    // three are kept. With the two loud windows at 0.003 the span holds five windows, and it
    // begins three frames before the speech at frame 10.
    EXPECT_EQ(state.rescueSpanPreRollFrames, 3);
    EXPECT_EQ(state.rescueSpanSpeechWindows, 2);
    EXPECT_EQ(state.rescueSpanAudioCount, 5 * 1280);
    // Two quiet windows in a row close the span. They do not start the next pre-roll, so the tail
    // is empty and the next span cannot reach back into this one.
    spans_.updateRescueSpans(pipelineWindows({0.001f, 0.001f}), 12);
    state = TestAccess::streamState(spans_);
    EXPECT_FALSE(state.rescueSpanOpen);
    EXPECT_EQ(state.rescuePreRollTailCount, 0);
    EXPECT_EQ(spans_.detectedBlankSpanCount(), 1);

    // One speech window: closed unexamined.
    spans_.updateRescueSpans(pipelineWindows({0.01f, 0.001f, 0.001f}), 20);
    EXPECT_EQ(spans_.detectedBlankSpanCount(), 1);

    // 188 speech windows overflow the cap: never counted.
    std::vector<float> levels(188, 0.01f);
    levels.push_back(0.001f);
    spans_.updateRescueSpans(pipelineWindows(levels), 30);
    state = TestAccess::streamState(spans_);
    EXPECT_TRUE(state.rescueSpanOverflowed);
    EXPECT_EQ(state.rescueSpanAudioCount, 0);
    spans_.updateRescueSpans(pipelineWindows({0.001f}), 300);
    EXPECT_FALSE(TestAccess::streamState(spans_).rescueSpanOpen);
    EXPECT_EQ(spans_.detectedBlankSpanCount(), 1);
}

// Speech runs from 0.80 s to 0.96 s, so the search begins 0.08 s before it and ends 0.32 s after
// it. Both limits belong to the range: a word at exactly 0.72 s or 1.28 s explains the speech and
// the span is left alone, while one frame further out, at 0.64 s or 1.36 s, it does not.
TEST_F(StreamingNemotronMultilingualSpanTest, ALexicalTokenInTheSearchRangeKeepsTheSpan) {
    // Span: speech at frames 10 and 11; searched from 0.72 s to 1.28 s.
    struct Case {
        const char* name;
        std::string piece;
        double start;
        bool counted;
    };
    const std::vector<Case> cases{
        {"word at the start", pipelineMark + "welt", 0.72, false},
        {"word at the end", pipelineMark + "welt", 1.28, false},
        {"word before", pipelineMark + "welt", 0.64, true},
        {"word after", pipelineMark + "welt", 1.36, true},
        {"word mark only", pipelineMark, 1.0, true},
        {"full stop only", ".", 1.0, true},
    };
    for (const auto& c : cases) {
        // A new recogniser for each case, since the detected count adds up over the life of a
        // stream and a transcript from the case before would affect the search.
        StreamingNemotronMultilingualAsrManager spans;
        TestAccess::setSwitches(spans, {.blankRescueEnabled = true, .rescueRmsThreshold = 0.0025f});
        // All cases use token id 21, even the full stop, so the outcome depends on the text of the
        // piece and not on its id.
        TestAccess::appendDecodedChunk(spans, {21}, {velora::TokenTiming{c.piece, 21, c.start, c.start + 0.08, 1.0f}});
        spans.updateRescueSpans(pipelineWindows({0.01f, 0.01f, 0.001f, 0.001f}), 10);
        EXPECT_EQ(spans.detectedBlankSpanCount(), c.counted ? 1 : 0) << c.name;
    }
}

TEST_F(StreamingNemotronMultilingualPipelineTest, RescueDecodesThePaddedSpanAndPlacesWhatItFinds) {
    install();
    std::vector<std::size_t> rescueChunks;
    // Two ids but one timing: language tags such as 7 stand in the token list without a timing.
    // Splicing therefore cannot use one index for both lists and has to step over the tags.
    std::vector<std::int64_t> rescued{7, 21};
    std::vector<velora::TokenTiming> rescuedTimings{{pipelineMark + "welt", 21, 3.0, 3.08, 1.0f}};
    // Stands in for the decoding of each rescue chunk and takes its variables by reference, so
    // later steps can change what is found. Clearing `rescueChunks` makes the next chunk the first
    // again, which is the one that adds tokens.
    TestAccess::setChunkDecoding(recogniser_,
                                 {.processChunk = [&](const std::vector<float>& chunk, const std::vector<float>*) {
                                     rescueChunks.push_back(chunk.size());
                                     if (rescueChunks.size() == 1) {
                                         TestAccess::appendDecodedChunk(recogniser_, rescued, rescuedTimings);
                                     }
                                 }});
    // The transcript so far: a tag, a word at 0.4 s, a tag, a word at 2.4 s.
    TestAccess::appendDecodedChunk(
        recogniser_, {8, 21, 7, 21},
        {{pipelineMark + "welt", 21, 0.4, 0.48, 1.0f}, {pipelineMark + "welt", 21, 2.4, 2.48, 1.0f}});
    recogniser_.rescueDecode(pipelineLevel(30000, 0.1f), 20, 30);
    // 30000 samples fill two chunks once padded, and one more chunk follows. In the same way the
    // 1280 samples further down take two chunks rather than one.
    EXPECT_EQ(rescueChunks, (std::vector<std::size_t>{17920, 17920, 17920}));
    // Moved back to the span's end (2.4 s) and placed after the word there,
    // behind the tag that stands before it.
    EXPECT_EQ(state().tokenIds, (std::vector<std::int64_t>{8, 21, 7, 21, 21}));
    const auto timings = recogniser_.getTokenTimings();
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_NEAR(timings[2].startTime, 2.4, 1e-9);
    EXPECT_NEAR(timings[2].endTime, 2.48, 1e-9);
    EXPECT_TRUE(sink_.contains("Blank-span rescue recovered 1 token(s) from a 1.88s span at frame 20"));

    // Earlier than the second word: lands between the words, after the tag 7.
    rescueChunks.clear();
    rescuedTimings = {{pipelineMark + "welt", 21, 1.6, 1.68, 1.0f}};
    rescued = {21};
    recogniser_.rescueDecode(pipelineLevel(1280, 0.1f), 20, 30);
    EXPECT_EQ(state().tokenIds, (std::vector<std::int64_t>{8, 21, 7, 21, 21, 21}));
    // The words all have id 21, so the token list alone cannot show where the new one went. The
    // second timing does: 1.6 s lies between 0.4 s and 2.4 s.
    EXPECT_NEAR(recogniser_.getTokenTimings()[1].startTime, 1.6, 1e-9);
    EXPECT_EQ(rescueChunks.size(), 2u);

    // Nothing lexical: logged with the frame as given, transcript unchanged.
    rescued = {23};
    rescuedTimings = {{".", 23, 1.6, 1.68, 1.0f}};
    recogniser_.rescueDecode(pipelineLevel(1280, 0.1f), -3, 30);
    EXPECT_TRUE(sink_.contains("Blank-span rescue found no lexical content in a 0.08s span at frame -3"));
    EXPECT_EQ(state().tokenIds.size(), 6u);
    EXPECT_EQ(recogniser_.blankRescueCount(), 2);
}

TEST_F(StreamingNemotronMultilingualPipelineTest, AFailedRescueTakesBackItsTokensAndRestoresTheState) {
    install();
    int calls = 0;
    TestAccess::setChunkDecoding(recogniser_,
                                 {.processChunk = [&](const std::vector<float>&, const std::vector<float>*) {
                                     // A rescue of 1280 samples takes two chunks, so the first has
                                     // already added its word when the second fails. That word
                                     // must be removed again, as the caller gets the exception and
                                     // a half-finished rescue must not alter the transcript.
                                     if (++calls == 2) throw std::runtime_error("rescue chunk failed");
                                     TestAccess::appendDecodedChunk(recogniser_, {21},
                                                                    {{pipelineMark + "welt", 21, 0.0, 0.08, 1.0f}});
                                 }});
    const auto before = state();
    EXPECT_EQ(failure([&] { recogniser_.rescueDecode(pipelineLevel(1280, 0.1f), 0, 1); }), "rescue chunk failed");
    const auto after = state();
    EXPECT_TRUE(after.tokenIds.empty());
    EXPECT_TRUE(recogniser_.getTokenTimings().empty());
    // If the flag stayed set after the exception, later live chunks would be taken for part of a
    // rescue.
    EXPECT_FALSE(after.inBlankRescue);
    EXPECT_EQ(after.cacheChannel, before.cacheChannel);
    EXPECT_EQ(after.processedChunks, before.processedChunks);
    EXPECT_EQ(recogniser_.chunkCount(), 0);
}

TEST_F(StreamingNemotronMultilingualPipelineTest, FinishClosesAnOpenSpan) {
    install({}, pipelineDecoder(pipelineWord, 99));
    TestAccess::setSwitches(recogniser_,
                            {.vadRmsThreshold = 0.0f, .blankRescueEnabled = true, .rescueRmsThreshold = 0.0025f});
    // All 14 windows are loud, so no quiet pair closes the span and it is still open when the
    // audio ends.
    recogniser_.process(pipelineLevel(pipelineChunk, 0.01f));
    EXPECT_TRUE(state().rescueSpanOpen);
    // Without this step, speech at the very end of a stream would never be examined. The step
    // model is silent here, so the span is counted but gives no words.
    recogniser_.finish();
    EXPECT_FALSE(state().rescueSpanOpen);
    EXPECT_EQ(recogniser_.detectedBlankSpanCount(), 1);
    EXPECT_TRUE(sink_.contains("Blank-span rescue found no lexical content"));
}

TEST_F(StreamingNemotronMultilingualPipelineTest, ChunksOfPartialWindowsTurnSpanTrackingOff) {
    nlohmann::json metadata = nlohmann::json::parse(std::ifstream(folder_.path() / "metadata.json"));
    // 100 mel frames of 160 samples are 16000 samples. The file must be rewritten before
    // `install()`, which reads the configuration from it.
    metadata["chunk_mel_frames"] = 100;  // 16000 samples: 12.5 windows
    std::ofstream(folder_.path() / "metadata.json") << metadata.dump();
    install();
    TestAccess::setSwitches(recogniser_,
                            {.vadRmsThreshold = 0.0f, .blankRescueEnabled = true, .rescueRmsThreshold = 0.0025f});
    recogniser_.process(pipelineLevel(2 * 16000, 0.01f));
    // The cursor stays at 0 although two chunks were fed, so tracking is off from the first one.
    EXPECT_EQ(state().rescueFrameCursor, 0);
    EXPECT_FALSE(state().rescueSpanOpen);
    const auto lines = messages();
    // The notice must appear once for the stream, not once for each of the two chunks.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Blank-span tracking off: chunks of 16000 samples are not whole 1280-sample windows"),
              1);
}

TEST(StreamingNemotronMultilingualRescueRules, LexicalContentAndSwitchValues) {
    // Digits of other scripts, fractions and combining marks count as content. The word mark
    // U+2581 and punctuation do not, or a lone word mark could pass for a recovered word.
    const std::vector<std::pair<std::string, bool>> texts{
        {"", false}, {"\xE2\x96\x81", false}, {",.", false}, {"a", true}, {"\xD9\xA3", true},  // ٣
        {"\xC2\xBD", true},                                                                      // ½
        {"\xCC\x81", true}};                                                                     // U+0301
    for (const auto& [text, lexical] : texts) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::containsLexicalContent(text), lexical) << text;
    }
    // The sense of the value is turned round: "FALSE" enables the rescue and "1" does not.
    EXPECT_TRUE(StreamingNemotronMultilingualAsrManager::blankRescueValueEnables("FALSE"));
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::blankRescueValueEnables("1"));
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::blankRescueValueEnables(""));
    // A negative number is accepted as it stands; text that is not a number gives the default of
    // 0.0025.
    EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::rescueRmsThresholdValue("-1"), -1.0f);
    EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::rescueRmsThresholdValue("x"), 0.0025f);
}

// A desktop application adopts the user's locale; switches and logs must
// still read and write "0.02", never "0,02".
TEST_F(StreamingNemotronMultilingualPipelineTest, SwitchesAndTheRescueLogIgnoreADecimalCommaLocale) {
    const velora::testing::ScopedNumericLocale locale;
    ASSERT_TRUE(locale.active()) << velora::testing::ScopedNumericLocale::decimalComma
                                 << " is not installed; scripts/setup generates it";
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Without this check the test would also pass under a locale with a decimal point and prove
    // nothing.
    ASSERT_STREQ(probe, "1,5");  // the locale is in force

    using Manager = StreamingNemotronMultilingualAsrManager;
    EXPECT_FLOAT_EQ(Manager::vadRmsThresholdValue("0.02"), 0.02f);
    // The comma form is refused as a whole rather than read as 0 with a remainder. The gate's
    // fallback happens to be 0, but the rescue threshold below falls back to 0.0025, which shows
    // the difference.
    EXPECT_FLOAT_EQ(Manager::vadRmsThresholdValue("0,02"), 0.0f);
    // A leading plus sign is accepted for the count.
    EXPECT_EQ(Manager::vadHangoverChunksValue("+3"), 3);
    EXPECT_FLOAT_EQ(Manager::rescueRmsThresholdValue("0.01"), 0.01f);
    EXPECT_FLOAT_EQ(Manager::rescueRmsThresholdValue("0,01"), 0.0025f);
    EXPECT_FALSE(Manager::blankRescueValueEnables("1"));
    EXPECT_TRUE(Manager::biasLogValueEnables("1"));
    {
        // The inner block ends the life of the environment object before the recogniser runs
        // below.
        velora::testing::ScopedEnvironment environment;
        environment.set("VELORA_CBW_TAPER_PIVOT", "4")
            .set("VELORA_CBW_TAPER_EXP", "1.5")
            .set("VELORA_SPOTTER_MIN_SIM", "0.25")
            .set("VELORA_SPOTTER_MIN_SIM_MULTI", "0.75")
            .set("VELORA_SPOTTER_RESCUE", "off");
        namespace constants = velora::ContextBiasingConstants;
        EXPECT_EQ(constants::defaultShortTermCbwTaperPivot(), 4);
        EXPECT_FLOAT_EQ(constants::defaultShortTermCbwTaperExponent(), 1.5f);
        EXPECT_FLOAT_EQ(constants::defaultSpotterRescueMinSimilarity(), 0.25f);
        EXPECT_FLOAT_EQ(constants::defaultSpotterRescueMultiWordMinSimilarity(), 0.75f);
        EXPECT_FALSE(constants::defaultSpotterRescueEnabled());
        // Setting the variable a second time replaces its value. The comma form gives the default
        // exponent of 2, not 1 or 1.5.
        environment.set("VELORA_CBW_TAPER_EXP", "1,5");
        EXPECT_FLOAT_EQ(constants::defaultShortTermCbwTaperExponent(), 2.0f);
    }

    // The locale object is still alive here, so the span length in the log is written under the
    // decimal comma and must read 0.88 nevertheless.
    processBlankSpanThatTheLiveDecodeMisses();
    EXPECT_TRUE(sink_.contains("Blank-span rescue recovered 1 token(s) from a 0.88s span at frame 11"));
}

}  // namespace
