// The feature names of the Mimi codec decoder: its audio output and, for
// every streaming-state input, the output that carries that state's next
// value. The converted graph names most outputs after its own nodes, so they
// are paired with the inputs by shape, in a fixed order of the state inputs.
//
//   auto keys = velora::PocketTtsMimiKeys::discover(*mimiDecoder);
//   for (const auto& [input, output] : keys.stateMapping) state[input] = outputs[output];
#pragma once

#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {

struct PocketTtsMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;

        bool operator==(const StatePair&) const = default;
    };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };

        // "PocketTTS Mimi decoder: no output of shape [1, 128, 2] for state input '<name>'"
        static DiscoveryError unmatchedStateInput(std::string name, std::vector<std::int64_t> shape);
        // "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"
        static DiscoveryError missingAudioOutput();

        Kind kind() const noexcept { return kind_; }
        // unmatchedStateInput only.
        const std::string& name() const noexcept { return name_; }
        const std::vector<std::int64_t>& shape() const noexcept { return shape_; }

    private:
        DiscoveryError(Kind kind, std::string name, std::vector<std::int64_t> shape, const std::string& text);

        Kind kind_;
        std::string name_;
        std::vector<std::int64_t> shape_;
    };

    // The output of shape [1, 1, 1920]: one frame of samples.
    std::string audioOutput;
    // In the decoder's state order; after each step `output` becomes the next `input`.
    std::vector<StatePair> stateMapping;
    // Every multi-array input but "latent", with its shape.
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    bool operator==(const PocketTtsMimiKeys&) const = default;

    // Reads the decoder's description; runs no prediction. Throws DiscoveryError.
    static PocketTtsMimiKeys discover(const coreml::MLModel& model);
    static PocketTtsMimiKeys discover(const coreml::MLModelDescription& description);
};

}  // namespace velora
