/*
 * Exercises the manager's loadModels from folder to finished warm-up, with scripted models in
 * place of real ones. The fixture writes a folder with real metadata and tokenizer files and empty
 * bundle directories, and installs a loader that records each request and answers from a map keyed
 * by bundle stem. A test fills that map and writes its folder before it calls loadModels. It then
 * compares the recorded requests, the captured log, the installed models and the predictions that
 * warm-up ran. A load that fails is checked as well for what it leaves of the earlier one.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/coreml/MLModelError.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
namespace fs = std::filesystem;
using velora::StreamingNemotronMultilingualAsrManager;
using coreml::MLComputeUnits;
using coreml::test::RecordingModel;

// Used for both vocab_size and blank_idx in the metadata, so the "vocab=20" log line, the warm-up
// token and the stream's first lastToken all follow from it.
constexpr std::int64_t loadBlank = 20;
// Written as an escape so that the expected log lines do not depend on the encoding this source is
// saved in.
const std::string loadDash = "\u2014";

// Sets (or, with none, removes) an environment variable for one scope.
class LoadScopedVariable {
public:
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may no longer be valid after setenv or unsetenv.
    LoadScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~LoadScopedVariable() {
        // The optional keeps "was unset" apart from "was empty": a variable that held an empty
        // string gets it back instead of being removed.
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    // A copy would restore the variable a second time when it went out of scope, possibly undoing
    // a later change.
    LoadScopedVariable(const LoadScopedVariable&) = delete;
    LoadScopedVariable& operator=(const LoadScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The variables the load reads, unset for the test's scope.
struct LoadQuietEnvironment {
    // Null removes the variable, which is not the same as setting it to an empty string. A test
    // that needs a value nests its own LoadScopedVariable, which finds no old value here and so
    // removes the variable again at its end.
    LoadScopedVariable smart{"VELORA_ENABLE_SMART_SPECULATIVE", nullptr};
    LoadScopedVariable encoder{"VELORA_ENCODER_CU", nullptr};
    LoadScopedVariable decoder{"VELORA_DECODER_CU", nullptr};
    LoadScopedVariable joint{"VELORA_JOINT_CU", nullptr};
    LoadScopedVariable fused{"VELORA_DECODERJOINT_CU", nullptr};
    LoadScopedVariable batched{"VELORA_JOINT_BATCHED_CU", nullptr};
};

// One model the scripted loader handed out.
struct LoadCall {
    // The bundle's last path component with its extension, such as "encoder.mlmodelc". The
    // scripted models are keyed without the extension.
    std::string file;
    // Kept as a copy so that the compute units can still be compared after the load has returned.
    coreml::MLModelConfiguration configuration;
};

// With the default empty description the model declares neither a state nor an encoder_proj input,
// so it stands for a stateless encoder or for a joint that gives no frame count.
std::shared_ptr<RecordingModel> loadRecordingModel(coreml::MLModelDescription description = {}) {
    return std::make_shared<RecordingModel>(std::move(description));
}

// The state entry in the description is what sets this encoder apart from a plain one: with it,
// hasEncoderState is expected to be true after a load on a recent enough system.
std::shared_ptr<RecordingModel> loadStatefulEncoder() {
    coreml::MLModelDescription description;
    description.stateDescriptionsByName["cache"] = coreml::test::stateFeature("cache", {1, 2});
    return loadRecordingModel(description);
}

// The load takes its frame count K from the second dimension of encoder_proj, so {1, 4, 640} gives
// K = 4.
std::shared_ptr<RecordingModel> loadBatchedJoint(std::vector<std::int64_t> encoderProjShape) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["encoder_proj"] = coreml::test::arrayFeature("encoder_proj", encoderProjShape);
    return loadRecordingModel(description);
}

class StreamingNemotronMultilingualLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loader looks into models_ at the moment of each request, so a test can fill or
        // replace the map after SetUp and again between two loads.
        TestAccess::setModelLoader(recogniser_,
            [this](const fs::path& bundle, const coreml::MLModelConfiguration& configuration)
                -> std::shared_ptr<coreml::MLModel> {
                const std::string file = bundle.filename().string();
                // Recorded before the lookup, so even a request with no scripted model shows up in
                // calls_.
                calls_.push_back({file, configuration});
                auto found = models_.find(bundle.stem().string());
                // Throwing with the file name makes a forgotten script visible at once, where a
                // null model would only cause trouble later.
                if (found == models_.end()) throw std::runtime_error("no scripted model for " + file);
                return found->second;
            });
    }

    // A model folder with small metadata, the tokenizer and an empty
    // directory per named bundle (the scripted loader never opens them).
    fs::path writeFolder(const std::string& name, const std::vector<std::string>& bundles,
                         const nlohmann::json& metadataChanges = nlohmann::json::object()) {
        const fs::path folder = root_.path() / name;
        fs::create_directories(folder);
        // The smallest shapes the load accepts here, chosen to differ so that a mixed-up dimension
        // shows in the checks. 112 chunk frames are reported as 1120 ms, which is 10 ms a frame.
        // Keys left out, such as the default prompt, take the manager's defaults.
        nlohmann::json metadata = {{"chunk_mel_frames", 112},
                                   {"vocab_size", loadBlank},
                                   {"blank_idx", loadBlank},
                                   {"mel_features", 4},
                                   {"encoder_dim", 3},
                                   {"decoder_layers", 1},
                                   {"decoder_hidden", 2},
                                   {"cache_channel_shape", {1, 2, 3, 4}},
                                   {"cache_time_shape", {1, 2, 4, 3}},
                                   {"lang_tag_token_ids", {8}}};
        // Replaces whole values key by key: a changed array takes the place of the old one and is
        // not merged with it.
        metadata.update(metadataChanges);
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before any load reads it.
        std::ofstream(folder / "metadata.json") << metadata.dump();
        // Pairs that begin with a string make a JSON object from token id to text. Id 8 is the tag
        // listed in lang_tag_token_ids. The three escaped bytes are the UTF-8 form of U+2581, the
        // usual mark for the start of a word in SentencePiece vocabularies.
        std::ofstream(folder / "tokenizer.json") << nlohmann::json{{"5", "\xE2\x96\x81hallo"}, {"8", "<de>"}}.dump();
        // A name ending in .mlpackage also becomes an empty directory, which gives a package that
        // cannot be compiled.
        for (const auto& bundle : bundles) fs::create_directories(folder / bundle);
        return folder;
    }
    std::vector<std::string> messages() const { return sink_.messages("NemotronMultilingualStreaming"); }
    std::vector<std::string> loadedFiles() const {
        std::vector<std::string> files;
        for (const auto& call : calls_) files.push_back(call.file);
        return files;
    }
    // Compares whole messages, so a changed word or number in the log line makes this false. Tests
    // that only know the beginning go through messages() themselves.
    bool logged(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    // Declared first so that the variables are already unset when the recogniser is constructed,
    // and come back only after it is destroyed.
    LoadQuietEnvironment environment_;
    coreml::testing::TemporaryFolder root_;
    velora::CapturingLogSink sink_;
    // Has to follow sink_, which it refers to: members are destroyed in reverse order, so the
    // redirection ends before the sink does.
    velora::ScopedLogSink scoped_{sink_};
    StreamingNemotronMultilingualAsrManager recogniser_;
    // Keyed by stem, for example "encoder". Reading a missing key with [] inserts a null pointer,
    // so tests index only what they have scripted.
    std::map<std::string, std::shared_ptr<RecordingModel>> models_;
    // Grows over every load of a test until it is cleared, so after two loads the second one's
    // requests follow the first one's.
    std::vector<LoadCall> calls_;
};

TEST_F(StreamingNemotronMultilingualLoadTest, AFolderWithAStatefulPackagedEncoderLoadsEveryModelAndWarmsThemUp) {
    const fs::path folder = writeFolder("full", {"decoder_joint_argmax.mlmodelc", "joint_noencproj_batched.mlmodelc"});
    // The encoder exists only as a package, so this load has to compile it, while the other two
    // models are found as ready bundles.
    coreml::testing::writePackage(folder / "encoder.mlpackage", coreml::testing::scalingBundle(1.0f));
    models_ = {{"encoder", loadStatefulEncoder()},
               {"decoder_joint_argmax", loadRecordingModel()},
               {"joint_noencproj_batched", loadBatchedJoint({1, 4, 640})}};

    recogniser_.loadModels(folder);

    EXPECT_TRUE(fs::is_directory(folder / "encoder.mlmodelc"));
    // The order matters: encoder first, then the fused decoder model, then the batched joint.
    EXPECT_EQ(loadedFiles(), (std::vector<std::string>{"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc",
                                                       "joint_noencproj_batched.mlmodelc"}));
    EXPECT_TRUE(recogniser_.hasEncoderState());
    EXPECT_EQ(recogniser_.jointNoEncProjBatchedK(), 4);
    EXPECT_EQ(recogniser_.modelDirectory(), folder);
    // The whole log is compared, so an added, missing or moved line fails here. The 128 prompts
    // and default prompt 101 are not in the written metadata, so they are the manager's defaults.
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "Loading Nemotron multilingual CoreML models from " + folder.string() + "...",
                  "Loaded multilingual config: 1120ms chunks, vocab=20, 128 prompts, default=101",
                  "Compiling encoder.mlpackage to .mlmodelc (first run only)...",
                  "Loaded stateful encoder (MLState cache) " + loadDash + " using ANE-resident cache path",
                  "Loaded decoder_joint_argmax " + loadDash + " using triple-fusion inner-loop path",
                  "Loaded joint_noencproj_batched " + loadDash + " smart speculative-blank path available",
                  "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)",
                  "Smart-spec: enabled (default-on; assets present; K=4)",
                  "Model warm-up complete",
                  "Nemotron multilingual models loaded successfully (1120ms chunks)."}));

    // Warm-up: every model once, on zero inputs of the metadata's shapes.
    const auto encoderRuns = models_["encoder"]->recordedPredictions();
    ASSERT_EQ(encoderRuns.size(), 1u);
    // Warm-up runs even a stateful encoder without handing it a state.
    EXPECT_FALSE(encoderRuns[0].stateGiven);
    // 4 is mel_features from the metadata, and 121 is nine frames more than the 112 of a chunk.
    // Only the arrays are zero: the length, prompt and token inputs carry real values, and
    // cache_len is 1.
    EXPECT_EQ(encoderRuns[0].inputs.at("mel").shape, (std::vector<std::int64_t>{1, 4, 121}));
    EXPECT_EQ(encoderRuns[0].inputs.at("mel_length").values, std::vector<double>{121});
    EXPECT_EQ(encoderRuns[0].inputs.at("prompt_id").values, std::vector<double>{101});
    EXPECT_EQ(encoderRuns[0].inputs.at("cache_len").values, std::vector<double>{1});
    const auto stepRuns = models_["decoder_joint_argmax"]->recordedPredictions();
    ASSERT_EQ(stepRuns.size(), 1u);
    EXPECT_EQ(stepRuns[0].inputs.at("token").values, std::vector<double>{loadBlank});
    // The 3 is encoder_dim from the metadata, with a single frame in the last dimension.
    EXPECT_EQ(stepRuns[0].inputs.at("encoder").shape, (std::vector<std::int64_t>{1, 3, 1}));
    const auto batchedRuns = models_["joint_noencproj_batched"]->recordedPredictions();
    ASSERT_EQ(batchedRuns.size(), 1u);
    // The width 640 does not come from decoder_hidden, which this metadata sets to 2.
    EXPECT_EQ(batchedRuns[0].inputs.at("decoder").shape, (std::vector<std::int64_t>{1, 640, 1}));

    // The stream starts from its beginning, with step buffers ready.
    const auto state = TestAccess::streamState(recogniser_);
    EXPECT_EQ(state.lastToken, loadBlank);
    // One decoder layer times a hidden size of 2 gives two zeros.
    EXPECT_EQ(state.hState, std::vector<double>(2, 0.0));
    EXPECT_TRUE(state.buffersReady);

    // A second load finds the compiled bundle.
    sink_.clear();
    // The first load left encoder.mlmodelc beside the package. The sink was cleared before this
    // call, as the first load's compile line would otherwise still be found.
    recogniser_.loadModels(folder);
    EXPECT_FALSE(logged("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
}

// The order of preference is arg-max, then noencproj, then plain decoder_joint, and last the
// separate decoder and joint. The first two cases put a less preferred model beside the chosen one
// to show that it is left alone.
TEST_F(StreamingNemotronMultilingualLoadTest, TheFusedChainLoadsOnlyTheFirstFusedModelFound) {
    struct Case {
        std::string name;
        std::vector<std::string> bundles;
        std::vector<std::string> loaded;
        std::vector<std::string> fusedLines;
    };
    // Each bundles list leaves out the encoder, which the loop adds. The last case has no decoder
    // of any kind and must still load without an error.
    const std::vector<Case> cases{
        {"argmax-and-logits", {"decoder_joint_argmax.mlmodelc", "decoder_joint.mlmodelc"},
         {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"},
         {"Loaded decoder_joint_argmax " + loadDash + " using triple-fusion inner-loop path"}},
        {"projected-and-logits", {"decoder_joint_noencproj.mlmodelc", "decoder_joint.mlmodelc"},
         {"encoder.mlmodelc", "decoder_joint_noencproj.mlmodelc"},
         {"Loaded decoder_joint_noencproj " + loadDash + " using B3+B1 inner-loop path"}},
        {"logits", {"decoder_joint.mlmodelc"}, {"encoder.mlmodelc", "decoder_joint.mlmodelc"},
         {"Loaded decoder_joint " + loadDash + " using merged inner-loop path"}},
        {"bare-pair", {"decoder.mlmodelc", "joint.mlmodelc"}, {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"}, {}},
        {"encoder-only", {}, {"encoder.mlmodelc"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bundles = c.bundles;
        bundles.push_back("encoder.mlmodelc");
        const fs::path folder = writeFolder(c.name, bundles);
        models_.clear();
        // Every stem gets a model, also those the folder lacks, so a wrong choice shows up as a
        // difference in loadedFiles and not as an exception from the loader.
        for (const char* stem : {"encoder", "decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj",
                                 "decoder_joint", "joint_noencproj_batched"}) {
            models_[stem] = loadRecordingModel();
        }
        calls_.clear();
        sink_.clear();
        TestAccess::InstalledModels before;
        ASSERT_NO_THROW(recogniser_.loadModels(folder));
        EXPECT_EQ(loadedFiles(), c.loaded);
        // One recogniser serves all cases, so this also shows that a slot filled by the case
        // before is emptied when the next folder does not fill it.
        const auto installed = TestAccess::installedModels(recogniser_);
        // Keyed by file name so that each slot can be looked up in the case's loaded list: a slot
        // is filled exactly when its file was requested.
        const std::map<std::string, bool> filled{{"decoder.mlmodelc", installed.decoder != nullptr},
                                                 {"joint.mlmodelc", installed.joint != nullptr},
                                                 {"decoder_joint_argmax.mlmodelc", installed.decoderJointArgmax != nullptr},
                                                 {"decoder_joint_noencproj.mlmodelc", installed.decoderJointNoEncProj != nullptr},
                                                 {"decoder_joint.mlmodelc", installed.decoderJoint != nullptr}};
        for (const auto& [file, isFilled] : filled) {
            const bool expected = std::find(c.loaded.begin(), c.loaded.end(), file) != c.loaded.end();
            EXPECT_EQ(isFilled, expected) << file;
        }
        for (const auto& line : c.fusedLines) EXPECT_TRUE(logged(line)) << line;
        EXPECT_TRUE(logged("Model warm-up complete"));
    }
}

TEST_F(StreamingNemotronMultilingualLoadTest, APackagedFusedModelIsCompiledBesideItAndLoaded) {
    const fs::path folder = writeFolder("packaged", {"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    // The preferred model exists only as a package, while a less preferred one is ready as a
    // bundle. Preference wins over readiness, so the package is compiled and decoder_joint is not
    // loaded.
    coreml::testing::writePackage(folder / "decoder_joint_noencproj.mlpackage", coreml::testing::scalingBundle(2.0f));
    models_ = {{"encoder", loadRecordingModel()}, {"decoder_joint_noencproj", loadRecordingModel()}};
    recogniser_.loadModels(folder);
    EXPECT_EQ(loadedFiles(), (std::vector<std::string>{"encoder.mlmodelc", "decoder_joint_noencproj.mlmodelc"}));
    EXPECT_TRUE(fs::is_directory(folder / "decoder_joint_noencproj.mlmodelc"));

    // A package that does not compile ends the load with the compiler's error.
    const fs::path broken = writeFolder("broken", {"encoder.mlmodelc", "decoder.mlpackage"});
    // Here decoder.mlpackage is an empty directory. The error is thrown by the compile step,
    // before the scripted loader is asked for a decoder.
    EXPECT_THROW(recogniser_.loadModels(broken), coreml::MLModelError);
}

// The variable for the fused model reaches decoder_joint_argmax but not decoder_joint_noencproj,
// although both are fused models.
TEST_F(StreamingNemotronMultilingualLoadTest, ComputeUnitVariablesReachOnlyTheirOwnModels) {
    LoadScopedVariable fused("VELORA_DECODERJOINT_CU", "cpu");
    LoadScopedVariable encoder("VELORA_ENCODER_CU", "CPU_AND_GPU");
    const fs::path argmax = writeFolder("argmax", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    const fs::path projected = writeFolder("projected", {"encoder.mlmodelc", "decoder_joint_noencproj.mlmodelc"});
    models_ = {{"encoder", loadRecordingModel()},
               {"decoder_joint_argmax", loadRecordingModel()},
               {"decoder_joint_noencproj", loadRecordingModel()}};
    recogniser_.loadModels(argmax);
    recogniser_.loadModels(projected);
    // Two loads of two models each: index 0 is the first encoder, 1 the arg-max model, 2 the
    // second encoder and 3 the noencproj model.
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_EQ(calls_[0].configuration.computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(calls_[1].configuration.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(calls_[3].file, "decoder_joint_noencproj.mlmodelc");
    // Without an override the model gets the manager's own configuration, compared as a whole and
    // not just by its compute units.
    EXPECT_EQ(calls_[3].configuration, recogniser_.mlConfiguration());
}

// Only "false", "no" and "0" are shown to disable the path, in any mix of cases, and the log
// repeats the value as it was typed.
TEST_F(StreamingNemotronMultilingualLoadTest, TheSmartSpeculativeReportFollowsTheVariableAndTheAssets) {
    const fs::path folder = writeFolder("argmax-only", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    models_ = {{"encoder", loadRecordingModel()}, {"decoder_joint_argmax", loadRecordingModel()}};
    const std::string missing =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    const auto info = velora::AppLogger::logType(velora::AppLogger::Level::info);
    const auto warning = velora::AppLogger::logType(velora::AppLogger::Level::warning);
    struct Case {
        const char* value;
        std::string line;
        velora::LogType type;
    };
    // The folder has no batched joint, so each value that does not disable the path ends in the
    // missing line. That line is info when nothing was set and a warning when a value was. " 0" is
    // not trimmed and "off" is not a known word, so both count as asking for the path.
    const std::vector<Case> cases{
        {nullptr, missing, info},
        {"1", missing, warning},
        {"FALSE", "Smart-spec: explicitly disabled via VELORA_ENABLE_SMART_SPECULATIVE=FALSE", info},
        {"No", "Smart-spec: explicitly disabled via VELORA_ENABLE_SMART_SPECULATIVE=No", info},
        {"0", "Smart-spec: explicitly disabled via VELORA_ENABLE_SMART_SPECULATIVE=0", info},
        {" 0", missing, warning},
        {"off", missing, warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        LoadScopedVariable smart("VELORA_ENABLE_SMART_SPECULATIVE", c.value);
        sink_.clear();
        recogniser_.loadModels(folder);
        std::vector<velora::CapturedLogEntry> smartLines;
        for (const auto& entry : sink_.entries()) {
            if (entry.message.starts_with("Smart-spec")) smartLines.push_back(entry);
        }
        // Exactly one line per load: the report is never given twice, and no "Smart-spec K" line
        // appears without a batched joint.
        ASSERT_EQ(smartLines.size(), 1u);
        EXPECT_EQ(smartLines[0].message, c.line);
        EXPECT_EQ(smartLines[0].type, c.type);
    }
}

TEST_F(StreamingNemotronMultilingualLoadTest, TheBatchedFrameCountIsReadOnlyFromAUsableShape) {
    const fs::path folder = writeFolder("batched", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc",
                                                    "joint_noencproj_batched.mlmodelc"});
    // {640} has no second dimension to read, and {1, 0, 640} has a zero there. In both cases K
    // stays at 8.
    for (const std::vector<std::int64_t>& shape : {std::vector<std::int64_t>{640}, std::vector<std::int64_t>{1, 0, 640}}) {
        // A new manager for each shape, so a frame count read by an earlier load cannot be
        // mistaken for the default.
        StreamingNemotronMultilingualAsrManager fresh;
        // Captures the shape by reference, which holds because this manager ends with the loop
        // pass that owns the reference.
        TestAccess::setModelLoader(fresh, [&](const fs::path& bundle, const coreml::MLModelConfiguration&) {
            const std::string stem = bundle.stem().string();
            return std::shared_ptr<coreml::MLModel>(stem == "joint_noencproj_batched" ? loadBatchedJoint(shape)
                                                                                     : loadRecordingModel());
        });
        sink_.clear();
        fresh.loadModels(folder);
        EXPECT_EQ(fresh.jointNoEncProjBatchedK(), 8);
        // The K line is logged only when the count was read from the shape, so with the default it
        // must be absent even though the path is enabled.
        for (const auto& message : messages()) EXPECT_FALSE(message.starts_with("Smart-spec K")) << message;
        EXPECT_TRUE(logged("Smart-spec: enabled (default-on; assets present; K=8)"));
    }
}

TEST_F(StreamingNemotronMultilingualLoadTest, WarmUpRunsTheDecodePathThatDecodingWillUse) {
    // Arg-max beside the bare pair: the pair is not run.
    const fs::path all = writeFolder("all", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                             "decoder_joint_argmax.mlmodelc"});
    // The pair is scripted although it should not run, so that its prediction counts can be read
    // as zero below.
    models_ = {{"encoder", loadRecordingModel()},
               {"decoder", loadRecordingModel()},
               {"joint", loadRecordingModel()},
               {"decoder_joint_argmax", loadRecordingModel()}};
    recogniser_.loadModels(all);
    EXPECT_EQ(models_["decoder_joint_argmax"]->predictionCount(), 1);
    EXPECT_EQ(models_["decoder"]->predictionCount(), 0);
    EXPECT_EQ(models_["joint"]->predictionCount(), 0);

    // The bare pair alone: the decoder once, the joint once on a zero decoder
    // output; a failing encoder stops neither.
    const fs::path pair = writeFolder("pair", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"});
    // The encoder fails inside the prediction, not while loading, so the error reaches warm-up and
    // not the loader.
    auto failingEncoder = std::make_shared<RecordingModel>(
        coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider&, coreml::MLState*) -> coreml::test::ScriptedModel::Outputs {
            throw std::runtime_error("encoder broke");
        });
    models_ = {{"encoder", failingEncoder}, {"decoder", loadRecordingModel()}, {"joint", loadRecordingModel()}};
    sink_.clear();
    recogniser_.loadModels(pair);
    // The attempt is counted even though it threw, which proves that warm-up did try the encoder
    // and then went on.
    EXPECT_EQ(failingEncoder->predictionCount(), 1);
    const auto decoderRuns = models_["decoder"]->recordedPredictions();
    ASSERT_EQ(decoderRuns.size(), 1u);
    std::set<std::string> decoderInputs;
    for (const auto& [name, input] : decoderRuns[0].inputs) decoderInputs.insert(name);
    // Names are compared as a set, so an extra input fails the test just as a missing one does.
    EXPECT_EQ(decoderInputs, (std::set<std::string>{"c_in", "h_in", "token", "token_length"}));
    const auto jointRuns = models_["joint"]->recordedPredictions();
    ASSERT_EQ(jointRuns.size(), 1u);
    EXPECT_EQ(jointRuns[0].inputs.at("decoder").values, std::vector<double>(640, 0.0));
    EXPECT_EQ(jointRuns[0].inputs.at("decoder").shape, (std::vector<std::int64_t>{1, 640, 1}));
    // The completion line is logged even when the encoder's warm-up run failed.
    EXPECT_TRUE(logged("Model warm-up complete"));
}

TEST_F(StreamingNemotronMultilingualLoadTest, MissingFilesAreErrorsThatNameThem) {
    const fs::path good = writeFolder("good", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    models_ = {{"encoder", loadRecordingModel()}, {"decoder_joint_argmax", loadRecordingModel()}};
    // This first load succeeds and provides the installed models that the failed loads are
    // compared with.
    recogniser_.loadModels(good);
    const auto loaded = TestAccess::installedModels(recogniser_);

    const fs::path noMetadata = root_.path() / "no-metadata";
    // The encoder bundle is present, so the missing metadata is the only reason for the error.
    fs::create_directories(noMetadata / "encoder.mlmodelc");
    try {
        recogniser_.loadModels(noMetadata);
        ADD_FAILURE() << "a folder without metadata loaded";
    } catch (const velora::ASRError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ASR processing failed: metadata.json not found at " + (noMetadata / "metadata.json").string() +
                      ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    }
    // The directory is taken over before the metadata is read. After this failure modelDirectory
    // names the new folder while the installed models are still those of the earlier one.
    EXPECT_EQ(recogniser_.modelDirectory(), noMetadata);
    EXPECT_EQ(TestAccess::installedModels(recogniser_).encoder, loaded.encoder);
    EXPECT_EQ(TestAccess::installedModels(recogniser_).decoderJointArgmax, loaded.decoderJointArgmax);

    const fs::path noEncoder = writeFolder("no-encoder", {"decoder_joint_argmax.mlmodelc"});
    try {
        recogniser_.loadModels(noEncoder);
        ADD_FAILURE() << "a folder without an encoder loaded";
    } catch (const velora::ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Could not find encoder.mlmodelc or "
                                             "encoder.mlpackage in " + noEncoder.string());
    }

    // The folder loaded a moment ago, so removing the tokenizer is the only difference. The kind
    // of error is left open.
    fs::remove(good / "tokenizer.json");
    EXPECT_ANY_THROW(recogniser_.loadModels(good));
}

TEST_F(StreamingNemotronMultilingualLoadTest, MetadataTheRecogniserCannotRunWithIsRefusedBeforeAnyModel) {
    const fs::path good = writeFolder("good", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    models_ = {{"encoder", loadRecordingModel()}, {"decoder_joint_argmax", loadRecordingModel()}};
    recogniser_.loadModels(good);
    const auto loaded = TestAccess::installedModels(recogniser_);
    const auto config = recogniser_.config();

    // The first three values do not fit 32 bits. 4294967304 is 2^32 + 8, so cutting it down would
    // give 8, a valid tag, and the mistake would go unnoticed. The others have zero or negative
    // sizes, or a pre-encode cache of 30 frames in a total of 20.
    const std::vector<std::pair<std::string, nlohmann::json>> cases{
        {"blank", {{"blank_idx", 3000000000LL}}},
        {"prompt", {{"default_prompt_id", -3000000000LL}}},
        {"tag", {{"lang_tag_token_ids", {8, 4294967304LL}}}},
        {"mel", {{"mel_features", 0}}},
        {"chunk", {{"chunk_mel_frames", 0}}},
        {"channel", {{"cache_channel_shape", {1, 0, 3, 4}}}},
        {"time", {{"cache_time_shape", {1, 2, -4, 3}}}},
        {"pre-encode", {{"pre_encode_cache", 30}, {"total_mel_frames", 20}}},
    };
    for (const auto& [name, changes] : cases) {
        SCOPED_TRACE(name);
        const fs::path folder = writeFolder(name, {"encoder.mlmodelc", "decoder.mlmodelc"}, changes);
        calls_.clear();
        try {
            recogniser_.loadModels(folder);
            ADD_FAILURE() << "unusable metadata loaded";
        } catch (const velora::ASRError& error) {
            EXPECT_EQ(error.kind(), velora::ASRError::Kind::processingFailed);
            // The message must contain the full path of the metadata file, so that a user with
            // several folders can tell which one was refused.
            EXPECT_NE(std::string(error.what()).find((folder / "metadata.json").string()), std::string::npos)
                << error.what();
        }
        // No request at all, not even for the encoder: the metadata is checked before the first
        // model is loaded.
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(recogniser_.modelDirectory(), folder);
        // The refused values do not reach the config, and the models stay as they were. Only the
        // directory has moved on to the new folder.
        EXPECT_EQ(recogniser_.config(), config);
        EXPECT_EQ(TestAccess::installedModels(recogniser_).encoder, loaded.encoder);
    }
}

TEST_F(StreamingNemotronMultilingualLoadTest, AReloadKeepsNothingOfTheEarlierFolder) {
    const fs::path first = writeFolder("first", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                                 "joint_noencproj_batched.mlmodelc"});
    models_ = {{"encoder", loadStatefulEncoder()},
               {"decoder", loadRecordingModel()},
               {"joint", loadRecordingModel()},
               {"joint_noencproj_batched", loadBatchedJoint({1, 4, 640})}};
    recogniser_.loadModels(first);
    // An assertion, because the check at the end proves nothing unless the first load really made
    // a state.
    ASSERT_TRUE(recogniser_.hasEncoderState());

    const fs::path second = writeFolder("second", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    models_ = {{"encoder", loadRecordingModel()}, {"decoder_joint_argmax", loadRecordingModel()}};
    recogniser_.loadModels(second);
    const auto installed = TestAccess::installedModels(recogniser_);
    // Compared by pointer with the model scripted for the second folder, so an encoder kept from
    // the first would fail here.
    EXPECT_EQ(installed.encoder, models_["encoder"]);
    EXPECT_FALSE(installed.decoder);
    EXPECT_FALSE(installed.joint);
    EXPECT_FALSE(installed.jointNoEncProjBatched);
    EXPECT_TRUE(installed.decoderJointArgmax);
    EXPECT_FALSE(recogniser_.hasEncoderState());
}

TEST_F(StreamingNemotronMultilingualLoadTest, BeforeVersionFifteenTheEncoderStateIsNeverMade) {
    const fs::path folder = writeFolder("old-system", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    models_ = {{"encoder", loadStatefulEncoder()}, {"decoder_joint_argmax", loadRecordingModel()}};
    // The version is shared by the whole process, so it has to be put back or later tests would
    // run as the older system.
    const auto restore = platform::sysinfo::PlatformVersion::current();
    platform::sysinfo::PlatformVersion::set({14, 6, 0});
    try {
        recogniser_.loadModels(folder);
    } catch (...) {
        // Puts the version back before the error travels on, since a throwing load would skip the
        // restore below.
        platform::sysinfo::PlatformVersion::set(restore);
        throw;
    }
    // Read while the old version is still in force, and checked only after it has been restored.
    const bool hasState = recogniser_.hasEncoderState();
    platform::sysinfo::PlatformVersion::set(restore);
    EXPECT_FALSE(hasState);
    for (const auto& message : messages()) EXPECT_FALSE(message.starts_with("Loaded stateful encoder")) << message;
}

}  // namespace
