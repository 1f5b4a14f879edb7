// The standard dependencies end to end: model files in the synthesis cache
// folder, loaded by the Core ML layer from tiny bundles that really run.

#include "velora/tts/g2p/G2PModel.h"
#include "velora/tts/g2p/MultilingualG2PModel.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using coreml::testing::BundleSpec;
using coreml::testing::InputShapes;

struct Input {
    std::string name;
    std::string type;  // "int32" or "fp32"
    int rank;          // 2: [1, ?]; 3: [1, ?, ?]
};

// A program whose "logits" [1, L, V] are w * id + b for the last decoder id
// of every row, so each step's choice follows from the previous token.
BundleSpec linearDecoder(const std::vector<Input>& inputs, const std::vector<float>& w, const std::vector<float>& b) {
    BundleSpec spec;
    std::string parameters;
    for (const auto& input : inputs) {
        const std::string shape = input.rank == 2 ? "[1, ?]" : "[1, ?, ?]";
        parameters += (parameters.empty() ? "" : ", ") + ("tensor<" + input.type + ", " + shape + "> ") + input.name;
        InputShapes shapes;
        shapes.defaultShape = input.rank == 2 ? std::vector<int64_t>{1, 1} : std::vector<int64_t>{1, 1, 1};
        shapes.ranges = {{1, 1}, {1, 512}};
        if (input.rank == 3) shapes.ranges.emplace_back(1, 512);
        spec.inputShapes[input.name] = shapes;
    }
    const auto literal = [](const std::vector<float>& values) {
        std::string text = "tensor<fp32, [" + std::to_string(values.size()) + "]>([";
        for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
        return text + "])";
    };
    const std::string v = std::to_string(w.size());
    spec.program = "program(1.3)\n{\n    func main<ios18>(" + parameters + ") {\n" +
                   "            tensor<fp32, [1, ?]> ids = cast(dtype = string(\"fp32\"), x = decoder_input_ids)[name = string(\"ids\")];\n"
                   "            tensor<fp32, [1, ?, 1]> column = expand_dims(axes = tensor<int32, [1]>([-1]), x = ids)[name = string(\"column\")];\n"
                   "            tensor<fp32, [1, ?, " + v + "]> scaled = mul(x = column, y = " + literal(w) + ")[name = string(\"scaled\")];\n"
                   "            tensor<fp32, [1, ?, " + v + "]> logits = add(x = scaled, y = " + literal(b) + ")[name = string(\"logits\")];\n"
                   "        } -> (logits);\n}\n";
    spec.flexibleShapeAttribute = true;
    return spec;
}

// The cache folder of a temporary home, set for one test.
class G2PBundleLoadTest : public ::testing::Test {
protected:
    G2PBundleLoadTest() {
        environment.set("HOME", (home.path() / "home").string());
        environment.set("XDG_CACHE_HOME", (home.path() / "cache").string());
        environment.unset("CI");
        fs::create_directories(models());
    }
    fs::path models() const { return home.path() / "cache" / "velora" / "Models" / "kokoro"; }

    coreml::testing::TemporaryFolder home;
    velora::testing::ScopedEnvironment environment;
};

TEST_F(G2PBundleLoadTest, EnglishModelRunsFromTheCacheFolder) {
    std::ofstream(models() / "g2p_vocab.json") << R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"7": "k"}})";
    coreml::testing::writeBundle(models() / "G2PEncoder.mlmodelc",
                                 coreml::testing::passThroughBundle({{"input_ids", coreml::mil::DType::int32, {1, -1}}},
                                                                    {{"encoder_hidden_states", "input_ids"}}));
    // After the start token (1) token 7 wins; after 7 the end token (2) does.
    std::vector<float> w(10, 0), b(10, 0);
    w[2] = 1;
    b[7] = 5;
    coreml::testing::writeBundle(models() / "G2PDecoder.mlmodelc",
                                 linearDecoder({{"decoder_input_ids", "int32", 2},
                                                {"encoder_hidden_states", "fp32", 2},
                                                {"position_ids", "int32", 2},
                                                {"causal_mask", "fp32", 3}},
                                               w, b));
    velora::G2PModel model(velora::G2PDependencies::standard());
    EXPECT_EQ(model.phonemize("a"), (std::vector<std::string>{"k"}));
}

TEST_F(G2PBundleLoadTest, MultilingualModelRunsFromTheCacheFolder) {
    coreml::testing::writeBundle(
        models() / "MultilingualG2PEncoder.mlmodelc",
        coreml::testing::passThroughBundle(
            {{"input_ids", coreml::mil::DType::int32, {1, -1}}, {"attention_mask", coreml::mil::DType::int32, {1, -1}}},
            {{"last_hidden_state", "input_ids"}}));
    // After the start token (0) the byte "a" (token 100) wins; after it the end token (1).
    std::vector<float> w(120, 0), b(120, 0);
    w[1] = 1;
    b[100] = 5;
    coreml::testing::writeBundle(models() / "MultilingualG2PDecoder.mlmodelc",
                                 linearDecoder({{"decoder_input_ids", "int32", 2},
                                                {"encoder_hidden_states", "fp32", 2},
                                                {"encoder_attention_mask", "int32", 2}},
                                               w, b));
    velora::MultilingualG2PModel model(velora::G2PDependencies::standard());
    EXPECT_EQ(model.phonemize("x", velora::MultilingualG2PLanguage::italian), (std::vector<std::string>{"a"}));
}

}  // namespace
