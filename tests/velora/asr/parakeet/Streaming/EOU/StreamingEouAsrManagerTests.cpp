#include "velora/asr/parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include "platform/coreml/MLModelError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

// Allocation failure on demand: the multi-arrays take their storage from
// aligned_alloc, and a reset that cannot get it must still do the rest.
namespace {
// Kept per thread, so a refusal touches only the allocations of the thread that asked for it. It
// is constant-initialised to false, so allocations made before main are served too.
thread_local bool eouRefuseLargeAllocations = false;
}  // namespace

// Takes the place of the C library's function for the whole test program, not just for the one
// test that needs a refusal. Memory comes from posix_memalign and can therefore be released with
// free, as callers of aligned_alloc expect.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    // The limit of 1048576 bytes picks out one cache. At float32 the 17x1x70x512 channel cache
    // takes 2437120 bytes and is refused, while the 17x1x512x8 time cache (278528 bytes) and a
    // 640-value decoder state (2560 bytes) still get their memory.
    if (eouRefuseLargeAllocations && size >= (std::size_t{1} << 20)) return nullptr;
    void* memory = nullptr;
    // posix_memalign rejects alignments smaller than a pointer, so small ones are raised first. It
    // reports failure through its return value and not reliably through the pointer, hence the
    // test on the result.
    return posix_memalign(&memory, std::max(alignment, sizeof(void*)), size) == 0 ? memory : nullptr;
}

namespace {

// Refuses allocations of a megabyte or more on this thread for one scope.
class EouLargeAllocationsRefused {
public:
    // Scopes must not be nested: the destructor clears the flag instead of restoring its former
    // value, so the end of an inner scope would lift the refusal for the rest of the outer one.
    EouLargeAllocationsRefused() { eouRefuseLargeAllocations = true; }
    // A copy would end the refusal when it was destroyed, while the original was still in scope.
    EouLargeAllocationsRefused(const EouLargeAllocationsRefused&) = delete;
    EouLargeAllocationsRefused& operator=(const EouLargeAllocationsRefused&) = delete;
    ~EouLargeAllocationsRefused() { eouRefuseLargeAllocations = false; }
};

namespace fs = std::filesystem;
using coreml::MLFeatureProvider;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLState;
using coreml::test::arrayFeature;
using coreml::test::makeArray;
using coreml::test::ScriptedModel;
using velora::ASRError;
using velora::StreamingChunkSize;
using velora::StreamingEouAsrManager;

// Marks a piece that starts a word. "hello" and "world" carry it in the vocabulary and come out as
// "hello world"; "s" does not carry it.
const std::string eouMark = "\xE2\x96\x81";
// Not listed in the vocabulary the scripted folder gets, and expected to add nothing to the
// transcript.
constexpr std::int64_t eouToken = 1024;
// Must agree with the "<blank>" entry written to vocab.json below.
constexpr std::int64_t eouBlank = 1026;
constexpr std::int64_t eouExtraFrames = 2;  // encoder frames past the valid ones, never to be decoded

// A last argument of 0 means three dimensions, so a fourth dimension of length zero cannot be
// asked for.
std::vector<std::int64_t> eouShape(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d = 0) {
    return d == 0 ? std::vector<std::int64_t>{a, b, c} : std::vector<std::int64_t>{a, b, c, d};
}

// A zero array of the shape whose element 0 is `first`.
std::shared_ptr<MLMultiArray> eouMarked(std::vector<std::int64_t> shape, double first,
                                        MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    // Going through EncoderCacheManager gives the scripted outputs the same kind of array as the
    // recogniser's own zeroed caches. The large ones are subject to the allocation refusal above.
    auto array = velora::EncoderCacheManager::createZeroArray(std::move(shape), type);
    array->setValue(0, first);
    return array;
}

// Gives 16 kHz mono float samples of a 440 Hz tone. The phase starts again at zero in each buffer,
// which does no harm, since the scripted encoder picks its tokens by call number and never looks
// at the sound.
platform::audio::PCMBuffer eouBuffer(std::size_t count) {
    auto pcm = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false),
        static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        pcm->floatChannelData(0)[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000.0));
    }
    pcm->setFrameLength(static_cast<std::uint32_t>(count));
    return *pcm;
}

// Samples that make exactly `chunks` chunks of the size.
std::size_t eouSamplesFor(StreamingChunkSize size, std::int64_t chunks) {
    // The first chunk needs its full length and each later one only adds a shift. At 160 ms three
    // chunks take 2560 + 2 * 1280 = 5120 samples. The count must be at least 1.
    return static_cast<std::size_t>(size.chunkSamples() + (chunks - 1) * size.shiftSamples());
}

// A model folder (vocabulary, an empty fused bundle when asked) and scripted
// models served under its file names. The encoder's call number is the chunk
// number; its output holds, in channel 0 of each frame, the token scripted
// there plus one (0: none). The joint and fused models pick that token unless
// it was just fed (then blank); the end-of-utterance token always wins.
class EouScriptedModels {
public:
    // The stream writing the vocabulary is a temporary, so the file is flushed and closed by the
    // end of that statement, before any loader can read it. The fused bundle is an empty folder:
    // only its presence counts, as the model itself comes from loader().
    explicit EouScriptedModels(StreamingChunkSize size, bool fusedFile = false) : size_(size) {
        std::ofstream(folder_.path() / "vocab.json")
            << R"({"5": ")" + eouMark + R"(hello", "6": ")" + eouMark + R"(world", "7": "s", "1026": "<blank>"})";
        if (fusedFile) fs::create_directories(folder_.path() / "decoder_joint_decision_fused.mlmodelc");
    }

    const fs::path& path() const { return folder_.path(); }

    // The returned function holds a pointer to this object, so the object must stay in place and
    // outlive the recogniser. Each model is also kept in its member, which lets a test count
    // predictions and, by a pointer that is still null, prove that a model was never asked for. A
    // name outside the four throws, so a request for an unexpected bundle does not pass unnoticed.
    StreamingEouAsrManager::ModelLoader loader() {
        return [this](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
            const std::string name = bundle.filename().string();
            if (name == "streaming_encoder.mlmodelc") return encoder = makeEncoder();
            if (name == "decoder.mlmodelc") return decoder = makeDecoder();
            if (name == "joint_decision.mlmodelc") return joint = makeJoint();
            if (name == "decoder_joint_decision_fused.mlmodelc") return fused = makeFused();
            throw coreml::MLModelError(coreml::MLModelError::Kind::io, "no model " + name);
        };
    }

    // Chunk number -> frame -> token.
    std::map<std::int64_t, std::map<std::int64_t, std::int64_t>> tokens;
    // Both switches are read at each encoder call, so a test can turn an output off after the
    // models are loaded.
    bool returnsCaches = true;
    bool returnsEncoded = true;
    // What the encoder was given, one entry per call.
    std::vector<double> seenCacheLen, seenChannel, seenTime, seenPre;
    // Copies of the shapes and of the leading values are kept, not the arrays, so later reuse of
    // an input buffer cannot change what was recorded.
    std::vector<std::vector<std::int64_t>> seenSignalShapes;
    std::vector<std::int64_t> seenAudioLengths;
    // Runs on through finish() and reset() of the recogniser. A test that restarts the stream must
    // therefore number its script by encoder calls since loading, not by chunks of the new stream.
    std::int64_t encoderCalls = 0;
    std::shared_ptr<ScriptedModel> encoder, decoder, joint, fused;

private:
    static ScriptedModel::Options strict() {
        ScriptedModel::Options options;
        options.strict = true;
        return options;
    }

    // Reads element 0, where the scripted arrays put their one meaningful number. The input must
    // be present and hold a multi-array, since neither is checked.
    static double first(const MLFeatureProvider& in, const std::string& name) {
        return in.featureValue(name)->multiArrayValue()->value(0);
    }

    // Undoes the encoder's code, which is the token plus one: 6 gives token 5, and 0 gives -1,
    // meaning nothing was scripted, hence the blank. A token equal to the one just fed becomes the
    // blank, which ends the frame after one word. The end-of-utterance token is tested before that
    // rule, so it comes back even right after being fed.
    static std::int64_t choose(double encoderCode, double fed) {
        const auto wanted = std::int64_t(encoderCode) - 1;
        if (wanted < 0) return eouBlank;
        if (wanted == eouToken) return eouToken;
        return wanted == std::int64_t(fed) ? eouBlank : wanted;
    }

    // Declares the six encoder inputs with shapes that follow the chunk size, then answers from
    // the script. The call number is taken before anything else, so a call whose outputs are
    // withheld still uses up its place in the script.
    std::shared_ptr<ScriptedModel> makeEncoder() {
        const std::vector<std::tuple<std::string, std::vector<std::int64_t>, MLMultiArrayDataType>> inputs{
            {"audio_signal", {1, 128, size_.melFrames()}, MLMultiArrayDataType::float32},
            {"audio_length", {1}, MLMultiArrayDataType::int32},
            {"pre_cache", {1, 128, size_.preCacheSize()}, MLMultiArrayDataType::float32},
            {"cache_last_channel", {17, 1, 70, 512}, MLMultiArrayDataType::float32},
            {"cache_last_time", {17, 1, 512, 8}, MLMultiArrayDataType::float32},
            {"cache_last_channel_len", {1}, MLMultiArrayDataType::int32}};
        coreml::MLModelDescription description;
        for (const auto& [name, shape, type] : inputs) description.inputDescriptionsByName[name] = arrayFeature(name, shape, type);
        return std::make_shared<ScriptedModel>(description, [this](const MLFeatureProvider& in, MLState*) {
            const std::int64_t chunk = encoderCalls++;
            seenSignalShapes.push_back(in.featureValue("audio_signal")->multiArrayValue()->shape());
            seenAudioLengths.push_back(std::int64_t(first(in, "audio_length")));
            seenCacheLen.push_back(first(in, "cache_last_channel_len"));
            seenChannel.push_back(first(in, "cache_last_channel"));
            seenTime.push_back(first(in, "cache_last_time"));
            seenPre.push_back(first(in, "pre_cache"));
            const std::int64_t frames = size_.validOutputLen() + eouExtraFrames;
            // Two channels laid out one after the other: the first `frames` values are channel 0
            // and hold the codes, the rest stay 0.5 as channel 1. Element 0 of a 1x2x1 encoder
            // step is then the code of that frame.
            std::vector<double> encoded(static_cast<std::size_t>(2 * frames), 0.5);
            for (std::int64_t t = 0; t < frames; ++t) {
                // Indexing the map adds an empty entry for a chunk without a script, so such
                // chunks simply give silence.
                const auto scripted = tokens[chunk].find(t);
                const bool extra = t >= size_.validOutputLen();
                // Frames past the valid ones carry code 8, which is token 7, the "s". A recogniser
                // that decoded too far would give itself away by extra letters in the transcript
                // and extra timestamps.
                encoded[static_cast<std::size_t>(t)] =
                    extra ? 8.0 : scripted == tokens[chunk].end() ? 0.0 : double(scripted->second + 1);
            }
            ScriptedModel::Outputs outputs;
            if (returnsEncoded) outputs["encoded_output"] = makeArray({1, 2, frames}, encoded);
            if (returnsCaches) {
                // The caches returned by call n are stamped n + 1, so 0 is left to mean the zeroed
                // caches of a fresh stream. If call 3 sees a 3, it was given what call 2 returned.
                const double next = double(chunk + 1);
                outputs["new_pre_cache"] = eouMarked({1, 128, size_.preCacheSize()}, next);
                outputs["new_cache_last_channel"] = eouMarked({17, 1, 70, 512}, next);
                outputs["new_cache_last_time"] = eouMarked({17, 1, 512, 8}, next);
                outputs["new_cache_last_channel_len"] = eouMarked({1}, next, MLMultiArrayDataType::int32);
            }
            return outputs;
        }, strict());
    }

    // Inputs shared by the decoder and the fused model. Only the decoder takes a target length, so
    // the fused model is described without it.
    static coreml::MLModelDescription stateInputs(bool withLength) {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["targets"] = arrayFeature("targets", {1, 1}, MLMultiArrayDataType::int32);
        if (withLength) {
            description.inputDescriptionsByName["target_length"] =
                arrayFeature("target_length", {1}, MLMultiArrayDataType::int32);
        }
        description.inputDescriptionsByName["h_in"] = arrayFeature("h_in", {1, 1, 640});
        description.inputDescriptionsByName["c_in"] = arrayFeature("c_in", {1, 1, 640});
        return description;
    }

    // Puts the fed token into element 0 of its output. The joint, which has no input for the
    // previous token, learns it from there and can tell a repeat.
    std::shared_ptr<ScriptedModel> makeDecoder() {
        return std::make_shared<ScriptedModel>(stateInputs(true), [](const MLFeatureProvider& in, MLState*) {
            return ScriptedModel::Outputs{{"decoder", eouMarked({1, 640, 1}, first(in, "targets"))},
                                          {"h_out", eouMarked({1, 1, 640}, 1)},
                                          {"c_out", eouMarked({1, 1, 640}, 1)}};
        }, strict());
    }

    std::shared_ptr<ScriptedModel> makeJoint() {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["encoder_step"] = arrayFeature("encoder_step", {1, 2, 1});
        description.inputDescriptionsByName["decoder_step"] = arrayFeature("decoder_step", {1, 640, 1});
        return std::make_shared<ScriptedModel>(description, [](const MLFeatureProvider& in, MLState*) {
            const auto token = choose(first(in, "encoder_step"), first(in, "decoder_step"));
            return ScriptedModel::Outputs{{"token_id", makeArray({1, 1, 1}, {double(token)}, MLMultiArrayDataType::int32)}};
        }, strict());
    }

    // Does the work of decoder and joint in one call: it reads the fed token straight from the
    // targets and returns the choice together with the new states. Both paths share choose(), so
    // the same script must give the same words on either.
    std::shared_ptr<ScriptedModel> makeFused() {
        auto description = stateInputs(false);
        description.inputDescriptionsByName["encoder_step"] = arrayFeature("encoder_step", {1, 2, 1});
        return std::make_shared<ScriptedModel>(description, [](const MLFeatureProvider& in, MLState*) {
            const auto token = choose(first(in, "encoder_step"), first(in, "targets"));
            return ScriptedModel::Outputs{{"token_id", makeArray({1}, {double(token)}, MLMultiArrayDataType::int32)},
                                          {"h_out", eouMarked({1, 1, 640}, 1)},
                                          {"c_out", eouMarked({1, 1, 640}, 1)}};
        }, strict());
    }

    StreamingChunkSize size_;
    coreml::testing::TemporaryFolder folder_;
};

// Every test starts with the fused switch unset, whatever the caller's shell has.
class StreamingEouTest : public ::testing::Test {
protected:
    StreamingEouTest() { environment_.unset("VELORA_EOU_FUSED"); }

    // Builds a recogniser over the scripted models and loads them from their folder. The
    // environment has to be set before this call, as the choice of the fused model is already
    // visible when it returns. The result must be destroyed before `models`.
    std::unique_ptr<StreamingEouAsrManager> loaded(EouScriptedModels& models, StreamingChunkSize size,
                                                   std::int64_t debounceMs = 1280, bool debug = false) {
        auto recogniser = std::make_unique<StreamingEouAsrManager>(coreml::MLModelConfiguration{}, size, debounceMs,
                                                                   debug, models.loader());
        recogniser->loadModels(models.path());
        return recogniser;
    }

    velora::testing::ScopedEnvironment environment_;
};

// At 160 ms a chunk is 2560 samples and moves on by 1280, so half of each chunk is heard again in
// the next. Two decoded frames of 40 ms cover the 80 ms shift.
TEST_F(StreamingEouTest, AStreamDecodesOverlappingChunksWithCarriedCachesAndTimestamps) {
    EouScriptedModels models(StreamingChunkSize::ms160);
    models.tokens = {{3, {{1, 5}}}};
    auto recogniser = loaded(models, StreamingChunkSize::ms160);
    std::vector<std::string> partials;
    recogniser->setPartialCallback([&](const std::string& text) {
        partials.push_back(text);
        EXPECT_EQ(recogniser->getPartialTranscript(), text);  // the callback may call back in
    });

    // One sample short of a chunk, so the next single sample must be what sets off the first
    // decode.
    EXPECT_EQ(recogniser->process(eouBuffer(2559)), "");
    EXPECT_EQ(recogniser->processedChunks(), 0);
    EXPECT_EQ(recogniser->process(eouBuffer(1)), "");
    EXPECT_EQ(recogniser->processedChunks(), 1);
    EXPECT_EQ(recogniser->bufferedSampleCount(), 1280u);
    // Counts the shift that was consumed, not the 2560 samples that were looked at.
    EXPECT_EQ(recogniser->totalSamplesProcessed(), 1280);

    // With the 1280 already waiting this makes 5120 samples, enough for three more chunks, after
    // which 1280 are left again.
    recogniser->process(eouBuffer(3 * 1280));
    EXPECT_EQ(recogniser->processedChunks(), 4);
    EXPECT_EQ(recogniser->bufferedSampleCount(), 1280u);
    // Call 3, frame 1: 3 * 80 ms + 1 * 40 ms = 280 ms.
    EXPECT_EQ(recogniser->getTokenTimestampsMs(), (std::vector<std::int64_t>{280}));
    EXPECT_EQ(recogniser->getRawTokenStrings(), (std::vector<std::string>{eouMark + "hello"}));
    // Four chunks but one partial: chunks that add no token do not call back.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(models.seenSignalShapes[0], eouShape(1, 128, 17));
    EXPECT_EQ(models.seenAudioLengths, (std::vector<std::int64_t>{17, 17, 17, 17}));
    // Each chunk gets the caches the previous one returned.
    EXPECT_EQ(models.seenCacheLen, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(models.seenChannel, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(models.seenTime, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(models.seenPre, (std::vector<double>{0, 1, 2, 3}));

    EXPECT_EQ(recogniser->finish(), "hello");  // the 1280 left are padded and decoded
    EXPECT_EQ(recogniser->processedChunks(), 5);
    EXPECT_EQ(recogniser->bufferedSampleCount(), 0u);
    EXPECT_TRUE(recogniser->getTokenTimestampsMs().empty());
    EXPECT_TRUE(recogniser->getRawTokenStrings().empty());
    EXPECT_EQ(recogniser->getPartialTranscript(), "");
    // The buffer is empty now, so a second finish has nothing to pad and repeats no text.
    EXPECT_EQ(recogniser->finish(), "");
}

TEST_F(StreamingEouTest, IntakeTakesWholeChunksAndSilenceOnlyBuffers) {
    EouScriptedModels models(StreamingChunkSize::ms1280);
    auto recogniser = loaded(models, StreamingChunkSize::ms1280);
    // At this size the shift equals the chunk, so no overlap stays in the buffer.
    recogniser->process(eouBuffer(20480));
    EXPECT_EQ(recogniser->processedChunks(), 1);
    EXPECT_EQ(recogniser->bufferedSampleCount(), 0u);
    EXPECT_EQ(models.seenSignalShapes[0], eouShape(1, 128, 129));

    recogniser->injectSilence(0.5);
    EXPECT_EQ(recogniser->bufferedSampleCount(), 8000u);
    EXPECT_EQ(recogniser->processedChunks(), 1);
    // Durations that cannot be silence append nothing.
    for (double seconds : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        recogniser->injectSilence(seconds);
        EXPECT_EQ(recogniser->bufferedSampleCount(), 8000u) << seconds;
    }
    recogniser->injectSilence(0.00001);  // 0.16 samples, truncated
    EXPECT_EQ(recogniser->bufferedSampleCount(), 8000u);
}

TEST_F(StreamingEouTest, AnEndOfUtteranceIsConfirmedAfterTheDebounce) {
    const struct {
        StreamingChunkSize size;
        // Chunk n ends at (n + 1) shifts, and the debounce runs from the end of the chunk that
        // brought the candidate. At 160 ms the shift is 80 ms: the candidate of chunk 0 stands at
        // 80 ms, and chunk 16 ends at 17 * 80 = 1360 ms, exactly 1280 later. With a debounce of 0
        // the candidate's own chunk confirms it.
        std::int64_t debounceMs, confirmedChunk, confirmedMs;
    } cases[] = {
        {StreamingChunkSize::ms320, 1280, 4, 1600},
        {StreamingChunkSize::ms1280, 1280, 1, 2560},
        {StreamingChunkSize::ms160, 1280, 16, 1360},
        {StreamingChunkSize::ms320, 0, 0, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.durationMs()) + "ms, debounce " + std::to_string(c.debounceMs));
        EouScriptedModels models(c.size);
        models.tokens = {{0, {{0, eouToken}}}};
        velora::CapturingLogSink sink;
        velora::ScopedLogSink scoped(sink);
        auto recogniser = loaded(models, c.size, c.debounceMs);
        std::vector<std::string> ends;
        recogniser->setEouCallback([&](const std::string& text) { ends.push_back(text); });

        // One chunk short of the confirmation nothing is confirmed yet.
        if (c.confirmedChunk > 0) {
            // Decodes chunks 0 to confirmedChunk - 1, so the following shift completes just the
            // confirming chunk.
            recogniser->process(eouBuffer(eouSamplesFor(c.size, c.confirmedChunk)));
            EXPECT_FALSE(recogniser->eouDetected());
            EXPECT_TRUE(ends.empty());
        }
        // When chunk 0 itself confirms, nothing has been fed yet and a full chunk is needed;
        // otherwise the overlap is waiting and one shift is enough.
        recogniser->process(eouBuffer(static_cast<std::size_t>(c.confirmedChunk == 0 ? c.size.chunkSamples()
                                                                                     : c.size.shiftSamples())));
        EXPECT_EQ(recogniser->processedChunks(), c.confirmedChunk + 1);
        EXPECT_TRUE(recogniser->eouDetected());
        EXPECT_TRUE(sink.contains("EOU confirmed at chunk " + std::to_string(c.confirmedChunk) + " (" +
                                  std::to_string(c.confirmedMs) + "ms)"));
        EXPECT_EQ(recogniser->getEouTimestampsMs(), (std::vector<std::int64_t>{c.confirmedMs}));
        // Called once, with empty text: only the end token was scripted, and it adds no words.
        EXPECT_EQ(ends, (std::vector<std::string>{""}));
    }
}

TEST_F(StreamingEouTest, TokensClearTheCandidateAndOneConfirmationLastsUntilReset) {
    EouScriptedModels models(StreamingChunkSize::ms1280);
    // Chunk 0 starts a candidate; chunk 1 gives a token and then meets the end again.
    models.tokens = {{0, {{0, eouToken}}}, {1, {{0, 5}, {1, eouToken}}}, {2, {}},
                     {3, {{0, 6}}}, {4, {{0, eouToken}}}, {5, {}}, {6, {}},
                     {7, {{0, eouToken}}}, {8, {}}};
    velora::CapturingLogSink sink;
    velora::ScopedLogSink scoped(sink);
    auto recogniser = loaded(models, StreamingChunkSize::ms1280);
    std::vector<std::string> ends;
    recogniser->setEouCallback([&](const std::string& text) { ends.push_back(text); });

    recogniser->process(eouBuffer(3 * 20480));
    // Chunk 1 must not leave a candidate behind either, although it ends on the end token. A
    // candidate from 2560 ms would have been 1280 ms old when chunk 2 ended at 3840 ms.
    EXPECT_FALSE(recogniser->eouDetected());  // chunk 2 would have confirmed the candidate of chunk 0

    recogniser->process(eouBuffer(3 * 20480));  // chunks 3-5: token, end, token-free
    EXPECT_TRUE(recogniser->eouDetected());
    EXPECT_EQ(ends, (std::vector<std::string>{"hello world"}));
    // The candidate comes from chunk 4, which ends at 6400 ms; chunk 5 ends at 7680 ms, when the
    // debounce of 1280 ms has just run out.
    EXPECT_EQ(recogniser->getEouTimestampsMs(), (std::vector<std::int64_t>{7680}));

    recogniser->process(eouBuffer(20480));  // chunk 6: still no second confirmation
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_EQ(recogniser->getEouTimestampsMs().size(), 1u);

    recogniser->reset();
    EXPECT_FALSE(recogniser->eouDetected());
    EXPECT_TRUE(recogniser->getEouTimestampsMs().empty());
    recogniser->process(eouBuffer(2 * 20480));  // chunks 7-8 of the script, 0-1 of the new stream
    // The second text is empty because reset() dropped the earlier words, and the time line starts
    // again, so the second chunk of the new stream confirms at 2560 ms.
    EXPECT_EQ(ends, (std::vector<std::string>{"hello world", ""}));
    EXPECT_EQ(recogniser->getEouTimestampsMs(), (std::vector<std::int64_t>{2560}));
    std::size_t confirmations = 0;
    for (const auto& message : sink.messages("StreamingEOU")) confirmations += message.starts_with("EOU confirmed");
    // The log must agree with the callbacks: one confirmation for each of the two streams.
    EXPECT_EQ(confirmations, 2u);
}

TEST_F(StreamingEouTest, FinishReturnsTheTranscriptAndKeepsTheTimeLineUntilReset) {
    EouScriptedModels models(StreamingChunkSize::ms160);
    models.tokens = {{0, {{0, 5}}}, {2, {{1, 6}}}, {4, {{0, 7}}}};
    auto recogniser = loaded(models, StreamingChunkSize::ms160);
    recogniser->process(eouBuffer(2560));
    EXPECT_EQ(recogniser->finish(), "hello");  // buffered 1280 decoded as chunk 1
    EXPECT_EQ(recogniser->finish(), "");

    recogniser->process(eouBuffer(2560));  // chunk 2 of the same time line
    // 2 * 80 ms + 40 ms = 200 ms. The padded chunk decoded by finish() counts as chunk 1; had
    // finish() restarted the time line, this token would stand at 40 ms.
    EXPECT_EQ(recogniser->getTokenTimestampsMs(), (std::vector<std::int64_t>{200}));
    EXPECT_EQ(recogniser->finish(), "world");

    recogniser->reset();
    EXPECT_EQ(recogniser->processedChunks(), 0);
    EXPECT_EQ(recogniser->totalSamplesProcessed(), 0);
    recogniser->process(eouBuffer(2560));  // chunk 4 of the script, 0 of a new stream
    EXPECT_EQ(recogniser->getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
    // Without the reset this call would have seen 4, the stamp left by encoder call 3.
    EXPECT_EQ(models.seenCacheLen.back(), 0.0);  // reset zeroed the caches
}

TEST_F(StreamingEouTest, ACacheResetThatFailsStillStartsTheDecoderAfresh) {
    EouScriptedModels models(StreamingChunkSize::ms160);
    // The same word at the same place before and after the reset, so that a decoder state left
    // over would show.
    models.tokens = {{0, {{0, 5}}}, {1, {{0, 5}}}};
    velora::CapturingLogSink sink;
    velora::ScopedLogSink scoped(sink);
    auto recogniser = loaded(models, StreamingChunkSize::ms160);
    recogniser->process(eouBuffer(2560));
    EXPECT_EQ(recogniser->getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
    {
        // The scope must close before decoding goes on, since the scripted encoder makes a new
        // channel cache of the refused size on each call.
        const EouLargeAllocationsRefused refused;  // the encoder caches cannot be made anew
        recogniser->reset();
    }
    const auto messages = sink.messages("StreamingEOU");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.starts_with("Failed to reset states: ");
    }));
    // A decoder still holding the old stream's last word would take the same
    // word for a repeat and emit the blank.
    recogniser->process(eouBuffer(2560));
    EXPECT_EQ(recogniser->getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(recogniser->finish(), "hello");
}

TEST_F(StreamingEouTest, WithoutModelsNothingIsDecodedAndNoSampleIsLost) {
    StreamingEouAsrManager recogniser({}, StreamingChunkSize::ms160);
    // With nothing buffered there is no work, so finish() returns without asking for models. The
    // same call with samples waiting has to throw.
    EXPECT_EQ(recogniser.finish(), "");
    recogniser.appendAudio(eouBuffer(1000));
    try {
        recogniser.finish();
        ADD_FAILURE() << "finished without models";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
    // Padding to a full chunk before the check for models would leave 2560 here.
    EXPECT_EQ(recogniser.bufferedSampleCount(), 1000u);  // no padding left behind either
    // Brings the buffer to 3000 samples, past the 2560 a chunk needs, so the call below really
    // reaches a decode and cannot return early for lack of audio.
    recogniser.appendAudio(eouBuffer(2000));
    EXPECT_THROW(recogniser.processBufferedAudio(), ASRError);
    EXPECT_EQ(recogniser.bufferedSampleCount(), 3000u);

    // After cleanup the recogniser is back to having no models.
    EouScriptedModels models(StreamingChunkSize::ms160);
    StreamingEouAsrManager loadedOnce({}, StreamingChunkSize::ms160, 1280, false, models.loader());
    loadedOnce.loadModels(models.path());
    loadedOnce.cleanup();
    loadedOnce.appendAudio(eouBuffer(2560));
    EXPECT_THROW(loadedOnce.processBufferedAudio(), ASRError);
    EXPECT_THROW(loadedOnce.finish(), ASRError);
    EXPECT_EQ(loadedOnce.bufferedSampleCount(), 2560u);
}

TEST_F(StreamingEouTest, AnUnknownTokenShowsItsIdInTheRawStringsOnly) {
    EouScriptedModels models(StreamingChunkSize::ms160);
    // Token 2000 has no vocabulary entry. It still gets a timestamp, 40 ms for frame 1, so raw
    // strings and timestamps stay the same length.
    models.tokens = {{0, {{0, 5}, {1, 2000}}}};
    auto recogniser = loaded(models, StreamingChunkSize::ms160);
    recogniser->process(eouBuffer(2560));
    EXPECT_EQ(recogniser->getRawTokenStrings(), (std::vector<std::string>{eouMark + "hello", "<id:2000>"}));
    EXPECT_EQ(recogniser->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 40}));
    EXPECT_EQ(recogniser->finish(), "hello");
}

TEST_F(StreamingEouTest, MissingEncoderOutputs) {
    EouScriptedModels models(StreamingChunkSize::ms160);
    models.returnsCaches = false;
    auto recogniser = loaded(models, StreamingChunkSize::ms160);
    recogniser->process(eouBuffer(eouSamplesFor(StreamingChunkSize::ms160, 3)));
    EXPECT_EQ(recogniser->processedChunks(), 3);
    EXPECT_EQ(models.seenCacheLen, (std::vector<double>{0, 0, 0}));  // the first caches, reused

    models.returnsEncoded = false;
    const std::size_t before = recogniser->bufferedSampleCount();
    // With the 1280 samples of overlap left over this makes exactly one more chunk, the one that
    // fails.
    recogniser->appendAudio(eouBuffer(1280));
    try {
        recogniser->processBufferedAudio();
        ADD_FAILURE() << "decoded without an encoder output";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Missing encoder output");
    }
    EXPECT_EQ(recogniser->bufferedSampleCount(), before + 1280);  // the failed chunk stays
    // A failed chunk must not move the stream on: neither its samples nor its number may be used
    // up.
    EXPECT_EQ(recogniser->processedChunks(), 3);
}

TEST_F(StreamingEouTest, DebugFeaturesAreSavedAsJson) {
    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug);
        EouScriptedModels models(StreamingChunkSize::ms160);
        auto recogniser = loaded(models, StreamingChunkSize::ms160, 1280, debug);
        recogniser->process(eouBuffer(2560));
        const fs::path file = models.path() / "features.json";
        recogniser->saveDebugFeatures(file);
        std::ifstream in(file);
        const auto document = nlohmann::json::parse(in);
        // One chunk has 128 mel bands by 17 frames, 2176 values. Without debug the file is still
        // written and still parses, with a count of 0 and an empty array.
        const std::size_t expected = debug ? 128u * 17u : 0u;
        EXPECT_EQ(document.at("count").get<std::size_t>(), expected);
        // Stops the test on a wrong size, so that element 0 is not read from an empty array below.
        ASSERT_EQ(document.at("mel_features").size(), expected);
        if (debug) {
            EXPECT_TRUE(document.at("mel_features")[0].is_number());
        }
    }
    StreamingEouAsrManager recogniser;
    // No models are loaded here: a path that cannot be written must be reported by an exception,
    // not passed over.
    EXPECT_ANY_THROW(recogniser.saveDebugFeatures("/nonexistent-folder-for-eou/features.json"));
}

TEST_F(StreamingEouTest, TheFusedModelIsUsedOnlyWhenAskedForExactlyAndPresent) {
    // Only the exact value "1" asks for the fused model; "true" counts as unset. When it is asked
    // for but its bundle is absent, loading falls back to the two separate models and says so as
    // an error. A null log means that the switch must not be mentioned at all.
    const struct {
        std::optional<std::string> variable;
        bool fileThere, fused;
        const char* log;
    } cases[] = {
        {"1", true, true, "VELORA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"},
        {"1", false, false, "VELORA_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in "},
        {"true", true, false, nullptr},
        {std::nullopt, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)") + (c.fileThere ? " with the file" : " without the file"));
        if (c.variable) environment_.set("VELORA_EOU_FUSED", *c.variable);
        else environment_.unset("VELORA_EOU_FUSED");
        EouScriptedModels models(StreamingChunkSize::ms160, c.fileThere);
        models.tokens = {{0, {{0, 5}, {1, 6}}}};
        // In place before the models are loaded, because the lines about the switch are written
        // during loading.
        velora::CapturingLogSink sink;
        velora::ScopedLogSink scoped(sink);
        auto recogniser = loaded(models, StreamingChunkSize::ms160);
        EXPECT_EQ(recogniser->usesFusedDecoder(), c.fused);
        recogniser->process(eouBuffer(2560));
        EXPECT_EQ(recogniser->getPartialTranscript(), "hello world");
        // Frame 0: hello, blank; frame 1: world, blank.
        if (c.fused) {
            EXPECT_EQ(models.fused->predictionCount(), 4);
            // The separate decoder is loaded even when the fused model does the work, and this
            // line depends on that: the pointer would otherwise be null.
            EXPECT_EQ(models.decoder->predictionCount(), 0);
        } else {
            EXPECT_EQ(models.fused, nullptr);
            EXPECT_EQ(models.joint->predictionCount(), 4);
        }
        bool mentioned = false;
        for (const auto& entry : sink.entries()) {
            if (entry.message.find("VELORA_EOU_FUSED") == std::string::npos) continue;
            mentioned = true;
            // Ends the test before a null prefix could reach starts_with.
            ASSERT_NE(c.log, nullptr) << entry.message;
            EXPECT_TRUE(entry.message.starts_with(c.log)) << entry.message;
            EXPECT_EQ(entry.type, c.fused ? velora::LogType::info : velora::LogType::error);
            if (!c.fused) {
                EXPECT_EQ(entry.message, std::string(c.log) + models.path().string() +
                                             "; using reference decoder+joint path");
            }
        }
        // Catches the opposite case too, an expected line that never came, which the loop above
        // could not notice.
        EXPECT_EQ(mentioned, c.log != nullptr);
    }
}

TEST_F(StreamingEouTest, TheChunkSettingNamesTheEngineAndTheLogLine) {
    // Installed before the recogniser is made, since the line checked here is logged by its
    // constructor.
    velora::CapturingLogSink sink;
    velora::ScopedLogSink scoped(sink);
    StreamingEouAsrManager recogniser({}, StreamingChunkSize::ms320);
    // The name and the log show 630 ms although the setting is called ms320; the time line itself
    // moves on by 320 ms a chunk, as the debounce cases show.
    EXPECT_EQ(recogniser.displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_EQ(sink.messages("StreamingEOU"),
              (std::vector<std::string>{"Initialized with chunk size: 630ms, EOU debounce: 1280ms"}));
    EXPECT_EQ(recogniser.eouDebounceMs(), 1280);
    recogniser.setEouDebounceMs(640);
    EXPECT_EQ(recogniser.eouDebounceMs(), 640);
    EXPECT_EQ(recogniser.chunkSize(), StreamingChunkSize::ms320);
}

// A tiny 160 ms model set on a local hub: real bundles whose encoder gives
// zeros for any input, so every step picks token 0.
class StreamingEouHubTest : public ::testing::Test {
protected:
    // Points the data folder at a temporary one and the registry at the local hub, so the download
    // neither touches the user's models nor needs a network. The folder and the hub are members
    // and exist by the time this body runs. The registry address and the offline switch are static
    // settings, so they are set anew for each test.
    StreamingEouHubTest() {
        environment_.clearHubVariables().unset("VELORA_EOU_FUSED").set("XDG_DATA_HOME", data_.path().string());
        velora::ModelRegistry::setBaseURL(hub_.baseURL());
        velora::ModelHub::setOfflineMode(false);
    }

    // Writes the three bundles and the vocabulary under the folder of the 160 ms repository. Each
    // output passes one input through, and the encoder scales its signal by 0.0, so zeros run
    // through the chain and the joint, which turns the encoder step into an integer, gives token
    // 0. The encoder returns only the cache length, so the other caches have to be carried on as
    // they are.
    void publish() {
        using coreml::mil::DType;
        using coreml::testing::passThroughBundle;
        const velora::Repo repo = velora::Repo::parakeetEou160;
        const fs::path root = hub_.filePath(repo.remotePath(), *repo.subPath());
        coreml::testing::writeBundle(
            root / "streaming_encoder.mlmodelc",
            passThroughBundle({{"audio_signal", DType::fp32, {1, 128, 17}}, {"audio_length", DType::int32, {1}},
                               {"pre_cache", DType::fp32, {1, 128, 16}},
                               {"cache_last_channel", DType::fp32, {17, 1, 70, 512}},
                               {"cache_last_time", DType::fp32, {17, 1, 512, 8}},
                               {"cache_last_channel_len", DType::int32, {1}}},
                              {{"encoded_output", "audio_signal", DType::fp32, 0.0},
                               {"new_cache_last_channel_len", "cache_last_channel_len"}}));
        // The inputs repeat the decoder's interface from the scripted models: targets, their
        // length and two states of 640 values. The states come back unchanged.
        const coreml::testing::PassThroughInput targets{"targets", DType::int32, {1, 1}},
            length{"target_length", DType::int32, {1}}, h{"h_in", DType::fp32, {1, 1, 640}},
            c{"c_in", DType::fp32, {1, 1, 640}};
        coreml::testing::writeBundle(root / "decoder.mlmodelc",
                                     passThroughBundle({targets, length, h, c},
                                                       {{"decoder", "h_in"}, {"h_out", "h_in"}, {"c_out", "c_in"}}));
        coreml::testing::writeBundle(
            root / "joint_decision.mlmodelc",
            passThroughBundle({{"encoder_step", DType::fp32, {1, 128, 1}}, {"decoder_step", DType::fp32, {1, 1, 1}}},
                              {{"token_id", "encoder_step", DType::int32}}));
        // Token 0 is an ordinary word here and not the blank, so nothing in these models ever ends
        // a frame.
        hub_.addFile(repo.remotePath(), *repo.subPath() + "/vocab.json", R"({"0": ")" + eouMark + R"(a"})");
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
};

TEST_F(StreamingEouHubTest, TheModelsLandInTheDoubledFolderAndDecode) {
    publish();
    StreamingEouAsrManager recogniser({}, StreamingChunkSize::ms160);
    recogniser.loadModels();
    // The repository's own folder sits inside a base of the same name.
    const fs::path folder =
        data_.path() / "Velora" / "Models" / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "160ms";
    for (const char* file : {"streaming_encoder.mlmodelc/model.mil", "decoder.mlmodelc/model.mil",
                             "joint_decision.mlmodelc/model.mil", "vocab.json"}) {
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    }
    recogniser.process(eouBuffer(2560));
    // As the blank never comes, a limit on tokens per frame must stop the decoder: two for each of
    // the two valid frames make four. The encoder gives 17 frames, and decoding them all would
    // show up as a longer list.
    EXPECT_EQ(recogniser.getRawTokenStrings(), std::vector<std::string>(4, eouMark + "a"));
    // Four words from the first chunk and four from the 1280 samples left over, once they are
    // padded to a full chunk.
    EXPECT_EQ(recogniser.finish(), "a a a a a a a a");  // the padded tail decodes as one more chunk
}

}  // namespace
