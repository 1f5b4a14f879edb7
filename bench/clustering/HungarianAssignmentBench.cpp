// One-to-one assignment: the integer solver on random square costs beside a
// plain textbook version over doubles kept here as the reference, and the
// score form at the sizes the offline diarizer meets.

#include "bench/support/BenchmarkSupport.h"
#include "velora/diarizer/clustering/HungarianAssignment.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Row-major n × n costs. Seeding with n gives solve and referenceDouble identical input for the
// same size, so their ratio compares like with like.
std::vector<int64_t> randomCosts(int n) {
    std::mt19937_64 generator(static_cast<uint64_t>(n));
    std::uniform_int_distribution<int64_t> cost(0, 1'000'000);
    std::vector<int64_t> costs(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (auto& c : costs) c = cost(generator);
    return costs;
}

// The dense textbook method over doubles and 2-D vectors, without the
// overflow checks or flat layout of the production solver.
std::vector<int> referenceSolve(const std::vector<std::vector<double>>& a) {
    // Rows and columns count from 1 here: index 0 in p means "no row", and column 0 is a virtual
    // start column. The matrix must be square.
    const std::size_t n = a.size();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> u(n + 1), v(n + 1);
    std::vector<std::size_t> p(n + 1), way(n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        // Rows join one at a time. Parking row i in column 0 starts a search that ends at a column
        // no row holds yet.
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<double> minv(n + 1, inf);
        std::vector<bool> used(n + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            double delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (used[j]) continue;
                // Cost left after the row and column potentials. minv keeps the lowest seen per
                // column, and way the column it was reached from.
                const double cur = a[i0 - 1][j - 1] - u[i0] - v[j];
                if (cur < minv[j]) { minv[j] = cur; way[j] = j0; }
                if (minv[j] < delta) { delta = minv[j]; j1 = j; }
            }
            for (std::size_t j = 0; j <= n; ++j) {
                // Shifting both potentials by delta keeps matched pairs at zero reduced cost and
                // makes column j1 reachable at zero.
                if (used[j]) { u[p[j]] += delta; v[j] -= delta; }
                else { minv[j] -= delta; }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks back along way, moving each row one column on. With costs {1,2},{1,4}, row 1 first
        // takes column 1; adding row 2 moves row 1 to column 2 and gives row 2 column 1, for a
        // total of 3.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<int> result(n, -1);
    // p maps column to row from 1; the result maps row to column from 0.
    for (std::size_t j = 1; j <= n; ++j) if (p[j] != 0) result[p[j] - 1] = static_cast<int>(j - 1);
    return result;
}

void solve(benchmark::State& state, int n) {
    const auto costs = randomCosts(n);
    for (auto _ : state) benchmark::DoNotOptimize(velora::HungarianAssignment::solve(costs, n));
}

void referenceDouble(benchmark::State& state, int n) {
    const auto costs = randomCosts(n);
    // The copy to doubles happens before the timed loop. Costs up to 1,000,000 convert exactly.
    std::vector<std::vector<double>> matrix(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (std::size_t r = 0; r < matrix.size(); ++r)
        for (std::size_t c = 0; c < matrix.size(); ++c) matrix[r][c] = static_cast<double>(costs[r * matrix.size() + c]);
    for (auto _ : state) benchmark::DoNotOptimize(referenceSolve(matrix));
}

void maxScore(benchmark::State& state) {
    std::mt19937_64 generator(99);
    std::uniform_real_distribution<double> score(-1.0, 1.0);
    // The arguments are rows, then columns, so 8 × 16 covers a rectangular case.
    std::vector<std::vector<double>> scores(static_cast<std::size_t>(state.range(0)),
                                            std::vector<double>(static_cast<std::size_t>(state.range(1))));
    for (auto& row : scores) for (auto& s : row) s = score(generator);
    for (auto _ : state) benchmark::DoNotOptimize(velora::HungarianAssignment::maxScoreAssignment(scores));
}

BENCHMARK(maxScore)->Args({8, 16})->Args({64, 64})->Unit(benchmark::kMicrosecond);

constexpr int kSizes[] = {8, 16, 32, 64, 128, 256};

// One name per size, so the summary can pair each size with its reference.
void registerSolveSizes() {
    for (int n : kSizes) {
        // The trailing n is passed on to solve after the state.
        benchmark::RegisterBenchmark(("solve_n" + std::to_string(n)).c_str(), solve, n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("referenceDouble_n" + std::to_string(n)).c_str(), referenceDouble, n)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration must come before the run, or these sizes would not be measured.
    registerSolveSizes();
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    for (int n : kSizes) {
        const std::string size = std::to_string(n);
        // These names must match the ones built in registerSolveSizes.
        benchsupport::printRatio(figures, "solve_n" + size, "referenceDouble_n" + size);
    }
    return 0;
}
