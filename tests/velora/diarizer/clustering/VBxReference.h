// A plain-loop version of the VBx inference (no BLAS, no shared buffers),
// written straight from the update equations; the tests compare the library
// against it and the benchmark measures the library's speed-up over it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace velora::testing {

// Gamma has one row per frame and one column per speaker, each row summing to 1. The bounds have
// one entry per iteration run, so their number shows where the loop stopped.
struct VBxReferenceResult {
    std::vector<std::vector<double>> gamma;
    std::vector<double> pi;
    std::vector<double> elbos;
};

// x: T rows of D features; gamma: T rows of S initial responsibilities (already
// smoothed and normalised); phi: D variances (already floored).
inline VBxReferenceResult referenceVBx(const std::vector<std::vector<double>>& x,
                                       std::vector<std::vector<double>> gamma, const std::vector<double>& phi,
                                       int maxIterations, double epsilon, double fa, double fb) {
    // Needs at least one row in gamma, since the first one gives the speaker count. Gamma is taken
    // by value and updated in place, leaving the caller's start untouched.
    const std::size_t T = x.size(), D = phi.size(), S = gamma.front().size();
    std::vector<std::vector<double>> rho(T, std::vector<double>(D));
    std::vector<double> g(T);
    for (std::size_t t = 0; t < T; ++t) {
        double squares = 0;
        for (std::size_t d = 0; d < D; ++d) {
            rho[t][d] = x[t][d] * std::sqrt(phi[d]);
            squares += x[t][d] * x[t][d];
        }
        // This term is equal for all speakers of a frame, so it cancels out of gamma, but it still
        // counts towards the bound.
        g[t] = -0.5 * (squares + static_cast<double>(D) * std::log(2 * M_PI));
    }
    std::vector<double> pi(S, 1.0 / static_cast<double>(S));
    VBxReferenceResult result;
    double previous = 0;
    for (int ii = 0; ii < maxIterations; ++ii) {
        std::vector<std::vector<double>> invL(S, std::vector<double>(D)), alpha(S, std::vector<double>(D));
        std::vector<double> b(S, 0.0);
        // Statistics for all speakers are gathered before gamma is overwritten below; mixing old
        // and new responsibilities would change the update.
        for (std::size_t s = 0; s < S; ++s) {
            double n = 0;
            for (std::size_t t = 0; t < T; ++t) n += gamma[t][s];
            for (std::size_t d = 0; d < D; ++d) {
                // The posterior variance shrinks as a speaker gains frames. With fa / fb = 0.0875,
                // n = 2 and phi = 2 it is 1 / 1.35, about 0.741; with no frames it is 1.
                invL[s][d] = 1.0 / (1.0 + fa / fb * n * phi[d]);
                double weighted = 0;
                for (std::size_t t = 0; t < T; ++t) weighted += gamma[t][s] * rho[t][d];
                alpha[s][d] = fa / fb * invL[s][d] * weighted;
                b[s] += (alpha[s][d] * alpha[s][d] + invL[s][d]) * phi[d];
            }
        }
        double lsum = 0;
        for (std::size_t t = 0; t < T; ++t) {
            std::vector<double> r(S);
            for (std::size_t s = 0; s < S; ++s) {
                double dot = 0;
                for (std::size_t d = 0; d < D; ++d) dot += rho[t][d] * alpha[s][d];
                // The floor keeps the logarithm finite when a speaker's weight has dropped to 0.
                r[s] = fa * (dot - 0.5 * b[s] + g[t]) + std::log(std::max(pi[s], 1e-8));
            }
            // Subtracting the largest score before the exponential prevents overflow: the largest
            // term becomes 1, so z lies between 1 and S. Adding m back to log(z) restores the
            // frame's true log sum.
            const double m = *std::max_element(r.begin(), r.end());
            double z = 0;
            for (double v : r) z += std::exp(v - m);
            for (std::size_t s = 0; s < S; ++s) gamma[t][s] = std::exp(r[s] - m) / z;
            lsum += m + std::log(z);
        }
        double total = 0;
        for (std::size_t s = 0; s < S; ++s) {
            pi[s] = 0;
            for (std::size_t t = 0; t < T; ++t) pi[s] += gamma[t][s];
            total += pi[s];
        }
        // Gamma rows sum to 1, so the total is T apart from rounding.
        for (double& p : pi) p /= total;
        double regulariser = 0;
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t d = 0; d < D; ++d) {
                regulariser += std::log(invL[s][d]) - invL[s][d] - alpha[s][d] * alpha[s][d] + 1;
            }
        }
        const double elbo = lsum + fb / 2 * regulariser;
        result.elbos.push_back(elbo);
        // The first iteration cannot stop the loop, because previous is still a placeholder 0. The
        // bound is stored before this check, so the converged value is included.
        if (ii > 0 && std::fabs(elbo - previous) < epsilon) break;
        previous = elbo;
    }
    result.gamma = std::move(gamma);
    result.pi = std::move(pi);
    return result;
}

}  // namespace velora::testing
