// Recurrent layers over time-first input x [S, B, I]: lstm (gate blocks
// [input, forget, output, cell], peepholes, clip, three directions), gru and rnn.
#include "platform/coreml/mil/ops/Gemm.h"
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace coreml::mil {
namespace {

using Activation = float (*)(float);

// Both branches call exp with an argument of at most 0, so it cannot overflow. Using the second
// form for v = 100 would give inf / inf, a NaN.
float sigmoidOf(float v) {
    if (v >= 0.0f) return 1.0f / (1.0f + std::exp(-v));
    const float e = std::exp(v);
    return e / (1.0f + e);
}
float tanhOf(float v) { return std::tanh(v); }
// A NaN fails the comparison and comes out as 0.
float reluOf(float v) { return v > 0.0f ? v : 0.0f; }
float linearOf(float v) { return v; }
// Reaches 0 at v = -2.5 and 1 at v = 2.5, and is linear in between.
float hardSigmoidOf(float v) { return std::clamp(0.2f * v + 0.5f, 0.0f, 1.0f); }

// Resolves the name once per call of the op, so the inner loops only go through a function
// pointer. An unknown name fails before any step runs.
Activation activationParam(const OpContext& ctx, std::string_view param, const char* fallback) {
    const std::string name = ctx.stringParam(param, fallback);
    if (name == "sigmoid") return sigmoidOf;
    if (name == "tanh" || name == "scaled_tanh") return tanhOf;
    if (name == "relu") return reluOf;
    if (name == "linear") return linearOf;
    if (name == "hard_sigmoid") return hardSigmoidOf;
    ctx.fail("unknown " + std::string(param) + " \"" + name + "\"");
}

struct Dims {
    int64_t steps = 0, batch = 0, input = 0, hidden = 0;
};

// Takes the hidden size from the columns of weight_hh, whose rows must be one H-row block per
// gate: for 4 gates, [32, 8] means H = 8. The other weights are checked against these sizes when
// they are read.
Dims dimsOf(const OpContext& ctx, int64_t gates) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    if (x.rank() != 3) ctx.fail("'x' must be [seq, batch, input], got shape " + shapeText(x.shape()));
    const Tensor& hh = ctx.input("weight_hh");
    if (hh.rank() != 2 || hh.shape()[0] != gates * hh.shape()[1])
        ctx.fail("'weight_hh' must be [" + numberText(gates) + "H, H], got shape " + shapeText(hh.shape()));
    return {x.shape()[0], x.shape()[1], x.shape()[2], hh.shape()[1]};
}

// A weight parameter that must have exactly `shape`.
std::vector<float> weightParam(const OpContext& ctx, std::string_view param, const Shape& shape) {
    const Tensor& t = ctx.input(param);
    requireNumeric(ctx, t, param);
    if (t.shape() != shape)
        ctx.fail(quotedName(param) + " must have shape " + shapeText(shape) + ", got " + shapeText(t.shape()));
    return toFloats(t);
}

// An optional vector parameter of `count` values (zeros when absent).
std::vector<float> vectorParam(const OpContext& ctx, std::string_view param, int64_t count) {
    const Tensor* t = ctx.optional(param);
    if (!t) return std::vector<float>(static_cast<size_t>(count), 0.0f);
    requireNumeric(ctx, *t, param);
    if (t->count() != count)
        ctx.fail(quotedName(param) + " has " + numberText(t->count()) + " values, expected " + numberText(count));
    return toFloats(*t);
}

// Initial state [B, directions·H] (zeros when absent), column block `direction`.
std::vector<float> initialState(const OpContext& ctx, std::string_view param, const Dims& d, int64_t directions,
                                int64_t direction) {
    const std::vector<float> all = vectorParam(ctx, param, d.batch * directions * d.hidden);
    std::vector<float> state(static_cast<size_t>(d.batch * d.hidden));
    for (int64_t b = 0; b < d.batch; ++b)
        std::copy_n(all.begin() + (b * directions + direction) * d.hidden, d.hidden, state.begin() + b * d.hidden);
    return state;
}

// x·W_ihᵀ for every step at once: [S·B, gates·H].
std::vector<float> inputProjection(const Dims& d, const float* x, const std::vector<float>& weightIh, int64_t gates) {
    // The input's share of the gates does not depend on the state, so one large product covers all
    // steps. Treating steps and batch as one row dimension puts step t, batch b at row t · B + b,
    // which is how the recurrences below index it.
    std::vector<float> projected(static_cast<size_t>(d.steps * d.batch * gates * d.hidden));
    gemm(false, true, d.steps * d.batch, gates * d.hidden, d.input, x, d.input, weightIh.data(), d.input,
         projected.data(), gates * d.hidden);
    return projected;
}

struct LstmWeights {
    // ih, hh and bias hold the four gate blocks in the same order. peephole holds three, for the
    // input, forget and output gates, as the cell candidate has none.
    std::vector<float> ih, hh, bias, peephole;
};

// The suffix picks the direction's set of parameters. Weights are required, while an absent bias
// or peephole becomes zeros and so drops out of the sums without a special case.
LstmWeights lstmWeights(const OpContext& ctx, const Dims& d, const std::string& suffix) {
    const int64_t h = d.hidden;
    return {weightParam(ctx, "weight_ih" + suffix, {4 * h, d.input}), weightParam(ctx, "weight_hh" + suffix, {4 * h, h}),
            vectorParam(ctx, "bias" + suffix, 4 * h), vectorParam(ctx, "peephole" + suffix, 3 * h)};
}

struct LstmSettings {
    Activation recurrent, cell, output;
    // Without a value the cell state is not limited.
    std::optional<float> clip;
};

struct StateRows {
    // Both are [B, H], one row per batch entry; runLstm updates them in place and returns them as
    // the final state.
    std::vector<float> h, c;
};

// Runs one direction; calls record(step, h) after each step in processing order.
StateRows runLstm(const Dims& d, const float* x, const LstmWeights& w, const LstmSettings& s, bool backwards,
                  StateRows state, const std::function<void(int64_t, int64_t, const std::vector<float>&)>& record) {
    const int64_t h = d.hidden, width = 4 * h;
    const std::vector<float> projected = inputProjection(d, x, w.ih, 4);
    std::vector<float> gates(static_cast<size_t>(d.batch * width));
    for (int64_t k = 0; k < d.steps; ++k) {
        // k counts the steps processed and t is the position in time; the caller gets both and
        // decides which one selects the output row.
        const int64_t t = backwards ? d.steps - 1 - k : k;
        // The copy comes first because the product below, with its trailing 1.0f, adds the hidden
        // projection onto the input projection. Copying also leaves projected unchanged.
        std::copy_n(projected.begin() + t * d.batch * width, d.batch * width, gates.begin());
        // Computes the gates of the whole batch from the previous hidden state, before the loop
        // below overwrites it.
        gemm(false, true, d.batch, width, h, state.h.data(), h, w.hh.data(), h, gates.data(), width, 1.0f);
        for (int64_t b = 0; b < d.batch; ++b) {
            const float* g = gates.data() + b * width;
            float* hRow = state.h.data() + b * h;
            float* cRow = state.c.data() + b * h;
            for (int64_t j = 0; j < h; ++j) {
                // The input and forget gates look at the old cell value through their peepholes,
                // the output gate at the new one. Hence the gates cannot all be computed up front.
                const float cPrev = cRow[j];
                const float in = s.recurrent(g[j] + w.bias[j] + w.peephole[j] * cPrev);
                const float forget = s.recurrent(g[h + j] + w.bias[h + j] + w.peephole[h + j] * cPrev);
                const float z = s.cell(g[3 * h + j] + w.bias[3 * h + j]);
                float c = forget * cPrev + in * z;
                // Clipping comes before the output gate, so the gate, the hidden value and the
                // next step all see the limited cell value.
                if (s.clip) c = std::clamp(c, -*s.clip, *s.clip);
                const float out = s.recurrent(g[2 * h + j] + w.bias[2 * h + j] + w.peephole[2 * h + j] * c);
                cRow[j] = c;
                hRow[j] = out * s.output(c);
            }
        }
        // The state passed here changes in the next step, so the callback has to copy what it
        // wants to keep.
        record(k, t, state.h);
    }
    return state;
}

// Writes a [B, H] block into column block `direction` of a [rows, B, directions·H] tensor.
void writeBlock(float* out, int64_t row, const std::vector<float>& block, const Dims& d, int64_t directions,
                int64_t direction) {
    // Each output row interleaves the directions per batch entry. With B = 4, H = 8 and 2
    // directions, row 2, batch 1, direction 1 starts at (2 · 4 + 1) · 2 · 8 + 8 = 152.
    for (int64_t b = 0; b < d.batch; ++b)
        std::copy_n(block.begin() + b * d.hidden, d.hidden,
                    out + (row * d.batch + b) * directions * d.hidden + direction * d.hidden);
}

// Runs each direction on its own and places its results in its own column block, so the two passes
// share only the input and the settings. Returns the sequence, the final hidden state and the
// final cell state.
std::vector<Tensor> lstm(const OpContext& ctx) {
    const Dims d = dimsOf(ctx, 4);
    const std::string direction = ctx.stringParam("direction", "forward");
    if (direction != "forward" && direction != "reverse" && direction != "bidirectional")
        ctx.fail("unknown direction \"" + direction + "\"");
    const int64_t directions = direction == "bidirectional" ? 2 : 1;
    const bool outputSequence = ctx.boolParam("output_sequence", false);
    LstmSettings settings{activationParam(ctx, "recurrent_activation", "sigmoid"),
                          activationParam(ctx, "cell_activation", "tanh"), activationParam(ctx, "activation", "tanh"),
                          std::nullopt};
    // The absolute value keeps the lower bound of the clamp at or below the upper one, as
    // std::clamp requires.
    if (ctx.has("clip")) settings.clip = std::fabs(static_cast<float>(ctx.floatParam("clip")));

    const Tensor& xTensor = ctx.input("x");
    const FloatData x(xTensor);
    const DType tag = floatTag(xTensor);
    const int64_t width = directions * d.hidden;
    // Without output_sequence there is one row, filled with the final hidden state after the run.
    Tensor sequence = Tensor::zeros(tag, {outputSequence ? d.steps : 1, d.batch, width});
    Tensor finalH = Tensor::zeros(tag, {d.batch, width});
    Tensor finalC = Tensor::zeros(tag, {d.batch, width});
    float* seq = sequence.mutableF32();
    for (int64_t dir = 0; dir < directions; ++dir) {
        // A lone reverse pass is direction 0, so it uses the weights without a suffix; only the
        // second half of a bidirectional run reads the "_back" ones.
        const bool backwards = direction == "reverse" || dir == 1;
        const LstmWeights weights = lstmWeights(ctx, d, dir == 1 ? "_back" : "");
        StateRows initial{initialState(ctx, "initial_h", d, directions, dir),
                          initialState(ctx, "initial_c", d, directions, dir)};
        // A lone reverse pass lists states in processing order; a bidirectional one aligns them to time.
        const StateRows last = runLstm(d, x.data(), weights, settings, backwards, std::move(initial),
                                       [&](int64_t k, int64_t t, const std::vector<float>& h) {
                                           // For 3 steps, the first step processed backwards is t
                                           // = 2: it goes to row 2 in a bidirectional run, and to
                                           // row 0 in a lone reverse one.
                                           if (outputSequence) writeBlock(seq, directions == 2 ? t : k, h, d, directions, dir);
                                       });
        // The final state of a backward pass is the one after time 0. With no steps at all it is
        // the initial state.
        writeBlock(finalH.mutableF32(), 0, last.h, d, directions, dir);
        writeBlock(finalC.mutableF32(), 0, last.c, d, directions, dir);
        if (!outputSequence) writeBlock(seq, 0, last.h, d, directions, dir);
    }
    return {sequence, finalH, finalC};
}

// Shared driver of gru and rnn: direction, output_sequence and the two outputs.
template <class Step>
std::vector<Tensor> runSimpleRecurrence(const OpContext& ctx, const Dims& d, Step step) {
    // Unlike lstm, these ops run a single direction, which is why the state and output blocks
    // below use 1 direction and block 0.
    const std::string direction = ctx.stringParam("direction", "forward");
    if (direction != "forward" && direction != "reverse") ctx.fail("unknown direction \"" + direction + "\"");
    const bool backwards = direction == "reverse";
    const bool outputSequence = ctx.boolParam("output_sequence", false);
    const DType tag = floatTag(ctx.input("x"));
    std::vector<float> h = initialState(ctx, "initial_h", d, 1, 0);
    Tensor sequence = Tensor::zeros(tag, {outputSequence ? d.steps : 1, d.batch, d.hidden});
    float* seq = sequence.mutableF32();
    for (int64_t k = 0; k < d.steps; ++k) {
        // The step gets the time index for reading the input and updates h in place, so h carries
        // the recurrence from one call to the next.
        step(backwards ? d.steps - 1 - k : k, h);
        // Rows follow processing order: in a reverse run, row 0 holds the state after the last
        // time step.
        if (outputSequence) writeBlock(seq, k, h, d, 1, 0);
    }
    if (!outputSequence) writeBlock(seq, 0, h, d, 1, 0);
    return {sequence, Tensor::fromFloats({d.batch, d.hidden}, h, tag)};
}

// Gate blocks [reset, output (new), update]. With reset_after the reset gate
// scales the hidden projection (PyTorch's form), with its own hidden-side bias.
std::vector<Tensor> gru(const OpContext& ctx) {
    const Dims d = dimsOf(ctx, 3);
    const int64_t h = d.hidden, width = 3 * h;
    const std::vector<float> ih = weightParam(ctx, "weight_ih", {width, d.input});
    const std::vector<float> hh = weightParam(ctx, "weight_hh", {width, h});
    const std::vector<float> bias = vectorParam(ctx, "bias", width);
    const std::vector<float> inputBias = vectorParam(ctx, "input_bias", width);
    const bool resetAfter = ctx.boolParam("reset_after", false);
    const Activation recurrent = activationParam(ctx, "recurrent_activation", "sigmoid");
    const Activation activation = activationParam(ctx, "activation", "tanh");
    const FloatData x(ctx.input("x"));
    const std::vector<float> projected = inputProjection(d, x.data(), ih, 3);
    // These buffers are captured by reference and reused by every step, which overwrites them in
    // full before reading them.
    std::vector<float> hidden(static_cast<size_t>(d.batch * width));
    std::vector<float> resetHidden(static_cast<size_t>(d.batch * h));
    std::vector<float> outputHidden(static_cast<size_t>(d.batch * h));
    return runSimpleRecurrence(ctx, d, [&](int64_t t, std::vector<float>& state) {
        // No trailing 1.0f here, so the product replaces the last step's values. It stays apart
        // from the input projection because with reset_after the reset gate scales only the hidden
        // part.
        gemm(false, true, d.batch, width, h, state.data(), h, hh.data(), h, hidden.data(), width);
        std::vector<float> reset(static_cast<size_t>(d.batch * h));
        // The reset gates of the whole batch come first: the product below needs all of
        // resetHidden, and the state must stay unchanged until then.
        for (int64_t b = 0; b < d.batch; ++b)
            for (int64_t j = 0; j < h; ++j) {
                const float gate = projected[(t * d.batch + b) * width + j] + inputBias[j] + hidden[b * width + j] + bias[j];
                reset[b * h + j] = recurrent(gate);
                resetHidden[b * h + j] = reset[b * h + j] * state[b * h + j];
            }
        if (!resetAfter)  // R_o (r ⊙ h)
            gemm(false, true, d.batch, h, h, resetHidden.data(), h, hh.data() + h * h, h, outputHidden.data(), h);
        for (int64_t b = 0; b < d.batch; ++b)
            for (int64_t j = 0; j < h; ++j) {
                const float* in = projected.data() + (t * d.batch + b) * width;
                const float* rec = hidden.data() + b * width;
                const float update = recurrent(in[2 * h + j] + inputBias[2 * h + j] + rec[2 * h + j] + bias[2 * h + j]);
                // With reset_after the gate scales the hidden projection and its bias together.
                // Otherwise it has already been applied to the state, and the bias is added
                // unscaled.
                const float candidate =
                    resetAfter ? activation(in[h + j] + inputBias[h + j] + reset[b * h + j] * (rec[h + j] + bias[h + j]))
                               : activation(in[h + j] + inputBias[h + j] + outputHidden[b * h + j] + bias[h + j]);
                float& value = state[b * h + j];
                // The update gate is the share of the old state kept: update 0.75, candidate -1
                // and old value 2 give 0.25 · -1 + 0.75 · 2 = 1.25. Writing in place is fine here,
                // as no later element reads this one within the step.
                value = (1.0f - update) * candidate + update * value;
            }
    });
}

// The one-gate case: the new state is the activation of input projection, hidden projection and
// bias summed.
std::vector<Tensor> rnn(const OpContext& ctx) {
    const Dims d = dimsOf(ctx, 1);
    const int64_t h = d.hidden;
    const std::vector<float> ih = weightParam(ctx, "weight_ih", {h, d.input});
    const std::vector<float> hh = weightParam(ctx, "weight_hh", {h, h});
    const std::vector<float> bias = vectorParam(ctx, "bias", h);
    const Activation activation = activationParam(ctx, "activation", "tanh");
    const FloatData x(ctx.input("x"));
    const std::vector<float> projected = inputProjection(d, x.data(), ih, 1);
    std::vector<float> next(static_cast<size_t>(d.batch * h));
    return runSimpleRecurrence(ctx, d, [&](int64_t t, std::vector<float>& state) {
        // The sum is built in next, so the product can read the whole previous state before the
        // loop replaces it. The trailing 1.0f adds the hidden part onto the copied input part.
        std::copy_n(projected.begin() + t * d.batch * h, d.batch * h, next.begin());
        gemm(false, true, d.batch, h, h, state.data(), h, hh.data(), h, next.data(), h, 1.0f);
        for (int64_t b = 0; b < d.batch; ++b)
            for (int64_t j = 0; j < h; ++j) state[b * h + j] = activation(next[b * h + j] + bias[j]);
    });
}

}  // namespace

void registerRecurrentOps(OpRegistry& registry) {
    registry.add("lstm", lstm);
    registry.add("gru", gru);
    registry.add("rnn", rnn);
}

}  // namespace coreml::mil
