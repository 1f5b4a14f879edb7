// g2pW test models and assets: scripted models with the polyphone model's
// interface (four Int32 inputs of a chosen sequence length, "logits" out)
// that record what they are given, and a small vocabulary.
#pragma once

#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBertTokenizer.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mandaring2pwfixtures {

inline coreml::MLModelDescription g2pwModelDescription(std::int64_t length) {
    using coreml::MLMultiArrayDataType;
    coreml::MLModelDescription description;
    for (const char* name : {"input_ids", "attention_mask", "token_type_ids"})
        description.inputDescriptionsByName[name] = coreml::test::arrayFeature(name, {1, length}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["target_position"] =
        coreml::test::arrayFeature("target_position", {1}, MLMultiArrayDataType::int32);
    description.outputDescriptionsByName["logits"] = coreml::test::arrayFeature("logits", {1, 2});
    return description;
}

// A model answering every run with the same logits, stored as `dataType`.
inline std::shared_ptr<coreml::test::RecordingModel> g2pwAnsweringModel(
    std::vector<double> logits, std::int64_t length = 512,
    coreml::MLMultiArrayDataType dataType = coreml::MLMultiArrayDataType::float32) {
    return std::make_shared<coreml::test::RecordingModel>(
        g2pwModelDescription(length), [logits, dataType](const coreml::MLFeatureProvider&, coreml::MLState*) {
            const auto count = static_cast<std::int64_t>(logits.size());
            return coreml::test::ScriptedModel::Outputs{{"logits", coreml::test::makeArray({1, count}, logits, dataType)}};
        });
}

// A model whose every run fails with `message`.
inline std::shared_ptr<coreml::test::RecordingModel> g2pwFailingModel(std::string message, std::int64_t length = 512) {
    return std::make_shared<coreml::test::RecordingModel>(
        g2pwModelDescription(length),
        [message](const coreml::MLFeatureProvider&, coreml::MLState*) -> coreml::test::ScriptedModel::Outputs {
            throw std::runtime_error(message);
        });
}

// [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, then the given tokens from 4 on.
inline velora::MandarinBertTokenizer g2pwTokenizer(const std::vector<std::string>& tokens) {
    velora::MandarinBertTokenizer::Vocab vocab{{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}};
    for (const std::string& token : tokens) vocab.emplace(token, static_cast<std::int32_t>(vocab.size()));
    return velora::MandarinBertTokenizer(std::move(vocab));
}

// The C-order values of one recorded input, as integers.
inline std::vector<std::int64_t> g2pwRecordedInts(const coreml::test::RecordedPrediction& prediction,
                                                  const std::string& name) {
    std::vector<std::int64_t> values;
    for (const double value : prediction.inputs.at(name).values) values.push_back(static_cast<std::int64_t>(value));
    return values;
}

}  // namespace mandaring2pwfixtures
