/*
 * Builds the errors whose wording is fixed here; a size mismatch has no kind of its own and
 * reports invalidInputSize.
 */
#include "velora/diarizer/lseend/LSEENDError.h"

namespace velora {

LSEENDError LSEENDError::notInitialized() { return {Kind::notInitialized, "LS-EEND diarizer is not initialized"}; }

LSEENDError LSEENDError::inputSizeMismatch(std::size_t given, std::size_t expected) {
    return invalidInputSize("Input size mismatch: new=" + std::to_string(given) + " expected=" + std::to_string(expected));
}

}  // namespace velora
