/*
 * Checks how masked speaker audio becomes 256-value embeddings, using a scripted model that
 * records what it is sent. Each test passes audio and masks to getEmbeddings, then compares the
 * returned vectors, the prediction count or the recorded inputs. The cases follow a call's stages:
 * comparing the mask sum with the threshold, filling the 160000-sample window, running the model
 * and reading its output. The tests hold their own pointer to the record or the model, so they can
 * inspect it after the extractor has used it.
 */
#include "velora/diarizer/extraction/EmbeddingExtractor.h"

#include "support/diarizer/ChunkedDiarizerModels.h"
#include "velora/diarizer/core/DiarizerError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using chunkedtest::EmbeddingRecord;
using velora::DiarizerError;
using velora::EmbeddingExtractor;

// Expected embedding for a voice: 1 at index voice - 1 and 0 elsewhere. Voices count from 1 to
// 256; 0 would wrap to a huge index.
std::vector<float> unit(int voice) {
    std::vector<float> values(256, 0.0f);
    values[static_cast<std::size_t>(voice - 1)] = 1.0f;
    return values;
}

// Constant audio whose value encodes the voice. The scripted model answers it with unit(voice), so
// a test can tell which audio reached the model.
std::vector<float> voiceAudio(std::size_t samples, int voice) {
    return std::vector<float>(samples, chunkedtest::sampleFor(1, voice));
}

// The result is maskFrames * audio / 160000, rounded to nearest and capped at maskFrames. For 101
// frames and 80000 samples that is 50.5, giving 51. With 589 frames, 136 samples give 0.5007 and
// so 1, while 135 give 0.497 and so 0. The 480000-sample case would be 303 without the cap.
TEST(EmbeddingExtractorFrames, ValidFramesCoverTheRealAudioRoundedToNearest) {
    const struct {
        std::size_t maskFrames;
        std::size_t audio;
        std::size_t expected;
    } cases[] = {
        {101, 80000, 51}, {101, 160000, 101}, {101, 480000, 101}, {101, 0, 0},
        {589, 1, 0},      {589, 136, 1},      {589, 135, 0},      {589, 159999, 589},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmbeddingExtractor::validFrames(c.maskFrames, c.audio), c.expected)
            << c.maskFrames << " frames, " << c.audio << " samples";
    }
}

TEST(EmbeddingExtractorMasks, OneEmbeddingPerMaskWithQuietMasksGettingZerosWithoutACall) {
    auto record = std::make_shared<EmbeddingRecord>();
    auto model = chunkedtest::embeddingModel(record, {}, 100);
    EmbeddingExtractor extractor(model);
    std::vector<float> active(100, 0.0f);
    for (int f = 0; f < 10; ++f) active[f] = 1.0f;          // sums to exactly 10
    std::vector<float> almost(100, 0.0f);
    for (int f = 0; f < 10; ++f) almost[f] = 0.99f;         // sums to 9.9

    // The threshold is inclusive: a sum of exactly 10 reaches the model, while 9.9 does not.
    // Placing the active mask between two quiet ones also shows that results keep the order of the
    // masks.
    const auto embeddings = extractor.getEmbeddings(voiceAudio(160000, 3), {almost, active, almost}, 10.0f);

    ASSERT_EQ(embeddings.size(), 3u);
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(embeddings[1], unit(3));
    EXPECT_EQ(embeddings[2], std::vector<float>(256, 0.0f));
    EXPECT_EQ(model->predictionCount(), 1);
}

TEST(EmbeddingExtractorMasks, NoMasksMeansNoCall) {
    auto model = chunkedtest::embeddingModel();
    EmbeddingExtractor extractor(model);
    EXPECT_TRUE(extractor.getEmbeddings(voiceAudio(160000, 1), {}, 10.0f).empty());
    EXPECT_EQ(model->predictionCount(), 0);
}

TEST(EmbeddingExtractorMasks, EmptyMasksAreGatedByAPositiveThresholdOnly) {
    // The last argument matches the length of the masks a test sends, here 0.
    auto model = chunkedtest::embeddingModel(nullptr, {}, 0);
    EmbeddingExtractor extractor(model);
    // One mask with no frames sums to 0. That is below 0.5, so it gets zeros without a prediction,
    // but it is not below 0, so the second call does run the model.
    EXPECT_EQ(extractor.getEmbeddings(voiceAudio(160000, 1), {{}}, 0.5f), (std::vector<std::vector<float>>{
                                                                               std::vector<float>(256, 0.0f)}));
    EXPECT_EQ(model->predictionCount(), 0);
    EXPECT_EQ(extractor.getEmbeddings(voiceAudio(160000, 1), {{}}, 0.0f).size(), 1u);
    EXPECT_EQ(model->predictionCount(), 1);
}

TEST(EmbeddingExtractorFill, FiveSecondsArePlayedTwiceAndTheMaskRepeatsItsCoveredFrames) {
    auto record = std::make_shared<EmbeddingRecord>();
    EmbeddingExtractor extractor(chunkedtest::embeddingModel(record, {}, 101));
    std::vector<float> audio(80000);
    // A ramp that repeats every 1000 samples, so neighbouring samples differ and a copy that is
    // off by a few positions shows up.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i % 1000) / 1000.0f;
    std::vector<float> mask(101);
    // Each mask value is its own frame number, so every value the model receives names the frame
    // it was copied from.
    for (std::size_t f = 0; f < mask.size(); ++f) mask[f] = static_cast<float>(f);

    extractor.getEmbeddings(audio, {mask}, 1.0f);

    ASSERT_EQ(record->calls(), 1u);
    const auto& waveform = record->waveforms[0];
    ASSERT_EQ(waveform.size(), 160000u);
    // The step of 997 shares no factor with the ramp's period of 1000, so the checks land on
    // different ramp positions. The join between the two copies and the last sample are checked
    // separately below.
    for (std::size_t i = 0; i < waveform.size(); i += 997) EXPECT_EQ(waveform[i], audio[i % 80000]) << i;
    EXPECT_EQ(waveform[80000], audio[0]);
    EXPECT_EQ(waveform[159999], audio[79999]);
    const auto& sent = record->masks[0];
    ASSERT_EQ(sent.size(), 101u);
    // 80000 samples cover 51 of the 101 frames, so the mask restarts at frame 51 just as the audio
    // restarts at sample 80000. Frame 100 therefore holds 100 - 51 = 49.
    for (std::size_t f = 0; f < sent.size(); ++f) EXPECT_EQ(sent[f], static_cast<float>(f % 51)) << f;
    EXPECT_EQ(sent[51], 0.0f);
    // 202 is twice 101: the rest of the mask input stays zero, and only the first row carries a
    // speaker.
    EXPECT_EQ(record->otherRows[0], std::vector<float>(202, 0.0f));
}

TEST(EmbeddingExtractorFill, AWholeWindowIsUsedAsItIs) {
    auto record = std::make_shared<EmbeddingRecord>();
    EmbeddingExtractor extractor(chunkedtest::embeddingModel(record, {}, 50));
    std::vector<float> audio(160000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i) / 160000.0f;
    std::vector<float> first(50, 1.0f), second(50, 0.0f);
    // One active frame at the very end. Its 2.0 passes the threshold of 1, and any ones left over
    // from the first mask would show in the other 49 frames.
    second[49] = 2.0f;

    extractor.getEmbeddings(audio, {first, second}, 1.0f);

    ASSERT_EQ(record->calls(), 2u);
    EXPECT_EQ(record->waveforms[0], audio);
    EXPECT_EQ(record->masks[0], first);
    EXPECT_EQ(record->masks[1], second);  // the mask row is rewritten, not left over
}

TEST(EmbeddingExtractorFill, SilenceGivesAZeroMaskAndWaveform) {
    auto record = std::make_shared<EmbeddingRecord>();
    EmbeddingExtractor extractor(chunkedtest::embeddingModel(record, {}, 20));
    // The threshold applies to the mask as given, which sums to 20, so the model is called. No
    // audio means no covered frames, so the mask that is sent holds only zeros.
    extractor.getEmbeddings({}, {std::vector<float>(20, 1.0f)}, 1.0f);
    ASSERT_EQ(record->calls(), 1u);
    EXPECT_EQ(record->masks[0], std::vector<float>(20, 0.0f));
    EXPECT_EQ(record->waveforms[0], std::vector<float>(160000, 0.0f));
}

TEST(EmbeddingExtractorErrors, BadMasksAndOutputsAreReported) {
    const std::vector<float> mask(589, 1.0f);
    const auto audio = voiceAudio(160000, 2);
    {
        SCOPED_TRACE("masks of unequal length");
        auto model = chunkedtest::embeddingModel();
        EmbeddingExtractor extractor(model);
        try {
            // Lengths are compared before any prediction: the error names both, and the model's
            // count stays at 0.
            extractor.getEmbeddings(audio, {mask, std::vector<float>(588, 1.0f)}, 1.0f);
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), "Processing failed: Speaker masks differ in length: 589 and 588 frames");
        }
        EXPECT_EQ(model->predictionCount(), 0);
    }
    {
        SCOPED_TRACE("an output under 256 values");
        // One value short of an embedding is an error, not a result padded with zeros.
        EmbeddingExtractor extractor(chunkedtest::embeddingModel(nullptr, {.outputValues = 255}));
        try {
            extractor.getEmbeddings(audio, {mask}, 1.0f);
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::embeddingExtractionFailed);
        }
    }
    {
        SCOPED_TRACE("the model's failure ends the call");
        EmbeddingExtractor extractor(chunkedtest::embeddingModel(nullptr, {.fail = true}));
        // The model's exception reaches the caller, so there is no partial list of embeddings.
        EXPECT_THROW(extractor.getEmbeddings(audio, {mask, mask}, 1.0f), std::runtime_error);
    }
    {
        SCOPED_TRACE("no embedding output");
        EmbeddingExtractor extractor(chunkedtest::embeddingModel(nullptr, {.omitEmbedding = true}));
        // A missing output is treated differently from a short one: the mask gets a zero embedding
        // and nothing is thrown.
        EXPECT_EQ(extractor.getEmbeddings(audio, {mask}, 1.0f), (std::vector<std::vector<float>>{
                                                                     std::vector<float>(256, 0.0f)}));
    }
}

TEST(EmbeddingExtractorErrors, LongerOutputsGiveTheirFirst256Values) {
    // 768 is three times the embedding size; the values after the first 256 are ignored.
    EmbeddingExtractor extractor(chunkedtest::embeddingModel(nullptr, {.outputValues = 768}));
    const auto embeddings = extractor.getEmbeddings(voiceAudio(160000, 4), {std::vector<float>(589, 1.0f)}, 1.0f);
    ASSERT_EQ(embeddings.size(), 1u);
    EXPECT_EQ(embeddings[0], unit(4));
}

}  // namespace
