// Speaking through the whole pipeline with a scripted model set served by a
// store's model-opening hook: conditioners advancing "position" by
// "valid_len", a flow-LM step with a per-step EOS logit script, a flow
// decoder echoing "latent_init", a Mimi decoder returning 1920 copies of its
// call count, and a prefill/generate pair sharing one state.

#include "PocketTtsTestFixtures.h"
#include "platform/dispatch/CancellationToken.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace velora {
namespace {

namespace fs = std::filesystem;
namespace synth = PocketTtsSynthesizer;
using coreml::test::arrayFeature;
using coreml::test::ScriptedModel;
using Frames = std::vector<synth::AudioFrame>;

// Layer count shared by the fake models, the preset voices and the hand-built sessions. They name
// their caches and positions by layer index, so a snapshot with another count would not match the
// models.
constexpr int speakingLayers = 6;

// What the scripted models share: the EOS script, counters and a hook.
struct SpeakingScript {
    // Guards the fields below: the models change them on the generation thread while a test sets
    // or reads them on its own.
    std::mutex mutex;
    // Asked once per flow step with the step's index in the chunk, from 0. The default of -10 lies
    // below the end-of-speech threshold of -4 that the tests pin down, so speech does not end
    // unless a test scripts it.
    std::function<float(int step)> eosLogit = [](int) { return -10.0f; };
    std::function<void(int step)> onFlowStep;  // runs on the generation thread
    // Set back to 0 by conditioning, so a scripted EOS step counts from the start of each chunk
    // and not from the start of the run.
    int flowStepsThisChunk = 0;
    // Runs on across chunks and utterances; a test that wants a count for one run sets it to 0
    // itself.
    int flowSteps = 0;
    int mimiCalls = 0;
    int conditionerCalls = 0;
    // Counts openings of model bundles, not predictions, so a test can show that a refused call
    // loaded nothing.
    int modelsTouched = 0;
    std::vector<float> noise;  // the first "latent_init" value of every flow decoding
};

// Builds both the conditioning model and the flow-LM step, which have the same cache and position
// outputs. With flowLM set it also declares and returns the hidden vector and the EOS logit, and
// it counts steps instead of conditioner calls.
std::shared_ptr<ScriptedModel> speakingConditioner(const std::shared_ptr<SpeakingScript>& script, bool flowLM) {
    coreml::MLModelDescription description;
    auto& out = description.outputDescriptionsByName;
    for (int i = 0; i < speakingLayers; ++i) {
        // Cache names take odd numbers and position names go up by ten: layer 0 gives
        // new_cache_1_x and var_7, layer 5 gives new_cache_11_x and var_57. The outputs further
        // down must be spelled the same way.
        const std::string cache = "new_cache_" + std::to_string(2 * i + 1) + "_x";
        const std::string position = "var_" + std::to_string(7 + 10 * i);
        out[cache] = arrayFeature(cache, {2, 1, 512, 16, 64});
        out[position] = arrayFeature(position, {1});
    }
    if (flowLM) {
        out["transformer_out"] = arrayFeature("transformer_out", {1, 1, 1024});
        out["is_eos"] = arrayFeature("is_eos", {1, 1, 1});
    }
    // The closure holds its own shared pointer to the script, so the script lives as long as a
    // model that may still be called.
    return std::make_shared<ScriptedModel>(description, [script, flowLM](const coreml::MLFeatureProvider& inputs,
                                                                          coreml::MLState*) {
        ScriptedModel::Outputs outputs;
        // A call without "valid_len" counts as one position, as for a single flow step.
        double advance = 1;
        if (const auto validLen = inputs.featureValue("valid_len")) advance = validLen->multiArrayValue()->value(0);
        for (int i = 0; i < speakingLayers; ++i) {
            const std::string index = std::to_string(i);
            // The cache array goes back out unchanged; positions are the one part of the state
            // that moves, and they are what decides when the cache is full.
            outputs["new_cache_" + std::to_string(2 * i + 1) + "_x"] =
                inputs.featureValue("cache" + index)->multiArrayValue();
            const double position = inputs.featureValue("position" + index)->multiArrayValue()->value(0);
            outputs["var_" + std::to_string(7 + 10 * i)] = coreml::test::makeArray({1}, {position + advance});
        }
        std::function<void(int)> hook;
        int step = 0;
        float logit = 0;
        {
            // The lock ends before the hook runs. A hook may block until the test thread acts, and
            // holding the mutex meanwhile would stall anything else that needs the script.
            std::lock_guard lock(script->mutex);
            if (!flowLM) {
                ++script->conditionerCalls;
                // Conditioning comes before a chunk's flow steps, so the next step is number 0
                // again however many conditioner calls the chunk took.
                script->flowStepsThisChunk = 0;
                return outputs;
            }
            step = script->flowStepsThisChunk++;
            ++script->flowSteps;
            // Runs under the lock, so an eosLogit function must not lock the script's mutex
            // itself.
            logit = script->eosLogit(step);
            hook = script->onFlowStep;
        }
        if (hook) hook(step);
        // The values do not matter here: the scripted flow decoder reads "latent_init" alone.
        outputs["transformer_out"] = coreml::MLMultiArray::make({1, 1, 1024}, coreml::MLMultiArrayDataType::float32);
        outputs["is_eos"] = coreml::test::makeArray({1, 1, 1}, {logit});
        return outputs;
    });
}

// Hands the noise back as the finished latent and records its first value. One entry is added per
// decoded frame, so the length of the list also tells how many steps reached the decoder.
std::shared_ptr<ScriptedModel> speakingFlowDecoder(const std::shared_ptr<SpeakingScript>& script) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["latent_init"] = arrayFeature("latent_init", {1, 32});
    description.outputDescriptionsByName["latent_final"] = arrayFeature("latent_final", {1, 32});
    return std::make_shared<ScriptedModel>(description, [script](const coreml::MLFeatureProvider& inputs,
                                                                 coreml::MLState*) {
        const auto noise = inputs.featureValue("latent_init")->multiArrayValue();
        {
            std::lock_guard lock(script->mutex);
            script->noise.push_back(static_cast<float>(noise->value(0)));
        }
        return ScriptedModel::Outputs{{"latent_final", noise}};
    });
}

std::shared_ptr<ScriptedModel> speakingMimi(const std::shared_ptr<SpeakingScript>& script) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["latent"] = arrayFeature("latent", {1, 32});
    description.outputDescriptionsByName["audio"] = arrayFeature("audio", {1, 1, 1920});
    return std::make_shared<ScriptedModel>(description, [script](const coreml::MLFeatureProvider&, coreml::MLState*) {
        int count = 0;
        {
            std::lock_guard lock(script->mutex);
            // Counting from 1 gives each frame its own level, 0.001 for the first call and 0.007
            // for the seventh, so frames differ while staying far below full scale.
            count = ++script->mimiCalls;
        }
        return ScriptedModel::Outputs{
            {"audio", coreml::test::makeArray({1, 1, 1920}, std::vector<double>(1920, count / 1000.0))}};
    });
}

// The state path's pair: generate echoes sequence + noise and asks the script for its EOS logit.
std::map<std::string, std::shared_ptr<ScriptedModel>> speakingStatePair(const std::shared_ptr<SpeakingScript>& script) {
    // Two states per layer, k_cache0 and v_cache0 up to k_cache5 and v_cache5, declared once and
    // handed to both functions.
    std::map<std::string, coreml::MLFeatureDescription> states;
    for (int i = 0; i < speakingLayers; ++i) {
        for (const auto* stem : {"k_cache", "v_cache"}) {
            const std::string name = stem + std::to_string(i);
            states[name] = coreml::test::stateFeature(name, {1, 512, 16, 64});
        }
    }
    coreml::test::ScriptedFunction prefill{
        "prefill",
        {{"conditioning", arrayFeature("conditioning", {1, 256, 1024})},
         {"valid_len", arrayFeature("valid_len", {1})},
         {"position", arrayFeature("position", {1})}},
        {{"new_position", arrayFeature("new_position", {1})}},
        [script](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            {
                std::lock_guard lock(script->mutex);
                // The state path has no separate conditioner call, so prefill is where a chunk's
                // step count starts again.
                script->flowStepsThisChunk = 0;
            }
            // The new position is the old one plus the valid rows, not plus the 256 rows the input
            // has room for; padding must not use up positions.
            const double position = inputs.featureValue("position")->multiArrayValue()->value(0) +
                                    inputs.featureValue("valid_len")->multiArrayValue()->value(0);
            return ScriptedModel::Outputs{{"new_position", coreml::test::makeArray({1}, {position})}};
        }};
    coreml::test::ScriptedFunction generate{
        "generate",
        {{"sequence", arrayFeature("sequence", {1, 1, 32})},
         {"latent_init", arrayFeature("latent_init", {1, 32})},
         {"position", arrayFeature("position", {1})}},
        {{"latent_final", arrayFeature("latent_final", {1, 32})}, {"is_eos", arrayFeature("is_eos", {1})}},
        [script](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            float logit = 0;
            {
                std::lock_guard lock(script->mutex);
                // Counts steps as the key-value path does, so one EOS script serves both. It
                // neither runs onFlowStep nor records noise, so tests that rely on those need the
                // key-value models.
                logit = script->eosLogit(script->flowStepsThisChunk++);
                ++script->flowSteps;
            }
            return ScriptedModel::Outputs{{"latent_final", inputs.featureValue("latent_init")->multiArrayValue()},
                                          {"is_eos", coreml::test::makeArray({1}, {logit})}};
        }};
    return coreml::test::scriptedFunctions(states, {prefill, generate});
}

// A Mimi encoder of 125 frames, frame f holding f everywhere.
std::shared_ptr<ScriptedModel> speakingEncoder() {
    coreml::MLModelDescription description;
    // 240000 samples over 125 frames make 1920 samples a frame, the same frame size as the Mimi
    // decoder's output.
    description.inputDescriptionsByName["audio"] = arrayFeature("audio", {1, 1, 240000});
    description.outputDescriptionsByName["conditioning"] = arrayFeature("conditioning", {1, 125, 1024});
    return std::make_shared<ScriptedModel>(description, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
        std::vector<double> values;
        // With the frame number in all 1024 columns, a test can read one value of a prompt and
        // tell which frame it came from.
        for (int f = 0; f < 125; ++f) values.insert(values.end(), 1024, f);
        return ScriptedModel::Outputs{{"conditioning", coreml::test::makeArray({1, 125, 1024}, values)}};
    });
}

void speakingWrite(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns. Existing content is replaced, and binary mode keeps the bytes as given.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A preset voice of one position whose counters hold `offset`.
PocketTtsVoiceData speakingSnapshotVoice(std::int64_t offset) {
    PocketTtsVoiceData voice;
    voice.cacheSnapshot.emplace();
    voice.cacheSnapshot->cacheSeqLen = 1;
    // 2048 floats are keys and values for one position: 2 x 1 x 16 x 64, the cache shape with its
    // 512 positions cut to one. The offset is set apart from that length, so a test can start
    // close to the cache's end without storing hundreds of positions.
    for (int layer = 0; layer < speakingLayers; ++layer) voice.cacheSnapshot->layers.push_back({std::vector<float>(2048, 0.5f), offset});
    return voice;
}

// Returns the message of a PocketTTSError, or an empty string if the action succeeds. Other
// exceptions pass through and fail the test, so a wrong error type is not mistaken for the
// expected one.
std::string speakingFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const PocketTTSError& error) {
        return error.what();
    }
    return "";
}

// Frames until the end; the error the stream ended with, if any.
template <class Stream>
std::pair<Frames, std::string> speakingDrain(Stream& stream) {
    // Frames received before an error are kept, which lets a test check both how far the speech
    // got and why it stopped. A stream that ends normally gives an empty message.
    Frames frames;
    try {
        while (auto frame = stream.next()) frames.push_back(std::move(*frame));
    } catch (const PocketTTSError& error) {
        return {std::move(frames), error.what()};
    }
    return {std::move(frames), ""};
}

// Gives each test a private folder laid out like an installed language pack, a script shared by
// its models, and a log sink to search. The bundles on disk are empty folders: the store needs to
// find them, but opener() supplies the models.
class PocketTtsSpeakingTests : public ::testing::Test {
protected:
    PocketTtsSpeakingTests() {
        // Home and cache point into the temporary folder and the registry at the local machine, so
        // a test neither reads the user's own models nor downloads from a public hub.
        environment_.set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string())
            .set("REGISTRY_URL", "http://127.0.0.1:9");
        // The version is process-wide. Starting from the newest lets the state path run whatever
        // the real host is.
        platform::sysinfo::PlatformVersion::set(platform::sysinfo::PlatformVersion::newest);
        const fs::path pack = temp_.path() / "Models" / "pocket-tts" / "v2.1" / "english";
        for (const char* bundle : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                                   "mimi_decoder.mlmodelc", "pocket_state.mlmodelc"}) {
            fs::create_directories(pack / bundle);
        }
        // The encoder sits beside the versioned language packs, not inside one.
        fs::create_directories(temp_.path() / "Models" / "pocket-tts" / "mimi_encoderv2.mlmodelc");
        // 32 floats match the latent width the flow models take as "sequence" and "latent_init".
        speakingWrite(pack / "constants_bin" / "bos_emb.bin", ttsfixtures::floatFileBytes(32));
        // Room for 128 token ids with one row of 1024 floats each, the width of a conditioning
        // row.
        speakingWrite(pack / "constants_bin" / "text_embed_table.bin", ttsfixtures::floatFileBytes(128 * 1024));
        speakingWrite(pack / "constants_bin" / "tokenizer.model", pockettts_fixtures::characterTokenizerModel());
        if (withBosBeforeVoice_) speakingWrite(pack / "constants_bin" / "bos_before_voice.bin", ttsfixtures::floatFileBytes(1024));
    }
    ~PocketTtsSpeakingTests() override {
        // One test lowers the version; without this, tests run after it in the same process would
        // see the old platform.
        platform::sysinfo::PlatformVersion::set(platform::sysinfo::PlatformVersion::newest);
    }

    // The hook captures the fixture, so stores and managers must not open models after the test
    // object is gone; the tests keep them as locals.
    PocketTtsModelStore::ModelOpener opener() {
        return [this](const fs::path& bundle, const coreml::MLModelConfiguration&,
                      const std::optional<std::string>& function) -> std::shared_ptr<coreml::MLModel> {
            {
                std::lock_guard lock(script_->mutex);
                ++script_->modelsTouched;
            }
            const std::string name = bundle.filename().string();
            if (name == "cond_prefill.mlmodelc") return speakingConditioner(script_, false);
            if (name == "flowlm_step.mlmodelc") return speakingConditioner(script_, true);
            if (name == "flow_decoder_fused.mlmodelc") return speakingFlowDecoder(script_);
            if (name == "mimi_decoder.mlmodelc") return speakingMimi(script_);
            if (name == "mimi_encoderv2.mlmodelc") return speakingEncoder();
            // Reached for the state bundle, which is opened once per function name. The pair is
            // built on the first call and kept, because prefill and generate must share one state;
            // building it again would give each function a state of its own.
            if (!statePair_) statePair_ = speakingStatePair(script_);
            // The function name must be given for this bundle, since it selects which half of the
            // pair is returned.
            return statePair_->at(*function);
        };
    }

    // Builds a manager without initialising it, so a test can look at the guards before calling
    // initialize().
    std::unique_ptr<PocketTtsManager> makeManager(PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
        return std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, temp_.path(),
                                                  PocketTtsPrecision::fp16, placement, PocketTtsComputeUnits{},
                                                  opener());
    }
    // Returns a store with its models already open, for tests that call the synthesizer without a
    // manager.
    std::shared_ptr<PocketTtsModelStore> loadedStore(PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
        auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, temp_.path(),
                                                           PocketTtsPrecision::fp16, placement, PocketTtsComputeUnits{},
                                                           opener());
        store->loadIfNeeded();
        return store;
    }
    // Makes one step of each chunk signal the end and the others answer -10. The default of -3.5
    // is above the threshold of -4. Call it between runs to change the script for models that are
    // already loaded.
    void eosAt(int step, float logit = -3.5f) {
        std::lock_guard lock(script_->mutex);
        script_->eosLogit = [step, logit](int s) { return s == step ? logit : -10.0f; };
    }

    bool withBosBeforeVoice_ = true;
    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    std::shared_ptr<SpeakingScript> script_ = std::make_shared<SpeakingScript>();
    // Kept per fixture, so stores made within one test get the same pair.
    std::optional<std::map<std::string, std::shared_ptr<ScriptedModel>>> statePair_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Built from sink_, so it must stay declared after it; members are initialised in order of
    // declaration.
    ScopedLogSink scope_{sink_};
};

TEST_F(PocketTtsSpeakingTests, StreamAndOfflineSynthesisOfOneText) {
    const auto store = loadedStore();
    // The end is heard at step 4 and six words get a tail of 3, so frames 0 to 6 are spoken: seven
    // frames from eight flow steps.
    eosAt(4);
    const auto voice = speakingSnapshotVoice(1);
    // The store context is needed while the stream is set up. Reading happens after withModelStore
    // has returned.
    auto stream = synth::withModelStore(store, [&] {
        return synth::synthesizeStreaming("One two three four five six", voice, 0.7f, 7, 512,
                                          PocketTtsLanguage::english);
    });
    const auto [frames, failure] = speakingDrain(stream);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(frames.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].frameIndex, i);
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].chunkIndex, 0);
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].chunkCount, 1);
        // A plain stream on the key-value path carries no utterance index; sessions number their
        // utterances, and so does the state path.
        EXPECT_FALSE(frames[static_cast<std::size_t>(i)].utteranceIndex);
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].samples.size(), 1920u);
    }
    // The frame at end of speech + 3 was stepped but not decoded.
    EXPECT_EQ(script_->flowSteps, 8);
    EXPECT_EQ(script_->mimiCalls, 7);

    const auto offline = synth::withModelStore(store, [&] {
        return synth::synthesize("One two three four five six", voice, 0.7f, 7, false, 512,
                                 PocketTtsLanguage::english);
    });
    // 7 frames x 1920 samples = 13440.
    EXPECT_EQ(offline.samples.size(), 13440u);
    EXPECT_EQ(offline.frameCount, 7);
    // The audio is a WAV file: a 44-byte header plus 13440 samples of 2 bytes makes 26924.
    EXPECT_EQ(offline.audio.size(), 26924u);
    EXPECT_FALSE(offline.eosStep);
    // 13440 samples at 24000 a second last 0.56 s.
    EXPECT_TRUE(sink_->contains("Audio duration: 0.56s"));

    // A seed reproduces the noise; another seed, or none, draws other noise.
    const auto noiseOf = [&](std::optional<std::uint64_t> seed) {
        {
            // The lock must be released before synthesis starts, as the flow decoder takes the
            // same mutex for each frame and would otherwise wait for ever.
            std::lock_guard lock(script_->mutex);
            script_->noise.clear();
        }
        synth::withModelStore(store, [&] {
            synth::synthesize("One two three four five six", voice, 0.7f, seed, false, 512,
                              PocketTtsLanguage::english);
        });
        std::lock_guard lock(script_->mutex);
        return script_->noise;
    };
    const auto seven = noiseOf(7);
    // One value per decoded frame; the eighth step never reached the flow decoder.
    EXPECT_EQ(seven.size(), 7u);
    EXPECT_EQ(noiseOf(7), seven);
    EXPECT_NE(noiseOf(8), seven);
    EXPECT_NE(noiseOf(std::nullopt), seven);
    // De-essing filters what the raw run returns.
    const auto filtered = synth::withModelStore(store, [&] {
        return synth::synthesize("One two three four five six", voice, 0.7f, 7, true, 512,
                                 PocketTtsLanguage::english);
    });
    // The filter changes sample values but not their number, so timing stays the same.
    EXPECT_EQ(filtered.samples.size(), offline.samples.size());
    EXPECT_NE(filtered.samples, offline.samples);
}

TEST_F(PocketTtsSpeakingTests, EndOfSpeechRuleAndTail) {
    const auto store = loadedStore();
    const auto voice = speakingSnapshotVoice(1);
    struct Case {
        std::string text;
        int eosStep;
        float logit;
        std::size_t frames;
    };
    // Frame counts are the EOS step plus the tail: 4 + 3 = 7 and 4 + 5 = 9. In the last two cases
    // step 2 must not count as the end, or 2 + 5 = 7 frames would come instead of 50. NaN fails
    // every ordered comparison, so it cannot pass the threshold.
    const Case cases[] = {
        {"One two three four five six", 4, -3.99f, 7},  // five words or more: tail 3
        {"One two", 4, -3.99f, 9},                      // shorter: tail 5
        {"One two", 2, -4.0f, 50},                      // exactly -4 is not the end: the estimate bounds it
        {"One two", 2, std::nanf(""), 50},
    };
    for (const auto& c : cases) {
        eosAt(c.eosStep, c.logit);
        auto stream = synth::withModelStore(
            store, [&] { return synth::synthesizeStreaming(c.text, voice, 0.7f, 1, 512, PocketTtsLanguage::english); });
        const auto [frames, failure] = speakingDrain(stream);
        EXPECT_EQ(failure, "") << c.text << " " << c.logit;
        EXPECT_EQ(frames.size(), c.frames) << c.text << " " << c.logit;
    }
}

TEST_F(PocketTtsSpeakingTests, TheCacheRunningOutEndsTheStreamWithAnError) {
    const auto store = loadedStore();
    // Starting at 466, conditioning for this text ends at 480. That leaves 512 - 480 = 32
    // positions, one for each frame, and no EOS is scripted to end the speech first.
    const auto voice = speakingSnapshotVoice(466);
    auto stream = synth::withModelStore(
        store, [&] { return synth::synthesizeStreaming("Word", voice, 0.7f, 1, 512, PocketTtsLanguage::english); });
    const auto [frames, failure] = speakingDrain(stream);
    EXPECT_EQ(frames.size(), 32u);
    EXPECT_EQ(failure, "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: "
                       "conditioning ended at position 480, capacity 512");

    // With the end at step 20 and a tail of 5, the 25 frames fit in the 32 free positions, so the
    // same start now finishes without an error.
    eosAt(20);
    auto ending = synth::withModelStore(
        store, [&] { return synth::synthesizeStreaming("Word", voice, 0.7f, 1, 512, PocketTtsLanguage::english); });
    const auto [endingFrames, endingFailure] = speakingDrain(ending);
    EXPECT_EQ(endingFrames.size(), 25u);
    EXPECT_EQ(endingFailure, "");
}

TEST_F(PocketTtsSpeakingTests, SetUpFailuresComeBeforeAnyStream) {
    const auto store = loadedStore();
    const auto voice = speakingSnapshotVoice(1);
    // Claims one row of 1024 floats but holds 1023, so the size check has to compare the data with
    // the stated length.
    auto shortPrompt = PocketTtsVoiceData{std::vector<float>(1023), 1, std::nullopt};
    struct Case {
        std::function<void()> action;
        std::string failure;
    };
    // Wraps an action so that it runs later inside the store context. The action is copied because
    // the returned lambda outlives the parameter; the first and last cases skip the wrapper to
    // test a missing context.
    const auto inStore = [&](auto action) { return [&, action] { synth::withModelStore(store, action); }; };
    const Case cases[] = {
        {[&] { synth::synthesizeStreaming("Hi", voice, 0.7f, 1, 512, PocketTtsLanguage::english); },
         "Processing failed: PocketTtsSynthesizer requires a model store context."},
        {inStore([&] { synth::synthesizeStreaming("Hi", voice, 0.7f, 1, 0, PocketTtsLanguage::english); }),
         "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero"},
        {inStore([&] { synth::synthesizeStreaming("Hi", voice, -1.0f, 1, 512, PocketTtsLanguage::english); }),
         "Processing failed: PocketTTS temperature must be a finite number of at least 0"},
        {inStore([&] { synth::makeSession(voice, std::nanf(""), 1, PocketTtsLanguage::english); }),
         "Processing failed: PocketTTS temperature must be a finite number of at least 0"},
        {inStore([&] { synth::synthesizeStreaming("Hi", shortPrompt, 0.7f, 1, 512, PocketTtsLanguage::english); }),
         "Processing failed: voice prompt has 1023 floats, expected 1 rows of 1024"},
        {inStore([&] { synth::makeSession(shortPrompt, 0.7f, 1, PocketTtsLanguage::english); }),
         "Processing failed: voice prompt has 1023 floats, expected 1 rows of 1024"},
        {[&] { synth::synthesize("Hi", voice, 0.7f, 1, false, 512, PocketTtsLanguage::english); },
         "Processing failed: PocketTtsSynthesizer requires a model store context."},
    };
    for (const auto& c : cases) EXPECT_EQ(speakingFailure(c.action), c.failure);
    // The models were loaded but none of these was run, so the checks come before any generation
    // work.
    EXPECT_EQ(script_->flowSteps + script_->conditionerCalls, 0);
}

TEST_F(PocketTtsSpeakingTests, SessionSpeaksQueuedTextsInOrder) {
    const auto store = loadedStore();
    eosAt(2);
    auto session = synth::withModelStore(
        store, [&] { return synth::makeSession(speakingSnapshotVoice(1), 0.7f, 3, PocketTtsLanguage::english); });
    // A blank text takes no utterance index: "Hi there" is still utterance 0 below.
    session->enqueue(" \n");
    session->enqueue("Hi there");
    session->enqueue("One two three four five six");
    // Closes the queue but lets the texts already in it be spoken, after which the stream ends and
    // the drain returns. Text added later is ignored without an error.
    session->finish();
    session->enqueue("dropped");
    const auto [frames, failure] = speakingDrain(session->frames());
    EXPECT_EQ(failure, "");
    // "Hi there": EOS at 2 + tail 5 = 7 frames; the six words: 2 + 3 = 5.
    ASSERT_EQ(frames.size(), 12u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int utterance = i < 7 ? 0 : 1;
        EXPECT_EQ(frames[i].utteranceIndex, utterance) << i;
        // Frame numbers start again at 0 for each utterance, so frame 7 of the stream is frame 0
        // of the second text.
        EXPECT_EQ(frames[i].frameIndex, static_cast<int>(i < 7 ? i : i - 7)) << i;
        EXPECT_EQ(frames[i].chunkIndex, 0);
    }
    EXPECT_FALSE(sink_->contains("Session enqueued ''"));
    EXPECT_TRUE(sink_->contains("Session enqueued 'Hi there', 1 chunk(s)"));
    EXPECT_FALSE(sink_->contains("dropped"));
}

TEST_F(PocketTtsSpeakingTests, CancellingStopsWithinOneFlowStep) {
    const auto store = loadedStore();
    // The session must stop the same way whether its owner cancels it or the reader gives up on
    // the stream first.
    for (const bool byReader : {false, true}) {
        SCOPED_TRACE(byReader ? "reader stops" : "cancel");
        std::promise<void> atStep3;
        {
            std::lock_guard lock(script_->mutex);
            // Set to 0 each round, so the exact counts below hold for the second round as well.
            script_->flowSteps = 0;
            script_->mimiCalls = 0;
            // Step 3 waits until the session is cancelled.
            script_->onFlowStep = [&](int step) {
                if (step != 3) return;
                std::promise<void> cancelled;
                // Registered before the step is announced, so the test thread cannot cancel before
                // there is a handler to wake the step. The token is the one current on the
                // generation thread, where the hook runs.
                const auto registration = platform::dispatch::CancellationToken::current().onCancel(
                    [&] { cancelled.set_value(); });
                atStep3.set_value();
                cancelled.get_future().wait();
            };
        }
        auto session = synth::withModelStore(
            store, [&] { return synth::makeSession(speakingSnapshotVoice(1), 0.7f, 3, PocketTtsLanguage::english); });
        session->enqueue("One two three four five six seven eight");
        session->enqueue("never spoken");
        // Frames 0 to 2 first: a failing session ends the stream instead of reaching step 3.
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(session->frames().next());
        // From here the generation thread is held inside step 3, so the cancellation is sure to
        // arrive while a step is running and the counts do not depend on timing.
        atStep3.get_future().wait();
        if (byReader) {
            session->frames().cancel();
            session->cancel();
        } else {
            session->cancel();
        }
        // The step in progress was the last: no other began, and it was not
        // decoded (the cancelled thread's model calls stop) or its frame is the last.
        EXPECT_EQ(script_->flowSteps, 4);
        // Frames 0 to 2 were read above, so at least three were decoded. A fourth is allowed
        // because step 3 may still be decoded after it wakes.
        EXPECT_GE(script_->mimiCalls, 3);
        EXPECT_LE(script_->mimiCalls, 4);
        if (!byReader) {
            const auto [frames, failure] = speakingDrain(session->frames());
            EXPECT_EQ(failure, "") << "a cancelled session ends without error";
            // Three frames were already taken from the stream, so none or one is left, depending
            // on whether step 3 was decoded.
            EXPECT_EQ(frames.size(), static_cast<std::size_t>(script_->mimiCalls - 3));
        }
        // The second text was still waiting when the session stopped. The entry is missing
        // although enqueue() was called, so it marks a text being taken up, not being queued.
        EXPECT_FALSE(sink_->contains("Session enqueued 'never spoken'"));
        session.reset();
        std::lock_guard lock(script_->mutex);
        // The hook refers to this round's atStep3, so it is removed before that promise goes out
        // of scope and the next round sets its own.
        script_->onFlowStep = nullptr;
    }
}

TEST_F(PocketTtsSpeakingTests, StatePathSpeaksLikeTheKeyValuePath) {
    eosAt(4);
    const auto voice = speakingSnapshotVoice(1);
    const auto store = loadedStore(PocketTtsModelPlacement::aneState);
    const auto speak = [&] {
        auto stream = synth::withModelStore(store, [&] {
            return synth::synthesizeStreaming("One two three four five six", voice, 0.7f, 7, 512,
                                              PocketTtsLanguage::english);
        });
        return speakingDrain(stream);
    };
    const auto [frames, failure] = speak();
    EXPECT_EQ(failure, "");
    // The same text, EOS step and tail as on the key-value path give the same count: 4 + 3 = 7.
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames.back().frameIndex, 6);
    EXPECT_EQ(frames.back().utteranceIndex, 0);
    // The voice snapshot ends at position 1 and the text's conditioning adds 29.
    EXPECT_TRUE(sink_->contains("State KV prefilled to position 30"));

    // A cloned voice needs the start embedding before it on this path too.
    PocketTtsVoiceData cloned{std::vector<float>(2 * 1024, 0.25f), 2, std::nullopt};
    auto clonedStream = synth::withModelStore(store, [&] {
        return synth::synthesizeStreaming("One two three four five six", cloned, 0.7f, 7, 512,
                                          PocketTtsLanguage::english);
    });
    EXPECT_EQ(speakingDrain(clonedStream).first.size(), 7u);
    // One start embedding and the voice's two rows make position 3. Without the embedding it would
    // be 2.
    EXPECT_TRUE(sink_->contains("Session state voice snapshot ready at position 3"));

    // Lowered after the store has loaded, so the check has to be made when the session is created
    // and not just at loading.
    platform::sysinfo::PlatformVersion::set({14, 0, 0});
    const int touched = script_->modelsTouched;
    EXPECT_EQ(speakingFailure([&] {
                  synth::withModelStore(store, [&] {
                      synth::makeStateSession(voice, 0.7f, 1, PocketTtsLanguage::english, 512);
                  });
              }),
              "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
              "multifunction CoreML models).");
    // The refusal comes before any further model is opened.
    EXPECT_EQ(script_->modelsTouched, touched);
}

TEST_F(PocketTtsSpeakingTests, SessionsMissingWhatTheyNeedFailTheirFrames) {
    const auto store = loadedStore();
    const auto constants = store->constants();
    struct Case {
        std::function<void(PocketTtsSession::Parts&)> change;
        std::string failure;
    };
    // Each case spoils one thing in otherwise complete parts. Either state models or state voice
    // data alone selects the state path, and the session then reports the half that is absent.
    const Case cases[] = {
        {[](auto& parts) { parts.keyValue.stepModel.reset(); },
         "Processing failed: PocketTTS session misconfigured: IO models missing"},
        {[](auto& parts) { parts.stateVoiceData = PocketTtsVoiceData{}; },
         "Processing failed: PocketTTS state session missing multifunction models"},
        {[&](auto& parts) {
             // Any two models will do, because the session fails for lack of voice data before it
             // runs them.
             parts.stateModels = PocketTtsStateModels{store->condStep(), store->condStep()};
         },
         "Processing failed: PocketTTS state session missing voice data"},
        {[&](auto& parts) {
             const auto pair = speakingStatePair(script_);
             parts.stateModels = PocketTtsStateModels{pair.at("prefill"), pair.at("generate")};
             // One row of prompt and no cache snapshot makes this a cloned voice, the kind that
             // needs the start embedding.
             parts.stateVoiceData = PocketTtsVoiceData{std::vector<float>(1024), 1, std::nullopt};
             // The bundle is copied before the constant is removed, because the original is shared
             // with the store and the other cases.
             auto bundle = std::make_shared<PocketTtsConstantsBundle>(*constants);
             bundle->bosBeforeVoice.reset();
             parts.constants = bundle;
         },
         "Processing failed: PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the "
         "language pack (Velora #592 fix)."},
    };
    for (const auto& c : cases) {
        PocketTtsSession::Parts parts;
        parts.constants = constants;
        parts.mimiModel = store->mimiDecoder();
        parts.mimiKeys = *store->mimiDecoderKeys();
        parts.bosEmb = synth::createBosEmbedding(constants->bosEmbedding);
        parts.maxTokensPerChunk = 100;
        parts.keyValue.condModel = store->condStep();
        parts.keyValue.condPrefillModel = store->condStep();
        parts.keyValue.stepModel = store->flowlmStep();
        parts.keyValue.flowModel = store->flowDecoder();
        parts.keyValue.condLayerKeys = store->condLayerKeys();
        parts.keyValue.flowlmLayerKeys = store->flowlmLayerKeys();
        parts.voiceKVSnapshot = synth::emptyKVCacheState(speakingLayers, false);
        // Applied last, so nothing above can put back what the case took away.
        c.change(parts);
        // Starting succeeds even with unusable parts. The error reaches the reader through the
        // frame stream, which it also ends, so no finish() is needed here.
        auto session = PocketTtsSession::start(std::move(parts));
        session->enqueue("Hi");
        session->enqueue("never");
        const auto [frames, failure] = speakingDrain(session->frames());
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(failure, c.failure);
    }
}

TEST_F(PocketTtsSpeakingTests, ManagerGuardsDefaultsAndFiles) {
    auto manager = makeManager();
    const auto notInitialised = "Model PocketTTS model not initialized not found";
    const std::function<void()> calls[] = {
        [&] { manager->synthesize("Hi"); },
        [&] { manager->synthesizeDetailed("Hi"); },
        [&] { manager->synthesizeStreaming("Hi"); },
        [&] { manager->makeSession(); },
        [&] { manager->synthesizeToFile("Hi", temp_.path() / "out.wav"); },
    };
    for (const auto& call : calls) EXPECT_EQ(speakingFailure(call), notInitialised);
    // The guard rejects the calls before any bundle is opened.
    EXPECT_EQ(script_->modelsTouched, 0);
    EXPECT_FALSE(manager->isAvailable());

    // Cloning needs no initialize(), only the encoder.
    EXPECT_EQ(speakingFailure([&] { manager->modelStore()->cloneVoice(std::vector<float>(24000)); }),
              "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
    // The manager loads the encoder by itself, whereas the store, asked directly above, expects
    // the caller to have done so.
    const auto cloned = manager->cloneVoice(std::vector<float>(24000, 0.1f));
    // 24000 samples are 12.5 frames of 1920, rounded up to 13, so the end of the recording is
    // kept.
    EXPECT_EQ(cloned.promptLength, 13);
    // Index 12 x 1024 is the start of the last kept row, which holds 12 because the encoder fills
    // frame f with f. This shows that rows are taken in order from the front.
    EXPECT_EQ(cloned.audioPrompt[12 * 1024], 12.0f);
    const fs::path voiceFile = temp_.path() / "me.voice";
    manager->saveClonedVoice(cloned, voiceFile);
    EXPECT_EQ(manager->loadClonedVoice(voiceFile).audioPrompt, cloned.audioPrompt);
    // Loading the encoder and cloning a voice do not count as initialisation.
    EXPECT_FALSE(manager->isAvailable());

    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(sink_->contains("PocketTtsManager initialized"));
    // The default voice is looked up by name: "bob" has no file and no hub.
    manager->setDefaultVoice("bob");
    EXPECT_ANY_THROW(manager->synthesize("Hi"));
    EXPECT_TRUE(sink_->contains("Downloading voice 'bob' for english"));

    // A file is replaced only once its audio exists.
    const fs::path output = temp_.path() / "out.wav";
    speakingWrite(output, "keep me");
    // The default voice is still "bob", so synthesis fails before there is audio to write, and the
    // old content must survive.
    EXPECT_ANY_THROW(manager->synthesizeToFile("Hi", output));
    std::ifstream kept(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    eosAt(2);
    // Puts the preset where the voice lookup searches first, so "alba" is found on disk and needs
    // no download.
    speakingWrite(temp_.path() / "Models" / "pocket-tts" / "v2.1" / "english" / "constants_bin" / "alba.safetensors",
                  ttsfixtures::safetensorsBytes(ttsfixtures::presetVoiceTensors(speakingLayers, 1, 1)));
    manager->synthesizeToFile("Hi", output, "alba");
    // One word gets a tail of 5, so EOS at step 2 gives 7 frames of 1920 two-byte samples after
    // the 44-byte header. The earlier text in the file is gone.
    EXPECT_EQ(fs::file_size(output), 44u + 7 * 1920 * 2);
    // The log names the file without its folder.
    EXPECT_TRUE(sink_->contains("Saved synthesized audio to: out.wav"));

    // An explicit seed reaches the session: two sessions speak the same noise.
    const auto sessionNoise = [&](std::optional<std::uint64_t> seed) {
        {
            std::lock_guard lock(script_->mutex);
            // Emptied before each session, so the returned list holds that session's draws alone.
            script_->noise.clear();
        }
        auto session = manager->makeSession(std::string("alba"), 1.0f, seed);
        session->enqueue("Hi there");
        session->finish();
        EXPECT_EQ(speakingDrain(session->frames()).first.size(), 7u);
        std::lock_guard lock(script_->mutex);
        return script_->noise;
    };
    const auto first = sessionNoise(99);
    EXPECT_EQ(sessionNoise(99), first);
    EXPECT_NE(sessionNoise(std::nullopt), first);
    // A generator seeded by hand must give the same first value, which shows that the seed is
    // passed on unchanged and nothing draws from it before the first frame. Both sides use
    // temperature 1, as the noise depends on it.
    synth::SeededRNG expected(99);
    EXPECT_EQ(first.front(), synth::drawNoise(1.0f, expected).front());

    // After cleanup the manager is back behind its first guard and gives the same error as before
    // initialize().
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(speakingFailure([&] { manager->synthesize("Hi"); }), notInitialised);
}

}  // namespace
}  // namespace velora
