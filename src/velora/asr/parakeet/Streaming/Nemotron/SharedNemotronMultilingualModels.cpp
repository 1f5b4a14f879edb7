/*
 * Takes over the loaded parts of a model set and throws when they don't form an allowed decode
 * path.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.h"

#include <stdexcept>

namespace velora {

SharedNemotronMultilingualModels::SharedNemotronMultilingualModels(Parts parts) : parts_(std::move(parts)) {
    // The checks read parts_, since the parameter has been moved from.
    const int fused = (parts_.decoderJoint ? 1 : 0) + (parts_.decoderJointArgmax ? 1 : 0) +
                      (parts_.decoderJointNoEncProj ? 1 : 0);
    const bool barePair = parts_.decoder && parts_.joint;
    if (!parts_.encoder || !parts_.tokenizer) throw std::logic_error("A shared model set needs an encoder and a tokenizer");
    if (fused > 1) throw std::logic_error("A shared model set holds at most one fused decoder");
    // A lone bare decoder or joint is no decode path, though it is accepted beside a fused
    // decoder.
    if (fused == 0 && !barePair) throw std::logic_error("A shared model set needs a decode path");
    if (parts_.jointNoEncProjBatched && !barePair) {
        throw std::logic_error("A shared model set holds the batched joint only beside the bare decoder and joint");
    }
}

}  // namespace velora
