/*
 * Tests for loading one set of Nemotron multilingual models from a folder and installing it into
 * several streaming recognisers. The tests write small model folders under a private root, call
 * preloadShared on them, and check the returned set, the captured log messages or the error
 * thrown. Most model files are tiny scaling programs, so running a loaded model shows which file
 * filled a field. Sets then go through loadFromShared into recognisers, whose models and stream
 * buffers are read through TestAccess. The fixture owns the environment, the root folder and the
 * log sink that the tests and their helpers share.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
namespace fs = std::filesystem;
using velora::SharedNemotronMultilingualModels;
using velora::StreamingNemotronMultilingualAsrManager;

// Kept apart because the expected messages are compared whole, so the dash has to match byte for
// byte.
const std::string sharedDash = "\u2014";
// Expected when neither the bare decoder nor the bare joint was loaded. One of the two is enough
// to suppress it, as the argmaxWithOneBareModel case shows.
const std::string sharedLeanLine = "Lean B1 ship: bare decoder/joint omitted; using fused decode path only.";

// The scaling code of every model file a shared-set folder may hold: running
// a loaded model tells which file it came from.
const std::map<std::string, float> sharedModelCodes = {
    {"encoder", 1.0f},          {"decoder", 2.0f},
    {"joint", 3.0f},            {"decoder_joint", 4.0f},
    {"decoder_joint_argmax", 5.0f}, {"decoder_joint_noencproj", 6.0f},
};

// Feeds four ones through the model, so each output element equals the scaling weight and the
// first is enough. A model written with code 5 returns 1 * 5 = 5. The model must take "x" and
// return "y", which rules out the batched joint with its "encoder_proj" and "joint_out".
float sharedCodeOf(const std::shared_ptr<coreml::MLModel>& model) {
    auto x = coreml::test::makeArray({1, 4}, {1, 1, 1, 1});
    auto out = model->prediction(coreml::MLDictionaryFeatureProvider({{"x", coreml::MLFeatureValue(x)}}));
    return static_cast<float>(out->featureValue("y")->multiArrayValue()->value(0));
}

// An encoder that keeps a Core ML state, as the stateful multilingual encoders do.
coreml::testing::BundleSpec sharedStatefulEncoder() {
    // The state parameter is what matters here: the output is x times the weights and does not
    // depend on the cache. The ios18 function type goes with it, since Core ML states need that
    // opset.
    coreml::testing::BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> x, state<tensor<fp16, [1, 4]>> cache) {
            tensor<fp16, [1, 4]> old = read_state(input = cache)[name = string("read")];
            tensor<fp32, [1, 4]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [1, 4]> y = mul(x = x, y = w)[name = string("scale")];
        } -> (y);
}
)";
    // The shape must match the [1, 4] constant in the program. With weights of one the output
    // equals the input.
    spec.weights.push_back({"w", coreml::testing::WeightArray::fp32({1, 4}, {1, 1, 1, 1})});
    return spec;
}

// A batched joint whose "encoder_proj" input has the given shape.
coreml::testing::BundleSpec sharedBatchedJoint(std::vector<std::int64_t> encoderProjShape) {
    // The second dimension of a three-dimensional shape is what the recogniser later reports as
    // its batch size: {1, 4, 640} gives 4. A flat {640} has no such dimension and leads to 8.
    return coreml::testing::passThroughBundle({{"encoder_proj", coreml::mil::DType::fp32, std::move(encoderProjShape)}},
                                              {{"joint_out", "encoder_proj"}});
}

// Every file below a folder with its size, to see that a preload writes nothing.
std::map<std::string, std::uintmax_t> sharedFolderContents(const fs::path& folder) {
    // Keyed by relative path, so two snapshots of one folder compare equal unless an entry was
    // added, removed or resized. A rewrite that keeps the size would not show.
    std::map<std::string, std::uintmax_t> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Directories are recorded with size 0, because file_size is not meaningful for them. They
        // still need an entry: model bundles are directories, and a new empty one should count as
        // a change.
        contents[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return contents;
}

// Restores the process-wide platform version.
class SharedPlatformVersionScope {
public:
    // The current version is saved in the initialiser list, before the body replaces it. Reversing
    // the two would make the destructor restore the test's own version.
    explicit SharedPlatformVersionScope(platform::sysinfo::OperatingSystemVersion version)
        : saved_(platform::sysinfo::PlatformVersion::current()) {
        platform::sysinfo::PlatformVersion::set(version);
    }
    // Runs on early returns from a failed ASSERT as well, so a failing test does not pass its
    // version on to the next one in the process.
    ~SharedPlatformVersionScope() { platform::sysinfo::PlatformVersion::set(saved_); }
    // A copy would restore the saved version a second time, possibly in the middle of another
    // scope.
    SharedPlatformVersionScope(const SharedPlatformVersionScope&) = delete;
    SharedPlatformVersionScope& operator=(const SharedPlatformVersionScope&) = delete;

private:
    platform::sysinfo::OperatingSystemVersion saved_;
};

// Gives each test a fresh root folder, a cleared set of variables and its own log sink. Member
// order matters: scoped_ refers to sink_, so it must be declared after it and be destroyed before
// it.
class StreamingNemotronMultilingualSharedTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so environment_ and root_ are ready for use here.
    StreamingNemotronMultilingualSharedTest() {
        for (const char* name : {"VELORA_ENCODER_CU", "VELORA_DECODER_CU", "VELORA_JOINT_CU", "VELORA_DECODERJOINT_CU",
                                 "VELORA_JOINT_BATCHED_CU", "VELORA_ENABLE_SMART_SPECULATIVE"}) {
            // Values from the developer's shell must not leak in. VELORA_JOINT_BATCHED_CU, for
            // one, changes the compute units that a preload gives the batched joint.
            environment_.unset(name);
        }
        // Compiled packages land in the temporary folder: a private one shows what stays behind.
        fs::create_directories(temporary());
        // The folder has to exist before it is named here, since code that asks for the temporary
        // folder expects a real directory.
        environment_.set("TMPDIR", temporary().string());
    }

    // A sibling of the model folders, not a parent, so snapshots of a model folder do not include
    // compiler leftovers and the two can be checked separately.
    fs::path temporary() const { return root_.path() / "tmp"; }

    // A model folder: small metadata, the tokenizer, and each named model file
    // ("decoder.mlmodelc", "decoder_joint.mlpackage", ...) made from its scaling code.
    fs::path writeSharedFolder(const std::string& name, const std::vector<std::string>& models,
                               const nlohmann::json& metadataChanges = nlohmann::json::object()) {
        const fs::path folder = root_.path() / name;
        fs::create_directories(folder);
        // The values fit together: blank_idx equals vocab_size, so blank is the first id after
        // tokens 0 to 19, and language tag id 8 is the id of "<de>" in the tokenizer below.
        // Several tests expect 20 as the last token of a new stream, which is this blank.
        nlohmann::json metadata = {{"chunk_mel_frames", 112},  {"chunk_ms", 1120},
                                   {"vocab_size", 20},         {"blank_idx", 20},
                                   {"mel_features", 4},        {"encoder_dim", 3},
                                   {"decoder_layers", 1},      {"decoder_hidden", 2},
                                   {"num_prompts", 3},         {"cache_channel_shape", {1, 2, 3, 4}},
                                   {"cache_time_shape", {1, 2, 4, 3}}, {"lang_tag_token_ids", {8}}};
        // Replaces top-level keys and adds new ones, leaving the rest as they are. A test can
        // therefore break one value, such as mel_features, while the folder stays valid otherwise.
        metadata.update(metadataChanges);
        // The stream is a temporary that is flushed and closed at the end of the statement, so the
        // file is complete before a preload reads it.
        std::ofstream(folder / "metadata.json") << metadata.dump();
        // The hex escape ends at "h", which is not a hex digit. A word starting with a digit or
        // with a to f would be swallowed into the escape and need a split literal. The three bytes
        // are the UTF-8 word-start mark used by SentencePiece vocabularies.
        std::ofstream(folder / "tokenizer.json") << nlohmann::json{{"5", "\xE2\x96\x81hallo"}, {"8", "<de>"}}.dump();
        for (const auto& file : models) writeSharedModel(folder, file);
        return folder;
    }

    // The extension picks the on-disk form and the stem picks the code: "decoder_joint.mlpackage"
    // becomes a package that scales by 4. Both forms of one model carry the same code, so only the
    // log tells them apart.
    static void writeSharedModel(const fs::path& folder, const std::string& file) {
        const fs::path path(file);
        // A stem outside the table makes at() throw, so a mistyped file name ends the test at
        // once. The batched joint is not in the table, and tests write it with writeBundle
        // directly.
        const auto spec = coreml::testing::scalingBundle(sharedModelCodes.at(path.stem().string()));
        if (path.extension() == ".mlpackage") coreml::testing::writePackage(folder / file, spec);
        else coreml::testing::writeBundle(folder / file, spec);
    }

    // Filtered by the recogniser's log category, so messages of other components do not disturb
    // the exact list comparisons.
    std::vector<std::string> messages() const { return sink_.messages("NemotronMultilingualStreaming"); }
    // Compares whole messages, not fragments, and looks at everything captured since the last
    // clear of the sink.
    bool logged(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder root_;
    velora::CapturingLogSink sink_;
    velora::ScopedLogSink scoped_{sink_};
};

TEST_F(StreamingNemotronMultilingualSharedTest, ALeanFolderPreloadsOnceAndInstallsIntoTwoRecognisersSharingOnlyTheModels) {
    const fs::path folder = writeSharedFolder("lean", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});
    // Taken before the preload and compared after it, to show that loading leaves the model folder
    // as it was.
    const auto before = sharedFolderContents(folder);

    const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder);

    EXPECT_EQ(sharedCodeOf(set.encoder()), 1.0f);
    // An assertion rather than an expectation, because the next line runs the model and would
    // dereference null.
    ASSERT_NE(set.decoderJointArgmax(), nullptr);
    EXPECT_EQ(sharedCodeOf(set.decoderJointArgmax()), 5.0f);
    for (const auto* empty : {&set.decoder(), &set.joint(), &set.decoderJoint(), &set.decoderJointNoEncProj(),
                              &set.jointNoEncProjBatched()}) {
        EXPECT_EQ(*empty, nullptr);
    }
    EXPECT_EQ(set.config().blankIdx(), 20);
    EXPECT_EQ(set.tokenizer()->langTagTokenId("de"), 8);
    // No configuration was passed to preloadShared, so these are its defaults.
    EXPECT_EQ(set.mlConfiguration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(set.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    // The full list in order, so an additional message fails too. Loading the encoder adds no line
    // of its own.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Preloading shared Nemotron multilingual models from " + folder.string() + "...",
                              "Loaded multilingual config: 1120ms chunks, vocab=20, 3 prompts",
                              "Loaded shared decoder_joint_argmax.mlmodelc", sharedLeanLine,
                              "Shared models preload complete " + sharedDash + " ready for N consumers"}));
    EXPECT_EQ(sharedFolderContents(folder), before);

    // Drops the preload messages so that the next comparison sees only what the two installs log.
    sink_.clear();
    StreamingNemotronMultilingualAsrManager first;
    StreamingNemotronMultilingualAsrManager second;
    first.loadFromShared(set);
    second.loadFromShared(set);
    const std::string ready = "Nemotron multilingual manager initialized from shared models (1120ms chunks).";
    EXPECT_EQ(messages(), (std::vector<std::string>{ready, ready}));

    // Pointer equality is the point here: both recognisers hold the very model objects of the set,
    // not reloaded ones.
    const auto a = TestAccess::installedModels(first);
    const auto b = TestAccess::installedModels(second);
    EXPECT_EQ(a.encoder, set.encoder());
    EXPECT_EQ(b.encoder, set.encoder());
    EXPECT_EQ(a.decoderJointArgmax, set.decoderJointArgmax());
    EXPECT_EQ(b.decoderJointArgmax, set.decoderJointArgmax());
    EXPECT_EQ(a.tokenizer, set.tokenizer());
    EXPECT_EQ(b.tokenizer, set.tokenizer());
    EXPECT_EQ(first.config(), set.config());
    // A shared install is given a set and no path, so the recogniser has no folder to report.
    EXPECT_FALSE(first.modelDirectory().has_value());

    // Models may be shared, but anything written during a stream must not be. The mel objects are
    // checked one by one, the arrays together below.
    const auto mine = TestAccess::streamObjects(first);
    const auto theirs = TestAccess::streamObjects(second);
    ASSERT_NE(mine.mel, nullptr);
    EXPECT_NE(mine.mel, mine.prefetchMel);
    EXPECT_NE(mine.mel, theirs.mel);
    EXPECT_NE(mine.prefetchMel, theirs.prefetchMel);
    // Each array's address goes into a set while count tallies the arrays visited. An address seen
    // twice leaves the set smaller than the count, which catches sharing between recognisers and
    // also within one of them.
    std::set<const void*> seen;
    std::size_t count = 0;
    for (const auto* objects : {&mine, &theirs}) {
        std::vector<std::shared_ptr<coreml::MLMultiArray>> arrays;
        for (const auto* list : {&objects->caches, &objects->decoderState, &objects->outputBackings, &objects->stepBuffers}) {
            arrays.insert(arrays.end(), list->begin(), list->end());
        }
        // Encoder and arg-max decoder outputs are backed; caches, decoder state and four step buffers exist.
        EXPECT_EQ(objects->outputBackings.size(), 2u);
        for (const auto& array : arrays) {
            // Two null entries would collapse into one address and be reported as sharing, so null
            // is ruled out first.
            ASSERT_NE(array, nullptr);
            seen.insert(array.get());
            ++count;
        }
    }
    EXPECT_EQ(seen.size(), count) << "two recognisers hold one stream object in common";
    // A new stream starts from blank, which is blank_idx 20 in the metadata.
    EXPECT_EQ(TestAccess::streamState(first).lastToken, 20);
    // The metadata names no default_prompt_id, so this is the recogniser's own default. It is not
    // limited by num_prompts, which is 3 here.
    EXPECT_EQ(first.promptId(), 101);
}

// One folder layout and the decoding models expected from it.
struct SharedChainCase {
    // Serves as folder name and as gtest case name, so it must be unique and made of letters,
    // digits or underscores.
    std::string name;
    // Decoding models only; the test adds the encoder itself.
    std::vector<std::string> files;
    std::map<std::string, float> loaded;  // field -> code; every other decoding field empty
    std::vector<std::string> logLines;     // expected among the messages
    bool lean = false;
};

// Inherits the folder helpers and the log sink, and adds the parameter.
class StreamingNemotronMultilingualSharedChainTest
    : public StreamingNemotronMultilingualSharedTest,
      public ::testing::WithParamInterface<SharedChainCase> {};

TEST_P(StreamingNemotronMultilingualSharedChainTest, TheFolderDecidesWhichDecodingModelsLoad) {
    const auto& param = GetParam();
    std::vector<std::string> files = param.files;
    // A preload without an encoder fails before any decoding model is looked at, so every layout
    // gets one.
    files.insert(files.begin(), "encoder.mlmodelc");
    const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(writeSharedFolder(param.name, files));

    // Holds addresses of the set's own fields, which stay valid because set lives to the end of
    // the test.
    const std::map<std::string, const std::shared_ptr<coreml::MLModel>*> fields = {
        {"decoder", &set.decoder()},
        {"joint", &set.joint()},
        {"decoder_joint", &set.decoderJoint()},
        {"decoder_joint_argmax", &set.decoderJointArgmax()},
        {"decoder_joint_noencproj", &set.decoderJointNoEncProj()}};
    for (const auto& [field, model] : fields) {
        const auto expected = param.loaded.find(field);
        if (expected == param.loaded.end()) {
            // A file that is present but loses to a preferred one must leave its field empty. In
            // argmaxBeforeLogits, decoder_joint.mlmodelc exists, yet its field stays null.
            EXPECT_EQ(*model, nullptr) << field;
        } else {
            ASSERT_NE(*model, nullptr) << field;
            EXPECT_EQ(sharedCodeOf(*model), expected->second) << field;
        }
    }
    for (const auto& line : param.logLines) EXPECT_TRUE(logged(line)) << line;
    // Checked both ways, so the line must also be absent when a bare model was loaded.
    EXPECT_EQ(logged(sharedLeanLine), param.lean);
}

// Together the rows fix the order among fused models: argmax, then noencproj, then plain
// decoder_joint. The first one found wins and the others are not loaded. Rank counts before
// format: in argmaxPackageBeforeProjected the argmax package is compiled although a ready
// noencproj bundle lies beside it. Bare models load independently of that choice, as the last row
// shows.
INSTANTIATE_TEST_SUITE_P(
    Folders, StreamingNemotronMultilingualSharedChainTest,
    ::testing::Values(
        SharedChainCase{"argmaxBeforeLogits",
                        {"decoder_joint_argmax.mlmodelc", "decoder_joint.mlmodelc"},
                        {{"decoder_joint_argmax", 5.0f}},
                        {"Loaded shared decoder_joint_argmax.mlmodelc"},
                        true},
        SharedChainCase{"argmaxPackageBeforeProjected",
                        {"decoder_joint_argmax.mlpackage", "decoder_joint_noencproj.mlmodelc"},
                        {{"decoder_joint_argmax", 5.0f}},
                        {"Compiled + loaded shared decoder_joint_argmax.mlpackage"},
                        true},
        SharedChainCase{"projectedBeforeLogits",
                        {"decoder_joint_noencproj.mlmodelc", "decoder_joint.mlpackage"},
                        {{"decoder_joint_noencproj", 6.0f}},
                        {"Loaded shared decoder_joint_noencproj.mlmodelc"},
                        true},
        SharedChainCase{"logitsPackage",
                        {"decoder_joint.mlpackage"},
                        {{"decoder_joint", 4.0f}},
                        {"Compiled + loaded shared decoder_joint.mlpackage"},
                        true},
        SharedChainCase{"barePairOnly",
                        {"decoder.mlmodelc", "joint.mlpackage"},
                        {{"decoder", 2.0f}, {"joint", 3.0f}},
                        {"Loaded shared decoder.mlmodelc", "Compiled + loaded shared joint.mlpackage"},
                        false},
        SharedChainCase{"argmaxWithOneBareModel",
                        {"decoder_joint_argmax.mlmodelc", "joint.mlmodelc"},
                        {{"decoder_joint_argmax", 5.0f}, {"joint", 3.0f}},
                        {"Loaded shared joint.mlmodelc"},
                        false}),
    [](const ::testing::TestParamInfo<SharedChainCase>& info) { return info.param.name; });

TEST_F(StreamingNemotronMultilingualSharedTest, APackageOnlyFolderIsCompiledOnEveryPreloadAndLeavesNothingBehind) {
    const fs::path folder = writeSharedFolder("packages", {"encoder.mlpackage", "decoder_joint.mlpackage"});
    const auto before = sharedFolderContents(folder);
    // The second round is the one that matters: the same "Compiled + loaded" line must appear
    // again, so no compiled copy was kept for reuse.
    for (int round = 0; round < 2; ++round) {
        // Without this, the message of round 0 would satisfy the check in round 1.
        sink_.clear();
        const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
        EXPECT_EQ(sharedCodeOf(set.encoder()), 1.0f);
        EXPECT_EQ(sharedCodeOf(set.decoderJoint()), 4.0f);
        EXPECT_TRUE(logged("Compiled + loaded shared decoder_joint.mlpackage")) << round;
        EXPECT_EQ(sharedFolderContents(folder), before);
        // The set is still alive here and its models have just run, so the compiled bundle has to
        // be gone while its model is in use, not merely once the set is released.
        EXPECT_TRUE(fs::is_empty(temporary())) << "a compiled bundle stayed in the temporary folder";
    }
}

TEST_F(StreamingNemotronMultilingualSharedTest, FoldersWithoutWhatAPreloadNeedsFailWithTheirMessage) {
    const fs::path noMetadata = writeSharedFolder("noMetadata", {"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    // The helper writes metadata in every folder, so the file is removed afterwards.
    fs::remove(noMetadata / "metadata.json");
    const fs::path noEncoder = writeSharedFolder("noEncoder", {"decoder_joint.mlmodelc"});
    const fs::path encoderOnly = writeSharedFolder("encoderOnly", {"encoder.mlmodelc"});
    // The argmax model alone would be a complete decode path, and the bare decoder is there too.
    // Only the missing bare joint makes the batched joint unusable.
    const fs::path batchedAlone = writeSharedFolder("batchedAlone", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc",
                                                                     "decoder.mlmodelc"});
    coreml::testing::writeBundle(batchedAlone / "joint_noencproj_batched.mlmodelc", sharedBatchedJoint({1, 4, 640}));
    const struct {
        fs::path folder;
        std::string message;
    } cases[] = {
        {noMetadata, "ASR processing failed: metadata.json not found at " + (noMetadata / "metadata.json").string() + "."},
        {noEncoder, "ASR processing failed: Neither encoder.mlmodelc nor encoder.mlpackage found in " + noEncoder.string()},
        {encoderOnly, "ASR processing failed: No decode path in " + encoderOnly.string() +
                          ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc."},
        {batchedAlone, "ASR processing failed: Smart-spec asset joint_noencproj_batched present but bare decoder/joint "
                       "missing " + sharedDash + " K=4 needs both. Either add them or remove the smart-spec asset."},
    };
    // batchedAlone must stay last. The sink is cleared for each case, and the check after the loop
    // reads the messages of the final one.
    for (const auto& entry : cases) {
        sink_.clear();
        try {
            StreamingNemotronMultilingualAsrManager::preloadShared(entry.folder);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test by itself.
            ADD_FAILURE() << entry.folder << " preloaded";
        } catch (const velora::ASRError& error) {
            EXPECT_EQ(std::string(error.what()), entry.message);
        }
    }
    // The smart-spec check runs once every model has loaded.
    EXPECT_TRUE(logged("Loaded shared joint_noencproj_batched.mlmodelc"));
}

TEST_F(StreamingNemotronMultilingualSharedTest, AMissingTokenizerFailsWithTheReadersErrorAfterEveryModelLoaded) {
    const fs::path folder = writeSharedFolder("noTokenizer", {"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    fs::remove(folder / "tokenizer.json");
    // The type is left open because the error comes from the tokenizer reader and need not be an
    // ASRError.
    EXPECT_ANY_THROW(StreamingNemotronMultilingualAsrManager::preloadShared(folder));
    // The decoding model's message shows that the failure came after model loading, and the absent
    // completion line shows that no set was announced.
    EXPECT_TRUE(logged("Loaded shared decoder_joint.mlmodelc"));
    EXPECT_FALSE(logged("Shared models preload complete " + sharedDash + " ready for N consumers"));
}

TEST_F(StreamingNemotronMultilingualSharedTest, OnlyTheBatchedJointTakesItsOwnComputeUnits) {
    const fs::path folder = writeSharedFolder("batched", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"});
    coreml::testing::writeBundle(folder / "joint_noencproj_batched.mlmodelc", sharedBatchedJoint({1, 4, 640}));
    coreml::MLModelConfiguration base;
    // Differs from the default cpuAndNeuralEngine, so a preload that ignored the given
    // configuration would be noticed.
    base.computeUnits = coreml::MLComputeUnits::cpuAndGPU;
    // Row one has no override and follows the base. Row two names a value that is not recognised,
    // so the base stays. Row three switches the batched joint to cpuOnly, while the encoder
    // variable set beside it has no effect on the shared encoder.
    const struct {
        const char* encoderVariable;
        const char* batchedVariable;
        coreml::MLComputeUnits batchedUnits;
    } cases[] = {
        {nullptr, nullptr, coreml::MLComputeUnits::cpuAndGPU},
        {nullptr, "GPU", coreml::MLComputeUnits::cpuAndGPU},
        {"CPU_ONLY", "cpu_only", coreml::MLComputeUnits::cpuOnly},
    };
    for (const auto& entry : cases) {
        // A new scope per row, so the variables of one row do not carry over into the next.
        velora::testing::ScopedEnvironment variables;
        if (entry.encoderVariable) variables.set("VELORA_ENCODER_CU", entry.encoderVariable);
        else variables.unset("VELORA_ENCODER_CU");
        if (entry.batchedVariable) variables.set("VELORA_JOINT_BATCHED_CU", entry.batchedVariable);
        else variables.unset("VELORA_JOINT_BATCHED_CU");
        const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder, base);
        EXPECT_EQ(set.jointNoEncProjBatched()->configuration().computeUnits, entry.batchedUnits);
        for (const auto* model : {&set.encoder(), &set.decoder(), &set.joint()}) {
            EXPECT_EQ((*model)->configuration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
        }
        // The override applies to the batched joint alone and must not find its way into the set's
        // common configuration.
        EXPECT_EQ(set.mlConfiguration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    }
    // Rows one and two end with the same compute units, so this message is what shows that "GPU"
    // was read and rejected.
    EXPECT_TRUE(logged("Unknown value for VELORA_JOINT_BATCHED_CU: GPU; ignoring"));
}

TEST_F(StreamingNemotronMultilingualSharedTest, AStatefulEncoderCountsOnlyFromVersionFifteenAndEachStreamGetsItsOwnState) {
    // Written without an encoder, because the stateful one on the next line is not a scaling
    // bundle.
    const fs::path folder = writeSharedFolder("stateful", {"decoder_joint.mlmodelc"});
    coreml::testing::writeBundle(folder / "encoder.mlmodelc", sharedStatefulEncoder());
    {
        // The same folder is loaded under both versions, so the version alone decides. The block
        // ends this scope before the next one begins, which keeps the saved versions from nesting.
        SharedPlatformVersionScope version({14, 6, 0});
        const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
        EXPECT_FALSE(set.encoderIsStateful());
        StreamingNemotronMultilingualAsrManager recogniser;
        recogniser.loadFromShared(set);
        EXPECT_FALSE(recogniser.hasEncoderState());
    }
    // Stays in force to the end of the test, so the installs below also run under the new version.
    SharedPlatformVersionScope version(platform::sysinfo::PlatformVersion::newest);
    const auto stateful = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
    EXPECT_TRUE(stateful.encoderIsStateful());
    EXPECT_TRUE(logged("Encoder has MLState " + sharedDash + " per-stream state will be allocated on consumer init"));
    StreamingNemotronMultilingualAsrManager first;
    StreamingNemotronMultilingualAsrManager second;
    first.loadFromShared(stateful);
    second.loadFromShared(stateful);
    // Null has to be ruled out for the first recogniser, or a missing state could pass as a
    // different one.
    ASSERT_NE(TestAccess::streamObjects(first).encoderState, nullptr);
    EXPECT_NE(TestAccess::streamObjects(first).encoderState, TestAccess::streamObjects(second).encoderState);

    // A stateless set installed afterwards leaves no state of the earlier encoder behind.
    const auto stateless = StreamingNemotronMultilingualAsrManager::preloadShared(
        writeSharedFolder("stateless", {"encoder.mlmodelc", "decoder_joint.mlmodelc"}));
    first.loadFromShared(stateless);
    EXPECT_FALSE(first.hasEncoderState());
}

TEST_F(StreamingNemotronMultilingualSharedTest, AnInstallTakesEveryModelFieldOfTheSetAndTheBatchedJointsFrameCount) {
    const fs::path wide = writeSharedFolder("wide", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"});
    coreml::testing::writeBundle(wide / "joint_noencproj_batched.mlmodelc", sharedBatchedJoint({1, 4, 640}));
    const fs::path flat = writeSharedFolder("flat", {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"});
    coreml::testing::writeBundle(flat / "joint_noencproj_batched.mlmodelc", sharedBatchedJoint({640}));
    const fs::path lean = writeSharedFolder("lean", {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"});

    // A separate recogniser that has had no earlier set, so the 8 cannot be carried over from
    // another batched joint.
    StreamingNemotronMultilingualAsrManager fresh;
    fresh.loadFromShared(StreamingNemotronMultilingualAsrManager::preloadShared(flat));
    EXPECT_EQ(fresh.jointNoEncProjBatchedK(), 8);

    StreamingNemotronMultilingualAsrManager recogniser;
    recogniser.loadFromShared(StreamingNemotronMultilingualAsrManager::preloadShared(wide));
    EXPECT_EQ(recogniser.jointNoEncProjBatchedK(), 4);
    // Makes sure the field was filled, so that the null seen after the next install means it was
    // cleared.
    ASSERT_NE(TestAccess::installedModels(recogniser).decoder, nullptr);

    // The lean set has no bare or batched models. Its empty fields are installed like the filled
    // ones, so no model of the wide set remains in use beside it.
    recogniser.loadFromShared(StreamingNemotronMultilingualAsrManager::preloadShared(lean));
    const auto installed = TestAccess::installedModels(recogniser);
    EXPECT_EQ(installed.decoder, nullptr);
    EXPECT_EQ(installed.joint, nullptr);
    EXPECT_EQ(installed.jointNoEncProjBatched, nullptr);
    EXPECT_NE(installed.decoderJointArgmax, nullptr);
    EXPECT_EQ(recogniser.jointNoEncProjBatchedK(), 4) << "kept from the earlier set";
}

TEST_F(StreamingNemotronMultilingualSharedTest, ASetWithMetadataTheRecogniserCannotRunWithIsRefusedBeforeAnythingChanges) {
    const std::vector<std::string> files{"encoder.mlmodelc", "decoder_joint.mlmodelc"};
    // Loaded once and installed in every case, which gives each recogniser a known state to
    // compare with after the refusal.
    const auto good = StreamingNemotronMultilingualAsrManager::preloadShared(writeSharedFolder("good", files));
    // The first two values lie just outside 32 bits: 4294967296 is 2^32 and would wrap to 0, a
    // valid token id, and -2147483649 is one below the smallest signed value and would wrap to
    // 2147483647. The message must quote the full number, which shows it was checked before
    // narrowing.
    const struct {
        std::string name;
        nlohmann::json changes;
        std::string fragment;
    } cases[] = {
        {"wideBlank", {{"blank_idx", 4294967296LL}}, "4294967296"},
        {"widePrompt", {{"default_prompt_id", -2147483649LL}}, "-2147483649"},
        {"noMel", {{"mel_features", 0}}, "mel_features must be at least 1, got 0"},
    };
    for (const auto& entry : cases) {
        // This call stands outside the try block: preloading accepts such metadata, and it is the
        // install that refuses it.
        const auto bad =
            StreamingNemotronMultilingualAsrManager::preloadShared(writeSharedFolder(entry.name, files, entry.changes));
        StreamingNemotronMultilingualAsrManager recogniser;
        // Without a working set in place first, an install that stopped halfway could not be told
        // from one that changed nothing.
        recogniser.loadFromShared(good);
        try {
            recogniser.loadFromShared(bad);
            ADD_FAILURE() << entry.name << " installed";
        } catch (const velora::ASRError& error) {
            EXPECT_NE(std::string(error.what()).find(entry.fragment), std::string::npos) << error.what();
        }
        // Configuration, encoder and stream state are all checked, because a refusal after any of
        // them was replaced would leave the recogniser with parts of two sets.
        EXPECT_EQ(recogniser.config(), good.config()) << entry.name;
        EXPECT_EQ(TestAccess::installedModels(recogniser).encoder, good.encoder()) << entry.name;
        EXPECT_EQ(TestAccess::streamState(recogniser).lastToken, 20) << entry.name;
    }
}

}  // namespace
