/*
 * Builds offline diarizer settings from presets or a flat argument list, derives sample counts
 * from them and rejects unusable values. Presets and flat() only fill fields, so a configuration
 * may hold bad values until validate() is called. The window product is computed in one helper,
 * which lets validate() judge the same number that samplesPerWindow() truncates. The step is in
 * turn derived from the truncated window, and both counts saturate rather than overflow.
 */
#include "velora/diarizer/offline/OfflineDiarizerConfig.h"

#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/shared/DoubleDescription.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velora {

namespace {

// The shortest text that reads back as the same 32-bit value, keeping one
// decimal for whole numbers (0.6, 1.0).
std::string floatDescription(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[48];
    const float magnitude = std::fabs(value);
    // Fixed notation covers zero and magnitudes from 1e-4 up to but not including 2^24; everything
    // else is written in scientific form. Thus 0.6f gives "0.6", while 16777216.0f takes the
    // scientific branch.
    const bool plain = magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 16777216.0f);
    const auto result = std::to_chars(text, text + sizeof text, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    // to_chars writes no terminating null, so the end of the text has to come from result.ptr.
    std::string description(text, result.ptr);
    // Shortest fixed output drops the fraction of whole numbers: 1.0f arrives as "1" and leaves as
    // "1.0". Scientific text is left alone, since a suffix after the exponent would spoil it.
    if (plain && description.find('.') == std::string::npos) description += ".0";
    return description;
}

// The window length in samples before truncation; beyond 2^63 it has no
// integer form.
constexpr double kSampleCountLimit = 9223372036854775808.0;

// The rate is widened to double before multiplying, so a huge duration gives a large or infinite
// double instead of an integer overflow. For 10.0 s at 16000 Hz the product is 160000.
double windowProduct(const OfflineDiarizerConfig::Segmentation& segmentation) {
    return segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
}

[[noreturn]] void invalid(std::string message) {
    throw OfflineDiarizationError::invalidConfiguration(std::move(message));
}

}  // namespace

// With these values a window is 10.0 × 16000 = 160000 samples and the step is 0.2 of that, 32000
// samples or 2 s, so neighbouring windows share 8 s. Equal onset and offset thresholds satisfy
// validate(), which requires the offset not to exceed the onset.
const OfflineDiarizerConfig::Segmentation OfflineDiarizerConfig::Segmentation::community{
    .windowDurationSeconds = 10.0,
    .sampleRate = 16000,
    .minDurationOn = 0.0,
    .minDurationOff = 0.0,
    .stepRatio = 0.2,
    .speechOnsetThreshold = 0.5f,
    .speechOffsetThreshold = 0.5f,
};

// The batch size sits exactly on the upper limit that validate() accepts, so raising it makes the
// default configuration fail.
const OfflineDiarizerConfig::Embedding OfflineDiarizerConfig::Embedding::community{
    .batchSize = 32,
    .excludeOverlap = true,
    .minSegmentDurationSeconds = 1.0,
    .skipStrategy = EmbeddingSkipStrategy::none(),
};

// Leaving all three speaker counts empty means clustering runs without speaker count constraints;
// withSpeakers() fills them in.
const OfflineDiarizerConfig::Clustering OfflineDiarizerConfig::Clustering::community{
    .threshold = 0.6,
    .warmStartFa = 0.07,
    .warmStartFb = 0.8,
    .minSpeakers = std::nullopt,
    .maxSpeakers = std::nullopt,
    .numSpeakers = std::nullopt,
    .constrainedAssignment = true,
};

const OfflineDiarizerConfig::VBx OfflineDiarizerConfig::VBx::community{.maxIterations = 20,
                                                                       .convergenceTolerance = 0.0001};

const OfflineDiarizerConfig::PostProcessing OfflineDiarizerConfig::PostProcessing::community{
    .minGapDurationSeconds = 0.1, .exclusiveSegments = true};

// The duration is meaningful even while the feature is off: validate() checks it regardless of
// enabled, and switching enabled on picks up 0.4 s.
const OfflineDiarizerConfig::ZeroVoteReembed OfflineDiarizerConfig::ZeroVoteReembed::disabled{
    .enabled = false, .minDurationSeconds = 0.4};

const OfflineDiarizerConfig::Export OfflineDiarizerConfig::Export::none{.embeddingsPath = std::nullopt};

// The object is built on the first call, and initialisation of a local static is thread-safe.
// Callers share one const instance, so they must copy it to change a field, as withSpeakers()
// does.
const OfflineDiarizerConfig& OfflineDiarizerConfig::defaultConfig() {
    static const OfflineDiarizerConfig config{
        .segmentation = Segmentation::community,
        .embedding = Embedding::community,
        .clustering = Clustering::community,
        .vbx = VBx::community,
        .postProcessing = PostProcessing::community,
        .zeroVoteReembed = ZeroVoteReembed::disabled,
        .exportSettings = Export::none,
        .exposeChunkEmbeddings = false,
    };
    return config;
}

// Many neighbouring parameters share the type double, so two swapped arguments still compile; keep
// call sites in the declared order. Nothing is checked here. A section field added later must also
// be set here, or it is value-initialised or takes its default.
OfflineDiarizerConfig OfflineDiarizerConfig::flat(
    double clusteringThreshold, double Fa, double Fb, double windowDuration, int sampleRate,
    double segmentationStepRatio, int embeddingBatchSize, bool embeddingExcludeOverlap,
    EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
    bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold,
    double segmentationMinDurationOn, double segmentationMinDurationOff, int maxVBxIterations,
    double convergenceTolerance, std::optional<std::string> embeddingExportPath) {
    return OfflineDiarizerConfig{
        .segmentation = {.windowDurationSeconds = windowDuration,
                         .sampleRate = sampleRate,
                         .minDurationOn = segmentationMinDurationOn,
                         .minDurationOff = segmentationMinDurationOff,
                         .stepRatio = segmentationStepRatio,
                         .speechOnsetThreshold = speechOnsetThreshold,
                         .speechOffsetThreshold = speechOffsetThreshold},
        .embedding = {.batchSize = embeddingBatchSize,
                      .excludeOverlap = embeddingExcludeOverlap,
                      .minSegmentDurationSeconds = minSegmentDuration,
                      .skipStrategy = embeddingSkipStrategy},
        .clustering = {.threshold = clusteringThreshold,
                       .warmStartFa = Fa,
                       .warmStartFb = Fb,
                       .minSpeakers = std::nullopt,
                       .maxSpeakers = std::nullopt,
                       .numSpeakers = std::nullopt,
                       .constrainedAssignment = true},
        .vbx = {.maxIterations = maxVBxIterations, .convergenceTolerance = convergenceTolerance},
        .postProcessing = {.minGapDurationSeconds = minGapDuration, .exclusiveSegments = exclusiveSegments},
        .zeroVoteReembed = ZeroVoteReembed::disabled,
        .exportSettings = {.embeddingsPath = std::move(embeddingExportPath)},
        .exposeChunkEmbeddings = false,
    };
}

// The cast drops any fraction: 0.03 s at 11025 Hz is 330.75 and yields 330 samples. A NaN product
// fails the first comparison and returns 0.
std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    const double product = windowProduct(segmentation);
    // Saturate instead of invoking undefined behaviour; validate() rejects these.
    if (!(product > -kSampleCountLimit)) return 0;
    // The limit is 2^63, one more than INT64_MAX, so equality must saturate too; only smaller
    // products can be cast.
    if (product >= kSampleCountLimit) return INT64_MAX;
    return static_cast<std::int64_t>(product);
}

// Scaling starts from the truncated window, not from seconds, so a window of 330 samples with
// ratio 0.5 steps by 165.
std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const double scaled = segmentation.stepRatio * static_cast<double>(samplesPerWindow());
    // The negated test also catches NaN. Returning at least 1 matters because prepare() divides by
    // this value.
    if (!(scaled >= 1.0)) return 1;
    if (scaled >= kSampleCountLimit) return INT64_MAX;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(scaled));
}

// Conditions state the accepted range and are then negated, because a NaN makes each comparison
// false; rewriting them as direct tests for bad values would let NaN through. Speaker counts are
// not examined here; cluster() passes them on to be resolved against the number of training
// embeddings.
void OfflineDiarizerConfig::validate() const {
    const auto& c = clustering;
    if (!(c.threshold > 0 && c.threshold <= 2))
        invalid("clustering.threshold must be within (0, 2], got " + doubleDescription(c.threshold));
    if (!(c.warmStartFa > 0 && c.warmStartFb > 0))
        invalid("clustering warm-start Fa/Fb must be positive (Fa=" + doubleDescription(c.warmStartFa) +
                ", Fb=" + doubleDescription(c.warmStartFb) + ")");
    const auto& s = segmentation;
    if (!(s.windowDurationSeconds > 0))
        invalid("segmentation.windowDurationSeconds must be positive, got " + doubleDescription(s.windowDurationSeconds));
    if (!(s.sampleRate >= 1)) invalid("sampleRate must be positive");
    if (!(s.stepRatio > 0 && s.stepRatio <= 1))
        invalid("segmentation.stepRatio must be within (0, 1], got " + doubleDescription(s.stepRatio));
    // Batch size problems use their own error kind, so callers can tell them apart from other
    // configuration errors.
    if (!(embedding.batchSize >= 1))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1)) invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                doubleDescription(zeroVoteReembed.minDurationSeconds));
    if (!(s.minDurationOn >= 0)) invalid("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0)) invalid("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1))
        invalid("speechOnsetThreshold must be within [0, 1], got " + floatDescription(s.speechOnsetThreshold));
    // The onset has already been confined to [0, 1], which bounds the offset as well. With an
    // onset of 0.5, an offset of 0.6 is rejected and reported as "0.6".
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold))
        invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                floatDescription(s.speechOffsetThreshold));
    // A window must hold at least one sample and its length must be a 64-bit
    // count; otherwise every later stage would size its buffers from garbage.
    const double product = windowProduct(s);
    // Duration and rate can each pass alone and still fail together: 0.00005 s at 16000 Hz is 0.8
    // of a sample and is rejected, while 0.0001 s is 1.6 and truncates to one sample. An infinite
    // duration, which passes the positive check above, is stopped here.
    if (!(product >= 1 && product < kSampleCountLimit))
        invalid("segmentation window of " + doubleDescription(s.windowDurationSeconds) + " s at " +
                std::to_string(s.sampleRate) + " Hz must span between 1 sample and 2^63 samples");
}

// Replaces any earlier speaker request on a copy, leaving this object as it was. The exact count
// is cleared so that a range set after withSpeakers(3) is not accompanied by the old 3. Passing
// two empty values removes the constraint altogether.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int> min, std::optional<int> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers = std::nullopt;
    return copy;
}

// The counterpart for a fixed count: both bounds are cleared so that only the exact number reaches
// clustering.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers = std::nullopt;
    copy.clustering.maxSpeakers = std::nullopt;
    return copy;
}

}  // namespace velora
