// Follows where the generated speech is in the text, from the attention of a
// few selected heads, and steers the end of speech through the stop token's
// score: the stop is held back while much of the text is unspoken and forced
// once the speech has finished the text and lingers or repeats, or when the
// same token comes twice in a row. One analyzer serves one synthesis.
//
//   ChatterboxAlignmentAnalyzer analyzer(conditioningRows, conditioningRows + textIds, stopToken);
//   analyzer.step(scores, prefillRows, startToken);   // before the first draw
//   analyzer.step(scores, {stepRow}, fedToken);       // before every later draw
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velora {

class ChatterboxAlignmentAnalyzer {
public:
    static constexpr float suppressedScore = -32768.0f;
    static constexpr float forcedScore = 32768.0f;

    // The text occupies context positions textStart ..< textEnd; eosIndex is
    // the stop token's place in the score vector.
    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex = 6562);

    // Takes the new alignment rows (each indexed by context position) and the
    // token about to be fed to the model, and suppresses or forces the stop
    // token in `logits`. Rows shorter than the text span count as zeros there;
    // an eosIndex outside `logits` is never written.
    void step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
              std::optional<std::int64_t> nextToken);

    std::int64_t textStart() const noexcept { return textStart_; }
    std::int64_t textEnd() const noexcept { return textEnd_; }
    std::int64_t eosIndex() const noexcept { return eosIndex_; }
    // Rows received so far.
    std::size_t alignmentRowCount() const noexcept { return rowCount_; }
    // The last two rows received (fewer before that), cut to the text span, oldest first.
    std::vector<std::vector<float>> recentAlignment() const;
    // Calls of step so far.
    std::int64_t currFramePos() const noexcept { return currFramePos_; }
    // The followed text position (0 is the start text token).
    std::int64_t textPosition() const noexcept { return textPosition_; }
    bool started() const noexcept { return started_; }
    bool complete() const noexcept { return complete_; }
    // Rows held when the speech first reached the end of the text.
    std::optional<std::int64_t> completedAt() const noexcept { return completedAt_; }
    // The last (at most 8) tokens given as next tokens.
    const std::vector<std::int64_t>& generatedTokens() const noexcept { return generatedTokens_; }

private:
    std::int64_t spanLength() const noexcept;
    std::span<const float> row(std::size_t index) const noexcept;
    void appendCutRows(const std::vector<std::vector<float>>& alignRows);
    void updateStarted();
    // Adds a row received after completion to the tail and repetition figures.
    void accumulate(std::span<const float> cut);
    bool tokenRepetition() const noexcept;

    std::int64_t textStart_;
    std::int64_t textEnd_;
    std::int64_t eosIndex_;
    // Only the last two cut rows are kept (row r in slot r % 2, textEnd -
    // textStart values each): every other use of the rows is a running figure,
    // so a long synthesis never grows the analyzer.
    std::vector<float> recent_;
    std::size_t rowCount_ = 0;
    std::int64_t currFramePos_ = 0;
    std::int64_t textPosition_ = 0;
    bool started_ = false;
    bool complete_ = false;
    std::optional<std::int64_t> completedAt_;
    std::vector<std::int64_t> generatedTokens_;

    // Running figures over the rows from completedAt on.
    float tailSums_[3] = {0, 0, 0};
    float repetitionTotal_ = 0;
    // The largest of the first four entries of every row so far (for `started`).
    std::optional<float> headPeak_;
};

}  // namespace velora
