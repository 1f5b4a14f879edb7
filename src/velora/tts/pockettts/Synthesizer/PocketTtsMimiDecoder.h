// One step of the streaming Mimi codec decoder: a latent frame of 32 values
// becomes 1920 samples, and everything the decoder remembers between frames
// goes in as inputs and comes back as outputs that replace the state.
//
//   auto mimi = PocketTtsSynthesizer::loadMimiInitialState(languageFolder, mimiKeys);
//   for (const auto& latent : frames) append(PocketTtsSynthesizer::runMimiDecoder(latent, mimi, *decoder, mimiKeys));
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/pockettts/Models/PocketTtsMimiKeys.h"

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velora::PocketTtsSynthesizer {

// Arrays are shared: a step replaces entries, never writes into them.
struct MimiState {
    std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> tensors;
};

// Every input of `mimiKeys.stateShapes`, from "constants_bin/mimi_init_state/<name>.bin"
// under `languageFolder` when that file holds exactly the input's floats, else zeros.
// Throws the file's read error or the array creation error.
MimiState loadMimiInitialState(const std::filesystem::path& languageFolder, const PocketTtsMimiKeys& mimiKeys);

// Decodes one frame (the first 32 values of `latent`) and advances `state`.
// Throws PocketTTSError or the model's error.
std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, const coreml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys);

}  // namespace velora::PocketTtsSynthesizer
