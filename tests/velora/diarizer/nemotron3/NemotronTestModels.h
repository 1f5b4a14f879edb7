// In-process Nemotron 3 models for tests, and the "tone voices" they decode:
// speaker s is a sine at 400·(s+1) Hz, amplitude 0.1; silence is exact zeros.
//
// - recording mode: constant outputs (column 0 = 0.9, others 0.05; embedding
//   row e holds e/1000 in dim 0), every call's length inputs recorded;
// - tone mode (monolithic): decodes tone speakers from the chunk's mel frames
//   (an encoder frame holds s when s is active in at least 4 of its 8 mel
//   frames), emits embeddings with 1 at dim s per active s, and numbers the
//   speaker columns by first appearance over the cache, FIFO and chunk rows,
//   so a cache that loses a speaker permutes the columns;
// - tone mode (split graph): decodes the "packed" rows that "output_mask"
//   marks valid, as projected by the test projection file.
// Variants: Float16 outputs, padded row strides, rejection of output
// backings, and a model without the embedding output.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/diarizer/nemotron3/Nemotron3Config.h"
#include "velora/diarizer/nemotron3/Nemotron3StreamingFrontend.h"
#include "velora/shared/ANEMemoryUtils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::nemotron_test {

namespace nt_fs = std::filesystem;

// Sizes shared by the mel input, the embeddings and the probability columns; the model's declared
// shapes and the decoding loops both depend on them.
constexpr int kSpeakers = 8;
constexpr int kDims = 512;
constexpr int kMel = 128;
// Stands for the log-mel value of silence, the lower end from which the thresholds and the split
// graph's limit are measured.
constexpr float kFloorLog = -16.635532f;  // ln(2^-24)

// Speaker 0 gets 400 Hz and speaker 7 gets 3200 Hz, all below the 8 kHz limit of 16 kHz audio.
inline double toneFrequency(int speaker) { return 400.0 * (speaker + 1); }

struct ToneTurn {
    int speaker = 0;
    double start = 0;
    double end = 0;
};

// `seconds` of 16 kHz audio: the sum of the turns' tones, zeros elsewhere.
inline std::vector<float> toneRecording(const std::vector<ToneTurn>& turns, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(std::llround(seconds * 16000)), 0.0f);
    for (const auto& turn : turns) {
        const auto begin = static_cast<std::size_t>(std::llround(turn.start * 16000));
        // A turn may run past the recording and is cut there; one that starts after the end adds
        // nothing.
        const auto end = std::min(samples.size(), static_cast<std::size_t>(std::llround(turn.end * 16000)));
        for (std::size_t i = begin; i < end; ++i) {
            // Adding lets turns overlap; eight tones at once still peak at no more than 0.8. The
            // phase counts from the start of the recording, so two adjoining turns of one speaker
            // join without a jump.
            samples[i] += static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * toneFrequency(turn.speaker) * i / 16000.0));
        }
    }
    return samples;
}

// Per speaker the mel band that answers its tone most, and the log-mel level
// halfway between that tone and silence; measured once with the real front end.
struct ToneBands {
    // Indexed by speaker. The threshold applies to that speaker's own band and means nothing for
    // another one.
    std::array<int, kSpeakers> band{};
    std::array<float, kSpeakers> threshold{};
    // A band no tone reaches, for the split graph's projection.
    int quietBand = 127;

    // The measurement runs eight one-second recordings through the mel front end, so it is done
    // once per process. Initialization of a local static is thread-safe, which lets models on
    // several threads ask for it first.
    static const ToneBands& shared() {
        static const ToneBands bands = [] {
            ToneBands measured;
            auto mel = makeNemotron3Mel(0.97f);
            for (int s = 0; s < kSpeakers; ++s) {
                auto frames = mel.computeFlatTransposed(toneRecording({{s, 0, 1}}, 1), 0,
                                                        AudioMelSpectrogram::PaddingMode::center);
                std::vector<double> mean(kMel, 0.0);
                // Ten frames at each end are left out, where the edge of the recording would
                // distort the mean. The one-second tone leaves enough frames in between.
                const std::int64_t first = 10, last = frames.melLength - 10;
                for (std::int64_t f = first; f < last; ++f) {
                    for (int b = 0; b < kMel; ++b) mean[static_cast<std::size_t>(b)] += frames.mel[static_cast<std::size_t>(f * kMel + b)];
                }
                // The mel values are logarithms, so the largest sum is the band with the highest
                // average level; on a tie the lower band wins.
                const auto best = std::max_element(mean.begin(), mean.end()) - mean.begin();
                const double level = mean[static_cast<std::size_t>(best)] / static_cast<double>(last - first);
                measured.band[static_cast<std::size_t>(s)] = static_cast<int>(best);
                // With a tone level of −2 the threshold is (−2 − 16.64) / 2 = −9.32, leaving the
                // same margin towards tone and towards silence.
                measured.threshold[static_cast<std::size_t>(s)] = static_cast<float>((level + kFloorLog) / 2);
            }
            return measured;
        }();
        return bands;
    }
};

// The silence embedding of the tone models: zeros except dim 9, so a silence
// slot decodes as nobody.
inline std::vector<float> toneSilenceEmbedding() {
    std::vector<float> values(kDims, 0.0f);
    // Speakers are decoded from dims 0 to 7 and dim 8 marks frames with speech, so dim 9 sets this
    // vector apart from an ordinary frame without activating anybody.
    values[9] = 1.0f;
    return values;
}

// The split graph's projection [1024, 512]: dim s = mean over the 8 mel frames
// of (speaker s's band − the quiet band), so silence projects to 0 and a tone
// to its level above the floor.
inline std::vector<float> toneProjection() {
    // The projection depends on the measured bands, so the file it goes into fits the models of
    // this process, which decode with the same ToneBands.
    const auto& bands = ToneBands::shared();
    std::vector<float> matrix(1024 * 512, 0.0f);
    for (int m = 0; m < 8; ++m) {
        for (int s = 0; s < kSpeakers; ++s) {
            // Rows are the 8 × 128 flattened mel values of one encoder frame, and columns are
            // embedding dims. Band b of mel frame 2 is row 256 + b, stored at (256 + b) × 512 + s.
            // The weight of 1/8 turns the sum into a mean.
            matrix[static_cast<std::size_t>((m * kMel + bands.band[static_cast<std::size_t>(s)]) * 512 + s)] += 1.0f / 8;
            // Subtracting the quiet band cancels the floor of about −16.6. Without it silence
            // would project to a large negative value rather than 0.
            matrix[static_cast<std::size_t>((m * kMel + bands.quietBand) * 512 + s)] -= 1.0f / 8;
        }
    }
    return matrix;
}

// Writes the raw floats in the machine's byte order and replaces an existing file. A byte count
// below the size of the values cuts the file short, even in the middle of a float, which is how
// files of a wrong size are made.
inline void writeFloats(const nt_fs::path& file, const std::vector<float>& values, std::size_t byteCount) {
    nt_fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(std::min(byteCount, values.size() * 4)));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// "learnable_sil_emb.bin" of `bytes` bytes (2,048 is the right size).
inline void writeSilenceEmbedding(const nt_fs::path& folder, std::size_t bytes = 2048) {
    auto values = toneSilenceEmbedding();
    // Zeros are appended so that sizes above 2048 can be served too: 2052 bytes need 513 floats,
    // and 514 are provided before writeFloats cuts to the exact count. The maximum keeps a small
    // size from shrinking the vector.
    values.resize(std::max<std::size_t>(values.size(), bytes / 4 + 1), 0.0f);
    writeFloats(folder / "learnable_sil_emb.bin", values, bytes);
}

// "pre_encode_proj_t.bin" of `bytes` bytes (2,097,152 is the right size).
inline void writeProjection(const nt_fs::path& folder, std::size_t bytes = 2097152) {
    // 1024 × 512 floats of 4 bytes make 2,097,152; a smaller size gives a truncated file.
    writeFloats(folder / "pre_encode_proj_t.bin", toneProjection(), bytes);
}

// Fixed when a model is built. The mode decides which inputs it declares and reads, the other
// options alter how it answers.
struct ModelOptions {
    // The first two share the monolithic inputs and differ in the outputs; toneSplit takes already
    // packed rows instead.
    enum class Mode { recording, tone, toneSplit };
    Mode mode = Mode::tone;
    bool float16Outputs = false;     // declares Float16 outputs
    bool paddedOutputs = false;      // returns outputs with rows padded to 16
    bool rejectBackings = false;     // throws on the first prediction that carries backings
    bool omitEmbeddings = false;     // no "chunk_pre_encode_embs" in description or result
    // Negative turns it off, and 0 drops the output from the first call on.
    int omitPredsFromCall = -1;      // drops "speaker_preds" from this call on (counting rejected ones)
};

// What one prediction received.
struct CallRecord {
    // −1 means the call never read this value. Monolithic calls fill the three lengths, split
    // calls fill validPackedRows, and a rejected call leaves them all unset.
    int chunkLength = -1;
    int spkcacheLength = -1;
    int fifoLength = -1;
    int validPackedRows = -1;
    bool hadBackings = false;
    // The first mel value of the chunk, which tells a test where in the audio the chunk began; it
    // stays 0 in split mode.
    float chunkFirst = 0;
};

// Stands in for a compiled model behind the MLModel interface. The constructor declares features
// that match the configuration, and prediction() computes the answers from the inputs alone.
// Nothing but the call log is carried between calls, so any memory of earlier speakers has to
// arrive through the cache and FIFO inputs.
class NemotronTestModel : public coreml::MLModel {
public:
    NemotronTestModel(const Nemotron3Config& config, ModelOptions options) : config_(config), options_(options) {
        using coreml::test::arrayFeature;
        // Affects the declared type alone: makeOutput builds float32 arrays whatever is set here.
        const auto outType = options.float16Outputs ? coreml::MLMultiArrayDataType::float16 : coreml::MLMultiArrayDataType::float32;
        const std::int64_t P = config.packedFrames();
        auto& in = description_.inputDescriptionsByName;
        auto& out = description_.outputDescriptionsByName;
        if (options.mode == ModelOptions::Mode::toneSplit) {
            in["packed"] = arrayFeature("packed", {1, P, kDims});
            // Declared so that the inputs match the split graph's; runSplit does not read it.
            in["attn_bias"] = arrayFeature("attn_bias", {1, 1, 1, P});
            in["output_mask"] = arrayFeature("output_mask", {1, P, 1});
        } else {
            in["chunk"] = arrayFeature("chunk", {1, config.chunkMelFrames(), kMel});
            in["chunk_lengths"] = arrayFeature("chunk_lengths", {1}, coreml::MLMultiArrayDataType::int32);
            in["spkcache"] = arrayFeature("spkcache", {1, config.spkcacheLen, kDims});
            in["spkcache_lengths"] = arrayFeature("spkcache_lengths", {1}, coreml::MLMultiArrayDataType::int32);
            in["fifo"] = arrayFeature("fifo", {1, config.fifoLen, kDims});
            in["fifo_lengths"] = arrayFeature("fifo_lengths", {1}, coreml::MLMultiArrayDataType::int32);
            // The split graph declares no embedding output at all, so this option matters to the
            // monolithic modes only.
            if (!options.omitEmbeddings) {
                out["chunk_pre_encode_embs"] = arrayFeature("chunk_pre_encode_embs", {1, config.chunkEncFrames(), kDims}, outType);
            }
        }
        out["speaker_preds"] = arrayFeature("speaker_preds", {1, P, kSpeakers}, outType);
        out["speaker_preds_10ms"] = arrayFeature("speaker_preds_10ms", {1, P * 8, kSpeakers}, outType);
    }

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        CallRecord record;
        record.hadBackings = !options.outputBackings.empty();
        int callIndex = 0;
        {
            std::lock_guard guard(mutex_);
            // The index is the number of calls logged so far, rejected ones included. It is exact
            // for calls made one after another, because the lock is not held while the model runs.
            callIndex = static_cast<int>(calls_.size());
        }
        // Every call with backings is refused while the option is set, so a caller gets an answer
        // only by trying again without them. The refused call is logged first, to let a test count
        // both attempts.
        if (options_.rejectBackings && record.hadBackings) {
            std::lock_guard guard(mutex_);
            calls_.push_back(record);
            throw coreml::MLModelError(coreml::MLModelError::Kind::generic, "backings not supported");
        }
        auto outputs = options_.mode == ModelOptions::Mode::toneSplit ? runSplit(inputs, record) : runMonolithic(inputs, record);
        // With a value of 2, calls 0 and 1 are complete and call 2 is the first without the
        // output. The description still lists it, so the caller finds out from the result.
        if (options_.omitPredsFromCall >= 0 && callIndex >= options_.omitPredsFromCall) outputs.erase("speaker_preds");
        {
            std::lock_guard guard(mutex_);
            // Stored after the run, which fills in the lengths, and before the backings are
            // applied, so the call is on record whatever happens there.
            calls_.push_back(record);
        }
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(coreml::applyOutputBackings(outputs, options));
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        // The state is ignored: these models keep none, and makeState() hands out an empty one.
        return prediction(inputs, options);
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return std::make_shared<coreml::MLState>(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>{}); }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

    std::vector<CallRecord> calls() const {
        // Returns a copy made under the lock, so a test can walk through it while predictions go
        // on.
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    using Outputs = std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>;
    using Row = std::array<bool, kSpeakers>;

    static int lengthOf(const coreml::MLFeatureProvider& inputs, const char* name) {
        // The length inputs have shape [1], so element 0 is the whole value. The input must be
        // present, as the pointers are followed unchecked.
        return static_cast<int>(inputs.featureValue(name)->multiArrayValue()->value(0));
    }

    // A float array in the test's chosen layout.
    std::shared_ptr<coreml::MLMultiArray> makeOutput(std::vector<std::int64_t> shape) const {
        // Padded rows leave a gap after the 8 speakers, so a reader that ignores the strides and
        // walks the memory straight through gets wrong values.
        if (options_.paddedOutputs) return ANEMemoryUtils::createAlignedArray(shape, coreml::MLMultiArrayDataType::float32);
        return coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    }

    static Row decodeEmbedding(const coreml::MLMultiArray& array, std::int64_t row, float threshold) {
        Row active{};
        // Looks at dims 0 to 7 only. Frames written by runMonolithic hold exactly 1 there for an
        // active speaker; a silence slot gives a row with nobody active.
        for (int s = 0; s < kSpeakers; ++s) active[static_cast<std::size_t>(s)] = array.value({0, row, s}) > threshold;
        return active;
    }

    // Speaker columns by first appearance over the rows, then 0.95 / 0.02 per row.
    Outputs predictionsFor(const std::vector<std::optional<Row>>& rows) const {
        // The rows must come in packed order, cache first. The numbering starts afresh in each
        // call, so columns stay the same between calls only while the oldest rows still show the
        // speakers in the same order.
        const std::int64_t P = config_.packedFrames();
        auto preds = makeOutput({1, P, kSpeakers});
        auto hires = makeOutput({1, P * 8, kSpeakers});
        std::array<int, kSpeakers> column{};
        // −1 means the speaker has not appeared yet.
        column.fill(-1);
        int next = 0;
        // Rows beyond the packed size are dropped, as the outputs have no place for them.
        for (std::size_t r = 0; r < rows.size() && static_cast<std::int64_t>(r) < P; ++r) {
            // An empty entry is a padding row: it assigns no column and its outputs are not
            // written. That differs from a silent row, which gets 0.02 in all columns.
            if (!rows[r]) continue;
            for (int s = 0; s < kSpeakers; ++s) {
                // Rows {2}, {0, 2} give speaker 2 column 0 and speaker 0 column 1. If the first
                // row were lost, speaker 0 would take column 0 and the two would swap. Speakers
                // who first appear in the same row are numbered by index.
                if ((*rows[r])[static_cast<std::size_t>(s)] && column[static_cast<std::size_t>(s)] < 0) column[static_cast<std::size_t>(s)] = next++;
            }
            for (int c = 0; c < kSpeakers; ++c) {
                bool active = false;
                for (int s = 0; s < kSpeakers; ++s) active |= (*rows[r])[static_cast<std::size_t>(s)] && column[static_cast<std::size_t>(s)] == c;
                const double value = active ? 0.95 : 0.02;
                preds->setValue({0, static_cast<std::int64_t>(r), c}, value);
                // The eight high-resolution rows repeat the coarse value, so both outputs always
                // agree.
                for (int u = 0; u < 8; ++u) hires->setValue({0, static_cast<std::int64_t>(r) * 8 + u, c}, value);
            }
        }
        return {{"speaker_preds", preds}, {"speaker_preds_10ms", hires}};
    }

    Outputs runMonolithic(const coreml::MLFeatureProvider& inputs, CallRecord& record) const {
        // The inputs are recorded before the mode is looked at, so recording and tone calls log
        // the same fields.
        record.chunkLength = lengthOf(inputs, "chunk_lengths");
        record.spkcacheLength = lengthOf(inputs, "spkcache_lengths");
        record.fifoLength = lengthOf(inputs, "fifo_lengths");
        const auto& chunk = *inputs.featureValue("chunk")->multiArrayValue();
        record.chunkFirst = static_cast<float>(chunk.value(0));
        const std::int64_t E = config_.chunkEncFrames();
        if (options_.mode == ModelOptions::Mode::recording) return recordingOutputs();

        const auto& bands = ToneBands::shared();
        // Rounds up, so a partly filled encoder frame counts: 9 mel frames give 2, and 0 gives 0.
        const std::int64_t validEnc = (record.chunkLength + 7) / 8;
        std::vector<Row> chunkRows(static_cast<std::size_t>(E), Row{});
        for (std::int64_t e = 0; e < validEnc && e < E; ++e) {
            for (int s = 0; s < kSpeakers; ++s) {
                int activeFrames = 0;
                // The last encoder frame may hold fewer than 8 mel frames. With a length of 12 the
                // second one has 4, and all of them must carry the tone; with 11 it has 3 and can
                // never become active.
                for (std::int64_t m = e * 8; m < std::min<std::int64_t>(e * 8 + 8, record.chunkLength); ++m) {
                    const auto b = bands.band[static_cast<std::size_t>(s)];
                    activeFrames += chunk.value({0, m, b}) > bands.threshold[static_cast<std::size_t>(s)];
                }
                chunkRows[static_cast<std::size_t>(e)][static_cast<std::size_t>(s)] = activeFrames >= 4;
            }
        }
        // The order cache, FIFO, chunk is what the state updater expects of the packed rows, and
        // it also decides the column numbering. The chunk's rows begin right after the valid FIFO
        // rows, with no gap for unused capacity.
        std::vector<std::optional<Row>> rows;
        const auto& cache = *inputs.featureValue("spkcache")->multiArrayValue();
        const auto& fifo = *inputs.featureValue("fifo")->multiArrayValue();
        // Cached frames are decoded from the embeddings handed back by the caller, so a wrong
        // frame kept by the compression shows up in the predictions.
        for (int r = 0; r < record.spkcacheLength; ++r) rows.push_back(decodeEmbedding(cache, r, 0.5f));
        for (int r = 0; r < record.fifoLength; ++r) rows.push_back(decodeEmbedding(fifo, r, 0.5f));
        for (std::int64_t e = 0; e < E; ++e) {
            // Chunk rows past the valid length are padding and must not count as silence.
            if (e < validEnc) rows.push_back(chunkRows[static_cast<std::size_t>(e)]);
            else rows.push_back(std::nullopt);
        }
        auto outputs = predictionsFor(rows);
        if (!options_.omitEmbeddings) {
            auto embs = makeOutput({1, E, kDims});
            // Embeddings are written for valid chunk rows only.
            for (std::int64_t e = 0; e < validEnc && e < E; ++e) {
                bool anyone = false;
                for (int s = 0; s < kSpeakers; ++s) {
                    if (chunkRows[static_cast<std::size_t>(e)][static_cast<std::size_t>(s)]) {
                        // The dim is the speaker's true index, not the output column, so a frame
                        // keeps its identity when the columns are renumbered.
                        embs->setValue({0, e, s}, 1.0);
                        anyone = true;
                    }
                }
                // Marks a frame with speech. decodeEmbedding stops at dim 7, so this changes no
                // prediction.
                if (anyone) embs->setValue({0, e, 8}, 1.0);
            }
            outputs["chunk_pre_encode_embs"] = embs;
        }
        return outputs;
    }

    Outputs recordingOutputs() const {
        const std::int64_t P = config_.packedFrames();
        const std::int64_t E = config_.chunkEncFrames();
        auto preds = makeOutput({1, P, kSpeakers});
        auto hires = makeOutput({1, P * 8, kSpeakers});
        for (std::int64_t r = 0; r < P; ++r) {
            // A constant 0.9 in column 0 makes one speaker active throughout, whatever audio came
            // in, so tests can concentrate on lengths and frame counts.
            for (int c = 0; c < kSpeakers; ++c) preds->setValue({0, r, c}, c == 0 ? 0.9 : 0.05);
        }
        for (std::int64_t r = 0; r < P * 8; ++r) {
            for (int c = 0; c < kSpeakers; ++c) hires->setValue({0, r, c}, c == 0 ? 0.9 : 0.05);
        }
        Outputs outputs{{"speaker_preds", preds}, {"speaker_preds_10ms", hires}};
        if (!options_.omitEmbeddings) {
            auto embs = makeOutput({1, E, kDims});
            // Row 5 holds 0.005, so a test can tell which chunk rows were later passed back in the
            // cache or the FIFO.
            for (std::int64_t e = 0; e < E; ++e) embs->setValue({0, e, 0}, static_cast<double>(e) / 1000.0);
            outputs["chunk_pre_encode_embs"] = embs;
        }
        return outputs;
    }

    Outputs runSplit(const coreml::MLFeatureProvider& inputs, CallRecord& record) const {
        const auto& packed = *inputs.featureValue("packed")->multiArrayValue();
        const auto& mask = *inputs.featureValue("output_mask")->multiArrayValue();
        const auto& bands = ToneBands::shared();
        int valid = 0;
        // The mask is only counted, and the first rows up to that count are then decoded. The
        // valid rows must therefore lie together at the start of the packed input.
        for (std::int64_t r = 0; r < mask.count(); ++r) valid += mask.value(r) > 0.5;
        record.validPackedRows = valid;
        std::vector<std::optional<Row>> rows;
        for (int r = 0; r < valid; ++r) {
            Row active{};
            for (int s = 0; s < kSpeakers; ++s) {
                // The projection has already taken the floor away, so the threshold is shifted by
                // it as well. For a tone level of −2 a full tone projects to about 14.64 and the
                // limit is −9.32 + 16.64 = 7.32, half of it. Silence projects to 0 and stays
                // below.
                const double lift = bands.threshold[static_cast<std::size_t>(s)] - kFloorLog;
                active[static_cast<std::size_t>(s)] = packed.value({0, r, s}) > lift;
            }
            rows.push_back(active);
        }
        return predictionsFor(rows);
    }

    // A copy, so the model does not depend on the caller's configuration staying alive.
    Nemotron3Config config_;
    ModelOptions options_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
    // Mutable because prediction() is const in the interface yet has to log its call; the mutex
    // guards calls_ and nothing else.
    mutable std::mutex mutex_;
    mutable std::vector<CallRecord> calls_;
};

}  // namespace velora::nemotron_test
