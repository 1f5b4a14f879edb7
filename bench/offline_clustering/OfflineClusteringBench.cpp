// The offline clustering stage at the sizes of a one-hour recording (1800
// windows, up to 3 embeddings each): the centroid-linkage kernel, VBx
// iterations, the forced-count k-means and the per-window assignment, with
// plain references computed in the same run where one exists.

#include "bench/support/BenchmarkSupport.h"
#include "velora/diarizer/clustering/ConstrainedClusterAssignment.h"
#include "velora/diarizer/clustering/KMeansClustering.h"
#include "velora/diarizer/clustering/VBxClustering.h"
#include "velora/diarizer/clustering/VBxReference.h"
#include "velora/diarizer/clustering/fastcluster/fastcluster.h"
#include "velora/shared/AppLogger.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

// Unit-length embeddings of `speakers` voices with per-embedding noise.
Rows speakerEmbeddings(std::size_t count, std::size_t dimension, std::size_t speakers, double noise, uint64_t seed) {
    // The seed is fixed by the caller, so two calls with the same arguments return identical rows.
    // The kernel and brute-force benchmarks at 1000 points rely on this to work on the same input.
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> gaussian(0.0, 1.0);
    Rows voices(speakers, std::vector<double>(dimension));
    for (auto& voice : voices) {
        for (auto& x : voice) x = gaussian(generator);
    }
    Rows rows(count, std::vector<double>(dimension));
    for (std::size_t i = 0; i < count; ++i) {
        double norm = 0;
        for (std::size_t k = 0; k < dimension; ++k) {
            // Row i belongs to voice i % speakers, so with 12 speakers rows 0, 12 and 24 share a
            // voice; speakers must be at least 1. The voice coordinates have unit deviation, so a
            // noise of 1.5 outweighs the voice in a single coordinate and only the sum over many
            // dimensions tells voices apart.
            rows[i][k] = voices[i % speakers][k] + noise * gaussian(generator);
            norm += rows[i][k] * rows[i][k];
        }
        for (auto& x : rows[i]) x /= std::sqrt(norm);
    }
    return rows;
}

// Lays the rows end to end, so with rows of equal length d, value k of row i lands at i * d + k.
std::vector<double> flatten(const Rows& rows) {
    std::vector<double> flat;
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

// The primitive algorithm on a full distance matrix: every step scans all
// pairs for the closest and recomputes the new centroid's distances. O(N^3).
std::vector<double> bruteForceLinkage(const std::vector<double>& points, std::size_t n, std::size_t d) {
    // Nodes 0 to n-1 are the points and n to 2n-2 the merges, so four points need seven slots. n
    // must be at least 1, as 2 * n - 1 would wrap around at zero.
    std::vector<std::vector<double>> centroid(2 * n - 1);
    std::vector<double> size(2 * n - 1, 1.0);
    for (std::size_t i = 0; i < n; ++i) centroid[i].assign(points.begin() + i * d, points.begin() + (i + 1) * d);
    // Maps a position in dist to a node number. The two shrink together, and a mismatch would pair
    // distances with the wrong nodes.
    std::vector<std::size_t> active(n);
    for (std::size_t i = 0; i < n; ++i) active[i] = i;
    // Squared distances order the pairs just as true distances do, so the root is taken only once
    // per merge, for the recorded height.
    const auto squared = [&](std::size_t a, std::size_t b) {
        double total = 0;
        for (std::size_t k = 0; k < d; ++k) total += (centroid[a][k] - centroid[b][k]) * (centroid[a][k] - centroid[b][k]);
        return total;
    };
    // dist[i][j] over positions in `active`.
    std::vector<std::vector<double>> dist(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) dist[i][j] = dist[j][i] = squared(i, j);
    std::vector<double> linkage;
    for (std::size_t created = n; active.size() > 1; ++created) {
        std::size_t bestI = 0, bestJ = 1;
        double best = std::numeric_limits<double>::infinity();
        // The strict comparison keeps the first of equally close pairs. Since j starts above i,
        // bestI is below bestJ, and erasing bestJ later leaves bestI pointing at the same entry.
        for (std::size_t i = 0; i < active.size(); ++i)
            for (std::size_t j = i + 1; j < active.size(); ++j)
                if (dist[i][j] < best) { best = dist[i][j]; bestI = i; bestJ = j; }
        const std::size_t a = active[bestI], b = active[bestJ];
        size[created] = size[a] + size[b];
        centroid[created].resize(d);
        // Weighting by size keeps the centroid equal to the mean of all points under the node:
        // sizes 3 and 1 with coordinates 2 and 6 give (6 + 6) / 4 = 3.
        for (std::size_t k = 0; k < d; ++k) centroid[created][k] = (centroid[a][k] * size[a] + centroid[b][k] * size[b]) / size[created];
        // Each merge adds four values: lower node number, higher node number, distance, size. A
        // merged node sits at an earlier position than its number suggests, hence the min and max.
        // Heights can fall from one merge to the next: three points at mutual distance 1 merge at
        // 1 and then at about 0.87.
        linkage.insert(linkage.end(), {double(std::min(a, b)), double(std::max(a, b)), std::sqrt(best), size[created]});
        // The new node takes position bestI; position bestJ is dropped.
        active[bestI] = created;
        active.erase(active.begin() + static_cast<long>(bestJ));
        dist.erase(dist.begin() + static_cast<long>(bestJ));
        // The column has to go as well as the row, so that both indices of dist still match
        // active.
        for (auto& row : dist) row.erase(row.begin() + static_cast<long>(bestJ));
        for (std::size_t j = 0; j < active.size(); ++j) {
            // Only distances to the new centroid have changed, so the others are kept. Both
            // triangles are written because the scan reads dist[i][j] with i below j, and bestI
            // can be on either side.
            if (j != bestI) dist[bestI][j] = dist[j][bestI] = squared(created, active[j]);
        }
    }
    return linkage;
}

void runKernel(benchmark::State& state, std::size_t n, std::size_t d) {
    const std::vector<double> points = flatten(speakerEmbeddings(n, d, 12, 1.5, 1));
    // n points take n - 1 merges of four values each, which for 5400 points is 21596 doubles.
    std::vector<double> linkage(4 * (n - 1));
    for (auto _ : state) {
        if (fastcluster_compute_centroid_linkage(points.data(), n, d, linkage.data(), linkage.size()) != 0) {
            state.SkipWithError("kernel failed");
        }
        benchmark::DoNotOptimize(linkage.data());
    }
}

void kernel_N5400_D256(benchmark::State& state) { runKernel(state, 5400, 256); }
void kernel_N1000_D256(benchmark::State& state) { runKernel(state, 1000, 256); }

void bruteForce_N1000_D256(benchmark::State& state) {
    const std::size_t n = 1000, d = 256;
    // These are the arguments runKernel passes for 1000 points, so the ratio printed in main
    // compares both algorithms on the same data.
    const std::vector<double> points = flatten(speakerEmbeddings(n, d, 12, 1.5, 1));
    for (auto _ : state) benchmark::DoNotOptimize(bruteForceLinkage(points, n, d));
    // Same merges and heights as the kernel (the points have no ties).
    std::vector<double> linkage(4 * (n - 1));
    fastcluster_compute_centroid_linkage(points.data(), n, d, linkage.data(), linkage.size());
    const auto reference = bruteForceLinkage(points, n, d);
    for (std::size_t i = 0; i < linkage.size(); ++i) {
        // All four columns are compared, so a different merge partner or size fails as well as a
        // different height. The tolerance only absorbs rounding in the heights, since node numbers
        // and sizes are whole.
        if (std::fabs(linkage[i] - reference[i]) > 1e-9) {
            state.SkipWithError("kernel and reference disagree");
            break;
        }
    }
}

constexpr int kVBxIterations = 5;
constexpr std::size_t kFrames = 5400, kRhoDimension = 128;

// Holds the same numbers twice, flat for runVBx and nested for referenceVBx, so that neither timed
// loop includes a conversion.
struct VBxInput {
    std::vector<double> features;
    Rows rows;
    std::vector<double> phi;
    std::vector<double> gamma;  // smoothed start
    Rows gammaRows;
};

VBxInput vbxInput(std::size_t speakers) {
    VBxInput input;
    input.rows = speakerEmbeddings(kFrames, kRhoDimension, speakers, 2.0, 2);
    // The rows arrive with length 1 and leave with length 10. This has to happen before they are
    // flattened, or the two copies would differ.
    for (auto& row : input.rows)
        for (auto& x : row) x *= 10.0;
    input.features = flatten(input.rows);
    input.phi.assign(kRhoDimension, 1.0);
    // Replaces the ones with a cycle of seven values from 0.5 to 2.3, so the dimensions carry
    // unequal weight.
    for (std::size_t d = 0; d < kRhoDimension; ++d) input.phi[d] = 0.5 + static_cast<double>(d % 7) * 0.3;
    // These are the softmax values of one score of 7 among zeros. With 10 speakers high is about
    // 0.9919 and low about 0.0009, and high plus nine times low makes 1.
    const double high = std::exp(7.0) / (std::exp(7.0) + static_cast<double>(speakers - 1));
    const double low = 1.0 / (std::exp(7.0) + static_cast<double>(speakers - 1));
    input.gammaRows.assign(kFrames, std::vector<double>(speakers, low));
    // Frame t was generated from voice t % speakers, so the start already favours the right
    // speaker in every frame.
    for (std::size_t t = 0; t < kFrames; ++t) input.gammaRows[t][t % speakers] = high;
    input.gamma = flatten(input.gammaRows);
    return input;
}

void runVBx(benchmark::State& state, std::size_t speakers) {
    const VBxInput input = vbxInput(speakers);
    for (auto _ : state) {
        // A negative tolerance never stops early, so every call runs kVBxIterations.
        auto result = velora::VBxClustering::runVBx(input.features, kFrames, kRhoDimension, input.phi, input.gamma,
                                                    speakers, kVBxIterations, -1.0, 0.07, 0.8, -1.0);
        benchmark::DoNotOptimize(result.gamma.data());
    }
    // The library multiplies the value by the loop count and divides by the elapsed time, so a
    // call of 10 ms shows as 500 iterations per second.
    state.counters["iterations_per_s"] =
        benchmark::Counter(static_cast<double>(kVBxIterations), benchmark::Counter::kIsIterationInvariantRate);
}

void runReferenceVBx(benchmark::State& state, std::size_t speakers) {
    const VBxInput input = vbxInput(speakers);
    for (auto _ : state) {
        auto result = velora::testing::referenceVBx(input.rows, input.gammaRows, input.phi, kVBxIterations, -1.0, 0.07, 0.8);
        benchmark::DoNotOptimize(result.gamma.data());
    }
    state.counters["iterations_per_s"] =
        benchmark::Counter(static_cast<double>(kVBxIterations), benchmark::Counter::kIsIterationInvariantRate);
}

void vbxBlas_S10(benchmark::State& state) { runVBx(state, 10); }
void vbxBlas_S50(benchmark::State& state) { runVBx(state, 50); }
void vbxLoops_S10(benchmark::State& state) { runReferenceVBx(state, 10); }
void vbxLoops_S50(benchmark::State& state) { runReferenceVBx(state, 50); }

void kmeans_n5400_dim256_k4(benchmark::State& state) {
    // Six voices meet a forced count of 4, so at least one cluster has to mix rows from different
    // voices.
    const Rows rows = speakerEmbeddings(5400, 256, 6, 1.0, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::KMeansClustering::clusterWithCentroidsNInit(rows, 4, 100, 10, 0));
    }
}

void assign_1800x3_speakers10(benchmark::State& state) {
    std::mt19937_64 generator(4);
    std::uniform_real_distribution<double> score(-1.0, 1.0);
    Rows scores(1800 * 3, std::vector<double>(10));
    std::vector<int> chunks(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
        for (auto& s : scores[i]) s = score(generator);
        // Three consecutive rows share a chunk: rows 0 to 2 are chunk 0 and row 5399 is chunk
        // 1799. With uniform random scores, about 28% of chunks (1 - 0.9 × 0.8) have two or more
        // rows whose best column is the same.
        chunks[i] = static_cast<int>(i / 3);
    }
    for (auto _ : state) benchmark::DoNotOptimize(velora::ConstrainedClusterAssignment::assign(scores, chunks));
}

BENCHMARK(kernel_N5400_D256)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(kernel_N1000_D256)->Unit(benchmark::kMillisecond);
BENCHMARK(bruteForce_N1000_D256)->Unit(benchmark::kMillisecond)->Iterations(1);
// Wall time also covers work done on other threads, which the default, the main thread's CPU time,
// would miss.
BENCHMARK(vbxBlas_S10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vbxLoops_S10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vbxBlas_S50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vbxLoops_S50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kmeans_n5400_dim256_k4)->Unit(benchmark::kMillisecond);
BENCHMARK(assign_1800x3_speakers10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // k-means and VBx log at debug and warning level; keep the figures readable.
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // The ratios look up results by benchmark name, so the run has to come first and a renamed
    // benchmark has to be renamed here too.
    benchsupport::printRatio(figures, "kernel_N1000_D256", "bruteForce_N1000_D256");
    benchsupport::printRatio(figures, "vbxBlas_S10", "vbxLoops_S10", " (time per iteration)");
    benchsupport::printRatio(figures, "vbxBlas_S50", "vbxLoops_S50", " (time per iteration)");
    return 0;
}
