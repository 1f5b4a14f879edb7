// A tiny compiled LS-EEND bundle on disk: the real input and output names and
// shapes of a metadata, every probability 0.25 and every state output its
// input plus one, with the metadata in the "config" entry. Run by the real
// interpreter, it shows the state advancing in place through the backings.
#pragma once

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/diarizer/lseend/LSEENDInput.h"
#include "velora/diarizer/lseend/ScriptedLSEEND.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lseend_test {

// Joins a shape for the program text: {1, 10, 4} becomes "1, 10, 4". An empty shape gives an empty
// string.
inline std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (auto d : shape) text += (text.empty() ? "" : ", ") + std::to_string(d);
    return text;
}

// Builds the program as text in three strings that grow together: the input declarations, the
// operations and the output names. One pass over the states adds to all three, so each state has a
// matching input, operation and output.
inline coreml::testing::BundleSpec tinyLSEENDSpec(const velora::LSEENDMetadata& m = testMetadata()) {
    // The order must match stateInputNames and stateOutputNames, because the loop below pairs
    // shapes with names by index. A swapped entry would give a state the wrong shape.
    const std::vector<std::vector<std::int64_t>> stateShapes = {
        {m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()},      {m.encNLayers, 1},
        {m.encNLayers, 1, m.convKernelSize, m.nUnits},              {1, m.nUnits, 2 * m.convDelay},
        {m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}, {m.decNLayers, 1}};
    const std::string probs = dims({1, m.chunkSize, m.maxSpeakers});
    std::string inputs = "tensor<fp32, [" + dims({1, m.melFrames(), m.nMels}) + "]> features";
    // The constant "one" is declared once and shared by the add operation of every state.
    std::string body = "            fp32 one = const()[name = string(\"one\"), val = fp32(1)];\n"
                       "            fp32 quarter = const()[name = string(\"quarter\"), val = fp32(0.25)];\n"
                       "            tensor<int32, [3]> probs_shape = const()[name = string(\"probs_shape\"), val = tensor<int32, [3]>([" +
                       probs + "])];\n"
                       "            tensor<fp32, [" + probs + "]> probs = fill(shape = probs_shape, value = quarter)[name = string(\"probs\")];\n";
    std::string outputs = "probs";
    for (std::size_t i = 0; i < stateShapes.size(); ++i) {
        const std::string in(velora::LSEENDInput::stateInputNames[i]);
        const std::string out(velora::LSEENDInput::stateOutputNames[i]);
        const std::string type = "tensor<fp32, [" + dims(stateShapes[i]) + "]>";
        inputs += ", " + type + " " + in;
        // Each run adds one, so a state that starts at 0 and is fed back holds 3 after three runs.
        // A state that was not carried over would stay at 1.
        body += "            " + type + " " + out + " = add(x = " + in + ", y = one)[name = string(\"" + out + "\")];\n";
        outputs += ", " + out;
    }
    inputs += ", tensor<fp32, [" + dims({1, m.chunkSize}) + "]> valid_mask";
    coreml::testing::BundleSpec spec;
    spec.program = "program(1.3)\n{\n    func main<ios18>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
    // Taken from the same metadata as the shapes above, so the two cannot disagree.
    spec.userMetadata["config"] = snakeCaseJson(m);
    return spec;
}

// Creates the missing parent folders first, then writes the bundle for the default test metadata.
inline std::filesystem::path writeTinyModel(const std::filesystem::path& bundle) {
    std::filesystem::create_directories(bundle.parent_path());
    return coreml::testing::writeBundle(bundle, tinyLSEENDSpec());
}

}  // namespace lseend_test
