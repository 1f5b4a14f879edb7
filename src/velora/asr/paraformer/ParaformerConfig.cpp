/*
 * Picks the encoder input length for a feature count from the fixed bucket list.
 */
#include "velora/asr/paraformer/ParaformerConfig.h"

#include "velora/asr/RecognizerModelFolder.h"

namespace velora::ParaformerConfig {

int64_t pickEncoderBucket(int64_t frames) { return RecognizerModelFolder::pickBucket(encoderBuckets, frames); }

}  // namespace velora::ParaformerConfig
