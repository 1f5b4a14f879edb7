/*
 * Turns attention rows into a decision on the stop token's score. For each call, step cuts the new
 * rows to the text span, keeps the last two in a small ring, and folds the others into running
 * figures. It then moves the followed position and rewrites the scores. The order matters: the
 * position is read from the rows just stored, and completion is decided before the tail and
 * repetition sums are judged. The started and complete flags go from false to true and stay there;
 * started is reported but does not affect the scores.
 */
#include "velora/tts/chatterbox/ChatterboxAlignmentAnalyzer.h"

#include <algorithm>

namespace velora {

namespace {

// tokenRepetition needs at least three kept tokens, so a limit below 3 would switch that test off.
constexpr std::size_t keptTokens = 8;
// How far the followed position may move in one call.
constexpr std::int64_t largestStepBack = 3;
constexpr std::int64_t largestStepAhead = 6;
// Positions before the text's end that count as having read it.
constexpr std::int64_t completionMargin = 3;
// Spans this short are too short to judge from attention.
constexpr std::int64_t shortestJudgedSpan = 5;
// Both limits apply to sums over rows, not to one row: 0.5 on the same tail position in ten later
// rows reaches 5.0.
constexpr float tailAttentionLimit = 5.0f;
constexpr float repetitionLimit = 5.0f;

// The largest of values[from ..< to]; none when the range is empty.
std::optional<float> peak(std::span<const float> values, std::size_t from, std::size_t to) {
    // max_element on an empty range returns the end iterator, which must not be dereferenced.
    if (from >= to) return std::nullopt;
    return *std::max_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                             values.begin() + static_cast<std::ptrdiff_t>(to));
}

// The first index of the largest entry; 0 for an empty row.
std::int64_t peakIndex(std::span<const float> row) {
    // Ties go to the earliest index, so an all-zero row peaks at 0.
    return static_cast<std::int64_t>(std::max_element(row.begin(), row.end()) - row.begin());
}

}  // namespace

// recent_ is sized from textStart_ and textEnd_, which works because those fields are declared
// before it.
ChatterboxAlignmentAnalyzer::ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd,
                                                         std::int64_t eosIndex)
    : textStart_(textStart), textEnd_(textEnd), eosIndex_(eosIndex),
      recent_(2 * static_cast<std::size_t>(spanLength()), 0.0f) {}

std::int64_t ChatterboxAlignmentAnalyzer::spanLength() const noexcept {
    // An inverted range counts as empty, so the casts to size_t elsewhere never see a negative
    // length.
    return textEnd_ > textStart_ ? textEnd_ - textStart_ : 0;
}

// A view into the ring, not a copy: it holds the row asked for only while index is one of the last
// two received.
std::span<const float> ChatterboxAlignmentAnalyzer::row(std::size_t index) const noexcept {
    const auto span = static_cast<std::size_t>(spanLength());
    return std::span<const float>(recent_).subspan((index % 2) * span, span);
}

std::vector<std::vector<float>> ChatterboxAlignmentAnalyzer::recentAlignment() const {
    std::vector<std::vector<float>> rows;
    // With 5 rows received this gives rows 3 and 4, from slots 1 and 0. The min keeps the unsigned
    // subtraction from wrapping below two rows.
    for (std::size_t r = rowCount_ - std::min<std::size_t>(2, rowCount_); r < rowCount_; ++r) {
        rows.emplace_back(row(r).begin(), row(r).end());
    }
    return rows;
}

void ChatterboxAlignmentAnalyzer::appendCutRows(const std::vector<std::vector<float>>& alignRows) {
    const auto span = static_cast<std::size_t>(spanLength());
    // Only text positions up to the current frame count may hold attention.
    const auto visible = static_cast<std::size_t>(std::min<std::int64_t>(currFramePos_ + 1, spanLength()));
    for (const auto& source : alignRows) {
        const auto cut = std::span<float>(recent_).subspan((rowCount_ % 2) * span, span);
        // The slot still holds the row from two rows earlier, and a short source would leave part
        // of it in place.
        std::fill(cut.begin(), cut.end(), 0.0f);
        const auto length = static_cast<std::int64_t>(source.size());
        if (textStart_ >= 0 && textStart_ < length) {
            // With textStart 34 on the tenth call, ten positions are visible and entries 34 to 43
            // are copied; a row of 40 entries gives six and leaves zeros after them.
            const auto end = std::min(length, textStart_ + static_cast<std::int64_t>(visible));
            std::copy(source.begin() + textStart_, source.begin() + end, cut.begin());
        }
        if (const auto head = peak(cut, 0, std::min<std::size_t>(4, span))) {
            headPeak_ = headPeak_ ? std::max(*headPeak_, *head) : *head;
        }
        // completedAt is the row count after the completing call, so only later rows count.
        if (complete_) accumulate(cut);
        // Counted last, because the slot above is chosen from the old count.
        ++rowCount_;
    }
}

void ChatterboxAlignmentAnalyzer::updateStarted() {
    if (started_ || rowCount_ == 0) return;
    std::optional<float> endPeak;
    for (std::size_t r = rowCount_ - std::min<std::size_t>(2, rowCount_); r < rowCount_; ++r) {
        const auto values = row(r);
        if (const auto value = peak(values, values.size() - std::min<std::size_t>(2, values.size()), values.size())) {
            endPeak = endPeak ? std::max(*endPeak, *value) : *value;
        }
    }
    // Started means the last two text positions are still quiet in the recent rows while some row
    // has peaked near the beginning. An empty span has no head peak and never starts.
    started_ = endPeak.value_or(0.0f) <= 0.1f && headPeak_.value_or(0.0f) >= 0.5f;
}

void ChatterboxAlignmentAnalyzer::accumulate(std::span<const float> cut) {
    const std::size_t tail = std::min<std::size_t>(cut.size(), 3);
    for (std::size_t k = 0; k < tail; ++k) tailSums_[k] += cut[cut.size() - tail + k];
    const std::int64_t span = spanLength();
    if (span > shortestJudgedSpan) {
        // Leaves out the last five positions: for a span of 100 the peak is taken over 0 to 94.
        // Nine rows with a peak of 0.6 there add up to 5.4, past the repetition limit.
        const auto head = std::min<std::size_t>(cut.size(), static_cast<std::size_t>(span - shortestJudgedSpan));
        repetitionTotal_ += peak(cut, 0, head).value_or(0.0f);
    }
}

bool ChatterboxAlignmentAnalyzer::tokenRepetition() const noexcept {
    const std::size_t n = generatedTokens_.size();
    // Two equal tokens alone do not count: 7, 7 is let through, 1, 7, 7 is a repetition.
    return n >= 3 && generatedTokens_[n - 1] == generatedTokens_[n - 2];
}

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken) {
    const std::int64_t span = spanLength();
    appendCutRows(alignRows);
    const std::int64_t current = rowCount_ == 0 ? 0 : peakIndex(row(rowCount_ - 1));
    const std::int64_t move = current - textPosition_;
    // From position 10, a peak at 7 to 16 is followed; one further off is taken as a stray and
    // leaves the position alone.
    if (move >= -largestStepBack && move <= largestStepAhead) textPosition_ = current;
    updateStarted();

    // A span of 100 completes at position 97. A span of three or fewer completes on the first
    // call, since the position starts at 0.
    if (!complete_ && textPosition_ >= span - completionMargin) {
        complete_ = true;
        completedAt_ = static_cast<std::int64_t>(rowCount_);
    }
    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete_) {
        longTail = std::max({tailSums_[0], tailSums_[1], tailSums_[2]}) >= tailAttentionLimit;
        alignmentRepetition = span > shortestJudgedSpan && repetitionTotal_ > repetitionLimit;
    }

    if (nextToken) {
        generatedTokens_.push_back(*nextToken);
        if (generatedTokens_.size() > keptTokens) {
            generatedTokens_.erase(generatedTokens_.begin(),
                                   generatedTokens_.end() - static_cast<std::ptrdiff_t>(keptTokens));
        }
    }

    const bool eosInside = eosIndex_ >= 0 && eosIndex_ < static_cast<std::int64_t>(logits.size());
    // Tests the newest row's own peak rather than the followed position, so a stray jump that was
    // not followed still counts here.
    if (span > shortestJudgedSpan && current < span - completionMargin && eosInside) {
        logits[static_cast<std::size_t>(eosIndex_)] = suppressedScore;
    }
    // Must come after the hold-back above, so that a forced stop wins when both apply.
    if (longTail || alignmentRepetition || tokenRepetition()) {
        std::fill(logits.begin(), logits.end(), suppressedScore);
        if (eosInside) logits[static_cast<std::size_t>(eosIndex_)] = forcedScore;
    }
    // Raised after the rows are cut, so the visible text grows by one position per call, however
    // many rows the call brought.
    ++currFramePos_;
}

}  // namespace velora
