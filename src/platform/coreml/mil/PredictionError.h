// Why one prediction of a loaded program failed: a bad input, an op that
// rejected its values, or a result that contradicts the declared types.
#pragma once

#include <stdexcept>
#include <string>

namespace coreml::mil {

class PredictionError : public std::runtime_error {
public:
    enum class Kind {
        input,        // missing feature, wrong rank, shape outside the allowed range, unconvertible type
        state,        // missing or mismatched state
        execution,    // an op failed (its text names the op and the line)
        output,       // a result that disagrees with its declared type, or an output backing that does not fit
    };

    PredictionError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace coreml::mil
