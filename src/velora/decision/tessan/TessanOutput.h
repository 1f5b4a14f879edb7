// The check of the Tessan model's two outputs and the choice they give: a
// softmax, in double precision, over the logits of the slots that hold an
// option only; the highest probability wins, the lowest index on a tie.
//
//   velora::TessanOutput output(logits, rawProbabilities, 3);   // 32 values each
//   output.selectedIndex;
#pragma once

#include <cstdint>
#include <vector>

namespace velora {

struct TessanOutput {
    // Throws TessanError::invalidOutput ("Unexpected output size", "Model
    // outputs contain a nonfinite value", "Probabilities must be between zero
    // and one", "Padded options received probability mass"), checked in that order.
    TessanOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities,
                 std::int64_t optionCount);

    std::int64_t selectedIndex = 0;
    std::vector<float> logits;            // the first optionCount logits
    std::vector<float> probabilities;     // the masked softmax
    std::vector<float> rawProbabilities;  // the first optionCount raw probabilities
};

}  // namespace velora
