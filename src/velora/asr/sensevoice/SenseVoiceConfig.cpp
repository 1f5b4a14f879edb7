/*
 * Picks the encoder's input length by searching the fixed bucket list with the shared helper.
 */
#include "velora/asr/sensevoice/SenseVoiceConfig.h"

#include "velora/asr/RecognizerModelFolder.h"

namespace velora::SenseVoiceConfig {

int64_t pickBucket(int64_t frames) { return RecognizerModelFolder::pickBucket(buckets, frames); }

}  // namespace velora::SenseVoiceConfig
