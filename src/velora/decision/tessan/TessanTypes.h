// The public result and error of the Tessan option-choosing model.
//
//   try {
//       velora::TessanResult result = manager.score("Which city?", {"Paris", "Lyon"});
//       use(result.selectedOption, result.probabilities[result.selectedIndex]);
//   } catch (const velora::TessanError& error) {
//       show(error.errorDescription());   // e.g. "TESSAN option 1 is empty."
//   }
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace velora {

class TessanError : public std::exception {
public:
    enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    static TessanError invalidOptionCount(std::int64_t received);
    static TessanError emptyOption(std::int64_t index);
    static TessanError invalidModel(std::string detail);
    static TessanError invalidOutput(std::string detail);
    static TessanError emptyContext();

    Kind kind() const noexcept { return kind_; }
    // The count of invalidOptionCount or the index of emptyOption; 0 otherwise.
    std::int64_t number() const noexcept { return number_; }
    // The detail of invalidModel and invalidOutput; empty otherwise.
    const std::string& detail() const noexcept { return detail_; }
    // "TESSAN requires 2–32 options; received 33.", "Invalid TESSAN model: <detail>", ...
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Same case and same payload.
    friend bool operator==(const TessanError& a, const TessanError& b) noexcept {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.detail_ == b.detail_;
    }

private:
    TessanError(Kind kind, std::int64_t number, std::string detail);

    Kind kind_;
    std::int64_t number_;
    std::string detail_;
    std::string description_;
};

struct TessanResult {
    std::int64_t selectedIndex = 0;                 // in the caller's option list
    std::string selectedOption;                     // exactly as given, never truncated
    std::vector<float> probabilities;               // masked softmax, one per option
    std::vector<float> rawProbabilities;            // the model's own, one per option
    std::vector<float> logits;                      // one per option
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;
};

}  // namespace velora
