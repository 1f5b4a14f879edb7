/*
 * Decodes by handing each request to a TdtDecoderV3 whose configuration carries this decoder's
 * blank id. The id is settled once at construction, while language and vocabulary are dropped per
 * call; the recurrent state passes straight through to the caller's object.
 */
#include "velora/asr/parakeet/TdtDecoderV2.h"

namespace velora {

namespace {

ASRConfig withV2BlankId(const ASRConfig& config) {
    if (config.tdtConfig().blankId == TdtDecoderV2::blankId) return config;
    TdtConfig tdt = config.tdtConfig();
    tdt.blankId = TdtDecoderV2::blankId;
    // Each setting is passed on by position, so one left out here would be lost whenever the blank
    // id has to change.
    return ASRConfig(config.sampleRate(), tdt, config.encoderHiddenSize(), config.parallelChunkConcurrency(),
                     config.streamingEnabled(), config.streamingThreshold(), config.melChunkContextOverride(),
                     config.dualDecodeArbitration(), config.seamGapRepair(), config.seamGapRepairMinGapSeconds());
}

}  // namespace

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config_(withV2BlankId(config)) {}

TdtHypothesis TdtDecoderV2::decodeWithTimings(const TdtDecodeRequest& request, TdtDecoderState& decoderState,
                                              const platform::dispatch::CancellationToken& cancellation) const {
    // Works on a copy because the request is const and the caller keeps its own language and
    // vocabulary.
    TdtDecodeRequest withoutLanguage = request;
    withoutLanguage.language.reset();
    withoutLanguage.vocabulary = nullptr;
    TdtDecoderV3 decoder(config_);
    return decoder.decodeWithTimings(withoutLanguage, decoderState, cancellation);
}

}  // namespace velora
