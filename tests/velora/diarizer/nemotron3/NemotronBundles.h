// Tiny compiled Nemotron 3 bundles on disk: the real input names and shapes of
// a configuration and constant outputs (every probability 0.25, or 0.75 for
// the first `activeSpeakers` speakers, so they speak all the time; every
// embedding value 0), plus the side files, laid out as the hub repository is.
#pragma once

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/diarizer/nemotron3/Nemotron3Config.h"
#include "velora/diarizer/nemotron3/NemotronTestModels.h"

#include <filesystem>
#include <string>

namespace velora::nemotron_test {

inline std::string dims(std::initializer_list<std::int64_t> shape) {
    std::string text;
    for (auto d : shape) text += (text.empty() ? "" : ", ") + std::to_string(d);
    return text;
}

// Probabilities of `shape` [1, frames, 8]: 0.75 for the first `active` speakers, 0.25 for the others.
inline std::string constantProbabilities(const std::string& name, std::int64_t frames, int active) {
    const std::string type = "tensor<fp32, [" + dims({1, frames, 8}) + "]> ";
    auto fill = [&](const std::string& part, int speakers, const char* value) {
        return "            tensor<fp32, [" + dims({1, frames, speakers}) + "]> " + part + " = fill(shape = tensor<int32, [3]>([" +
               dims({1, frames, speakers}) + "]), value = fp32(" + value + "))[name = string(\"" + part + "\")];\n";
    };
    if (active <= 0) return fill(name, 8, "0.25");
    if (active >= 8) return fill(name, 8, "0.75");
    return fill(name + "_on", active, "0.75") + fill(name + "_off", 8 - active, "0.25") + "            " + type + name +
           " = concat(axis = int32(2), interleave = bool(false), values = (" + name + "_on, " + name + "_off))[name = string(\"" +
           name + "\")];\n";
}

inline coreml::testing::BundleSpec tinyNemotronSpec(const Nemotron3Config& config, int activeSpeakers = 0) {
    const auto P = config.packedFrames();
    const auto E = config.chunkEncFrames();
    const auto M = config.chunkMelFrames();
    const std::string preds = dims({1, P, 8});
    const std::string hires = dims({1, P * 8, 8});
    const std::string embs = dims({1, E, 512});
    coreml::testing::BundleSpec spec;
    spec.program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [" + dims({1, M, 128}) +
                   "]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [" + dims({1, config.spkcacheLen, 512}) +
                   "]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [" + dims({1, config.fifoLen, 512}) +
                   "]> fifo, tensor<int32, [1]> fifo_lengths) {\n" +
                   "            tensor<int32, [3]> preds_shape = const()[name = string(\"preds_shape\"), val = tensor<int32, [3]>([" + preds + "])];\n" +
                   "            tensor<int32, [3]> hires_shape = const()[name = string(\"hires_shape\"), val = tensor<int32, [3]>([" + hires + "])];\n" +
                   "            tensor<int32, [3]> embs_shape = const()[name = string(\"embs_shape\"), val = tensor<int32, [3]>([" + embs + "])];\n" +
                   "            fp32 quarter = const()[name = string(\"quarter\"), val = fp32(0.25)];\n" +
                   "            fp32 zero = const()[name = string(\"zero\"), val = fp32(0)];\n" +
                   constantProbabilities("speaker_preds", P, activeSpeakers) +
                   constantProbabilities("speaker_preds_10ms", P * 8, activeSpeakers) +
                   "            tensor<fp32, [" + embs + "]> chunk_pre_encode_embs = fill(shape = embs_shape, value = zero)[name = string(\"chunk_pre_encode_embs\")];\n" +
                   "        } -> (speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs);\n}\n";
    return spec;
}

// The model bundle at folder/modelFileName.
inline std::filesystem::path writeTinyModel(const std::filesystem::path& folder, const Nemotron3Config& config,
                                            int activeSpeakers = 0) {
    std::filesystem::create_directories(folder);
    return coreml::testing::writeBundle(folder / config.modelFileName, tinyNemotronSpec(config, activeSpeakers));
}

// A repository folder as the hub lays it out: the model under its hub folder
// and the side files at the top (the projection only when asked).
inline void writeRepository(const std::filesystem::path& root, const Nemotron3Config& config, bool withProjection = false,
                            int activeSpeakers = 0) {
    writeTinyModel(root / config.hubSubdirectory(), config, activeSpeakers);
    writeSilenceEmbedding(root);
    if (withProjection) writeProjection(root);
}

}  // namespace velora::nemotron_test
