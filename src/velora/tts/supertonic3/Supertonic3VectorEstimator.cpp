/*
 * Maps a model family and its quantization to the variant text used for downloads; fp16Dynamic has
 * no quantization, so its case never dereferences the optional.
 */
#include "velora/tts/supertonic3/Supertonic3VectorEstimator.h"

namespace velora {

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
        case Kind::dynamic: return "dyn-" + std::string(rawValue(*quantization_));
        case Kind::aneBucketed: return "ane-" + std::string(rawValue(*quantization_));
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velora
