// A forward discrete Fourier transform of real samples, unnormalised:
// X[k] = sum over n of x[n] * e^(-2*pi*i*k*n/N) for k = 0 ... N/2.
//
//   auto dft = platform::dsp::RealDFT::make(512);      // null when no plan can be made
//   std::ranges::copy(frame, dft->input().begin());
//   dft->execute();
//   dft->powerSpectrum(power);                           // |X[k]|^2, N/2 + 1 values
//
// One instance serves one thread at a time; any number of instances may run at once.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace platform::dsp {

class RealDFT {
public:
    // A transform of `length` samples, or null when none can be planned (length 0).
    static std::unique_ptr<RealDFT> make(std::size_t length);
    ~RealDFT();
    RealDFT(const RealDFT&) = delete;
    RealDFT& operator=(const RealDFT&) = delete;

    std::size_t length() const noexcept { return length_; }
    std::size_t binCount() const noexcept { return length_ / 2 + 1; }

    // The N input samples; execute() reads them and leaves them unchanged.
    std::span<float> input() noexcept { return {input_, length_}; }
    void execute();
    // The N/2 + 1 bins of the last execute().
    std::span<const std::complex<float>> output() const noexcept;
    // Re(X[k])^2 + Im(X[k])^2 of the last execute() into `power` (N/2 + 1 values).
    void powerSpectrum(std::span<float> power) const;

private:
    RealDFT(std::size_t length, float* input, void* output, void* plan);

    std::size_t length_;
    float* input_;
    void* output_;
    void* plan_;
};

}  // namespace platform::dsp
