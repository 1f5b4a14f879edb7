// The flow LM of the stateful placement: its key and value caches stay in
// the model's state (half-precision "k_cache<i>"/"v_cache<i>" buffers of 512
// positions × 1024 values), shared by the prefill and generate functions.
// The engine zeroes the state, restores and captures voice snapshots of it,
// feeds text conditioning and makes one latent frame per call. All calls are
// serialised on one lock, so one prediction at a time runs on the state.
//
//   PocketTtsStateEngine engine(models, 6);
//   engine.reset(PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, 6));
//   engine.prefill(textRows, rowCount);
//   auto frame = engine.generateFrame(previousLatent, noise);   // frame.latent, frame.eosLogit
#pragma once

#include "platform/coreml/MLState.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/State/PocketTtsStateModels.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {

class PocketTtsStateEngine {
public:
    // A voice prefix of the state: every layer's buffers as raw half-precision bits.
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;

        bool operator==(const Fp16Snapshot&) const = default;
    };

    class StateError : public std::runtime_error {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };

        // A half-precision buffer of another element count than the data written.
        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        // A buffer that is not half-precision, or neither contiguous nor 4-dimensional.
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);

        Kind kind() const noexcept { return kind_; }
        // The buffer's or output's name.
        const std::string& name() const noexcept { return name_; }
        // stateBufferMismatch only.
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

    private:
        StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual, const std::string& what);

        Kind kind_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    struct Frame {
        std::vector<float> latent;  // 32 values
        float eosLogit = 0;
    };

    // Elements of one cache buffer: 512 positions of 1024 values.
    static constexpr std::int64_t bufferElements = 512 * 1024;

    // Makes the state with the generate function's model.
    PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);

    std::int64_t layers() const noexcept { return layers_; }
    float position() const;

    // Writes the snapshot's buffers and takes its position. Throws StateError.
    void reset(const Fp16Snapshot& snapshot);
    // Zeroes every cache buffer; position 0. Throws StateError.
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    // `tokenCount` rows of 1024 values (missing values read as zero), at most
    // 256 per prediction. Throws PocketTTSError (capacity) or the model's error.
    void prefill(std::span<const float> flatConditioning, std::int64_t tokenCount);
    // One frame from the previous latent (or the start embedding) and the
    // noise, 32 values each; advances the position by 1.
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    // A preset voice's cache as a snapshot: its first cacheSeqLen positions in
    // half precision (round to nearest even), the rest zero; the position is
    // the first layer's stored offset. Throws PocketTTSError.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& voice, std::int64_t layers);
    // Dense C order: strides from the last dimension up are 1, then the
    // product of the sizes after each dimension.
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

private:
    // The only code that touches the state's memory.
    void writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    // The position as a whole number for the capacity check.
    std::int64_t currentPosition() const;

    PocketTtsStateModels models_;
    std::shared_ptr<coreml::MLState> state_;
    std::int64_t layers_;
    float position_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace velora
