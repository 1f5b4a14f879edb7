// The flow-matching arithmetic of a LuxTTS pass: the duration estimate, the
// shifted time grid, the frame-to-token map and the anchored Euler update.
//
//   auto length = LuxTtsSolver::featuresLength(281, 30, 40, 1.0);   // 656
//   auto grid = LuxTtsSolver::timeSteps(4, 0.5);                    // 0, 1/7, 1/3, 3/5, 1
//   auto map = LuxTtsSolver::tokensIndex(3, 10);                    // 0,0,0,1,1,1,2,2,2,3
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velora::LuxTtsSolver {

// promptFrames + ceil(promptFrames / promptTokenCount x textTokenCount / speed),
// in double precision left to right. None when the estimate is not a number or
// does not fit 64 bits (a positive speed far too small).
std::optional<std::int64_t> estimateFeaturesLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                                   std::int64_t textTokenCount, double speed);
// The estimate, or LuxTtsError::inputTooLong when it does not fit 64 bits.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);

// numSteps + 1 times from 0 to 1: tShift x t / ((tShift - 1) x t + 1) for t = i / numSteps.
std::vector<double> timeSteps(int numSteps, double tShift);

// The token slot of every frame: featuresLength / tokensCount frames per token
// in order, the leftover frames on the pad slot (index tokensCount). Throws
// LuxTtsError::degenerateDuration when a token would get no frame.
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// x1 = x + (1 - tCur) v; the last step returns x1, the others
// (1 - tNext)(x - tCur v) + tNext x1. x and v have one length.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast);

}  // namespace velora::LuxTtsSolver
