/*
 * Keeps named arrays and hands them out by name, rejecting null buffers at construction so that
 * lookups can dereference them.
 */
#include "platform/coreml/MLState.h"

#include "platform/coreml/MLModelError.h"

#include <utility>

namespace coreml {

MLState::MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers) : buffers_(std::move(buffers)) {
    for (const auto& [name, buffer] : buffers_) {
        if (!buffer) throw MLModelError(MLModelError::Kind::generic, "State '" + name + "' has no buffer.");
    }
}

std::set<std::string> MLState::stateNames() const {
    std::set<std::string> names;
    for (const auto& entry : buffers_) names.insert(entry.first);
    return names;
}

const std::shared_ptr<MLMultiArray>& MLState::buffer(const std::string& stateName) const {
    auto found = buffers_.find(stateName);
    if (found == buffers_.end()) {
        throw MLModelError(MLModelError::Kind::generic, "The state has no buffer named '" + stateName + "'.");
    }
    return found->second;
}

// One mutex covers all buffers, and buffer() does not take it. The lock is held while the body
// runs and is not recursive, so the body must not call withMultiArray on the same state.
void MLState::withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body) {
    const auto& array = buffer(stateName);
    std::lock_guard<std::mutex> guard(mutex_);
    body(*array);
}

}  // namespace coreml
