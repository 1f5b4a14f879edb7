/*
 * Runs a recurrent model over audio that arrives in pieces of varying size. Samples wait in two
 * parallel buffers until a full call is available; each call feeds the state arrays returned by
 * the one before, and the model's leading delay is cut from the output. Enhance, flush and reset
 * go through one exclusive section that serves callers in order of arrival, so the buffers, states
 * and counters need no lock of their own. A clip ends with flush, reset or an error, after which
 * the next samples start from zero state.
 */
#include "velora/enhancement/LocalVqeStream.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/error/CancellationError.h"
#include "velora/enhancement/LocalVqeConfig.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::string_view statePrefix = "in_";

// The returned pointer refers into the description, so it is valid no longer than that
// description; null means the input is absent or not an array.
const coreml::MLFeatureDescription* arrayInput(const coreml::MLModelDescription& description, const std::string& name) {
    const auto found = description.inputDescriptionsByName.find(name);
    if (found == description.inputDescriptionsByName.end() || found->second.type != coreml::MLFeatureType::multiArray)
        return nullptr;
    return &found->second;
}

std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    return std::accumulate(shape.begin(), shape.end(), std::int64_t(1), std::multiplies<>());
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw platform::CancellationError();
}

// Copies without a bounds check: the array must be float32 and hold at least as many elements as
// samples. The constructor's shape check and runAll's fixed slices ensure this.
void copyInto(MLMultiArray& array, std::span<const float> samples) {
    std::memcpy(array.data<float>(), samples.data(), samples.size() * sizeof(float));
}

}  // namespace

LocalVqeStream::LocalVqeStream(std::shared_ptr<const coreml::MLModel> model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    const auto& description = model_->modelDescription();
    const auto* mic = arrayInput(description, "mic");
    const auto* ref = arrayInput(description, "ref");
    if (!mic || !ref) throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    const std::int64_t count = elementCount(mic->shape);
    // Both shapes are checked up front because runCall copies exactly samplesPerCall floats into
    // each input.
    if (count != samplesPerCall || ref->shape != mic->shape)
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(count) + " samples per call, expected " +
                                                std::to_string(samplesPerCall));
    micInput_ = MLMultiArray::make(mic->shape, MLMultiArrayDataType::float32);
    refInput_ = MLMultiArray::make(ref->shape, MLMultiArrayDataType::float32);
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        if (!name.starts_with(statePrefix) || feature.type != coreml::MLFeatureType::multiArray) continue;
        const std::string state = name.substr(statePrefix.size());
        // Every state input needs an output of the same suffix, as in_x with out_x, since runCall
        // carries the one into the other.
        if (!description.outputDescriptionsByName.contains("out_" + state))
            throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
        stateNames_.push_back(state);
        stateShapes_[state] = feature.shape;
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates();
}

LocalVqeStream::StateMap LocalVqeStream::zeroStates() const {
    StateMap states;
    for (const auto& name : stateNames_) {
        const auto shape = stateShapes_.find(name);
        if (shape == stateShapes_.end()) continue;
        states[name] = MLMultiArray::make(shape->second, MLMultiArrayDataType::float32);  // zero-filled
    }
    return states;
}

// Takes the turn at once when the stream is idle, otherwise queues a ticket and sleeps until
// release hands over that ticket or a stop is requested.
void LocalVqeStream::acquire(const std::stop_token& stop) {
    std::unique_lock lock(turnLock_);
    throwIfStopped(stop);
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    const std::uint64_t ticket = nextTicket_++;
    waiters_.push_back(ticket);
    turnChanged_.wait(lock, stop, [&] { return handedTo_ == ticket; });
    if (handedTo_ == ticket) return;  // the turn came, perhaps together with a stop: the caller checks
    // The abandoned ticket must leave the queue, or release would hand the turn to a caller that
    // is gone and later callers would wait forever.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
    throw platform::CancellationError();
}

void LocalVqeStream::release() {
    std::lock_guard lock(turnLock_);
    if (waiters_.empty()) {
        operationInProgress_ = false;
        return;
    }
    // operationInProgress_ stays true during a handover, so a newcomer cannot slip in before the
    // chosen waiter wakes.
    handedTo_ = waiters_.front();
    waiters_.pop_front();
    // All waiters are woken because each one recognises just its own ticket.
    turnChanged_.notify_all();
}

template <class Body>
auto LocalVqeStream::exclusive(std::stop_token stop, Body body) {
    acquire(stop);
    // A stop seen before the body runs gives the turn back but keeps the clip, as nothing has been
    // changed yet.
    if (stop.stop_requested()) {
        release();
        throw platform::CancellationError();
    }
    try {
        auto result = body(stop);
        release();
        return result;
    } catch (...) {
        // A failed body may have advanced states or buffers partway, so the clip is dropped, and
        // before release, so that the next caller finds a clean start.
        clearClip();
        release();
        throw;
    }
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
    // Checked before taking the turn, so a mismatch leaves the current clip untouched.
    if (mic.size() != reference.size())
        throw LocalVqeError::lengthMismatch(std::int64_t(mic.size()), std::int64_t(reference.size()));
    return exclusive(std::move(stop), [&](const std::stop_token& token) { return enhanceExclusive(mic, reference, token); });
}

std::vector<float> LocalVqeStream::flush(std::stop_token stop) {
    return exclusive(std::move(stop), [&](const std::stop_token& token) { return flushExclusive(token); });
}

void LocalVqeStream::reset(std::stop_token stop) {
    exclusive(std::move(stop), [&](const std::stop_token&) {
        clearClip();
        // The value is a dummy: exclusive stores the body's result, which a void body could not
        // provide.
        return 0;
    });
}

void LocalVqeStream::clearClip() {
    // An empty map makes the next runCall create zero states.
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = delaySamples;
}

// Consumes as many whole calls as are pending and keeps the rest: with 10000 samples and a hop of
// 4096, two calls use 8192 and 1808 remain. The buffers are trimmed after the loop; if a call
// throws, exclusive clears them instead.
std::vector<float> LocalVqeStream::runAll(const std::stop_token& stop) {
    const auto hop = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> out;
    std::size_t offset = 0;
    for (; pendingMic_.size() - offset >= hop; offset += hop) {
        const auto enhanced = runCall(std::span(pendingMic_).subspan(offset, hop), std::span(pendingRef_).subspan(offset, hop), stop);
        out.insert(out.end(), enhanced.begin(), enhanced.end());
    }
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(offset));
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(offset));
    return out;
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    const std::stop_token& stop) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += std::int64_t(mic.size());
    return emit(runAll(stop));
}

std::vector<float> LocalVqeStream::flushExclusive(const std::stop_token& stop) {
    // The samples still owed, including those held back by the delay. With a hop and delay of 256,
    // 1000 samples in have given 3 × 256 − 256 = 512 out, so 488 remain.
    const std::int64_t remaining = samplesIn_ - samplesOut_;
    if (remaining < 1) {
        clearClip();
        return {};
    }
    const auto hop = static_cast<std::size_t>(samplesPerCall_);
    const std::size_t pending = pendingMic_.size();
    const std::size_t needed = pending + delaySamples;
    // Rounds up to whole calls, with enough zeros to push the delayed tail out. In that example
    // 232 pending + 256 = 488 becomes 512, and the surplus 24 samples are cut below.
    const std::size_t target = (needed + hop - 1) / hop * hop;
    pendingMic_.resize(target, 0.0f);
    pendingRef_.resize(target, 0.0f);
    auto out = emit(runAll(stop));
    if (out.size() > static_cast<std::size_t>(remaining)) out.resize(static_cast<std::size_t>(remaining));
    clearClip();
    return out;
}

std::vector<float> LocalVqeStream::runCall(std::span<const float> mic, std::span<const float> reference,
                                           const std::stop_token& stop) {
    throwIfStopped(stop);
    if (states_.empty()) states_ = zeroStates();
    copyInto(*micInput_, mic);
    copyInto(*refInput_, reference);
    std::map<std::string, coreml::MLFeatureValue> features{{"mic", coreml::MLFeatureValue(micInput_)},
                                                           {"ref", coreml::MLFeatureValue(refInput_)}};
    for (const auto& name : stateNames_) features.emplace("in_" + name, coreml::MLFeatureValue(states_[name]));
    std::shared_ptr<coreml::MLFeatureProvider> outputs;
    try {
        const coreml::MLDictionaryFeatureProvider provider(std::move(features));
        outputs = model_->prediction(provider);
    } catch (const platform::CancellationError&) {
        // Cancellation passes through unchanged instead of becoming a processing failure.
        throw;
    } catch (const std::exception& error) {
        // An error that coincides with a requested stop is reported as cancellation.
        throwIfStopped(stop);
        throw LocalVqeError::modelProcessingFailed(error.what());
    }
    throwIfStopped(stop);
    for (const auto& name : stateNames_) {
        const auto value = outputs->featureValue("out_" + name);
        if (!value || !value->multiArrayValue())
            throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        // The output array itself becomes the next call's input, so calls must run in signal
        // order.
        states_[name] = value->multiArrayValue();
    }
    const auto enhanced = outputs->featureValue("enhanced");
    if (!enhanced || !enhanced->multiArrayValue()) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    return floats(*enhanced->multiArrayValue(), samplesPerCall_);
}

// Returns exactly count values, filling with zeros when the array is shorter and ignoring any
// excess, so each call adds one full hop to the output.
std::vector<float> LocalVqeStream::floats(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    const std::int64_t available = std::min(count, array.count());
    for (std::int64_t i = 0; i < available; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

std::vector<float> LocalVqeStream::emit(std::vector<float> samples) {
    // The drop can span several calls. With a delay of 256, a first batch of 4096 samples yields
    // 3840, while one of 256 yields nothing.
    if (leadingSamplesToDrop_ > 0) {
        const auto k = std::min<std::int64_t>(leadingSamplesToDrop_, std::int64_t(samples.size()));
        samples.erase(samples.begin(), samples.begin() + k);
        leadingSamplesToDrop_ -= k;
    }
    // Counted after the drop, so flush sees the delayed samples as still owed.
    samplesOut_ += std::int64_t(samples.size());
    return samples;
}

}  // namespace velora
