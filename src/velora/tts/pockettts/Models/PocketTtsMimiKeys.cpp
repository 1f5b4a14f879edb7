/*
 * Pairs the decoder's state inputs with the outputs that carry their next values, using names
 * where input and output agree and shapes where they do not. discover first sets the audio output
 * aside, then records the input shapes, groups the remaining outputs by shape, and finally walks
 * canonicalStateOrder, taking one output from the matching group per state. The result depends on
 * that fixed order and on the trailing numbers in the output names, since several states can share
 * a shape.
 */
#include "velora/tts/pockettts/Models/PocketTtsMimiKeys.h"

#include "velora/tts/pockettts/Models/PocketTtsLayerKeys.h"
#include "velora/tts/pockettts/Models/PocketTtsNameOrder.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace velora {

namespace {

using Shape = std::vector<std::int64_t>;

const Shape audioShape = {1, 1, 1920};

// The decoder's state inputs in the order they are paired with outputs.
constexpr std::array<std::string_view, 24> canonicalStateOrder = {
    "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
};

// Gives "[1, 128, 2]" for three dimensions and "[]" for none.
std::string shapeText(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

bool isArray(const coreml::MLFeatureDescription& feature) {
    return feature.type == coreml::MLFeatureType::multiArray;
}

}  // namespace

PocketTtsMimiKeys::DiscoveryError::DiscoveryError(Kind kind, std::string name, std::vector<std::int64_t> shape,
                                                  const std::string& text)
    : std::runtime_error(text), kind_(kind), name_(std::move(name)), shape_(std::move(shape)) {}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(
    std::string name, std::vector<std::int64_t> shape) {
    // Both arguments are moved into the error on the next statement, so the text has to be
    // finished first.
    const std::string text =
        "PocketTTS Mimi decoder: no output of shape " + shapeText(shape) + " for state input '" + name + "'";
    return {Kind::unmatchedStateInput, std::move(name), std::move(shape), text};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Kind::missingAudioOutput, {}, {}, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const coreml::MLModel& model) {
    return discover(model.modelDescription());
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const coreml::MLModelDescription& description) {
    const auto& outputs = description.outputDescriptionsByName;
    PocketTtsMimiKeys keys;
    // The first output with this exact shape is taken; without one there is nothing to play, so
    // discovery ends before any state is looked at.
    const auto audio = std::find_if(outputs.begin(), outputs.end(), [](const auto& output) {
        return isArray(output.second) && output.second.shape == audioShape;
    });
    if (audio == outputs.end()) throw DiscoveryError::missingAudioOutput();
    keys.audioOutput = audio->first;

    // "latent" is the per-step input and not carried state. An input that canonicalStateOrder does
    // not list still appears in stateShapes but gets no pair.
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        if (name != "latent" && isArray(feature)) keys.stateShapes.emplace(name, feature.shape);
    }

    // The transparent comparator lets the string_view entries of canonicalStateOrder be looked up
    // without building strings.
    std::set<std::string, std::less<>> sameNamed;
    std::map<Shape, std::vector<std::string>> groups;
    for (const auto& [name, feature] : outputs) {
        // Kept out of the groups so that no state can be paired with the audio.
        if (name == keys.audioOutput) continue;
        if (keys.stateShapes.contains(name)) {
            sameNamed.insert(name);
        } else if (isArray(feature)) {
            groups[feature.shape].push_back(name);
        }
    }
    // Each group is used from its front: smallest trailing number first.
    for (auto& [shape, names] : groups) {
        // Reversing the sorted names puts the smallest number at the back, where it can be popped
        // cheaply: 10, 12, 15 is stored as 15, 12, 10 and handed out as 10, 12, 15.
        PocketTtsNameOrder::sortNames(names, PocketTtsLayerKeys::trailingNumber);
        std::reverse(names.begin(), names.end());
    }

    for (const std::string_view input : canonicalStateOrder) {
        const auto state = keys.stateShapes.find(std::string(input));
        // A decoder that lacks one of the listed states is accepted; that entry takes no output
        // from its group.
        if (state == keys.stateShapes.end()) continue;
        // A name present on both sides pairs with itself and leaves the shape groups untouched.
        if (sameNamed.contains(input)) {
            keys.stateMapping.push_back({state->first, state->first});
            continue;
        }
        const auto group = groups.find(state->second);
        // A group can exist and still be used up, when more states than outputs share the shape;
        // both cases are the same error.
        if (group == groups.end() || group->second.empty()) {
            throw DiscoveryError::unmatchedStateInput(state->first, state->second);
        }
        // Popping the name right after moving it out means no output is given to two states.
        // Outputs left over at the end are ignored.
        keys.stateMapping.push_back({state->first, std::move(group->second.back())});
        group->second.pop_back();
    }
    return keys;
}

}  // namespace velora
