// How the PocketTTS models are built and where they run; together they pick
// the model files the engine loads.
#pragma once

namespace velora {

// The precision of the step model.
enum class PocketTtsPrecision { fp16, int8 };

// The GPU set, the Neural Engine set, or the single stateful Neural Engine model.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace velora
