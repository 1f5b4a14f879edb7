/*
 * Runs the multilingual G2P model against scripted networks and checks what it fed them as well as
 * what it returned. The fixture puts two empty bundle folders in a scratch folder and lets the
 * loader spy hand out an encoder and a decoder spy by bundle name. A test sets the scripts, builds
 * a model with makeModel() and calls it, then compares the result with the recorded runs, loads
 * and log messages. Scripts can change after the spies are built, because the spies look them up
 * on each run. The language codes, prefixes and voice names are checked without a model.
 */
#include "velora/tts/g2p/MultilingualG2PModel.h"

#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/g2p/G2PTestModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velora::MultilingualG2PError;
using velora::MultilingualG2PLanguage;
using velora::MultilingualG2PModel;
using velora::testing::emitting;
using velora::testing::LoaderSpy;
using velora::testing::ScratchFolder;
using velora::testing::SpyModel;
using Tokens = std::vector<std::string>;
using Values = std::vector<double>;
using Language = MultilingualG2PLanguage::Value;

// Answers each encoder run with the single value 0.25. A float holds it exactly, so the decoder's
// encoder_hidden_states can be compared for equality.
SpyModel::Respond lastHiddenState() {
    return [](const coreml::MLFeatureProvider&, int) {
        return coreml::test::ScriptedModel::Outputs{{"last_hidden_state", coreml::test::makeArray({1, 1, 1}, {0.25})}};
    };
}

// The token of a byte.
int byteToken(unsigned char byte) {
    // Ids 0 to 2 come before the bytes, so 'a' (97) becomes 100 and the byte range ends at 255 + 3
    // = 258. Ids from 259 up have no byte.
    return byte + 3;
}

// Member order matters here: the scripts precede the spies that call them, and the log sink
// precedes the scope that refers to it, so each is still alive when its user is destroyed.
class MultilingualG2PModelTest : public ::testing::Test {
protected:
    // The folders must exist even though the spy never opens them, because the model checks both
    // paths before it loads.
    MultilingualG2PModelTest() {
        folder.addBundle("MultilingualG2PEncoder.mlmodelc");
        folder.addBundle("MultilingualG2PDecoder.mlmodelc");
        loader.models = {{"MultilingualG2PEncoder.mlmodelc", &encoder}, {"MultilingualG2PDecoder.mlmodelc", &decoder}};
    }

    // Building the model touches no bundle. Tests can therefore still add or remove folders, or
    // change the environment, before the first call.
    MultilingualG2PModel makeModel() { return MultilingualG2PModel(loader.dependencies(folder.path())); }

    ScratchFolder folder;
    LoaderSpy loader;
    SpyModel::Respond encoderScript = lastHiddenState();
    // Token 1 ends the output, so by default the decoder stops after one run with nothing
    // generated.
    SpyModel::Respond decoderScript = emitting({}, 1);
    // Captures the fixture rather than a copy of the script, so assigning encoderScript later
    // takes effect without a new spy.
    SpyModel encoder{[this](const coreml::MLFeatureProvider& in, int run) { return encoderScript(in, run); }};
    SpyModel decoder{[this](const coreml::MLFeatureProvider& in, int run) { return decoderScript(in, run); }};
    velora::CapturingLogSink log;
    velora::ScopedLogSink logScope{log};
};

TEST_F(MultilingualG2PModelTest, PhonemizesTheTaggedBytesOfAWord) {
    // Less 3, the ids 118, 35 and 108 are the bytes of "s i". The ids 0, 2 and 300 have no byte
    // and add nothing, and the blank is dropped from the result.
    decoderScript = emitting({118, 35, 108, 0, 2, 300}, 1);
    MultilingualG2PModel model = makeModel();

    EXPECT_EQ(model.phonemize("s\u00ed", MultilingualG2PLanguage::spanish), (Tokens{"s", "i"}));

    const Values ids{63, 118, 115, 100, 65, 61, 35, 118, 198, 176};
    ASSERT_EQ(encoder.runs().size(), 1u);
    EXPECT_EQ(encoder.runs()[0].at("input_ids"), ids);
    EXPECT_EQ(encoder.runs()[0].at("attention_mask"), Values(10, 1));
    const auto runs = decoder.runs();
    // Six scripted tokens and the closing 1 make seven runs. Each run gets the whole sequence so
    // far, starting with 0, and tokens without a byte are fed back too.
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[0].at("decoder_input_ids"), (Values{0}));
    EXPECT_EQ(runs[6].at("decoder_input_ids"), (Values{0, 118, 35, 108, 0, 2, 300}));
    EXPECT_EQ(runs[6].at("encoder_hidden_states"), (Values{0.25}));
    EXPECT_EQ(runs[6].at("encoder_attention_mask"), Values(10, 1));

    ASSERT_EQ(loader.loads.size(), 2u);
    EXPECT_EQ(loader.loads[0].bundle, "MultilingualG2PEncoder.mlmodelc");
    for (const auto& load : loader.loads) EXPECT_EQ(load.units, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(log.messages("MultilingualG2PModel"),
              (std::vector<std::string>{"Loaded multilingual G2P CoreML models from " + folder.path().string()}));
}

TEST_F(MultilingualG2PModelTest, GeneratedBytesBecomeCharacters) {
    struct Case {
        const char* name;
        std::vector<int> emitted;
        int last;
        std::optional<Tokens> expected;
        std::size_t decoderRuns;
    };
    const int a = byteToken('a');
    // An empty result and no result differ. Blanks decode to valid text whose characters are all
    // dropped, giving an empty list, while no bytes at all or a broken UTF-8 sequence give
    // nullopt. Run counts include the run that yields the end token, except in the first case,
    // where generation stops at 128 tokens.
    const Case cases[] = {
        {"no end token", {}, a, Tokens(128, "a"), 128},
        {"a lone lead byte", {byteToken(0xC3)}, 1, std::nullopt, 2},
        {"nothing generated", {}, 1, std::nullopt, 1},
        {"only tokens without bytes", {0, 2, 259, 300}, 1, std::nullopt, 5},
        {"blanks and a tab", {byteToken(' '), byteToken(' '), byteToken('\t')}, 1, Tokens{}, 4},
        {"line break kept", {a, byteToken('\n'), byteToken('b')}, 1, Tokens{"a", "\n", "b"}, 4},
        {"no-break space dropped", {a, byteToken(0xC2), byteToken(0xA0), a}, 1, Tokens{"a", "a"}, 5},
        {"combining mark stays with its letter", {byteToken('e'), byteToken(0xCC), byteToken(0x81)}, 1,
         Tokens{"e\u0301"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted token is picked by run number, so each case needs a spy that counts from
        // zero. It is declared before the model that uses it and so outlives it.
        SpyModel caseDecoder(emitting(c.emitted, c.last));
        loader.models["MultilingualG2PDecoder.mlmodelc"] = &caseDecoder;
        MultilingualG2PModel model = makeModel();
        EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::french), c.expected);
        EXPECT_EQ(caseDecoder.runs().size(), c.decoderRuns);
    }
}

// Turns a missing exception into a text of its own, so that a call that wrongly succeeds fails the
// comparison.
template <typename Call>
std::string multilingualErrorText(Call call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(MultilingualG2PModelTest, FailuresAreNamed) {
    MultilingualG2PModel model = makeModel();
    // Removing the decoder alone gets it named. Once both are gone the encoder is named, which
    // shows the order of the checks and that the same model checks again on each call.
    std::filesystem::remove(folder.path() / "MultilingualG2PDecoder.mlmodelc");
    EXPECT_EQ(multilingualErrorText([&] { model.ensureModelsAvailable(); }),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc not found at " +
                  (folder.path() / "MultilingualG2PDecoder.mlmodelc").string());
    std::filesystem::remove(folder.path() / "MultilingualG2PEncoder.mlmodelc");
    EXPECT_EQ(multilingualErrorText([&] { model.ensureModelsAvailable(); }),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                  (folder.path() / "MultilingualG2PEncoder.mlmodelc").string());
    // The encoder was present during the first attempt, so an empty list shows that both paths are
    // checked before either is loaded.
    EXPECT_TRUE(loader.loads.empty());

    const auto throwing = [](const coreml::MLFeatureProvider&, int) -> coreml::test::ScriptedModel::Outputs {
        throw std::runtime_error("engine failure");
    };
    // A run that succeeds without the expected output must give the same error as one that throws.
    // The engine's own text does not reach the caller.
    const auto nothing = [](const coreml::MLFeatureProvider&, int) { return coreml::test::ScriptedModel::Outputs{}; };
    struct Case {
        const char* name;
        SpyModel::Respond encoder;
        SpyModel::Respond decoder;
        const char* expected;
    };
    const Case cases[] = {
        {"encoder throws", throwing, emitting({}, 1), "Multilingual G2P encoder prediction failed."},
        {"no hidden state", nothing, emitting({}, 1), "Multilingual G2P encoder prediction failed."},
        {"decoder throws", lastHiddenState(), throwing, "Multilingual G2P decoder prediction failed."},
        {"no logits", lastHiddenState(), nothing, "Multilingual G2P decoder prediction failed."},
    };
    // The bundles were removed above. Without them each case would stop at the load error and
    // never reach a prediction.
    folder.addBundle("MultilingualG2PEncoder.mlmodelc");
    folder.addBundle("MultilingualG2PDecoder.mlmodelc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies keep counting runs across these cases, which does no harm: emitting({}, 1)
        // answers 1 whatever the run number.
        encoderScript = c.encoder;
        decoderScript = c.decoder;
        MultilingualG2PModel fresh = makeModel();
        EXPECT_EQ(multilingualErrorText([&] { fresh.phonemize("x", MultilingualG2PLanguage::spanish); }), c.expected);
    }
}

TEST_F(MultilingualG2PModelTest, InCIAFailedLoadGivesNoneAndAWarning) {
    std::filesystem::remove(folder.path() / "MultilingualG2PEncoder.mlmodelc");
    MultilingualG2PModel model = makeModel();
    EXPECT_THROW(model.phonemize("chat", MultilingualG2PLanguage::french), MultilingualG2PError);
    // Set after the first failure on the same model, so the environment has to be looked up again
    // by the later calls.
    loader.environment["CI"] = "";
    EXPECT_EQ(model.phonemize("chat", MultilingualG2PLanguage::french), std::nullopt);
    // A second word is tried to show that the warning is given per word and not once per model.
    EXPECT_EQ(model.phonemize("chien", MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_EQ(log.messages("MultilingualG2PModel"),
              (std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: chat",
                                        "Multilingual G2P unavailable in CI, returning nil for word: chien"}));
    // CI softens phonemize() alone; asking for the models directly still throws.
    EXPECT_THROW(model.ensureModelsAvailable(), MultilingualG2PError);
}

TEST(MultilingualG2PLanguage, CodesTagsAndVoices) {
    // Listed in the order of allCases(), since the loop compares the two by index.
    const std::pair<Language, const char*> codes[] = {
        {Language::americanEnglish, "eng-us"}, {Language::britishEnglish, "eng-uk"}, {Language::spanish, "spa"},
        {Language::french, "fra"},             {Language::hindi, "hin"},             {Language::italian, "ita"},
        {Language::japanese, "jpn"},           {Language::brazilianPortuguese, "por-bz"},
        {Language::mandarinChinese, "cmn"},
    };
    const auto& all = MultilingualG2PLanguage::allCases();
    ASSERT_EQ(all.size(), std::size(codes));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].value(), codes[i].first);
        EXPECT_EQ(all[i].rawValue(), codes[i].second);
        EXPECT_EQ(all[i].charsiuCode(), codes[i].second);
        EXPECT_EQ(MultilingualG2PLanguage::fromRawValue(codes[i].second), all[i]);
    }
    EXPECT_EQ(MultilingualG2PLanguage(Language::spanish).prefix(), "<spa>: ");
    // Three letters of code and the four characters '<', '>', ':' and blank.
    EXPECT_EQ(MultilingualG2PLanguage(Language::french).prefix().size(), 7u);
    EXPECT_EQ(MultilingualG2PLanguage::fromRawValue("SPA"), std::nullopt);

    // The first letter picks the language, but one letter is not enough, and neither an underscore
    // nor a name has to follow, as "pm" shows. Capitals do not match, nor does an 'a' carrying a
    // combining accent.
    const std::pair<const char*, std::optional<Language>> voices[] = {
        {"af_heart", Language::americanEnglish}, {"bm_george", Language::britishEnglish},
        {"ef_x", Language::spanish},             {"pm", Language::brazilianPortuguese},
        {"zf_001", Language::mandarinChinese},   {"hm_omega", Language::hindi},
        {"AF_x", std::nullopt},                  {"a", std::nullopt},
        {"", std::nullopt},                      {"xx", std::nullopt},
        {"a\u0301f", std::nullopt},
    };
    for (const auto& [voice, expected] : voices) {
        const auto language = MultilingualG2PLanguage::fromKokoroVoice(voice);
        EXPECT_EQ(language ? std::optional<Language>(language->value()) : std::nullopt, expected) << voice;
    }
}

}  // namespace
