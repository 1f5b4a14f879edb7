// One continuous signal enhanced in pieces of any length: microphone and
// reference samples are gathered into whole model calls, the model's
// recurrent state runs on from call to call, and the first 256 output
// samples of a clip (the model's delay) are dropped, so that enhance calls
// plus the closing flush return exactly as many samples as went in.
//
//   velora::LocalVqeStream stream(model, 4096);
//   auto out = stream.enhance(mic, reference);   // what became available
//   auto tail = stream.flush();                   // the rest; a new clip starts
//
// Operations (enhance, flush, reset) run one at a time, in arrival order. A
// caller waiting for its turn, or running, stops with platform's
// CancellationError when its stop token is triggered; a failed operation
// loses the clip's pending output, and the stream stays usable.
#pragma once

#include "platform/coreml/MLModel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace velora {

class LocalVqeStream {
public:
    static constexpr std::int64_t delaySamples = 256;

    // Throws LocalVqeError(modelLoadingFailed) for a model without "mic" and
    // "ref" inputs of `samplesPerCall` elements, a state input ("in_<name>")
    // without its output ("out_<name>"), or no state at all.
    LocalVqeStream(std::shared_ptr<const coreml::MLModel> model, int samplesPerCall);

    // Throws LocalVqeError(lengthMismatch) before taking the turn when the two differ in length.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference, std::stop_token stop = {});
    std::vector<float> flush(std::stop_token stop = {});
    void reset(std::stop_token stop = {});

    int samplesPerCall() const noexcept { return samplesPerCall_; }
    std::size_t stateCount() const noexcept { return stateNames_.size(); }
    const std::vector<std::string>& stateNames() const noexcept { return stateNames_; }

    // The first `count` values of an array as floats; missing ones are 0.
    static std::vector<float> floats(const coreml::MLMultiArray& array, std::int64_t count);

private:
    using StateMap = std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>;

    template <class Body>
    auto exclusive(std::stop_token stop, Body body);
    void acquire(const std::stop_token& stop);
    void release();

    void clearClip();
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference, const std::stop_token& stop);
    std::vector<float> flushExclusive(const std::stop_token& stop);
    std::vector<float> runAll(const std::stop_token& stop);
    std::vector<float> runCall(std::span<const float> mic, std::span<const float> reference, const std::stop_token& stop);
    std::vector<float> emit(std::vector<float> samples);
    StateMap zeroStates() const;

    std::shared_ptr<const coreml::MLModel> model_;
    int samplesPerCall_;
    std::shared_ptr<coreml::MLMultiArray> micInput_;
    std::shared_ptr<coreml::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;  // sorted
    std::map<std::string, std::vector<std::int64_t>> stateShapes_;

    // The clip; touched only by the operation holding the turn.
    StateMap states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = delaySamples;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;

    // The turn: held by one operation, handed to the oldest waiter.
    std::mutex turnLock_;
    std::condition_variable_any turnChanged_;
    bool operationInProgress_ = false;
    std::deque<std::uint64_t> waiters_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t handedTo_ = ~std::uint64_t(0);
};

}  // namespace velora
