// One loaded multilingual Nemotron model set, shared by every recogniser that
// installs it: the models, the folder's metadata and tokenizer and the
// configuration the models were loaded with. Read-only; only
// StreamingNemotronMultilingualAsrManager::preloadShared builds one.
//
//   auto shared = velora::StreamingNemotronMultilingualAsrManager::preloadShared(folder);
//   velora::StreamingNemotronMultilingualAsrManager first, second;
//   first.loadFromShared(shared);    // both run on the same model objects,
//   second.loadFromShared(shared);   // each with its own stream state
//
// Every set holds at most one fused decoder (decoderJointArgmax,
// decoderJointNoEncProj or decoderJoint), a fused decoder or both bare models
// (decoder and joint), and the batched joint only beside both bare models.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

#include <memory>

namespace velora {

class SharedNemotronMultilingualModels {
public:
    using Model = std::shared_ptr<coreml::MLModel>;

    const Model& encoder() const noexcept { return parts_.encoder; }
    const Model& decoder() const noexcept { return parts_.decoder; }
    const Model& joint() const noexcept { return parts_.joint; }
    const Model& decoderJoint() const noexcept { return parts_.decoderJoint; }
    const Model& decoderJointArgmax() const noexcept { return parts_.decoderJointArgmax; }
    const Model& decoderJointNoEncProj() const noexcept { return parts_.decoderJointNoEncProj; }
    const Model& jointNoEncProjBatched() const noexcept { return parts_.jointNoEncProjBatched; }
    // The encoder keeps its caches as Core ML state: every stream needs its own.
    bool encoderIsStateful() const noexcept { return parts_.encoderIsStateful; }
    const NemotronMultilingualStreamingConfig& config() const noexcept { return parts_.config; }
    const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const noexcept { return parts_.tokenizer; }
    // The configuration of every model but the batched joint, which may have its own.
    const coreml::MLModelConfiguration& mlConfiguration() const noexcept { return parts_.mlConfiguration; }

private:
    friend class StreamingNemotronMultilingualAsrManager;

    struct Parts {
        Model encoder;
        Model decoder;
        Model joint;
        Model decoderJoint;
        Model decoderJointArgmax;
        Model decoderJointNoEncProj;
        Model jointNoEncProjBatched;
        bool encoderIsStateful = false;
        NemotronMultilingualStreamingConfig config;
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
        coreml::MLModelConfiguration mlConfiguration;
    };

    // Throws std::logic_error when the parts break one of the set's rules.
    explicit SharedNemotronMultilingualModels(Parts parts);

    Parts parts_;
};

}  // namespace velora
