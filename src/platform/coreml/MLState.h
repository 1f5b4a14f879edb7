// The recurrent state of a stateful model: named buffers that predictions read
// and update in place. One state serves one sequence of predictions at a time;
// its lock keeps a model and a caller inspecting the buffers from overlapping.
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace coreml {

class MLState {
public:
    // Throws MLModelError for a null buffer.
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers);
    virtual ~MLState() = default;
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    std::set<std::string> stateNames() const;

    // Runs `body` on the named buffer (its type, shape and strides are the
    // state's) while holding the state's lock; writes change the state.
    // Throws MLModelError for a name the state does not have.
    void withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body);

    // The named buffer itself, for a model that holds lock() for the whole prediction.
    // Throws MLModelError for a name the state does not have.
    const std::shared_ptr<MLMultiArray>& buffer(const std::string& stateName) const;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

private:
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
    std::mutex mutex_;
};

}  // namespace coreml
