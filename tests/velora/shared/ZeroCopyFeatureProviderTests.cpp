/*
 * Checks two feature providers that offer arrays to a model by name and share them instead of
 * copying. Arrays are compared through their shared pointers, so an equal result means the very
 * same object, and a copy with the same contents would fail. Chaining takes one named output and
 * offers it under an input name, while batching pairs two lists by position.
 */
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"
#include "velora/shared/ZeroCopyFeatureProvider.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using velora::ZeroCopyDiarizerFeatureProvider;
using velora::ZeroCopyFeatureProvider;

namespace {

// The elements are left unset because the tests look at identity and names, not at contents.
std::shared_ptr<MLMultiArray> array(std::int64_t n) { return MLMultiArray::make({n}, MLMultiArrayDataType::float32); }

using Names = std::set<std::string>;

TEST(ZeroCopyFeatureProvider, OffersExactlyItsFeatures) {
    auto a = array(2);
    ZeroCopyFeatureProvider provider({{"audio_signal", MLFeatureValue(a)}, {"length", MLFeatureValue(array(1))}});
    EXPECT_EQ(provider.featureNames(), (Names{"audio_signal", "length"}));
    EXPECT_EQ(provider.featureValue("audio_signal")->multiArrayValue(), a);
    EXPECT_FALSE(provider.featureValue("mel").has_value());
}

// A model's output handed on under the next model's input name: the very array, nothing else.
TEST(ZeroCopyFeatureProvider, ChainPassesTheOutputArrayOnUnderTheInputName) {
    auto mel = array(80);
    MLDictionaryFeatureProvider outputs({{"mel", MLFeatureValue(mel)}, {"mel_length", MLFeatureValue(array(1))}});
    auto chained = ZeroCopyFeatureProvider::chain(outputs, "mel", "audio_signal");
    ASSERT_NE(chained, nullptr);
    // The second output, mel_length, must not travel along: only the requested one is offered.
    EXPECT_EQ(chained->featureNames(), (Names{"audio_signal"}));
    EXPECT_EQ(chained->featureValue("audio_signal")->multiArrayValue(), mel);
    // A missing output gives a null pointer rather than a provider without features, so callers
    // have to check the result.
    EXPECT_EQ(ZeroCopyFeatureProvider::chain(outputs, "encoder_output", "x"), nullptr);
}

TEST(ZeroCopyDiarizerFeatureProvider, ChainKeepsAdditionalFeaturesAndTheOutputWins) {
    auto embeddings = array(256);
    auto mask = array(589);
    // Offered under the same name as the chained output, but as a separate array, so that the
    // check on "x" can tell which of the two won.
    auto staleInput = array(256);
    MLDictionaryFeatureProvider outputs({{"embedding", MLFeatureValue(embeddings)}});
    auto chained = ZeroCopyDiarizerFeatureProvider::chain(
        outputs, "embedding", "x", {{"mask", MLFeatureValue(mask)}, {"x", MLFeatureValue(staleInput)}});
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->featureNames(), (Names{"mask", "x"}));
    EXPECT_EQ(chained->featureValue("x")->multiArrayValue(), embeddings);
    EXPECT_EQ(chained->featureValue("mask")->multiArrayValue(), mask);
    // Additional features do not make up for a missing output; the result is still null.
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(outputs, "missing", "x", {{"mask", MLFeatureValue(mask)}}),
              nullptr);
}

TEST(ZeroCopyDiarizerFeatureProvider, BatchProviderPairsWaveformsWithMasksUpToTheShorterList) {
    std::vector<std::shared_ptr<MLMultiArray>> waveforms = {array(1), array(2), array(3)};
    std::vector<std::shared_ptr<MLMultiArray>> masks = {array(4), array(5)};
    auto providers = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    // The third waveform has no mask and is left out. The assertion also guards the loop, which
    // indexes both lists by provider.
    ASSERT_EQ(providers.size(), 2u);
    for (std::size_t i = 0; i < providers.size(); ++i) {
        EXPECT_EQ(providers[i]->featureNames(), (Names{"mask", "waveform"}));
        EXPECT_EQ(providers[i]->featureValue("waveform")->multiArrayValue(), waveforms[i]);
        EXPECT_EQ(providers[i]->featureValue("mask")->multiArrayValue(), masks[i]);
    }
    EXPECT_TRUE(ZeroCopyDiarizerFeatureProvider::batchProvider({}, masks).empty());
}

}  // namespace
