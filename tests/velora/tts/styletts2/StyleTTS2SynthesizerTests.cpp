/*
 * Runs StyleTTS2Synthesizer over scripted stage models and checks what passes between the stages,
 * which token axis is chosen, how the seed drives the noise and how bad input or output is
 * reported. The fixture gives each test its own directory tree and a local hub; makeStore fills
 * stages_ with models and loads a store that opens them, synthesize pushes numbered tokens through
 * it, and the tests then read back the recorded inputs. stages_ belongs to the latest makeStore
 * call, so recordings have to be read before another store is made. The last test swaps in wider
 * stages and compares a reused synthesizer with fresh ones.
 */
#include "velora/tts/styletts2/StyleTTS2Synthesizer.h"

#include "StyleTTS2ScriptedStages.h"

#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2ModelStore.h"
#include "velora/tts/styletts2/StyleTTS2NoiseSource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view synthRepoId = "Corvane/StyleTTS-2-coreml";

class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    StyleTTS2SynthesizerTest() {
        // The counter separates fixtures within one process and the process id separates test
        // processes running side by side.
        static std::atomic<int> counter{0};
        temp_ = fs::temp_directory_path() / ("styletts2-synth-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids are reused, so a directory left by an earlier run could otherwise supply
        // bundles that a test expects to be absent.
        fs::remove_all(temp_);
        // Downloads go to the local hub, and the home and cache directories move under temp_, so
        // models already on the machine cannot affect a test.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_ / "home").string())
            .set("XDG_CACHE_HOME", (temp_ / "cache").string());
        // Offline mode is static state shared by the whole process; it is cleared here and again
        // in the destructor so that no test inherits it.
        ModelHub::setOfflineMode(false);
        // The stage bundles are on disk (as placeholders: the scripted models
        // stand in for them); the buckets are on the hub.
        for (std::size_t i = 0; i < StyleTTS2ModelStore::stageCount; ++i) {
            // Empty directories are enough, because the opener in makeStore uses nothing but the
            // bundle's file name.
            fs::create_directories(repo() / StyleTTS2ModelStore::stageFileName(static_cast<StyleTTS2ModelStore::Stage>(i)));
        }
        // Three token axes times two stems make six bundles of one file each. The 57-token models
        // have no suffix and are among the stages already on disk.
        for (int t : {64, 128, 256}) {
            for (const std::string stem : {"bert_fp16_t", "fused_diffusion_sampler_fp16_t"}) {
                hub_.addFile(synthRepoId, "iteration_3/compiled/" + stem + std::to_string(t) + ".mlmodelc/model.mil", "x");
            }
        }
    }
    ~StyleTTS2SynthesizerTest() override {
        ModelHub::setOfflineMode(false);
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code error;
        fs::remove_all(temp_, error);
    }

    fs::path repo() const { return temp_ / "models" / "styletts2"; }

    // A loaded store over the scripted stages; `refused` files fail to open.
    // `adjust` may replace stages before the store opens them.
    std::shared_ptr<StyleTTS2ModelStore> makeStore(
        const SynthScript& script, const std::string& refused = "",
        const std::function<void(std::map<std::string, std::shared_ptr<ct::ScriptedModel>>&)>& adjust = nullptr) {
        // The opener looks models up in stages_ at the moment of opening, so an older store that
        // opens a bucket after this line would get the new script's model.
        stages_ = synthStages(script);
        if (adjust) adjust(stages_);
        // The opener captures this, so the store must not open anything after the fixture is gone.
        auto store = std::make_shared<StyleTTS2ModelStore>(
            temp_ / "models", coreml::MLComputeUnits::all,
            [this, refused](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
                const std::string file = bundle.filename().string();
                // A refused file throws before it is noted, so opened_ lists successful opens.
                if (file == refused) throw std::runtime_error("refused");
                std::lock_guard lock(opensMutex_);
                opened_.push_back(file);
                // A file name outside the scripted map makes at() throw, so an unexpected bundle
                // is not opened silently.
                return stages_.at(file);
            });
        try {
            store->loadIfNeeded();
        } catch (const StyleTTS2Error&) {
            // A load error is expected when a file was refused, and the partly loaded store is
            // still returned. With nothing refused the error goes on to the test.
            if (refused.empty()) throw;
        }
        return store;
    }

    // Feeds the ids 1 to n and a reference of three frames with 80 values each. A new synthesizer
    // is built per call, so calls share the store and its models but no synthesizer buffers.
    std::vector<float> synthesize(const std::shared_ptr<StyleTTS2ModelStore>& store, std::int64_t n,
                                  std::uint64_t seed = 5) {
        std::vector<std::int32_t> ids;
        for (std::int64_t i = 0; i < n; ++i) ids.push_back(static_cast<std::int32_t>(i + 1));
        return StyleTTS2Synthesizer(store).synthesize(ids, std::vector<float>(80 * 3, 0.1f), 3, 0.3f, 0.7f, seed);
    }

    const ct::RecordedPrediction& onlyPrediction(const std::string& file) {
        // The recordings are kept in the fixture so that the returned reference outlives this
        // call. Asking for the same file again replaces them and invalidates the earlier
        // reference; other files are unaffected, as map nodes do not move.
        records_[file] = stages_.at(file)->recordedPredictions();
        EXPECT_EQ(records_[file].size(), 1u) << file;
        // The expectation above does not stop the test, so at() turns a missing prediction into an
        // exception instead of a read past the end.
        return records_[file].at(0);
    }
    std::vector<std::string> openedFiles() {
        // Returns a copy made under the lock, so a test can compare it while later opens extend
        // the list.
        std::lock_guard lock(opensMutex_);
        return opened_;
    }

    fs::path temp_;
    velora::testing::ScopedEnvironment environment_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must stay below sink_: members are initialized in declaration order and this one is built
    // from it.
    ScopedLogSink scope_{sink_};
    std::map<std::string, std::shared_ptr<ct::ScriptedModel>> stages_;
    std::map<std::string, std::vector<ct::RecordedPrediction>> records_;
    std::mutex opensMutex_;
    std::vector<std::string> opened_;
};

Doubles synthRepeat(double value, std::size_t count) { return Doubles(count, value); }

TEST_F(StyleTTS2SynthesizerTest, RunsTheEightStagesWithTheGlueBetweenThem) {
    const auto store = makeStore({});
    const auto samples = synthesize(store, 10);
    EXPECT_EQ(samples.size(), 24000u);

    const auto& text = onlyPrediction("text_encoder_fp16.mlmodelc");
    // The text encoder gets the ten tokens without padding, whereas bert below gets them padded to
    // its axis.
    EXPECT_EQ(text.inputs.at("tokens").values, (Doubles{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(text.inputs.at("input_lengths").values, Doubles{10});
    // Real tokens are 0 in this mask but 1 in bert's attention mask, so the two must not be
    // swapped.
    EXPECT_EQ(text.inputs.at("text_mask").values, synthRepeat(0, 10));

    const auto& bert = onlyPrediction("bert_fp16.mlmodelc");
    Doubles tokens = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten tokens fit the smallest axis, 57; the other 47 places hold token 0 and mask 0.
    tokens.resize(57, 0);
    Doubles mask = synthRepeat(1, 10);
    mask.resize(57, 0);
    EXPECT_EQ(bert.inputs.at("tokens").shape, (std::vector<std::int64_t>{1, 57}));
    EXPECT_EQ(bert.inputs.at("tokens").values, tokens);
    EXPECT_EQ(bert.inputs.at("attention_mask").values, mask);

    const auto& sampler = onlyPrediction("fused_diffusion_sampler_fp16.mlmodelc");
    // "B_dur" sorts before "a_den": it is the embedding.
    EXPECT_EQ(sampler.inputs.at("embedding").shape, (std::vector<std::int64_t>{1, 57, 8}));
    // Index 455 is the last of 57 * 8 values, so this also shows that the embedding is passed
    // whole, padding rows included.
    EXPECT_NEAR(sampler.inputs.at("embedding").values[455], 4.55, 1e-6);
    StyleTTS2NoiseSource noise(5);
    // One Gaussian stream supplies both noise inputs: 256 values for "noise_init", then 4 * 256 =
    // 1024 for "noises_aux", 1280 in all. Drawing them in the other order would change the audio
    // for a given seed.
    const auto expectedNoise = noise.nextGaussianArray(1280);
    Doubles drawn = sampler.inputs.at("noise_init").values;
    const auto& aux = sampler.inputs.at("noises_aux");
    EXPECT_EQ(aux.shape, (std::vector<std::int64_t>{4, 1, 1, 256}));
    drawn.insert(drawn.end(), aux.values.begin(), aux.values.end());
    ASSERT_EQ(drawn.size(), 1280u);
    // Exact comparison is right here, since widening a float to double loses nothing.
    for (std::size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], static_cast<double>(expectedNoise[i])) << i;
    EXPECT_EQ(sampler.inputs.at("features").shape, (std::vector<std::int64_t>{1, 256}));

    const auto& duration = onlyPrediction("duration_predictor_fp16.mlmodelc");
    // Bert answers for 57 positions, but the duration predictor must get the ten real tokens, so
    // the last axis is cut from 57 to 10.
    EXPECT_EQ(duration.inputs.at("d_en").shape, (std::vector<std::int64_t>{1, 16, 10}));
    // The reference encoder gives zeros and the sampler ones, so each blended value equals the
    // sampler's weight: 0.7 here and 0.3 in the decoder's "ref" further down.
    for (double v : duration.inputs.at("s").values) EXPECT_NEAR(v, 0.7, 1e-6);
    EXPECT_EQ(sink_->messages("StyleTTS2Synthesizer"),
              std::vector<std::string>{"StyleTTS2 alignment: 10 tokens \u2192 20 frames"});

    const auto& f0n = onlyPrediction("fused_f0n_har_source.mlmodelc");
    // "d" leaves the predictor as {1, 10, 6}. It arrives with channels first and its ten tokens
    // spread over 20 frames.
    EXPECT_EQ(f0n.inputs.at("en").shape, (std::vector<std::int64_t>{1, 6, 20}));

    const auto& pre = onlyPrediction("decoder_pre_fp16.mlmodelc");
    const auto& asr = pre.inputs.at("asr");
    ASSERT_EQ(asr.shape, (std::vector<std::int64_t>{1, 4, 20}));
    for (std::int64_t c = 0; c < 4; ++c) {
        // Reads one channel row: frame 3 of channel 2 is element 2 * 20 + 3 = 43.
        const auto at = [&](std::int64_t frame) { return asr.values[static_cast<std::size_t>(c * 20 + frame)]; };
        // Two frames per token, delayed one frame: frames 0-2 are token 0's.
        for (std::int64_t frame : {0, 1, 2}) EXPECT_EQ(at(frame), 100.0 * static_cast<double>(c)) << c << " " << frame;
        // Without the delay token 1 would start at frame 2. The shift moves it to frame 3 and
        // pushes the last frame out, so token 9 is left with frame 19 alone.
        EXPECT_EQ(at(3), 100.0 * static_cast<double>(c) + 1);
        EXPECT_EQ(at(19), 100.0 * static_cast<double>(c) + 9);
    }
    // Two values per frame over 20 frames. The constants 1 and 2 would reveal pitch and energy
    // having changed places.
    EXPECT_EQ(pre.inputs.at("f0_pred").values, synthRepeat(1, 40));
    EXPECT_EQ(pre.inputs.at("n_pred").values, synthRepeat(2, 40));
    for (double v : pre.inputs.at("ref").values) EXPECT_NEAR(v, 0.3, 1e-6);

    const auto& upsample = onlyPrediction("decoder_upsample_fp16.mlmodelc");
    EXPECT_EQ(upsample.inputs.at("x_pre").shape, (std::vector<std::int64_t>{1, 512, 40}));
    EXPECT_EQ(upsample.inputs.at("har_source").values, synthRepeat(3, 200));
}

TEST_F(StyleTTS2SynthesizerTest, TokenCountsPickTheTokenAxis) {
    // The pairs sit on both sides of each limit: 57 still uses the default axis and 58 moves to
    // 64, 64 stays and 65 moves to 128, and 128 and 129 do the same for 256.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 57}, {57, 57}, {58, 64}, {64, 64},
                                                           {65, 128}, {128, 128}, {129, 256}, {256, 256}};
    const auto store = makeStore({});
    for (const auto& [n, t] : cases) {
        const std::string file = t == 57 ? "bert_fp16.mlmodelc" : "bert_fp16_t" + std::to_string(t) + ".mlmodelc";
        // Several token counts share a model and its recordings, as 1 and 57 do, so the check is
        // for one more than before and not for one in total.
        const std::size_t before = stages_.at(file)->recordedPredictions().size();
        synthesize(store, n);
        const auto records = stages_.at(file)->recordedPredictions();
        ASSERT_EQ(records.size(), before + 1) << n;
        EXPECT_EQ(records.back().inputs.at("tokens").shape, (std::vector<std::int64_t>{1, t})) << n;
    }
    try {
        // One past the largest axis must be an error; cutting the text to 256 tokens would drop
        // speech unnoticed.
        synthesize(store, 257);
        ADD_FAILURE() << "257 tokens fit no bucket";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::noBucketAvailable);
        EXPECT_STREQ(error.what(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    }
}

TEST_F(StyleTTS2SynthesizerTest, BucketModelsAreFetchedAndOpenedOnFirstNeedOnly) {
    const auto store = makeStore({});
    // Loading the store must not fetch the bucket; its directory appears with the first text that
    // needs it.
    EXPECT_FALSE(fs::exists(repo() / "bert_fp16_t64.mlmodelc"));
    synthesize(store, 58);
    EXPECT_TRUE(fs::exists(repo() / "bert_fp16_t64.mlmodelc/model.mil"));
    const auto opened = openedFiles();
    // Eight stages open during the load and the two bucket models follow, which puts them at
    // indices 8 and 9, bert before the sampler.
    ASSERT_EQ(opened.size(), 10u);
    EXPECT_EQ(opened[8], "bert_fp16_t64.mlmodelc");
    EXPECT_EQ(opened[9], "fused_diffusion_sampler_fp16_t64.mlmodelc");
    // Taken after the first fetch. 60 tokens also fall in the 64 bucket, so the second call may
    // add neither a request nor an open, just a second prediction on the same model.
    const std::size_t requests = hub_.requests().size();
    synthesize(store, 60);
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(openedFiles().size(), 10u);
    EXPECT_EQ(stages_.at("bert_fp16_t64.mlmodelc")->recordedPredictions().size(), 2u);
}

TEST_F(StyleTTS2SynthesizerTest, TheSeedAloneDecidesTheNoise) {
    SynthScript script;
    // With its default constant answer the sampler would give the same audio for any seed. Echoing
    // the noise carries it through the style blend into the "ref" that shapes the waveform.
    script.samplerEchoesNoise = true;
    const auto store = makeStore(script);
    const auto first = synthesize(store, 10, 5);
    EXPECT_EQ(synthesize(store, 10, 5), first);
    EXPECT_NE(synthesize(store, 10, 6), first);
    // Seed 0 is replaced by this fixed seed, so both have to give the same audio.
    EXPECT_EQ(synthesize(store, 10, 0), synthesize(store, 10, 16045690984503098046ull));
    const auto samplerRuns = stages_.at("fused_diffusion_sampler_fp16.mlmodelc")->recordedPredictions();
    // The runs used seeds 5, 5, 6, 0 and the large one, so indices 3 and 4 are the last pair.
    // Their inputs are compared as well, because the audio carries the first noise block and not
    // the auxiliary one.
    ASSERT_EQ(samplerRuns.size(), 5u);
    EXPECT_EQ(samplerRuns[3].inputs.at("noise_init").values, samplerRuns[4].inputs.at("noise_init").values);
    EXPECT_EQ(samplerRuns[3].inputs.at("noises_aux").values, samplerRuns[4].inputs.at("noises_aux").values);
}

TEST_F(StyleTTS2SynthesizerTest, TheTailTrimDropsFiftySamples) {
    // 24050 - 50 leaves 24000 and 51 leaves one sample. At 50 or fewer the result is empty, as the
    // subtraction must not fall below zero.
    const std::pair<std::int64_t, std::size_t> cases[] = {{24050, 24000}, {51, 1}, {50, 0}, {40, 0}};
    for (const auto& [produced, kept] : cases) {
        SynthScript script;
        script.waveformSamples = produced;
        // The stages copy the script when they are built, so each length needs a store of its own.
        EXPECT_EQ(synthesize(makeStore(script), 10).size(), kept) << produced;
    }
}

TEST_F(StyleTTS2SynthesizerTest, BadStageOutputsAreRefusedWithTheirStage) {
    struct Case {
        // Changes one thing in a default script, so the error can be traced to that change.
        std::function<void(SynthScript&)> variant;
        std::int64_t tokens;
        StyleTTS2Error::Kind kind;
        std::string text;
    };
    // A shape is checked against the token axis in use. 60 tokens select the 64 axis, so a last
    // dimension of 57 is refused there, though it would fit for 10 tokens. The C in the expected
    // shapes is free: 512 channels draw no complaint of their own. The last case is a count: 511 *
    // 40 = 20440 values where 512 * 40 = 20480 are needed.
    const Case cases[] = {
        {[](SynthScript& s) { s.bertGivesThreeOutputs = true; }, 10, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {[](SynthScript& s) { s.f0nGivesTwoOutputs = true; }, 10, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
        {[](SynthScript& s) { s.textEncoderAnswersUnlisted = true; }, 10, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 text_encoder inference failed: no output value"},
        {[](SynthScript& s) { s.durationLogitsHollow = true; }, 10, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 duration_predictor inference failed: missing output value(s)"},
        {[](SynthScript& s) { s.aDenShape = std::vector<std::int64_t>{1, 512, 57}; }, 60,
         StyleTTS2Error::Kind::invalidTensorShape,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 57]"},
        {[](SynthScript& s) { s.aDenShape = std::vector<std::int64_t>{16, 57}; }, 10,
         StyleTTS2Error::Kind::invalidTensorShape,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [16, 57]"},
        {[](SynthScript& s) { s.logitsShape = std::vector<std::int64_t>{10, 4}; }, 10,
         StyleTTS2Error::Kind::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [10, 4]"},
        {[](SynthScript& s) { s.logitsShape = std::vector<std::int64_t>{1, 9, 4}; }, 10,
         StyleTTS2Error::Kind::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, 10, C], got [1, 9, 4]"},
        {[](SynthScript& s) { s.decoderPreThrows = true; }, 10, StyleTTS2Error::Kind::inferenceFailed,
         "StyleTTS2 decoder_pre inference failed: decoder front exploded"},
        {[](SynthScript& s) { s.refValues = 255; }, 10, StyleTTS2Error::Kind::invalidTensorShape,
         "StyleTTS2 ref_encoder tensor shape mismatch: expected 256 values, got 255 values"},
        {[](SynthScript& s) { s.xPreChannels = 511; }, 10, StyleTTS2Error::Kind::invalidTensorShape,
         "StyleTTS2 decoder_pre tensor shape mismatch: expected 20480 values, got 20440 values"},
    };
    for (const auto& c : cases) {
        SynthScript script;
        c.variant(script);
        try {
            // Store creation is inside the try block too, but the variants act during predictions,
            // so the error comes from synthesize.
            synthesize(makeStore(script), c.tokens);
            ADD_FAILURE() << "no error; expected " << c.text;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.text;
            // The text is compared along with the kind, because several cases share a kind and
            // differ in stage and detail.
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

TEST_F(StyleTTS2SynthesizerTest, BadCallsAreRefusedBeforeAnyPrediction) {
    const auto store = makeStore({});
    StyleTTS2Synthesizer synthesizer(store);
    // One synthesizer serves all the calls, so a refused call must also leave it fit for the next.
    const auto expectRefused = [&](const std::vector<std::int32_t>& ids, const std::vector<float>& mel, std::int64_t frames,
                                   const std::string& text) {
        try {
            synthesizer.synthesize(ids, mel, frames, 0.3f, 0.7f, 1);
            ADD_FAILURE() << "no error; expected " << text;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(std::string(error.what()), text);
        }
    };
    // The reference is valid here, with 80 values for one frame, so the empty token list is the
    // sole reason for the refusal.
    expectRefused({}, std::vector<float>(80, 0), 1, "StyleTTS2 text_encoder inference failed: no tokens to encode");
    expectRefused({1, 2}, std::vector<float>(79, 0), 1,
                  "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 1, 80, 1], got 79 values");
    // Zero values do match 80 * 0, so the size check alone would let this pass; a reference
    // without frames has to be refused in its own right.
    expectRefused({1, 2}, {}, 0, "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 1, 80, 0], got 0 values");
    // Covers the bucket models as well as the loaded stages: the arguments are checked before the
    // first model runs.
    for (const auto& [file, model] : stages_) EXPECT_EQ(model->predictionCount(), 0) << file;
}

TEST_F(StyleTTS2SynthesizerTest, AStoreWithoutAReferenceEncoderIsNotInitialized) {
    // makeStore swallows the load failure because a file was refused, so the missing stage first
    // shows when synthesize asks for it.
    const auto store = makeStore({}, "ref_encoder_fp16.mlmodelc");
    try {
        synthesize(store, 10);
        ADD_FAILURE() << "no error";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::notInitialized);
        EXPECT_STREQ(error.what(), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    }
}

// Stages at the engine's real widths (text 512, prosody 640 channels, 1-3
// frames per token, long harmonic source), so the alignment, the per-frame
// features and the decoder arrays are large enough to be kept between calls.
// Every output carries a weighted sum of all of its stage's inputs, so one
// wrong value anywhere upstream changes the audio.
double synthWideChecksum(const Doubles& values) {
    double sum = 0;
    // The weights run from 1 to 101 and repeat, so two different values that change places alter
    // the sum unless their positions are a multiple of 101 apart. A plain sum would miss any
    // reordering.
    for (std::size_t i = 0; i < values.size(); ++i) sum += values[i] * static_cast<double>(i % 101 + 1);
    return sum;
}

// Repeats the source to the wanted length and shifts each element by the checksum, so a short
// output still reflects the whole source. The source must not be empty, as its size is the
// divisor.
Doubles synthWideDerived(const Doubles& from, double checksum, std::size_t count) {
    Doubles out(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = from[k % from.size()] + 1e-6 * checksum;
    return out;
}

std::shared_ptr<ct::ScriptedModel> synthWideStage(const std::vector<MLFeatureDescription>& inputs,
                                                  const std::vector<std::string>& outputs, ct::ScriptedModel::Predict predict) {
    MLModelDescription description;
    for (const auto& input : inputs) description.inputDescriptionsByName[input.name] = input;
    for (const auto& output : outputs) description.outputDescriptionsByName[output] = ct::arrayFeature(output, {1});
    return std::make_shared<ct::ScriptedModel>(description, std::move(predict));
}

// Replaces five stages. Bert, the reference encoder and the sampler, with their buckets, stay as
// synthStages made them.
void synthWidenStages(std::map<std::string, std::shared_ptr<ct::ScriptedModel>>& stages) {
    using Outputs = ct::ScriptedModel::Outputs;
    constexpr std::int64_t textChannels = 512;
    constexpr std::int64_t prosodyChannels = 640;
    stages["text_encoder_fp16.mlmodelc"] = synthWideStage(
        {synthIn("tokens", 2, MLMultiArrayDataType::int32), synthIn("input_lengths", 1, MLMultiArrayDataType::int32),
         synthIn("text_mask", 2)},
        {"t_en"}, [](const MLFeatureProvider& in, coreml::MLState*) {
            const std::int64_t n = synthShape(in, "tokens")[1];
            Doubles values;
            for (std::int64_t c = 0; c < textChannels; ++c) {
                // The remainder varies with both channel and token and stays between 0 and 0.96,
                // so a row or column read from the wrong place gives other values.
                for (std::int64_t i = 0; i < n; ++i) values.push_back(static_cast<double>((c * 31 + i * 7) % 97) * 0.01);
            }
            return Outputs{{"t_en", ct::makeArray({1, textChannels, n}, values)}};
        });
    stages["duration_predictor_fp16.mlmodelc"] = synthWideStage(
        {synthIn("d_en", 3), synthIn("s", 2), synthIn("text_mask", 2)}, {"d", "logits"},
        [](const MLFeatureProvider& in, coreml::MLState*) {
            const std::int64_t n = synthShape(in, "d_en")[2];
            Doubles d;
            Doubles logits;
            for (std::int64_t i = 0; i < n; ++i) {
                for (std::int64_t c = 0; c < prosodyChannels; ++c) d.push_back(static_cast<double>((i * 13 + c * 3) % 89) * 0.01);
                // Token i gets i % 3 + 1 high logits out of four, each worth about one frame,
                // while the low ones add almost nothing. Three tokens in a row take 1 + 2 + 3 = 6
                // frames, so 150 tokens take 300.
                for (std::int64_t j = 0; j < 4; ++j) logits.push_back(j <= i % 3 ? 30.0 : -30.0);  // 1-3 frames
            }
            return Outputs{{"d", ct::makeArray({1, n, prosodyChannels}, d)}, {"logits", ct::makeArray({1, n, 4}, logits)}};
        });
    stages["fused_f0n_har_source.mlmodelc"] = synthWideStage(
        {synthIn("en", 3), synthIn("s", 2)}, {"F0_pred", "N_pred", "har_source"},
        [](const MLFeatureProvider& in, coreml::MLState*) {
            const std::int64_t f = synthShape(in, "en")[2];
            const Doubles en = synthInput(in, "en");
            const double checksum = synthWideChecksum(en);
            const auto frames = static_cast<std::size_t>(f);
            return Outputs{{"F0_pred", ct::makeArray({1, 2 * f}, synthWideDerived(en, checksum, 2 * frames))},
                           {"N_pred", ct::makeArray({1, 2 * f}, synthWideDerived(en, -checksum, 2 * frames))},
                           {"har_source", ct::makeArray({1, 1, 100 * f}, synthWideDerived(en, checksum, 100 * frames))}};
        });
    stages["decoder_pre_fp16.mlmodelc"] = synthWideStage(
        {synthIn("asr", 3), synthIn("f0_pred", 2), synthIn("n_pred", 2), synthIn("ref", 2)}, {"x_pre"},
        [](const MLFeatureProvider& in, coreml::MLState*) {
            const std::int64_t f = synthShape(in, "asr")[2];
            const Doubles asr = synthInput(in, "asr");
            const double checksum =
                synthWideChecksum(asr) + synthWideChecksum(synthInput(in, "f0_pred")) + synthWideChecksum(synthInput(in, "n_pred"));
            // 512 channels times two values per frame make 1024 values per frame, the count passed
            // to the helper.
            return Outputs{{"x_pre", ct::makeArray({1, 512, 2 * f}, synthWideDerived(asr, checksum, static_cast<std::size_t>(1024 * f)))}};
        });
    stages["decoder_upsample_fp16.mlmodelc"] = synthWideStage(
        {synthIn("x_pre", 3), synthIn("ref", 2), synthIn("har_source", 3)}, {"waveform"},
        [](const MLFeatureProvider& in, coreml::MLState*) {
            const Doubles xPre = synthInput(in, "x_pre");
            const double checksum = synthWideChecksum(xPre) + synthWideChecksum(synthInput(in, "har_source"));
            // Four frames of "x_pre" already hold 4096 values, so for longer input the later ones
            // reach the waveform through the checksum alone.
            return Outputs{{"waveform", ct::makeArray({1, 4096}, synthWideDerived(xPre, checksum, 4096))}};
        });
}

TEST_F(StyleTTS2SynthesizerTest, KeptBuffersGiveTheAudioOfFreshOnesOverChunksOfChangingSize) {
    // Both synthesizers share this store and hence the same models, which leaves the buffers as
    // the difference between them.
    const auto store = makeStore({}, "", synthWidenStages);
    StyleTTS2Synthesizer kept(store);
    // Shrinking and growing in turn: a smaller chunk lands in a larger chunk's
    // blocks, whose values past its own must not reach the models.
    for (const std::int64_t n : {200, 150, 120, 200, 64, 100}) {
        std::vector<std::int32_t> ids;
        // Ids run from 1 to 170 and start again, so a chunk of 200 tokens repeats the first 30.
        for (std::int64_t i = 0; i < n; ++i) ids.push_back(static_cast<std::int32_t>(i % 170 + 1));
        const std::vector<float> mel(80 * 3, 0.1f);
        const auto fresh = StyleTTS2Synthesizer(store).synthesize(ids, mel, 3, 0.3f, 0.7f, 9);
        const auto reused = kept.synthesize(ids, mel, 3, 0.3f, 0.7f, 9);
        // The wide upsampler gives 4096 samples and the tail trim takes 50. Checking this first
        // rules out two empty results counting as equal.
        ASSERT_EQ(fresh.size(), 4046u) << n;
        // Exact equality is needed: a stale value may move a sample by very little, and a
        // tolerance could hide it.
        ASSERT_EQ(reused, fresh) << n << " tokens";
    }
}

}  // namespace
}  // namespace velora
