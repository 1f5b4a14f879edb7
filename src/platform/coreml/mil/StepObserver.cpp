/*
 * Links live observers into a per-thread stack through innermostObserver and outer_, which stays
 * right only if they are destroyed in reverse order on the thread that made them.
 */
#include "platform/coreml/mil/StepObserver.h"

#include <utility>

namespace coreml::mil {

namespace {
thread_local StepObserver* innermostObserver = nullptr;
}  // namespace

StepObserver::StepObserver(Callback callback) : callback_(std::move(callback)), outer_(innermostObserver) {
    innermostObserver = this;
}

StepObserver::~StepObserver() { innermostObserver = outer_; }

void StepObserver::notify(std::size_t stepIndex, const std::string& opType) {
    if (innermostObserver && innermostObserver->callback_) innermostObserver->callback_(stepIndex, opType);
}

}  // namespace coreml::mil
