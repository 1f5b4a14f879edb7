#include "velora/tts/g2p/G2PModel.h"

#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/g2p/G2PTestModels.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using velora::G2PModel;
using velora::testing::emitting;
using velora::testing::LoaderSpy;
using velora::testing::logitsEndingWith;
using velora::testing::ScratchFolder;
using velora::testing::SpyModel;
using Error = G2PModel::G2PModelError;
using Tokens = std::vector<std::string>;
using Values = std::vector<double>;

const char* const catVocabulary =
    R"({"grapheme_to_id": {"c": 4, "a": 5, "t": 6, "ch": 9},
        "id_to_phoneme": {"7": "k", "8": "\u00e6", "9": "t", "x": "q"}})";

SpyModel::Respond hiddenStates() {
    return [](const coreml::MLFeatureProvider&, int) {
        return coreml::test::ScriptedModel::Outputs{
            {"encoder_hidden_states", coreml::test::makeArray({1, 1, 2}, {0.5, -0.5})}};
    };
}

// A model folder with the vocabulary and both bundles, a spy loader and a log.
class G2PModelTest : public ::testing::Test {
protected:
    G2PModelTest() {
        folder.write("g2p_vocab.json", catVocabulary);
        folder.addBundle("G2PEncoder.mlmodelc");
        folder.addBundle("G2PDecoder.mlmodelc");
        loader.models = {{"G2PEncoder.mlmodelc", &encoder}, {"G2PDecoder.mlmodelc", &decoder}};
    }

    G2PModel makeModel() { return G2PModel(loader.dependencies(folder.path())); }

    void decoderEmits(std::vector<int> tokens, int last = 2) { decoderScript = emitting(std::move(tokens), last); }

    ScratchFolder folder;
    LoaderSpy loader;
    SpyModel::Respond encoderScript = hiddenStates();
    SpyModel::Respond decoderScript = emitting({}, 2);
    SpyModel encoder{[this](const coreml::MLFeatureProvider& in, int run) { return encoderScript(in, run); }};
    SpyModel decoder{[this](const coreml::MLFeatureProvider& in, int run) { return decoderScript(in, run); }};
    velora::CapturingLogSink log;
    velora::ScopedLogSink logScope{log};
};

TEST_F(G2PModelTest, PhonemizesAWordStepByStep) {
    decoderEmits({7, 8, 9});
    G2PModel model = makeModel();

    EXPECT_EQ(model.phonemize("cat"), (Tokens{"k", "\u00e6", "t"}));

    ASSERT_EQ(encoder.runs().size(), 1u);
    EXPECT_EQ(encoder.runs()[0].at("input_ids"), (Values{1, 4, 5, 6, 2}));
    const auto runs = decoder.runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[2].at("decoder_input_ids"), (Values{1, 7, 8}));
    EXPECT_EQ(runs[2].at("position_ids"), (Values{2, 3, 4}));
    EXPECT_EQ(runs[2].at("causal_mask"), (Values{0, -10000, -10000, 0, 0, -10000, 0, 0, 0}));
    EXPECT_EQ(runs[2].at("encoder_hidden_states"), (Values{0.5, -0.5}));
    EXPECT_EQ(runs[0].at("decoder_input_ids"), (Values{1}));

    ASSERT_EQ(loader.loads.size(), 2u);
    EXPECT_EQ(loader.loads[0].bundle, "G2PEncoder.mlmodelc");
    EXPECT_EQ(loader.loads[1].bundle, "G2PDecoder.mlmodelc");
    for (const auto& load : loader.loads) EXPECT_EQ(load.units, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(log.messages("G2PModel"),
              (std::vector<std::string>{"Loaded G2P vocab (3 graphemes, 3 phonemes)", "Loaded G2P CoreML models"}));
    EXPECT_EQ(log.entries().front().subsystem, "com.velora.tts");

    // Loaded once for the life of the instance.
    decoderEmits({});
    EXPECT_EQ(model.phonemize("cat"), std::nullopt);
    EXPECT_EQ(loader.loads.size(), 2u);
}

TEST_F(G2PModelTest, InputsAndDecodedTokens) {
    struct Case {
        const char* name;
        const char* vocabulary;  // null: the cat vocabulary
        const char* word;
        std::vector<int> emitted;
        int last;
        Values encoderInput;
        std::optional<Tokens> expected;
        std::size_t decoderRuns;
    };
    const char* const customSpecials =
        R"({"grapheme_to_id": {"a": 5}, "id_to_phoneme": {"7": "k", "+8": "p", "-9": "m"},
            "bos_token_id": 10, "eos_token_id": 11, "unk_token_id": 12, "pad": "x"})";
    const Case cases[] = {
        {"empty word", nullptr, "", {7}, 2, {1, 2}, Tokens{"k"}, 2},
        {"unknown character", nullptr, "cxt", {9}, 2, {1, 4, 3, 6, 2}, Tokens{"t"}, 2},
        {"multi-character key unused", nullptr, "ch", {}, 2, {1, 4, 3, 2}, std::nullopt, 1},
        {"file's special ids", customSpecials, "ab", {7, 8, 12, 10}, 11, {10, 5, 12, 11}, Tokens{"k", "p"}, 5},
        {"no end token", nullptr, "a", {}, 7, {1, 5, 2}, Tokens(64, "k"), 64},
        {"only special or unmapped ids", nullptr, "a", {0, 1, 3, 40}, 2, {1, 5, 2}, std::nullopt, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder other;
        other.write("g2p_vocab.json", c.vocabulary ? c.vocabulary : catVocabulary);
        other.addBundle("G2PEncoder.mlmodelc");
        other.addBundle("G2PDecoder.mlmodelc");
        SpyModel caseEncoder(hiddenStates());
        SpyModel caseDecoder(emitting(c.emitted, c.last));
        LoaderSpy caseLoader;
        caseLoader.models = {{"G2PEncoder.mlmodelc", &caseEncoder}, {"G2PDecoder.mlmodelc", &caseDecoder}};
        G2PModel model(caseLoader.dependencies(other.path()));

        EXPECT_EQ(model.phonemize(c.word), c.expected);
        ASSERT_EQ(caseEncoder.runs().size(), 1u);
        EXPECT_EQ(caseEncoder.runs()[0].at("input_ids"), c.encoderInput);
        EXPECT_EQ(caseDecoder.runs().size(), c.decoderRuns);
    }
}

TEST_F(G2PModelTest, ArgMaxTakesTheFirstLargestAndNeverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> row;
        std::optional<Tokens> expected;
    };
    const Case cases[] = {
        {"tie goes to the lowest id", {0, 0, 0, 0, 0, 0, 0, 3, 3, 3}, Tokens{"k"}},
        {"NaN never wins", {0, 0, 0, 0, 0, 0, 0, nan, 1, nan}, Tokens{"\u00e6"}},
        {"NaN first", {nan, 0, 0, 0, 0, 0, 0, 0, 0, 2}, Tokens{"t"}},
        // Every logit NaN or no vocabulary at all: token 0, carried to the step limit.
        {"all NaN", {nan, nan, nan}, std::nullopt},
        {"empty vocabulary", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> row = c.row;
        decoderScript = [row](const coreml::MLFeatureProvider& inputs, int) {
            const auto length = inputs.featureValue("decoder_input_ids")->multiArrayValue()->shape().back();
            if (length == 2) {  // then the end token
                return coreml::test::ScriptedModel::Outputs{{"logits", logitsEndingWith(length, {0, 0, 1})}};
            }
            return coreml::test::ScriptedModel::Outputs{{"logits", logitsEndingWith(length, row)}};
        };
        G2PModel model = makeModel();
        EXPECT_EQ(model.phonemize("a"), c.expected);
    }
}

// The error a call throws; fails the test when it throws something else or nothing.
template <typename Call>
std::string errorText(Call call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(G2PModelTest, MissingFilesAndMalformedVocabulariesAreNamed) {
    const std::string prefix = "Failed to load G2P g2p_vocab.json: ";
    const std::string invalid = prefix + "invalid JSON structure";
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&)> prepare;
        std::string expected;
    };
    const Case cases[] = {
        {"no vocabulary", [](const ScratchFolder& f) { std::filesystem::remove(f.path() / "g2p_vocab.json"); },
         prefix + "g2p_vocab.json not found at " + (folder.path() / "g2p_vocab.json").string()},
        {"array at the top", [](const ScratchFolder& f) { f.write("g2p_vocab.json", "[1, 2]"); }, invalid},
        {"graphemes as a string",
         [](const ScratchFolder& f) { f.write("g2p_vocab.json", R"({"grapheme_to_id": "a", "id_to_phoneme": {}})"); },
         invalid},
        {"grapheme id not an integer",
         [](const ScratchFolder& f) {
             f.write("g2p_vocab.json", R"({"grapheme_to_id": {"a": "5"}, "id_to_phoneme": {}})");
         },
         invalid},
        {"no phonemes", [](const ScratchFolder& f) { f.write("g2p_vocab.json", R"({"grapheme_to_id": {}})"); },
         invalid},
        {"phoneme not a string",
         [](const ScratchFolder& f) {
             f.write("g2p_vocab.json", R"({"grapheme_to_id": {}, "id_to_phoneme": {"7": 7}})");
         },
         invalid},
        {"id beyond 32 bits",
         [](const ScratchFolder& f) {
             f.write("g2p_vocab.json", R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})");
         },
         invalid},
        {"phoneme key beyond 32 bits",
         [](const ScratchFolder& f) {
             f.write("g2p_vocab.json", R"({"grapheme_to_id": {}, "id_to_phoneme": {"2147483648": "x"}})");
         },
         invalid},
        {"no encoder, no decoder",
         [](const ScratchFolder& f) {
             std::filesystem::remove(f.path() / "G2PEncoder.mlmodelc");
             std::filesystem::remove(f.path() / "G2PDecoder.mlmodelc");
         },
         "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
             (folder.path() / "G2PEncoder.mlmodelc").string()},
        {"no decoder", [](const ScratchFolder& f) { std::filesystem::remove(f.path() / "G2PDecoder.mlmodelc"); },
         "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
             (folder.path() / "G2PDecoder.mlmodelc").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("g2p_vocab.json", catVocabulary);
        folder.addBundle("G2PEncoder.mlmodelc");
        folder.addBundle("G2PDecoder.mlmodelc");
        c.prepare(folder);
        loader.loads.clear();
        G2PModel model = makeModel();
        EXPECT_EQ(errorText([&] { model.ensureModelsAvailable(); }), c.expected);
        EXPECT_TRUE(loader.loads.empty()) << "nothing is loaded before every file is found";
    }
}

TEST_F(G2PModelTest, ReaderAndLoaderErrorsPassThroughUnchanged) {
    folder.write("g2p_vocab.json", "{\"grapheme_to_id\": ");
    G2PModel model = makeModel();
    EXPECT_THROW(model.ensureModelsAvailable(), nlohmann::json::parse_error);

    folder.write("g2p_vocab.json", catVocabulary);
    loader.models.erase("G2PDecoder.mlmodelc");
    EXPECT_EQ(errorText([&] { model.ensureModelsAvailable(); }),
              "no scripted model for " + (folder.path() / "G2PDecoder.mlmodelc").string());

    // A load that failed part-way starts again from the beginning.
    loader.models["G2PDecoder.mlmodelc"] = &decoder;
    loader.loads.clear();
    decoderEmits({7});
    EXPECT_EQ(model.phonemize("a"), (Tokens{"k"}));
    EXPECT_EQ(loader.loads.size(), 2u);
}

TEST_F(G2PModelTest, PredictionFailuresBecomeTheModelsErrors) {
    const auto throwing = [](const coreml::MLFeatureProvider&, int) -> coreml::test::ScriptedModel::Outputs {
        throw std::runtime_error("engine failure");
    };
    const auto nothing = [](const coreml::MLFeatureProvider&, int) { return coreml::test::ScriptedModel::Outputs{}; };
    const auto logitsOf = [](std::vector<std::int64_t> shape) {
        return [shape](const coreml::MLFeatureProvider&, int) {
            return coreml::test::ScriptedModel::Outputs{
                {"logits", coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float32)}};
        };
    };
    struct Case {
        const char* name;
        SpyModel::Respond encoder;
        SpyModel::Respond decoder;
        const char* expected;
    };
    const Case cases[] = {
        {"encoder throws", throwing, emitting({}, 2), "G2P encoder prediction failed."},
        {"no hidden states", nothing, emitting({}, 2), "G2P encoder prediction failed."},
        {"decoder throws", hiddenStates(), throwing, "G2P decoder prediction failed."},
        {"no logits", hiddenStates(), nothing, "G2P decoder prediction failed."},
        // Malformed logits are refused rather than read past their end.
        {"logits without dimensions", hiddenStates(), logitsOf({}), "G2P decoder prediction failed."},
        {"logits with no rows", hiddenStates(), logitsOf({1, 0, 10}), "G2P decoder prediction failed."},
        {"logits of rank two", hiddenStates(), logitsOf({1, 10}), "G2P decoder prediction failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        encoderScript = c.encoder;
        decoderScript = c.decoder;
        G2PModel model = makeModel();
        try {
            model.phonemize("cat");
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorDescription(), c.expected);
        }
    }
}

TEST_F(G2PModelTest, InCIAFailedLoadGivesNoneAndAWarning) {
    std::filesystem::remove(folder.path() / "g2p_vocab.json");
    G2PModel model = makeModel();
    EXPECT_THROW(model.phonemize("cat"), Error);

    for (const char* value : {"", "true"}) {
        log.clear();
        loader.environment["CI"] = value;
        EXPECT_EQ(model.phonemize("cat"), std::nullopt);
        EXPECT_EQ(model.phonemize("dog"), std::nullopt);
        EXPECT_EQ(log.messages("G2PModel"), (std::vector<std::string>{"G2P unavailable in CI, returning nil for word: cat",
                                                                      "G2P unavailable in CI, returning nil for word: dog"}));
        EXPECT_EQ(log.entries().front().type, velora::LogType::error) << "a warning";
        EXPECT_THROW(model.ensureModelsAvailable(), Error);
    }
}

}  // namespace
