// Lets tests and diagnostics watch interpreter runs on one thread: while a
// StepObserver lives, every run on its thread calls it before each step at
// which the run may still be cancelled, with the step's index and op.
//
//   mil::StepObserver observer([&](size_t step, const std::string& op) { if (step == 10) started.set_value(); });
//   model->prediction(inputs);   // on this thread
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace coreml::mil {

class StepObserver {
public:
    using Callback = std::function<void(std::size_t stepIndex, const std::string& opType)>;

    explicit StepObserver(Callback callback);
    ~StepObserver();
    StepObserver(const StepObserver&) = delete;
    StepObserver& operator=(const StepObserver&) = delete;

    // Calls the innermost observer of this thread, if any.
    static void notify(std::size_t stepIndex, const std::string& opType);

private:
    Callback callback_;
    StepObserver* outer_;
};

}  // namespace coreml::mil
