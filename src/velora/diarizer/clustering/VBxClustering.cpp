/*
 * Refines an initial labelling of embeddings with a variational Bayesian mixture and, if needed,
 * replaces the labels by those of k-means. refine checks and flattens the feature rows, turns the
 * labels into starting responsibilities and hands both to runVBx, which alternates between
 * estimating the speakers from the responsibilities and the responsibilities from the speakers
 * until the bound settles. applyConstraints is a separate later step on that output and works on
 * the embeddings instead of the features; it leaves responsibilities and weights untouched.
 */
#include "velora/diarizer/clustering/VBxClustering.h"

#include "velora/asr/parakeet/ASRError.h"
#include "velora/diarizer/clustering/KMeansClustering.h"
#include "velora/shared/DoubleDescription.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace velora {
namespace {

using Rows = std::vector<std::vector<double>>;

// Turns a one-hot row into a soft one: with 3 speakers the labelled column becomes e^7 / (e^7 +
// 2), about 0.998, and the others about 0.0009 each, so a row can still move to another speaker.
constexpr double kInitSmoothing = 7.0;
constexpr double kVarianceFloor = 1e-12;
constexpr double kPrecisionCap = 1e12;
constexpr double kWeightFloor = 1e-8;
constexpr double kLogTwoPi = 1.8378770664093453;
// The CBLAS calls below take int sizes, so larger counts are refused before the casts.
constexpr std::size_t kInt32Limit = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

const AppLogger& constraintLogger() {
    static const AppLogger instance("OfflineVBx");
    return instance;
}

// BLAS worker threads cost more than these products gain, and fight the
// pipeline's own threads; the whole program uses one BLAS thread.
void useOneBlasThread() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

bool isPositiveFinite(double value) { return value > 0 && std::isfinite(value); }

double sum(const double* values, std::size_t count) {
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) total += values[i];
    return total;
}

// Scales the values to sum 1, or makes them uniform when their sum cannot divide.
void normalizeOrUniform(double* values, std::size_t count) {
    const double total = sum(values, count);
    if (isPositiveFinite(total)) {
        const double scale = 1.0 / total;
        for (std::size_t i = 0; i < count; ++i) values[i] *= scale;
    } else {
        std::fill(values, values + count, 1.0 / static_cast<double>(count));
    }
}

// Softmax of each row times the smoothing factor.
void smoothRows(std::vector<double>& gamma, std::size_t frames, std::size_t speakers, double smoothing) {
    for (std::size_t t = 0; t < frames; ++t) {
        double* row = gamma.data() + t * speakers;
        double largest = -std::numeric_limits<double>::infinity();
        for (std::size_t s = 0; s < speakers; ++s) {
            row[s] *= smoothing;
            largest = std::max(largest, row[s]);
        }
        // Subtracting the row maximum makes the largest exponential 1, so none overflows; the
        // ratios stay the same.
        for (std::size_t s = 0; s < speakers; ++s) row[s] = std::exp(row[s] - largest);
        normalizeOrUniform(row, speakers);
    }
}

void checkRange(std::size_t value, const char* message) {
    if (value > kInt32Limit) throw ASRError::processingFailed(message);
}

void checkLength(std::size_t actual, std::size_t expected, const char* what) {
    if (actual != expected) {
        throw std::invalid_argument(std::string("VBx ") + what + " holds " + std::to_string(actual) +
                                    " values instead of " + std::to_string(expected));
    }
}

// Column sums of a row-major T x S matrix: out = m^T * ones.
void columnSums(const std::vector<double>& m, const std::vector<double>& ones, int rows, int cols, double* out) {
    cblas_dgemv(CblasRowMajor, CblasTrans, rows, cols, 1.0, m.data(), cols, ones.data(), 1, 0.0, out, 1);
}

// The buffers of one inference run, allocated once and reused by every iteration.
struct Workspace {
    Workspace(std::size_t frames, std::size_t speakers, std::size_t dimension)
        : ones(frames, 1.0), counts(speakers), invL(speakers * dimension), alpha(speakers * dimension),
          b(speakers), logp(frames * speakers), logPi(speakers) {}

    std::vector<double> ones, counts, invL, alpha, b, logp, logPi;
};

}  // namespace

int VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    return static_cast<int>(std::count_if(pi.begin(), pi.end(), [](double w) { return w > activeClusterEpsilon; }));
}

int VBxOutput::assignedClusterCount() const {
    std::unordered_set<std::size_t> columns;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        columns.insert(static_cast<std::size_t>(std::max_element(row.begin(), row.end()) - row.begin()));
    }
    return columns.empty() ? activeClusterCount() : static_cast<int>(columns.size());
}

VBxClustering::VBxClustering(Parameters parameters, std::vector<double> psi)
    : parameters_(parameters), psi_(std::move(psi)), logger_("OfflineVBx") {}

// Each pass updates, in this order, the speaker estimates from the current gamma, gamma from those
// estimates and the previous pi, pi from the new gamma, and the bound. With maxIterations of 0 or
// less, the normalised starting gamma and uniform weights come back without a bound.
VBxClustering::Inference VBxClustering::runVBx(std::span<const double> features, std::size_t frameCount,
                                               std::size_t dimension, std::span<const double> phi,
                                               std::vector<double> initialGamma, std::size_t speakerCount,
                                               int maxIterations, double epsilon, double fa, double fb,
                                               double initSmoothing) {
    checkRange(frameCount, "VBx frame count exceeds supported range");
    checkRange(speakerCount, "VBx speaker count exceeds supported range");
    checkRange(dimension, "VBx feature dimension exceeds supported range");
    if (speakerCount != 0 && dimension > kInt32Limit / speakerCount) {
        throw ASRError::processingFailed("VBx speaker count times feature dimension exceeds supported range");
    }
    const std::size_t T = frameCount, S = speakerCount, D = dimension;
    checkLength(features.size(), T * D, "features");
    checkLength(phi.size(), D, "psi");
    checkLength(initialGamma.size(), T * S, "initial responsibilities");
    if (S == 0) throw std::invalid_argument("VBx needs at least one speaker");

    std::vector<double>& gamma = initialGamma;
    if (initSmoothing >= 0 && T > 0) smoothRows(gamma, T, S, initSmoothing);
    for (std::size_t t = 0; t < T; ++t) normalizeOrUniform(gamma.data() + t * S, S);
    std::vector<double> pi(S, 1.0 / static_cast<double>(S));

    std::vector<double> variance(D);
    // Zero or negative variances are raised to the floor, so that the square root below is
    // defined.
    for (std::size_t d = 0; d < D; ++d) variance[d] = phi[d] <= kVarianceFloor ? kVarianceFloor : phi[d];
    std::vector<double> rho(T * D);
    std::vector<double> g(T);
    for (std::size_t t = 0; t < T; ++t) {
        double squares = 0;
        for (std::size_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            // With this scaling the product of rho and alpha gives the cross term of the Gaussian
            // log-likelihood directly.
            rho[t * D + d] = x * std::sqrt(variance[d]);
            squares += x * x;
        }
        // Log density of the row under a unit Gaussian at the origin; for x = (3, 4) it is -0.5 *
        // (25 + 2 * 1.8379), about -14.34. It is the same for all speakers, so it shifts the bound
        // but not the responsibilities.
        g[t] = -0.5 * (squares + static_cast<double>(D) * kLogTwoPi);
    }

    useOneBlasThread();
    const int rows = static_cast<int>(T), cols = static_cast<int>(S), dims = static_cast<int>(D);
    const double ratio = fa / fb;
    Workspace w(T, S, D);
    std::vector<double> elbos;
    double previousElbo = 0;
    for (int ii = 0; ii < maxIterations; ++ii) {
        columnSums(gamma, w.ones, rows, cols, w.counts.data());
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t d = 0; d < D; ++d) {
                // With the default ratio 0.07 / 0.8 = 0.0875, a count of 16 and a variance of 2,
                // den is 3.8 and the posterior variance about 0.26. A speaker without rows gets
                // den 1, the prior variance, and then a mean of 0.
                const double den = ratio * w.counts[s] * variance[d] + 1.0;
                w.invL[s * D + d] = den <= kVarianceFloor ? kPrecisionCap : 1.0 / den;
            }
        }
        // alpha = (gamma^T rho) scaled by the precisions.
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, cols, dims, rows, 1.0, gamma.data(), cols, rho.data(),
                    dims, 0.0, w.alpha.data(), dims);
        // Needs this pass's invL; the result is the posterior mean of each speaker coordinate.
        for (std::size_t i = 0; i < S * D; ++i) w.alpha[i] = w.alpha[i] * w.invL[i] * ratio;
        for (std::size_t s = 0; s < S; ++s) {
            double total = 0;
            for (std::size_t d = 0; d < D; ++d) {
                const double a = w.alpha[s * D + d];
                total += (a * a + w.invL[s * D + d]) * variance[d];
            }
            w.b[s] = total;
        }
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, cols, dims, 1.0, rho.data(), dims, w.alpha.data(),
                    dims, 0.0, w.logp.data(), cols);
        // Keeps the log finite, at no less than about -18.4, when a speaker has lost its weight.
        // pi itself is not floored, so it can still fall under activeClusterEpsilon.
        for (std::size_t s = 0; s < S; ++s) w.logPi[s] = std::log(std::max(pi[s], kWeightFloor));

        double lsum = 0;
        for (std::size_t t = 0; t < T; ++t) {
            const double* logp = w.logp.data() + t * S;
            double* row = gamma.data() + t * S;
            double largest = -std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < S; ++s) {
                // fa tempers the likelihood but not the prior weight: at 0.07 a log-likelihood
                // lead of 10 shrinks to 0.7, a factor of about 2 instead of 22026.
                row[s] = fa * (logp[s] - 0.5 * w.b[s] + g[t]) + w.logPi[s];
                largest = std::max(largest, row[s]);
            }
            double z = 0;
            for (std::size_t s = 0; s < S; ++s) {
                row[s] = std::exp(row[s] - largest);
                z += row[s];
            }
            if (isPositiveFinite(z)) {
                const double scale = 1.0 / z;
                for (std::size_t s = 0; s < S; ++s) row[s] *= scale;
                // Adds the log of the unshifted sum. For -1000 and -1001, z is 1.3679 and the log
                // -999.69, while the direct exponentials would both underflow to 0.
                lsum += largest + std::log(z);
            } else {
                std::fill(row, row + S, 1.0 / static_cast<double>(S));
                lsum += largest;
            }
        }
        columnSums(gamma, w.ones, rows, cols, pi.data());
        normalizeOrUniform(pi.data(), S);

        double logInvL = 0, invL = 0, alphaSquares = 0;
        for (std::size_t i = 0; i < S * D; ++i) {
            logInvL += std::log(w.invL[i]);
            invL += w.invL[i];
            alphaSquares += w.alpha[i] * w.alpha[i];
        }
        // The second part is minus fb times the divergence of the speaker posteriors from a
        // standard normal prior. S * D supplies the + 1 of every entry, so a speaker left at the
        // prior (variance 1, mean 0) contributes 0.
        const double elbo = lsum + (fb * 0.5) * (logInvL - invL - alphaSquares + static_cast<double>(S * D));
        elbos.push_back(elbo);
        // The first pass has nothing to compare with. The test is on the absolute change, and a
        // NaN bound never meets it, so the loop then runs to maxIterations.
        if (ii > 0 && std::fabs(elbo - previousElbo) < epsilon) break;
        previousElbo = elbo;
    }
    return {std::move(gamma), std::move(pi), std::move(elbos)};
}

VBxOutput VBxClustering::refine(const Rows& rhoFeatures, const std::vector<int>& initialClusters) const {
    const std::size_t T = rhoFeatures.size();
    if (T == 0) return {};
    const std::size_t D = rhoFeatures.front().size();
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return {};
    }
    // Equal lengths are what keeps the flat copy into x below within its bounds.
    for (std::size_t t = 1; t < T; ++t) {
        if (rhoFeatures[t].size() != D) {
            logger_.error("VBx feature row " + std::to_string(t) + " has " + std::to_string(rhoFeatures[t].size()) +
                          " values instead of " + std::to_string(D));
            return {};
        }
    }

    std::vector<double> phi = psi_;
    if (phi.size() != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    }

    // Labels past the last row have no row to start.
    const std::size_t labelled = std::min(initialClusters.size(), T);
    std::map<int, std::size_t> histogram;
    for (std::size_t t = 0; t < labelled; ++t) ++histogram[initialClusters[t]];
    // S counts distinct labels, while a label is later used as a column number itself; with no
    // labels at all S is 1.
    const std::size_t S = std::max<std::size_t>(histogram.size(), 1);
    std::string table;
    for (const auto& [label, count] : histogram) {
        table += (table.empty() ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
    }
    logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: [" + table + "]");

    std::vector<double> x(T * D);
    for (std::size_t t = 0; t < T; ++t) std::copy(rhoFeatures[t].begin(), rhoFeatures[t].end(), x.begin() + t * D);

    // Rows past the labels stay all zero here and are made uniform by the smoothing in runVBx.
    std::vector<double> initialGamma(T * S, labelled == 0 ? 1.0 / static_cast<double>(S) : 0.0);
    for (std::size_t t = 0; t < labelled; ++t) {
        // The clamp keeps the write inside the row: labels 0, 0, 5 give S = 2, and 5 goes to
        // column 1. Labels that run from 0 to S - 1 without gaps keep one column each.
        const auto column = static_cast<std::size_t>(std::min(std::max(initialClusters[t], 0), static_cast<int>(S) - 1));
        initialGamma[t * S + column] = 1.0;
    }

    Inference inference;
    try {
        // initialGamma is copied, not moved, because the handler below still needs it.
        inference = runVBx(x, T, D, phi, initialGamma, S, parameters_.maxIterations, parameters_.convergenceTolerance,
                           parameters_.warmStartFa, parameters_.warmStartFb, kInitSmoothing);
    } catch (const std::exception& error) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        // The unsmoothed start takes the place of the result, so labelled rows keep their starting
        // column as hard label; unlabelled all-zero rows get label 0.
        inference = {std::move(initialGamma), std::vector<double>(S, 1.0 / static_cast<double>(S)), {}};
    }

    VBxOutput output;
    output.gamma.reserve(T);
    std::vector<int> hard(T, 0);
    for (std::size_t t = 0; t < T; ++t) {
        const auto begin = inference.gamma.begin() + static_cast<std::ptrdiff_t>(t * S);
        output.gamma.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(S));
        hard[t] = static_cast<int>(std::max_element(begin, begin + static_cast<std::ptrdiff_t>(S)) - begin);
    }
    if (inference.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [smallest, largest] = std::minmax_element(inference.pi.begin(), inference.pi.end());
        logger_.debug("VBx mixture weights \u2013 min: " + doubleDescription(*smallest) + ", max: " +
                      doubleDescription(*largest) + ", count: " + std::to_string(inference.pi.size()));
    }
    output.pi = std::move(inference.pi);
    output.hardClusters = {std::move(hard)};
    // Counts the starting speakers, including those whose weight has collapsed; activeClusterCount
    // tells how many remain.
    output.numClusters = static_cast<int>(S);
    output.elbos = std::move(inference.elbos);
    return output;
}

VBxOutput VBxClustering::applyConstraints(VBxOutput output, const Rows& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    const int lo = constraints->minSpeakers;
    const int hi = constraints->maxSpeakers;
    const int assigned = output.assignedClusterCount();
    // An assigned count outside the bounds decides; otherwise the active count does, so either one
    // can trigger re-clustering. With bounds 2 to 4, 3 assigned and 5 active, count is 5 and the
    // target 4.
    const int count = assigned < lo || assigned > hi ? assigned : output.activeClusterCount();
    if (lo <= count && count <= hi) return output;
    const int target = count < lo ? lo : hi;
    constraintLogger().info("Speaker count " + std::to_string(count) + " outside bounds [" + std::to_string(lo) + ", " +
                            std::to_string(hi) + "]; re-clustering to " + std::to_string(target));
    // The fixed base seed makes the adjustment repeatable. Labels are now numbered by k-means and
    // no longer correspond to the columns of gamma.
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    output.hardClusters = {std::move(kmeans.clusters)};
    output.centroids = std::move(kmeans.centroids);
    output.numClusters = target;
    output.wasAdjusted = true;
    output.originalClusterCount = count;
    return output;
}

}  // namespace velora
