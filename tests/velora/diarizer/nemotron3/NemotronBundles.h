// Tiny compiled Nemotron 3 bundles on disk: the real input names and shapes of
// a configuration and constant outputs (every probability 0.25, every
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

inline coreml::testing::BundleSpec tinyNemotronSpec(const Nemotron3Config& config) {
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
                   "            tensor<fp32, [" + preds + "]> speaker_preds = fill(shape = preds_shape, value = quarter)[name = string(\"speaker_preds\")];\n" +
                   "            tensor<fp32, [" + hires + "]> speaker_preds_10ms = fill(shape = hires_shape, value = quarter)[name = string(\"speaker_preds_10ms\")];\n" +
                   "            tensor<fp32, [" + embs + "]> chunk_pre_encode_embs = fill(shape = embs_shape, value = zero)[name = string(\"chunk_pre_encode_embs\")];\n" +
                   "        } -> (speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs);\n}\n";
    return spec;
}

// The model bundle at folder/modelFileName.
inline std::filesystem::path writeTinyModel(const std::filesystem::path& folder, const Nemotron3Config& config) {
    std::filesystem::create_directories(folder);
    return coreml::testing::writeBundle(folder / config.modelFileName, tinyNemotronSpec(config));
}

// A repository folder as the hub lays it out: the model under its hub folder
// and the side files at the top (the projection only when asked).
inline void writeRepository(const std::filesystem::path& root, const Nemotron3Config& config, bool withProjection = false) {
    writeTinyModel(root / config.hubSubdirectory(), config);
    writeSilenceEmbedding(root);
    if (withProjection) writeProjection(root);
}

}  // namespace velora::nemotron_test
