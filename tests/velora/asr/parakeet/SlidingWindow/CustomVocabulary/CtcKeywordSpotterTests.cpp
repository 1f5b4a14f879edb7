/*
 * Follows keyword spotting from raw samples to timed detections: audio is cut into overlapping
 * windows, passed through a front end and an encoder, turned into rows of log-probabilities,
 * stitched together and searched for each vocabulary term. The models are scripted so that the
 * audio itself decides which token each row favours, and a shared call record shows what the
 * models were given. Tests of the search alone pass in a ready matrix and need no model run. The
 * last test joins a vocabulary loaded from disk to the same path.
 */
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CtcSpottingFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velora {
namespace {

using testing::audioSaying;
using testing::joined;
using testing::repeated;
using testing::ScriptedCtcCalls;
using testing::ScriptedCtcOptions;
using Term = CustomVocabularyTerm;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr int spotterBlank = testing::fixtureBlankId;

// The default minimum length of 3 is what makes a two-letter term drop out of the search.
CustomVocabularyContext vocabularyOf(std::vector<Term> terms, int minTermLength = 3) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength);
}

// The ids go in the last constructor argument, the CTC ids. The argument before it holds the
// recogniser's ids, which are used only when these are absent.
Term termWithCtcIds(std::string text, std::vector<int> ids) {
    return Term(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

// Every spotter made in one test writes to the same record, so entries pile up in call order.
// GoogleTest builds a new fixture for each test, so each starts with an empty record.
class CtcKeywordSpotterTest : public ::testing::Test {
protected:
    CtcKeywordSpotter spotter(const ScriptedCtcOptions& options = {}) {
        return CtcKeywordSpotter(testing::scriptedCtcModels(options, calls_), spotterBlank);
    }
    std::shared_ptr<ScriptedCtcCalls> calls_ = std::make_shared<ScriptedCtcCalls>();
};

// A window holds 240000 samples, 15 s at 16 kHz, and starts 208000 after the one before, leaving
// 32000 shared. The last range is cut at the end of the audio. No further range starts once one
// has reached that end, so 448000 samples need exactly two.
TEST_F(CtcKeywordSpotterTest, chunkRangesOverlapByTwoSeconds) {
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(0), Ranges{});
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(1), (Ranges{{0, 1}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(240000), (Ranges{{0, 240000}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(240001), (Ranges{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(448000), (Ranges{{0, 240000}, {208000, 448000}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkRanges(500000), (Ranges{{0, 240000}, {208000, 448000}, {416000, 500000}}));
}

// One row covers 1600 samples, rounded up, so 1601 samples keep 2 rows. The frame duration is real
// samples over kept rows, which makes it shorter than 0.1 s when the last row is partly filled:
// 1601 / 2 / 16000 is about 0.05 s.
TEST_F(CtcKeywordSpotterTest, rowsOfPaddingAreTrimmed) {
    const struct {
        std::size_t samples;
        int rows;
        double frameDuration;
    } cases[] = {
        {1, 1, 1.0 / 16000},
        {1600, 1, 0.1},
        {1601, 2, 1601.0 / 2 / 16000},
        {48000, 30, 0.1},
        {240000, 150, 0.1},
    };
    const auto vocabulary = vocabularyOf({});
    for (const auto& c : cases) {
        const auto result = spotter().spotKeywordsWithLogProbs(std::vector<float>(c.samples, 0.0f), vocabulary, std::nullopt);
        EXPECT_EQ(result.totalFrames, c.rows) << c.samples;
        EXPECT_EQ(result.logProbs.size(), static_cast<std::size_t>(c.rows));
        EXPECT_DOUBLE_EQ(result.frameDuration, c.frameDuration) << c.samples;
    }
    // The model always gets the full window, the real samples first and silence after.
    EXPECT_EQ(calls_->audioLengths, (std::vector<std::int64_t>{1, 1600, 1601, 48000, 240000}));
    for (bool silent : calls_->paddingSilent) EXPECT_TRUE(silent);
    for (bool one : calls_->encoderGotInput1) EXPECT_TRUE(one);
}

// Every vocabulary entry of both rows is checked, so a wrong normalisation shows up even when the
// favoured token is still the largest.
TEST_F(CtcKeywordSpotterTest, rowsAreLogSoftmaxOfTheLogits) {
    const auto result = spotter().spotKeywordsWithLogProbs(audioSaying({8, spotterBlank}), vocabularyOf({}), std::nullopt);
    ASSERT_EQ(result.logProbs.size(), 2u);
    const float said = testing::saidTokenLogProb();
    const float other = testing::otherTokenLogProb();
    for (int v = 0; v < testing::fixtureVocabularySize; ++v) {
        EXPECT_NEAR(result.logProbs[0][v], v == 8 ? said : other, 1e-5) << v;
        EXPECT_NEAR(result.logProbs[1][v], v == spotterBlank ? said : other, 1e-5) << v;
    }
}

// The matrices are compared exactly, with no tolerance: the layout, sample type or name of a
// model's tensors must not change a single value.
TEST_F(CtcKeywordSpotterTest, inputAndOutputLayoutsGiveTheSameMatrix) {
    const auto audio = audioSaying({spotterBlank, 8, 5, 3, spotterBlank});
    const auto reference = spotter().spotKeywordsWithLogProbs(audio, vocabularyOf({}), std::nullopt).logProbs;
    ASSERT_EQ(reference.size(), 5u);

    ScriptedCtcOptions rank4;
    rank4.rank4Output = true;
    ScriptedCtcOptions halfAudio;
    // One flat window of half-precision samples. The tokens scripted into the audio must survive
    // the narrower type.
    halfAudio.audioType = coreml::MLMultiArrayDataType::float16;
    halfAudio.audioShape = {240000};
    ScriptedCtcOptions postSoftmax;
    postSoftmax.ctcOutputName = "ctc_head_output";
    ScriptedCtcOptions rawPreferred;
    // Both outputs are present here, and the result must still equal the reference.
    rawPreferred.alsoPostSoftmaxOutput = true;
    for (const auto& options : {rank4, halfAudio, postSoftmax, rawPreferred}) {
        EXPECT_EQ(spotter(options).spotKeywordsWithLogProbs(audio, vocabularyOf({}), std::nullopt).logProbs, reference);
    }
}

TEST_F(CtcKeywordSpotterTest, melLengthComesFromTheFrontEndOrItsShape) {
    const auto audio = audioSaying({8});
    ScriptedCtcOptions reported;
    reported.melLengthValue = 120;
    ScriptedCtcOptions noLength;
    noLength.melLengthOutput = false;
    ScriptedCtcOptions rank4;
    rank4.melRank4 = true;
    // The spotters share one record, so the expected list follows the loop: 120 as reported, 150
    // from the shape when no length is given, 7 from the rank-4 shape.
    for (const auto& options : {reported, noLength, rank4}) spotter(options).spotKeywordsWithLogProbs(audio, vocabularyOf({}), std::nullopt);
    // A rank-4 front end gives its length in dimension 2, whatever "mel_length" says.
    EXPECT_EQ(calls_->encoderMelLengths, (std::vector<std::int64_t>{120, 150, 7}));
}

// Both the error kind and the full text are fixed, so rewording a message breaks this test.
TEST_F(CtcKeywordSpotterTest, unusableModelOutputsFailWithFixedTexts) {
    ScriptedCtcOptions noMel;
    noMel.melOutput = false;
    ScriptedCtcOptions zeroLength;
    zeroLength.melLengthValue = 0;
    ScriptedCtcOptions hugeLength;
    // 2 to the power 40 does not fit in 32 bits and would become 0 if narrowed, so the range has
    // to be checked on the 64-bit value.
    hugeLength.melLengthValue = std::int64_t{1} << 40;
    ScriptedCtcOptions noCtc;
    noCtc.ctcOutputName = "";
    ScriptedCtcOptions rank2;
    rank2.rank2Output = true;
    const struct {
        ScriptedCtcOptions options;
        std::string description;
    } cases[] = {
        {noMel, "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model"},
        {zeroLength, "ASR processing failed: Invalid mel_length for CTC encoder input"},
        {hugeLength, "ASR processing failed: Invalid mel_length for CTC encoder input"},
        {noCtc, "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
                "ctc_head_output)"},
        {rank2, "ASR processing failed: Unexpected CTC output rank: [1, 2]"},
    };
    for (const auto& c : cases) {
        // 16000 samples fit in one window and 300000 need two, so the error must come through
        // unchanged from both the single and the stitched path.
        for (std::size_t samples : {16000u, 300000u}) {
            try {
                spotter(c.options).spotKeywordsWithLogProbs(std::vector<float>(samples, 0.0f), vocabularyOf({}), std::nullopt);
                // Reached only when nothing was thrown, which would otherwise pass unnoticed.
                ADD_FAILURE() << "no error for " << c.description;
            } catch (const ASRError& error) {
                EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
                EXPECT_EQ(std::string(error.what()), c.description);
            }
        }
    }
}

// The vocabulary holds a usable term, so the empty result comes from the audio alone. With no rows
// to divide by, the frame duration is a plain 0.
TEST_F(CtcKeywordSpotterTest, emptyAudioRunsNoModel) {
    const auto result = spotter().spotKeywordsWithLogProbs({}, vocabularyOf({termWithCtcIds("kube", {8, 5})}), std::nullopt);
    EXPECT_TRUE(result.detections.empty());
    EXPECT_TRUE(result.logProbs.empty());
    EXPECT_EQ(result.frameDuration, 0.0);
    EXPECT_EQ(result.totalFrames, 0);
    EXPECT_TRUE(calls_->audioLengths.empty());
}

TEST_F(CtcKeywordSpotterTest, longAudioIsStitchedFromOverlappingChunks) {
    ScriptedCtcOptions options;
    // A different peak for each window gives its rows their own log-probabilities, so the stitched
    // matrix shows which window a row came from.
    options.peakPerCall = {20.0f, 16.0f, 18.0f};
    // One entry is impossible in every row, to test averaging where both sides are minus infinity.
    options.minusInfinityIndex = 15;
    // 500000 samples: three windows; the word sits in the overlap of the first two.
    auto frames = joined({repeated(spotterBlank, 135), {8, 5}, repeated(spotterBlank, 173), {3}});
    // The script so far has 135 + 2 + 173 + 1 = 311 frames. Two more blanks bring it to the 313
    // rows expected after stitching.
    frames.resize(313, spotterBlank);
    auto audio = audioSaying(frames);
    // 313 frames of 1600 samples make 500800, so this cuts the last frame in half. The third
    // window then has 84000 samples, or 52.5 rows, rounded up to 53.
    audio.resize(500000, 0.0f);
    const auto result = spotter(options).spotKeywordsWithLogProbs(
        audio, vocabularyOf({termWithCtcIds("kube", {8, 5})}), std::nullopt);

    EXPECT_EQ(calls_->audioLengths, (std::vector<std::int64_t>{240000, 240000, 84000}));
    // The second window must begin at sample 208000, which is row 130 of the whole.
    EXPECT_EQ(calls_->firstSamples[1], audio[208000]);
    // 150 rows, then 150 of which 20 overlap, then 53 trimmed rows of which 20 overlap.
    EXPECT_EQ(result.totalFrames, 313);
    // This is the first window's duration. Dividing the whole length by all rows would give 500000
    // / 313 / 16000, slightly less than 0.1.
    EXPECT_DOUBLE_EQ(result.frameDuration, 0.1);

    // Overlapping rows are averaged as probabilities and then turned back into logs. Averaging the
    // logs directly would give a lower value wherever the windows disagree.
    const auto logMean = [](float a, float b) { return std::log((std::exp(a) + std::exp(b)) / 2.0f); };
    const auto other = [](float peak) { return testing::otherTokenLogProb(peak); };
    // Rows 130..149 hold both the first and the second window, 260..279 the
    // second and the third, each placed by the first window's frame length.
    EXPECT_NEAR(result.logProbs[129][3], other(20.0f), 1e-4);
    EXPECT_NEAR(result.logProbs[135][3], logMean(other(20.0f), other(16.0f)), 1e-4);
    EXPECT_NEAR(result.logProbs[200][3], other(16.0f), 1e-4);
    EXPECT_NEAR(result.logProbs[270][3], logMean(other(16.0f), other(18.0f)), 1e-4);
    EXPECT_NEAR(result.logProbs[300][3], other(18.0f), 1e-4);
    EXPECT_NEAR(result.logProbs[310][3], testing::saidTokenLogProb(18.0f), 1e-4);
    // Two zero probabilities average to zero, so the result must stay minus infinity and not turn
    // into NaN.
    EXPECT_EQ(result.logProbs[135][15], -std::numeric_limits<float>::infinity());

    // Two windows hear the word at rows 135 and 136, yet it is reported once, with frame numbers
    // of the stitched matrix. The end frame is exclusive.
    ASSERT_EQ(result.detections.size(), 1u);
    EXPECT_EQ(result.detections[0].startFrame, 135);
    EXPECT_EQ(result.detections[0].endFrame, 137);
    EXPECT_EQ(result.detections[0].totalFrames, 313);
}

// The skipped "ku" carries ids that do occur in the matrix, so failing to skip it would add a
// detection. "Kube" has both kinds of ids, and its CTC ids must win, because token 3 is never
// said.
TEST_F(CtcKeywordSpotterTest, vocabularySpottingSkipsShortAndTokenlessTerms) {
    const auto logProbs = testing::logProbsFromFrames({spotterBlank, 8, 5, spotterBlank, 2, 7, 5, spotterBlank});
    const auto vocabulary = vocabularyOf({
        termWithCtcIds("ku", {8, 5}),                                         // too short
        Term("none"),                                                         // no tokens
        termWithCtcIds("empty", {}),                                          // no tokens either
        Term("kube", std::nullopt, std::nullopt, std::vector<int>{2, 7, 5}),  // recogniser ids stand in
        Term("Kube", std::nullopt, std::nullopt, std::vector<int>{3}, std::vector<int>{8, 5}),
    });
    // A bar above any alignment holding a wrong token.
    const auto result = spotter().spotKeywordsFromLogProbs(logProbs, 0.08, vocabulary, -2.0f);
    // Detections come in vocabulary order, not time order: "kube" at frame 4 precedes "Kube" at
    // frame 1.
    ASSERT_EQ(result.detections.size(), 2u);
    EXPECT_EQ(result.detections[0].term.text(), "kube");
    EXPECT_EQ(result.detections[0].startFrame, 4);
    EXPECT_EQ(result.detections[0].endFrame, 7);
    // Times are frame numbers multiplied by the frame duration passed in: 4 * 0.08 = 0.32 and 7 *
    // 0.08 = 0.56.
    EXPECT_DOUBLE_EQ(result.detections[0].startTime, 0.32);
    EXPECT_DOUBLE_EQ(result.detections[0].endTime, 0.56);
    EXPECT_EQ(result.detections[1].term.text(), "Kube");
    EXPECT_EQ(result.detections[1].startFrame, 1);
    EXPECT_EQ(result.totalFrames, 8);
    EXPECT_EQ(result.logProbs, logProbs);
    EXPECT_TRUE(calls_->audioLengths.empty());

    // An empty matrix resets the frame duration to 0 even though the caller passed 0.08.
    const auto empty = spotter().spotKeywordsFromLogProbs({}, 0.08, vocabulary, std::nullopt);
    EXPECT_TRUE(empty.detections.empty());
    EXPECT_EQ(empty.frameDuration, 0.0);
}

// Each token past the third lowers a given minimum score by 1: five tokens at -8 are held to -10,
// so -9 passes. A score equal to the threshold also passes, as the four-token case shows. Without
// a minimum the bar is -15 and does not move.
TEST_F(CtcKeywordSpotterTest, thresholdRelaxesForEveryTokenBeyondThree) {
    // Each row gives its token ln p = -9 and everything else -100, so a term
    // said once scores exactly -9 per token.
    const auto matrix = [](int tokens) {
        CtcLogProbMatrix rows;
        for (int i = 0; i < tokens; ++i) {
            std::vector<float> row(testing::fixtureVocabularySize, -100.0f);
            row[static_cast<std::size_t>(i)] = -9.0f;
            rows.push_back(row);
        }
        return rows;
    };
    // The ids all differ, so neighbouring tokens can follow each other without a blank and the
    // term fills every row exactly.
    const auto ids = [](int tokens) {
        std::vector<int> all;
        for (int i = 0; i < tokens; ++i) all.push_back(i);
        return all;
    };
    const struct {
        int tokens;
        std::optional<float> minScore;
        bool found;
    } cases[] = {
        {5, -8.0f, true},  // threshold -10
        {4, -8.0f, true},  // threshold -9
        {3, -8.0f, false},
        {3, -9.0f, true},
        {3, std::nullopt, true},  // -15 for every length
        {5, -6.5f, false},        // threshold -8.5
    };
    for (const auto& c : cases) {
        const auto result = spotter().spotKeywordsFromLogProbs(matrix(c.tokens), 0.08,
                                                               vocabularyOf({termWithCtcIds("term", ids(c.tokens))}), c.minScore);
        EXPECT_EQ(result.detections.size(), c.found ? 1u : 0u) << c.tokens << " tokens";
        if (!result.detections.empty()) {
            // Scores are averaged over the tokens, so the value is -9 for any length and only the
            // threshold changes between cases.
            EXPECT_FLOAT_EQ(result.detections[0].score, -9.0f);
        }
    }
}

TEST_F(CtcKeywordSpotterTest, constrainedSpottingSearchesOnlyTheWindow) {
    const auto logProbs = testing::logProbsFromFrames({8, 5, spotterBlank, spotterBlank, 8, 5, spotterBlank, 3});
    const auto spot = spotter();
    const float high = static_cast<float>(std::log(0.9));
    // Window bounds outside the matrix are clamped, here to 0 and 8. Both occurrences score the
    // same, and the earlier one is returned.
    const auto whole = spot.ctcWordSpotConstrained(logProbs, {8, 5}, -5, 100);
    EXPECT_FLOAT_EQ(whole.score, high);
    EXPECT_EQ(std::pair(whole.startFrame, whole.endFrame), std::pair(0, 2));
    // Frames are counted in the whole matrix.
    const auto window = spot.ctcWordSpotConstrained(logProbs, {8, 5}, 3, 8);
    EXPECT_FLOAT_EQ(window.score, high);
    EXPECT_EQ(std::pair(window.startFrame, window.endFrame), std::pair(4, 6));

    const float minusInfinity = -std::numeric_limits<float>::infinity();
    // When no search is possible the score is minus infinity and both frames equal the clamped
    // window start. That covers an empty window, one wholly before the matrix, a term without
    // tokens, and the three tokens below that cannot fit in two rows.
    EXPECT_EQ(spot.ctcWordSpotConstrained(logProbs, {8, 5}, 5, 5), (CtcDPAlgorithm::SpotHit{minusInfinity, 5, 5}));
    EXPECT_EQ(spot.ctcWordSpotConstrained(logProbs, {8, 5}, -3, -1), (CtcDPAlgorithm::SpotHit{minusInfinity, 0, 0}));
    EXPECT_EQ(spot.ctcWordSpotConstrained(logProbs, {8, 5, 3}, 6, 8), (CtcDPAlgorithm::SpotHit{minusInfinity, 6, 6}));
    EXPECT_EQ(spot.ctcWordSpotConstrained(logProbs, {}, 0, 8), (CtcDPAlgorithm::SpotHit{minusInfinity, 0, 0}));
    // Nothing reachable inside the window: the unreachable score, divided.
    EXPECT_EQ(spot.ctcWordSpotConstrained(logProbs, {40, 41}, 2, 6),
              (CtcDPAlgorithm::SpotHit{CtcDPAlgorithm::negativeInfinityScore / 2, 2, 2}));
}

TEST(CtcKeywordSpotterSoftmax, normalisesEveryRowThenBiasesTheBlank) {
    const CtcLogProbMatrix logits{{1.0f, 2.0f, 3.0f}, {}, {0.0f, 0.0f, 0.0f}};
    // The blank is id 1, the temperature 2 and the blank bias 0.5. Logits are divided by the
    // temperature first, giving 0.5, 1 and 1.5. The bias is subtracted after normalising, so it
    // lowers the blank without raising the other entries, and the row no longer sums to one.
    const auto rows = CtcKeywordSpotter::applyLogSoftmax(logits, 1, 2.0f, 0.5f);
    ASSERT_EQ(rows.size(), 3u);
    const float sum = std::exp(0.5f) + std::exp(1.0f) + std::exp(1.5f);
    EXPECT_FLOAT_EQ(rows[0][0], 0.5f - std::log(sum));
    EXPECT_FLOAT_EQ(rows[0][1], 1.0f - std::log(sum) - 0.5f);
    EXPECT_FLOAT_EQ(rows[0][2], 1.5f - std::log(sum));
    // An empty row stays in place, so later rows keep their frame numbers.
    EXPECT_TRUE(rows[1].empty());
    EXPECT_FLOAT_EQ(rows[2][0], -std::log(3.0f));
    // A blank outside the row is not biased.
    EXPECT_FLOAT_EQ(CtcKeywordSpotter::applyLogSoftmax({{0.0f, 0.0f}}, 5, 1.0f, 3.0f)[0][1], -std::log(2.0f));
}

class CtcKeywordSpottingEndToEnd : public testing::ParakeetHubTest {};

// Takes a vocabulary from its text file through tokenising to a detection with times, so the
// loader's ids and the spotter's search are tested together.
TEST_F(CtcKeywordSpottingEndToEnd, aTermSaidInTheAudioIsFoundWithItsTimes) {
    testing::publishCtcRepository(hub_, CtcModelVariant::ctc110m);
    const auto file = data_.path() / "terms.txt";
    testing::writeText(file, "Kubernetes: k8s, kube\n");
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    // Token 5 appears twice but never next to itself, so no blank is needed and the seven tokens
    // take exactly seven rows.
    const std::vector<int> kubernetes{8, 9, 11, 5, 12, 5, 13};
    ASSERT_EQ(loaded.vocab.terms.at(0).ctcTokenIds(), kubernetes);

    // The models that hear the audio are scripted; the vocabulary is the loaded one.
    auto models = testing::scriptedCtcModels({}, std::make_shared<ScriptedCtcCalls>());
    models.vocabulary = loaded.models.vocabulary;
    const CtcKeywordSpotter spotter(models, spotterBlank);
    // 10 + 7 + 13 gives 30 rows, or 48000 samples at 1600 each. The term fills rows 10 to 16,
    // which makes its exclusive end frame 17.
    const auto audio = audioSaying(joined({repeated(spotterBlank, 10), kubernetes, repeated(spotterBlank, 13)}));
    const auto result = spotter.spotKeywordsWithLogProbs(audio, loaded.vocab, std::nullopt);

    EXPECT_EQ(result.totalFrames, 30);
    EXPECT_DOUBLE_EQ(result.frameDuration, 48000.0 / 30 / 16000);
    ASSERT_EQ(result.detections.size(), 1u);
    const auto& hit = result.detections[0];
    EXPECT_EQ(hit.term.text(), "Kubernetes");
    EXPECT_EQ(hit.startFrame, 10);
    EXPECT_EQ(hit.endFrame, 17);
    // Each frame lasts 0.1 s, so frames 10 and 17 become 1.0 s and 1.7 s.
    EXPECT_DOUBLE_EQ(hit.startTime, 1.0);
    EXPECT_DOUBLE_EQ(hit.endTime, 1.7);
    // Seven equally likely tokens divided by seven leave the log-probability of a single one.
    EXPECT_NEAR(hit.score, testing::saidTokenLogProb(), 1e-5);
    EXPECT_EQ(hit.totalFrames, 30);
}

}  // namespace
}  // namespace velora
