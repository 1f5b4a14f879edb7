/*
 * Checks the lstm, gru and rnn ops against step-by-step references that loop over time, batch and
 * hidden unit. Weights are stacked blocks of H rows, one block per gate, and dot() multiplies one
 * such row by an input or state vector. Each step computes a complete new state from the old one
 * before replacing it, an order the recurrence depends on. The references record states in
 * processing order, so the tests decide how rows map to time for reverse and bidirectional runs
 * before comparing sequences and final states.
 */
#include "OpTestContext.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace coreml::mil::testing {
namespace {

// Row r of a [rows, cols] matrix times vector v.
double dot(const std::vector<float>& m, int64_t row, int64_t cols, const float* v) {
    // v is a bare pointer so that callers can point into the middle of the input or state without
    // copying; it must have cols values behind it. The sum is kept in double to limit rounding in
    // the reference.
    double s = 0;
    for (int64_t c = 0; c < cols; ++c) s += m[row * cols + c] * v[c];
    return s;
}

struct LstmDirection {
    std::vector<float> ih, hh, bias, peephole;
};

// The final h equals the last entry of hByStep. For a backward run that entry belongs to time 0,
// not to the last time step.
struct LstmRun {
    std::vector<std::vector<float>> hByStep;  // processing order, each [B, H]
    std::vector<float> h, c;                  // final [B, H]
};

// The gate equations written out, blocks [input, forget, output, cell].
LstmRun referenceLstm(const std::vector<float>& x, int64_t steps, int64_t batch, int64_t input, int64_t hidden,
                      const LstmDirection& w, std::vector<float> h, std::vector<float> c, bool backwards, float clip) {
    // The starting h and c arrive by value and serve as the running state, so the caller's vectors
    // are untouched.
    LstmRun run;
    for (int64_t k = 0; k < steps; ++k) {
        // A backward run over 4 steps visits times 3, 2, 1, 0, while k still counts upwards and
        // orders hByStep.
        const int64_t t = backwards ? steps - 1 - k : k;
        // New values go to separate buffers because each gate reads the whole previous h. Writing
        // in place would let unit 1 see unit 0's new output within the same step.
        std::vector<float> nh(h.size()), nc(c.size());
        for (int64_t b = 0; b < batch; ++b) {
            // Input is [steps, batch, input], so time 2, batch 1 with 2 batches of 3 inputs starts
            // at (2 * 2 + 1) * 3 = 15.
            const float* xt = x.data() + (t * batch + b) * input;
            const float* hp = h.data() + b * hidden;
            for (int64_t j = 0; j < hidden; ++j) {
                // Gate input before its activation and peephole. Blocks are stacked by rows: with
                // H = 2, gate 3 and unit 1 use row 3 * 2 + 1 = 7 of both matrices and of the bias.
                auto pre = [&](int gate) {
                    const int64_t row = gate * hidden + j;
                    return dot(w.ih, row, input, xt) + dot(w.hh, row, hidden, hp) + w.bias[row];
                };
                const double cPrev = c[b * hidden + j];
                // The input and forget gates look at the previous cell through their peepholes,
                // since the new cell depends on them and does not exist yet.
                const double i = sigmoidRef(pre(0) + w.peephole[j] * cPrev);
                const double f = sigmoidRef(pre(1) + w.peephole[hidden + j] * cPrev);
                const double z = std::tanh(pre(3));
                double cell = f * cPrev + i * z;
                // Clipping comes before the output gate and before h, so both see the limited
                // cell, and the limited cell is what carries over to the next step.
                if (clip > 0) cell = std::clamp<double>(cell, -clip, clip);
                // This peephole reads the new cell, so the line has to stay below the cell update
                // and the clip.
                const double o = sigmoidRef(pre(2) + w.peephole[2 * hidden + j] * cell);
                nc[b * hidden + j] = static_cast<float>(cell);
                nh[b * hidden + j] = static_cast<float>(o * std::tanh(cell));
            }
        }
        // The state is replaced after all batches are done, as the loop above still reads the old
        // h and c for later batches.
        h = nh, c = nc;
        run.hByStep.push_back(h);
    }
    run.h = h, run.c = c;
    return run;
}

struct LstmCase {
    const char* direction;
    bool outputSequence;
    float clip;  // 0: none
};

TEST(OpRecurrent, LstmMatchesGateEquationsInEveryDirection) {
    const int64_t steps = 4, batch = 2, input = 3, hidden = 2;
    // Clipping is tried together with two directions, so the limit has to reach the backward pass
    // as well.
    const std::vector<LstmCase> cases = {
        {"forward", true, 0}, {"forward", false, 0},       {"reverse", true, 0},
        {"reverse", false, 0}, {"bidirectional", true, 0}, {"bidirectional", false, 0.3f},
    };
    const std::vector<float> x = sampleValues(steps * batch * input, 61);
    // Uses four consecutive seeds per direction, so 70 and 80 do not overlap and the two
    // directions draw from separate seeds.
    auto directionWeights = [&](uint32_t seed) {
        return LstmDirection{sampleValues(4 * hidden * input, seed), sampleValues(4 * hidden * hidden, seed + 1),
                             sampleValues(4 * hidden, seed + 2), sampleValues(3 * hidden, seed + 3)};
    };
    const LstmDirection forward = directionWeights(70), backward = directionWeights(80);
    for (const LstmCase& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + (c.outputSequence ? " sequence" : " last") + (c.clip > 0 ? " clip" : ""));
        const bool both = std::string(c.direction) == "bidirectional";
        const int64_t dirs = both ? 2 : 1, width = dirs * hidden;
        const std::vector<float> h0 = sampleValues(batch * width, 90), c0 = sampleValues(batch * width, 91);
        // Takes one direction's columns out of a [B, dirs * H] state. With two directions of 2
        // units, batch 1 of direction 1 starts at (1 * 2 + 1) * 2 = 6.
        auto split = [&](const std::vector<float>& state, int64_t dir) {
            std::vector<float> part;
            for (int64_t b = 0; b < batch; ++b)
                for (int64_t j = 0; j < hidden; ++j) part.push_back(state[(b * dirs + dir) * hidden + j]);
            return part;
        };
        std::vector<LstmRun> runs;
        // A lone "reverse" run uses the primary weights, the ones passed without the _back suffix;
        // the second set comes into play for bidirectional alone.
        runs.push_back(referenceLstm(x, steps, batch, input, hidden, forward, split(h0, 0), split(c0, 0),
                                     std::string(c.direction) == "reverse", c.clip));
        if (both) runs.push_back(referenceLstm(x, steps, batch, input, hidden, backward, split(h0, 1), split(c0, 1), true, c.clip));

        // Expected layout: direction blocks side by side; bidirectional rows aligned to time.
        const int64_t rows = c.outputSequence ? steps : 1;
        // Without output_sequence there is one row per batch, but the output keeps its leading
        // time dim with size 1.
        std::vector<float> sequence(rows * batch * width), finalH(batch * width), finalC(batch * width);
        for (int64_t dir = 0; dir < dirs; ++dir)
            for (int64_t b = 0; b < batch; ++b)
                for (int64_t j = 0; j < hidden; ++j) {
                    // Puts the per-direction states back side by side, the inverse of split.
                    finalH[(b * dirs + dir) * hidden + j] = runs[dir].h[b * hidden + j];
                    finalC[(b * dirs + dir) * hidden + j] = runs[dir].c[b * hidden + j];
                    for (int64_t r = 0; r < rows; ++r) {
                        // The backward half of a bidirectional run is flipped so that row r holds
                        // time r in both halves. A lone reverse run has dir 0 and is not flipped,
                        // so its row 0 is the last time step. With no sequence, each direction
                        // gives its own final h, which for the backward half is the state at time
                        // 0.
                        const std::vector<float>& hs =
                            !c.outputSequence ? runs[dir].h : runs[dir].hByStep[dir == 1 ? steps - 1 - r : r];
                        // Each row holds both directions for one batch: r = 1, b = 1, dir = 1, j =
                        // 0 lands at (1 * 2 + 1) * 4 + 2 = 14.
                        sequence[(r * batch + b) * width + dir * hidden + j] = hs[b * hidden + j];
                    }
                }

        OpTestContext op("lstm");
        op.arg("x", floats({steps, batch, input}, x))
            .arg("initial_h", floats({batch, width}, h0))
            .arg("initial_c", floats({batch, width}, c0))
            .arg("weight_ih", floats({4 * hidden, input}, forward.ih))
            .arg("weight_hh", floats({4 * hidden, hidden}, forward.hh))
            .arg("bias", floats({4 * hidden}, forward.bias))
            .arg("peephole", floats({3 * hidden}, forward.peephole))
            .arg("direction", text(c.direction))
            .arg("output_sequence", flag(c.outputSequence));
        if (both)
            op.arg("weight_ih_back", floats({4 * hidden, input}, backward.ih))
                .arg("weight_hh_back", floats({4 * hidden, hidden}, backward.hh))
                .arg("bias_back", floats({4 * hidden}, backward.bias))
                .arg("peephole_back", floats({3 * hidden}, backward.peephole));
        // With clip 0 the argument is left out entirely, which also covers the op without it.
        if (c.clip > 0) op.arg("clip", scalar(c.clip));
        const std::vector<Tensor> outputs = op.run();
        // Guards the indexing below: the order is sequence, final h, final c.
        ASSERT_EQ(outputs.size(), 3u);
        EXPECT_TRUE(tensorNear(outputs[0], {rows, batch, width}, sequence, 1e-5f));
        EXPECT_TRUE(tensorNear(outputs[1], {batch, width}, finalH, 1e-5f));
        EXPECT_TRUE(tensorNear(outputs[2], {batch, width}, finalC, 1e-5f));
    }
}

TEST(OpRecurrent, LstmActivationsAndShapeChecks) {
    // One step, H = 1, no recurrence: gates are plain functions of x.
    const Tensor x = floats({1, 1, 1}, {0.5f});
    // With x = 0.5 the blocks give 0.5 for the input gate, 1 for forget, 1.5 for output and 2 for
    // the cell, so a mixed-up block order would change the result. Bias and initial state are left
    // out and count as zero in the expected values.
    const Tensor wih = floats({4, 1}, {1, 2, 3, 4});
    const Tensor whh = floats({4, 1}, {0, 0, 0, 0});
    const std::vector<Tensor> outputs = OpTestContext("lstm")
                                            .arg("x", x)
                                            .arg("weight_ih", wih)
                                            .arg("weight_hh", whh)
                                            .arg("recurrent_activation", text("hard_sigmoid"))
                                            .arg("cell_activation", text("relu"))
                                            .arg("activation", text("linear"))
                                            .run();
    // The hard sigmoid is 0.2 * v + 0.5 clamped to [0, 1]: i = 0.6 and o = 0.8. That makes the
    // cell 0.6 * 2 = 1.2 and, with a linear output activation, h = 0.96.
    const float i = std::clamp(0.2f * 0.5f + 0.5f, 0.0f, 1.0f), o = std::clamp(0.2f * 1.5f + 0.5f, 0.0f, 1.0f);
    const float cell = i * 2.0f;  // forget · 0 + input · relu(4 · 0.5)
    EXPECT_TRUE(tensorNear(outputs[2], {1, 1}, {cell}));
    EXPECT_TRUE(tensorNear(outputs[1], {1, 1}, {o * cell}));

    // H is read from this matrix's shape, and 3 rows cannot be split into four gate blocks.
    EXPECT_TRUE(failsWith(OpTestContext("lstm").arg("x", x).arg("weight_ih", wih).arg("weight_hh", floats({3, 1}, {0, 0, 0})),
                          "'weight_hh' must be [4H, H]"));
    // Here weight_hh fixes H = 1 and x has one input, so [4, 1] is the one shape that fits.
    EXPECT_TRUE(failsWith(OpTestContext("lstm").arg("x", x).arg("weight_ih", floats({4, 2}, sampleValues(8))).arg("weight_hh", whh),
                          "'weight_ih' must have shape [4, 1]"));
    EXPECT_TRUE(failsWith(OpTestContext("lstm").arg("x", x).arg("weight_ih", wih).arg("weight_hh", whh).arg("activation", text("gelu")),
                          "unknown activation \"gelu\""));
    EXPECT_TRUE(failsWith(OpTestContext("lstm").arg("x", x).arg("weight_ih", wih).arg("weight_hh", whh).arg("direction", text("bidirectional")),
                          "missing argument 'weight_ih_back'"));
    EXPECT_TRUE(failsWith(OpTestContext("lstm").arg("x", floats({1, 1}, {0})).arg("weight_ih", wih).arg("weight_hh", whh),
                          "'x' must be [seq, batch, input]"));
}

// The gru reference runs both reset variants in both directions, returning whole sequences; the
// rnn part then reuses the same input and some of the bias for its final state alone.
TEST(OpRecurrent, GruAndRnnMatchTheirStepEquations) {
    const int64_t steps = 3, batch = 2, input = 3, hidden = 2;
    const std::vector<float> x = sampleValues(steps * batch * input, 101);
    // Three blocks per matrix instead of the four of the lstm, hence 3 * hidden rows.
    const std::vector<float> ih = sampleValues(3 * hidden * input, 102), hh = sampleValues(3 * hidden * hidden, 103);
    const std::vector<float> bias = sampleValues(3 * hidden, 104), inputBias = sampleValues(3 * hidden, 105);
    const std::vector<float> h0 = sampleValues(batch * hidden, 106);
    for (bool resetAfter : {false, true})
        for (const char* direction : {"forward", "reverse"}) {
            SCOPED_TRACE(std::string(direction) + (resetAfter ? " reset_after" : ""));
            // Each combination restarts from h0, and the old state is kept until next is complete,
            // for the same reason as in the lstm reference.
            std::vector<float> h = h0, sequence;
            for (int64_t k = 0; k < steps; ++k) {
                const int64_t t = std::string(direction) == "reverse" ? steps - 1 - k : k;
                std::vector<float> next(h.size());
                for (int64_t b = 0; b < batch; ++b) {
                    const float* xt = x.data() + (t * batch + b) * input;
                    const float* hp = h.data() + b * hidden;
                    for (int64_t j = 0; j < hidden; ++j) {
                        // blocks: 0 reset, 1 output, 2 update
                        auto in = [&](int g) { return dot(ih, g * hidden + j, input, xt) + inputBias[g * hidden + j]; };
                        // The recurrent part carries bias while the input part carries inputBias.
                        // Keeping them apart matters once the reset gate scales one part and not
                        // the other.
                        auto rec = [&](int g) { return dot(hh, g * hidden + j, hidden, hp) + bias[g * hidden + j]; };
                        // z is the share of the old state that is kept: z = 1 copies hp[j]
                        // unchanged, and z = 0 takes the candidate o alone.
                        const double z = sigmoidRef(in(2) + rec(2));
                        double o;
                        if (resetAfter) {
                            // Reset after the product: unit j's own gate scales the finished
                            // recurrent term, bias included.
                            o = std::tanh(in(1) + sigmoidRef(in(0) + rec(0)) * rec(1));
                        } else {
                            // Reset before the product: the recurrent matrix must see an already
                            // gated state, so the gates of all hidden units are needed here, not
                            // just unit j's. Reset is block 0, which is why its rows are simply m.
                            std::vector<float> rh(hidden);
                            for (int64_t m = 0; m < hidden; ++m) {
                                const double rm = sigmoidRef(dot(ih, m, input, xt) + inputBias[m] +
                                                             dot(hh, m, hidden, hp) + bias[m]);
                                rh[m] = static_cast<float>(rm * hp[m]);
                            }
                            // The bias is added outside the gated product, so unlike the
                            // reset_after form it is not scaled by the reset gate.
                            o = std::tanh(in(1) + dot(hh, hidden + j, hidden, rh.data()) + bias[hidden + j]);
                        }
                        next[b * hidden + j] = static_cast<float>((1 - z) * o + z * hp[j]);
                    }
                }
                h = next;
                // Rows are stored in processing order, so for "reverse" the first row belongs to
                // the last time step, as with a lone reverse lstm.
                sequence.insert(sequence.end(), h.begin(), h.end());
            }
            const std::vector<Tensor> outputs = OpTestContext("gru")
                                                    .arg("x", floats({steps, batch, input}, x))
                                                    .arg("initial_h", floats({batch, hidden}, h0))
                                                    .arg("weight_ih", floats({3 * hidden, input}, ih))
                                                    .arg("weight_hh", floats({3 * hidden, hidden}, hh))
                                                    .arg("bias", floats({3 * hidden}, bias))
                                                    .arg("input_bias", floats({3 * hidden}, inputBias))
                                                    .arg("reset_after", flag(resetAfter))
                                                    .arg("direction", text(direction))
                                                    .arg("output_sequence", flag(true))
                                                    .run();
            ASSERT_EQ(outputs.size(), 2u);
            EXPECT_TRUE(tensorNear(outputs[0], {steps, batch, hidden}, sequence, 1e-5f));
            EXPECT_TRUE(tensorNear(outputs[1], {batch, hidden}, h, 1e-5f));
        }

    // rnn: h = relu(W x + R h + b), last step only
    const std::vector<float> w = sampleValues(hidden * input, 107), r = sampleValues(hidden * hidden, 108);
    // No initial_h is passed to the rnn below, so the reference starts from zeros.
    std::vector<float> h(batch * hidden, 0.0f);
    for (int64_t t = 0; t < steps; ++t) {
        std::vector<float> next(h.size());
        for (int64_t b = 0; b < batch; ++b)
            for (int64_t j = 0; j < hidden; ++j)
                next[b * hidden + j] = static_cast<float>(std::max(
                    0.0, dot(w, j, input, x.data() + (t * batch + b) * input) + dot(r, j, hidden, h.data() + b * hidden) + bias[j]));
        h = next;
    }
    // A plain rnn has a single block, so it takes the first 2 of the gru's 6 bias values, matching
    // bias[j] in the loop above.
    const std::vector<Tensor> outputs = OpTestContext("rnn")
                                            .arg("x", floats({steps, batch, input}, x))
                                            .arg("weight_ih", floats({hidden, input}, w))
                                            .arg("weight_hh", floats({hidden, hidden}, r))
                                            .arg("bias", floats({hidden}, std::vector<float>(bias.begin(), bias.begin() + hidden)))
                                            .arg("activation", text("relu"))
                                            .run();
    // output_sequence is not passed, so the first output is expected to hold one row, the same
    // final h as the second output.
    EXPECT_TRUE(tensorNear(outputs[0], {1, batch, hidden}, h, 1e-5f));
    EXPECT_TRUE(tensorNear(outputs[1], {batch, hidden}, h, 1e-5f));
}

}  // namespace
}  // namespace coreml::mil::testing
