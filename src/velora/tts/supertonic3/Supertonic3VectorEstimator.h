// Which vector-estimator model family the Supertonic engine runs, and at which
// quantization; the model store picks and fetches files by downloadVariant().
#pragma once

#include "velora/tts/supertonic3/Supertonic3Quantization.h"

#include <optional>
#include <string>

namespace velora {

class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    // One model for any latent length.
    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization) {
        return {Kind::dynamic, quantization};
    }
    // One model per fixed latent-length bucket, for the neural accelerator.
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization) {
        return {Kind::aneBucketed, quantization};
    }
    // One half-precision model for any latent length.
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, std::nullopt}; }
    // aneBucketed(int4).
    static Supertonic3VectorEstimator defaultEstimator() { return aneBucketed(Supertonic3Quantization::int4); }

    Kind kind() const noexcept { return kind_; }
    // None for fp16Dynamic.
    std::optional<Supertonic3Quantization> quantization() const noexcept { return quantization_; }
    // "dyn-<quantization>", "ane-<quantization>", none for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator&) const = default;

private:
    Supertonic3VectorEstimator(Kind kind, std::optional<Supertonic3Quantization> quantization)
        : kind_(kind), quantization_(quantization) {}

    Kind kind_;
    std::optional<Supertonic3Quantization> quantization_;
};

}  // namespace velora
