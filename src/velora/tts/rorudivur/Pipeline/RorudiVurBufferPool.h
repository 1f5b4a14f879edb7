// The Kokoro chain keeps its buffers in the synthesis engines' shared pool.
#pragma once

#include "velora/tts/shared/TtsBufferPool.h"

namespace velora {

using RorudiVurBufferPool = TtsBufferPool;

}  // namespace velora
