#include "platform/dsp/RealDFT.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace platform::dsp {

namespace {

// FFTW's planner is not thread-safe: every plan is made and destroyed holding
// this lock.
std::mutex& fftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::unique_ptr<RealDFT> RealDFT::make(std::size_t length) {
    if (length == 0) return nullptr;
    // FFTW's own allocator gives the SIMD alignment its fastest kernels need.
    auto* input = static_cast<float*>(fftwf_malloc(sizeof(float) * length));
    auto* output = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (length / 2 + 1)));
    if (!input || !output) {
        fftwf_free(input);
        fftwf_free(output);
        return nullptr;
    }
    std::fill_n(input, length, 0.0f);
    fftwf_plan plan;
    {
        std::lock_guard lock(fftwPlannerMutex());
        // Estimated plans are chosen deterministically, so one input always gives
        // the same bits; measuring gains little at the sizes speech front ends use.
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(length), input, output, FFTW_ESTIMATE);
    }
    if (!plan) {
        fftwf_free(input);
        fftwf_free(output);
        return nullptr;
    }
    return std::unique_ptr<RealDFT>(new RealDFT(length, input, output, plan));
}

RealDFT::RealDFT(std::size_t length, float* input, void* output, void* plan)
    : length_(length), input_(input), output_(output), plan_(plan) {}

RealDFT::~RealDFT() {
    {
        std::lock_guard lock(fftwPlannerMutex());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    fftwf_free(input_);
    fftwf_free(output_);
}

void RealDFT::execute() { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

std::span<const std::complex<float>> RealDFT::output() const noexcept {
    // fftwf_complex is float[2], laid out exactly as std::complex<float>.
    return {reinterpret_cast<const std::complex<float>*>(output_), binCount()};
}

void RealDFT::powerSpectrum(std::span<float> power) const {
    const std::size_t bins = binCount();
    if (power.size() < bins) throw std::invalid_argument("RealDFT::powerSpectrum: output holds fewer than N/2 + 1 values");
    const auto* bin = static_cast<const float(*)[2]>(output_);
    for (std::size_t k = 0; k < bins; ++k) {
        const float re = bin[k][0];
        const float im = bin[k][1];
        power[k] = re * re + im * im;
    }
}

}  // namespace platform::dsp
