// Decoding for the models whose blank id is 1024 (v2 and the fused 110M
// model): the v3 decoder with that blank id, without script filtering.
#pragma once

#include "velora/asr/parakeet/ASRConfig.h"
#include "velora/asr/parakeet/TdtDecoderV3.h"

namespace velora {

class TdtDecoderV2 {
public:
    static constexpr int64_t blankId = 1024;

    // Keeps `config` when its blank id is already 1024, else the same settings
    // with blank id 1024.
    explicit TdtDecoderV2(const ASRConfig& config);

    // Decodes with a v3 decoder built from this configuration; the request's
    // language and vocabulary are ignored.
    TdtHypothesis decodeWithTimings(const TdtDecodeRequest& request, TdtDecoderState& decoderState,
                                    const platform::dispatch::CancellationToken& cancellation =
                                        platform::dispatch::CancellationToken::current()) const;

    const ASRConfig& config() const { return config_; }

private:
    ASRConfig config_;
};

}  // namespace velora
