// In-process Sortformer models for tests, driven by "tone voices" (speaker s
// is a sine at 400·(s+1) Hz, amplitude 0.1; silence is exact zeros):
//
// - ToneSortformer (streaming): decodes the tone speakers 0…3 of each output
//   frame of the chunk (active in at least 4 of its 8 valid mel frames), emits
//   embeddings with 1 at dim s per active s (dim 8 when anyone speaks), and
//   numbers the probability columns by first appearance over the cache, FIFO
//   and chunk rows (0.95 active, 0.02 otherwise, 0 on padding rows), so a
//   cache that loses a voice permutes the columns. Variants: names without
//   "_out", Float16 embeddings, creator metadata, short predictions, a wrong
//   reported length and missing outputs.
// - ToneOfflineSortformer: "mel" [1, 128, 3072] feature-major plus
//   "mel_length" → "speaker_preds" [1, 384, 4], columns numbered by first
//   appearance inside the window, so consecutive windows permute.
// - tinySortformerSpec: a compiled bundle with the real input names and
//   constant outputs, for path and hub loading.
// Every model records what each call received.
#pragma once

#include "platform/coreml/MLModelError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/diarizer/nemotron3/NemotronTestModels.h"
#include "velora/diarizer/sortformer/OfflineSortformerConfig.h"
#include "velora/diarizer/sortformer/SortformerConfig.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velora::sortformer_test {

// These sizes fix the tensor layout the models below share: 4 probability columns per output row,
// 512 values per embedding row and 128 bands per mel frame. One output row stands for 8 mel
// frames.
constexpr int kSpeakers = 4;
constexpr int kDims = 512;
constexpr int kMel = 128;

using nemotron_test::ToneTurn;
using nemotron_test::toneRecording;

struct ToneOptions {
    std::string suffix = "_out";             // output names: "speaker_preds" + suffix, ...
    bool float16Embeddings = false;          // embeddings only as Float16 "chunk_pre_encoder_embs_out"
    std::map<std::string, std::string> metadata;
    // A smaller count cuts rows from the end; a larger one adds rows of zeros.
    std::optional<int> predsFrames;          // return only this many prediction rows
    std::optional<int> reportedLength;       // report this chunk length instead of the true one
    // Names are matched after `suffix` has been added, so leaving out the default model's
    // predictions takes "speaker_preds_out", not "speaker_preds". A name that matches no output
    // changes nothing.
    std::set<std::string> omit;              // output names left out
};

// What one streaming call received.
struct StreamingCall {
    // -1 marks a length that was never filled in, so it can't be confused with a real length of 0.
    int chunkLength = -1;
    int spkcacheLength = -1;
    int fifoLength = -1;
    std::vector<float> chunk;  // the whole "chunk" input
    // Both flags cover the whole tensor, including rows past the given length, so stale data
    // behind the valid rows turns them false.
    bool spkcacheAllZero = true;
    bool fifoAllZero = true;
};


// The test and the model share one recorder through a shared_ptr. The model appends under `mutex`,
// and `calls()` returns a copy under the same lock, so a test can read while another thread is
// still predicting. `mutex` is mutable because the const reader has to lock it.
struct StreamingRecorder {
    std::vector<StreamingCall> calls() const {
        std::lock_guard guard(mutex);
        return recorded;
    }
    mutable std::mutex mutex;
    std::vector<StreamingCall> recorded;
};

using Row = std::array<bool, kSpeakers>;

inline bool allZero(const coreml::MLMultiArray& array) {
    for (std::int64_t i = 0; i < array.count(); ++i) {
        if (array.value(i) != 0) return false;
    }
    return true;
}

// Columns by first appearance over `rows`; 0.95 for an active column, 0.02
// otherwise, and 0 for a row that is padding.
inline std::vector<double> predictionsFor(const std::vector<std::optional<Row>>& rows) {
    // Maps speaker to column, with -1 for a speaker not heard yet. If row 0 has speaker 2 and row
    // 1 has speakers 0 and 2, speaker 2 gets column 0 and speaker 0 gets column 1, so row 0 reads
    // 0.95, 0.02, 0.02, 0.02 and row 1 reads 0.95, 0.95, 0.02, 0.02.
    std::array<int, kSpeakers> column{};
    column.fill(-1);
    int next = 0;
    std::vector<double> values(rows.size() * kSpeakers, 0.0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r]) continue;
        for (int s = 0; s < kSpeakers; ++s) {
            // Speakers that first appear in the same row take columns in ascending speaker order.
            // Each speaker is numbered once, so `next` can't pass 4.
            if ((*rows[r])[static_cast<std::size_t>(s)] && column[static_cast<std::size_t>(s)] < 0) {
                column[static_cast<std::size_t>(s)] = next++;
            }
        }
        for (int c = 0; c < kSpeakers; ++c) {
            bool active = false;
            // Looks the column up in reverse. A speaker not heard yet has -1, which equals no `c`,
            // so a column nobody owns gets 0.02.
            for (int s = 0; s < kSpeakers; ++s) active |= (*rows[r])[static_cast<std::size_t>(s)] && column[static_cast<std::size_t>(s)] == c;
            values[r * kSpeakers + static_cast<std::size_t>(c)] = active ? 0.95 : 0.02;
        }
    }
    return values;
}

// The tone speakers of output frame `row` of a frame-major or feature-major
// mel matrix: `at(melFrame, band)` reads one value.
template <class At>
Row decodeToneFrame(std::int64_t row, std::int64_t validMelFrames, const At& at) {
    const auto& bands = nemotron_test::ToneBands::shared();
    Row active{};
    for (int s = 0; s < kSpeakers; ++s) {
        int frames = 0;
        // The window is clipped at the valid length, yet the limit of 4 stays. With 20 valid
        // frames, row 2 sees frames 16 to 19 and needs all four; with 19 it sees three, so nobody
        // can be active there although the callers still count the row as valid.
        for (std::int64_t m = row * 8; m < std::min<std::int64_t>(row * 8 + 8, validMelFrames); ++m) {
            frames += at(m, bands.band[static_cast<std::size_t>(s)]) > bands.threshold[static_cast<std::size_t>(s)];
        }
        active[static_cast<std::size_t>(s)] = frames >= 4;
    }
    return active;
}

// The model keeps no speaker state between calls: it reads voices back from the cache and FIFO
// embeddings it is given, and from the chunk's mel. The column order is worked out afresh in each
// call from those rows, in the order cache, FIFO, chunk.
inline std::shared_ptr<coreml::test::ScriptedModel> toneSortformer(const SortformerConfig& config,
                                                                   std::shared_ptr<StreamingRecorder> recorder,
                                                                   ToneOptions options = {}) {
    using coreml::MLMultiArrayDataType;
    using coreml::test::arrayFeature;
    const std::int64_t E = config.chunkMelFrames() / 8;
    coreml::MLModelDescription description;
    auto& in = description.inputDescriptionsByName;
    in["chunk"] = arrayFeature("chunk", {1, config.chunkMelFrames(), kMel});
    in["chunk_lengths"] = arrayFeature("chunk_lengths", {1}, MLMultiArrayDataType::int32);
    in["spkcache"] = arrayFeature("spkcache", {1, config.spkcacheLen, kDims});
    in["spkcache_lengths"] = arrayFeature("spkcache_lengths", {1}, MLMultiArrayDataType::int32);
    in["fifo"] = arrayFeature("fifo", {1, config.fifoLen, kDims});
    in["fifo_lengths"] = arrayFeature("fifo_lengths", {1}, MLMultiArrayDataType::int32);
    description.userDefinedMetadata = options.metadata;

    auto predict = [recorder, options, E](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
        auto length = [&](const char* name) { return static_cast<int>(inputs.featureValue(name)->multiArrayValue()->value(0)); };
        StreamingCall call;
        call.chunkLength = length("chunk_lengths");
        call.spkcacheLength = length("spkcache_lengths");
        call.fifoLength = length("fifo_lengths");
        const auto& chunk = *inputs.featureValue("chunk")->multiArrayValue();
        const auto& cache = *inputs.featureValue("spkcache")->multiArrayValue();
        const auto& fifo = *inputs.featureValue("fifo")->multiArrayValue();
        call.chunk.resize(static_cast<std::size_t>(chunk.count()));
        for (std::int64_t i = 0; i < chunk.count(); ++i) call.chunk[static_cast<std::size_t>(i)] = static_cast<float>(chunk.value(i));
        call.spkcacheAllZero = allZero(cache);
        call.fifoAllZero = allZero(fifo);

        auto decodeEmbedding = [](const coreml::MLMultiArray& array, std::int64_t row) {
            Row active{};
            // Reads back the marks that are written into `embs` below. The cut at 0.5 tolerates
            // values that aren't exactly 1.
            for (int s = 0; s < kSpeakers; ++s) active[static_cast<std::size_t>(s)] = array.value({0, row, s}) > 0.5;
            return active;
        };
        // Rounds up to whole rows and caps at what the tensor holds: 20 mel frames give (20 + 7) /
        // 8 = 3 rows, and 0 gives none.
        const std::int64_t valid = std::min<std::int64_t>((call.chunkLength + 7) / 8, E);
        std::vector<std::optional<Row>> rows;
        // Only the filled rows count, so the predictions are packed: chunk rows start at
        // spkcacheLength + fifoLength, not at the tensors' capacity. With 2 cache rows, 3 FIFO
        // rows and E = 6 the output has 11 rows and the chunk starts at row 5.
        for (int r = 0; r < call.spkcacheLength; ++r) rows.push_back(decodeEmbedding(cache, r));
        for (int r = 0; r < call.fifoLength; ++r) rows.push_back(decodeEmbedding(fifo, r));
        std::vector<Row> chunkRows;
        for (std::int64_t e = 0; e < E; ++e) {
            // Rows past the valid length still take a place in the predictions, so a short chunk
            // yields as many rows as a full one. They are left out of `chunkRows`, whose index
            // stays equal to `e`, and their embeddings stay zero.
            if (e >= valid) {
                rows.push_back(std::nullopt);
                continue;
            }
            chunkRows.push_back(decodeToneFrame(e, call.chunkLength, [&](std::int64_t m, int band) {
                return chunk.value({0, m, band});
            }));
            rows.push_back(chunkRows.back());
        }
        auto preds = predictionsFor(rows);
        auto predsRows = static_cast<std::int64_t>(rows.size());
        // The shape follows the changed row count, so the array stays well formed while
        // disagreeing with the lengths.
        if (options.predsFrames) {
            predsRows = *options.predsFrames;
            preds.resize(static_cast<std::size_t>(predsRows * kSpeakers), 0.0);
        }
        std::vector<double> embs(static_cast<std::size_t>(E * kDims), 0.0);
        for (std::size_t e = 0; e < chunkRows.size(); ++e) {
            bool anyone = false;
            for (int s = 0; s < kSpeakers; ++s) {
                if (chunkRows[e][static_cast<std::size_t>(s)]) {
                    embs[e * kDims + static_cast<std::size_t>(s)] = 1.0;
                    anyone = true;
                }
            }
            // Dim 8 lies outside the speaker dims, so it marks speech without being decoded as a
            // voice. A silent row stays all zeros.
            if (anyone) embs[e * kDims + 8] = 1.0;
        }
        const double reported = options.reportedLength ? *options.reportedLength : static_cast<double>(valid);

        coreml::test::ScriptedModel::Outputs outputs;
        outputs["speaker_preds" + options.suffix] = coreml::test::makeArray({1, predsRows, kSpeakers}, preds);
        outputs["chunk_pre_encoder_lengths" + options.suffix] =
            coreml::test::makeArray({1}, {reported}, MLMultiArrayDataType::int32);
        if (options.float16Embeddings) {
            outputs["chunk_pre_encoder_embs_out"] = coreml::test::makeArray({1, E, kDims}, embs, MLMultiArrayDataType::float16);
        } else {
            outputs["chunk_pre_encoder_embs" + options.suffix] = coreml::test::makeArray({1, E, kDims}, embs);
        }
        for (const auto& name : options.omit) outputs.erase(name);
        {
            std::lock_guard guard(recorder->mutex);
            recorder->recorded.push_back(std::move(call));
        }
        return outputs;
    };
    return std::make_shared<coreml::test::ScriptedModel>(description, predict);
}

// The metadata of a model exported with `config`'s sizes.
inline std::map<std::string, std::string> sizeMetadata(const SortformerConfig& config) {
    return {{"chunk_len", std::to_string(config.chunkLen)},
            {"chunk_left_context", std::to_string(config.chunkLeftContext)},
            {"chunk_right_context", std::to_string(config.chunkRightContext)},
            {"fifo_len", std::to_string(config.fifoLen)},
            {"spkcache_len", std::to_string(config.spkcacheLen)}};
}

struct OfflineRecorder {
    std::vector<int> melLengths() const {
        std::lock_guard guard(mutex);
        return recorded;
    }
    mutable std::mutex mutex;
    std::vector<int> recorded;
};

// Bands come before time here, the reverse of the streaming "chunk", which is why the two models
// pass different index orders to decodeToneFrame.
inline coreml::MLModelDescription offlineDescription() {
    using coreml::test::arrayFeature;
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["mel"] = arrayFeature("mel", {1, kMel, 3072});
    description.inputDescriptionsByName["mel_length"] =
        arrayFeature("mel_length", {1}, coreml::MLMultiArrayDataType::int32);
    return description;
}

inline std::shared_ptr<coreml::test::ScriptedModel> toneOfflineSortformer(std::shared_ptr<OfflineRecorder> recorder) {
    auto predict = [recorder](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
        const auto& mel = *inputs.featureValue("mel")->multiArrayValue();
        const int melLength = static_cast<int>(inputs.featureValue("mel_length")->multiArrayValue()->value(0));
        // Rounds up like the streaming model but needs no cap, since the loop stops at 384: a full
        // window gives (3072 + 7) / 8 = 384 rows.
        const std::int64_t valid = (melLength + 7) / 8;
        std::vector<std::optional<Row>> rows;
        for (std::int64_t r = 0; r < 384; ++r) {
            if (r >= valid) {
                rows.push_back(std::nullopt);
                continue;
            }
            rows.push_back(decodeToneFrame(r, melLength, [&](std::int64_t m, int band) { return mel.value({0, band, m}); }));
        }
        {
            std::lock_guard guard(recorder->mutex);
            recorder->recorded.push_back(melLength);
        }
        // The column map lives inside predictionsFor, so no order carries over between windows. If
        // one window opens with speaker 0 and the next with speaker 1, column 0 means a different
        // voice in each.
        return coreml::test::ScriptedModel::Outputs{
            {"speaker_preds", coreml::test::makeArray({1, 384, kSpeakers}, predictionsFor(rows))}};
    };
    return std::make_shared<coreml::test::ScriptedModel>(offlineDescription(), predict);
}

// Joins sizes for the program text: {1, 384, 4} becomes "1, 384, 4", and an empty list gives an
// empty string.
inline std::string dims(std::initializer_list<std::int64_t> shape) {
    std::string text;
    for (auto d : shape) text += (text.empty() ? "" : ", ") + std::to_string(d);
    return text;
}

// A compiled streaming bundle with `config`'s input shapes: every probability
// 0.25, every embedding 0, and the chunk length echoed back (in mel frames,
// more than the embeddings hold), plus `metadata`.
inline coreml::testing::BundleSpec tinySortformerSpec(const SortformerConfig& config,
                                                      std::map<std::string, std::string> metadata = {}) {
    const std::int64_t E = config.chunkMelFrames() / 8;
    // The compiled shapes are fixed, so the predictions cover the full capacity of cache and FIFO
    // plus E, whatever the length inputs say. toneSortformer packs by the lengths instead.
    const std::string preds = dims({1, config.spkcacheLen + config.fifoLen + E, kSpeakers});
    const std::string embs = dims({1, E, kDims});
    coreml::testing::BundleSpec spec;
    // Each output shape appears twice, in the tensor type and in the constant given to `fill`;
    // building both from one string keeps them in agreement. The input names match those
    // toneSortformer declares.
    spec.program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [" + dims({1, config.chunkMelFrames(), kMel}) +
                   "]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [" + dims({1, config.spkcacheLen, kDims}) +
                   "]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [" + dims({1, config.fifoLen, kDims}) +
                   "]> fifo, tensor<int32, [1]> fifo_lengths) {\n" +
                   "            tensor<int32, [3]> preds_shape = const()[name = string(\"preds_shape\"), val = tensor<int32, [3]>([" + preds + "])];\n" +
                   "            tensor<int32, [3]> embs_shape = const()[name = string(\"embs_shape\"), val = tensor<int32, [3]>([" + embs + "])];\n" +
                   "            fp32 quarter = const()[name = string(\"quarter\"), val = fp32(0.25)];\n" +
                   "            fp32 zero = const()[name = string(\"zero\"), val = fp32(0)];\n" +
                   "            tensor<fp32, [" + preds + "]> speaker_preds_out = fill(shape = preds_shape, value = quarter)[name = string(\"speaker_preds_out\")];\n" +
                   "            tensor<fp32, [" + embs + "]> chunk_pre_encoder_embs_out = fill(shape = embs_shape, value = zero)[name = string(\"chunk_pre_encoder_embs_out\")];\n" +
                   "            tensor<int32, [1]> chunk_pre_encoder_lengths_out = identity(x = chunk_lengths)[name = string(\"chunk_pre_encoder_lengths_out\")];\n" +
                   "        } -> (speaker_preds_out, chunk_pre_encoder_embs_out, chunk_pre_encoder_lengths_out);\n}\n";
    spec.userMetadata = std::move(metadata);
    return spec;
}

// A compiled offline bundle: "speaker_preds" of 0.25 everywhere.
inline coreml::testing::BundleSpec tinyOfflineSpec() {
    // 384 rows follow from the fixed 3072 mel frames at 8 per row. `mel_length` doesn't influence
    // the output, so padding rows read 0.25 as well.
    const std::string preds = dims({1, 384, kSpeakers});
    coreml::testing::BundleSpec spec;
    spec.program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 128, 3072]> mel, tensor<int32, [1]> mel_length) {\n"
                   "            tensor<int32, [3]> preds_shape = const()[name = string(\"preds_shape\"), val = tensor<int32, [3]>([" + preds + "])];\n" +
                   "            fp32 quarter = const()[name = string(\"quarter\"), val = fp32(0.25)];\n" +
                   "            tensor<fp32, [" + preds + "]> speaker_preds = fill(shape = preds_shape, value = quarter)[name = string(\"speaker_preds\")];\n" +
                   "        } -> (speaker_preds);\n}\n";
    return spec;
}

}  // namespace velora::sortformer_test
