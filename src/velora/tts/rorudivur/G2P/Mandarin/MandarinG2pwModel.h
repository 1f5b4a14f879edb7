// The g2pW polyphone classifier: for each polyphonic character of a text it
// runs the BERT-style model over the whole (encoded once) text and picks, of
// the character's candidate readings, the label with the highest logit.
// Its fields never change after construction, so concurrent calls are safe;
// the runs of one call happen one after another.
//
//   MandarinG2pwModel g2pw(model, tokenizer, catalog);
//   auto picks = g2pw.disambiguate(chars, {3, 7});   // position → label (tone-marked)
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBertTokenizer.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {

class MandarinG2pwModel {
public:
    class InferenceError : public std::runtime_error {
    public:
        enum class Kind { missingOutput, shapeMismatch };
        // "g2pW model output '<name>' is missing"
        static InferenceError missingOutput(std::string name);
        // "g2pW shape mismatch: <detail>"
        static InferenceError shapeMismatch(std::string detail);

        Kind kind() const noexcept { return kind_; }
        const std::string& detail() const noexcept { return detail_; }
        const char* errorDescription() const noexcept { return what(); }

    private:
        InferenceError(Kind kind, std::string detail, const std::string& text);
        Kind kind_;
        std::string detail_;
    };

    // Throws std::invalid_argument for a null model or a maxLength below 2
    // (no room for [CLS] and [SEP]).
    MandarinG2pwModel(std::shared_ptr<const coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog,
                      std::size_t maxLength = MandarinBertTokenizer::defaultMaxLength);

    // `chars` is the whole text, `targets` character positions in it. Answers
    // position → chosen label for every target that could be scored; targets
    // outside the text or past the encoded characters, and characters without
    // candidates, are left out. One model run per target; the first failing
    // run ends the call with its error (InferenceError or the model's own).
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                     const std::vector<std::int64_t>& targets) const;

    const coreml::MLModel& model() const noexcept { return *model_; }
    const MandarinBertTokenizer& tokenizer() const noexcept { return tokenizer_; }
    const MandarinPolyphoneCatalog& catalog() const noexcept { return catalog_; }
    std::size_t maxLength() const noexcept { return maxLength_; }

private:
    std::vector<float> runOne(const std::vector<std::int32_t>& inputIds, const std::vector<std::int32_t>& attentionMask,
                              const std::vector<std::int32_t>& tokenTypeIds, std::int32_t targetPosition) const;

    std::shared_ptr<const coreml::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    std::size_t maxLength_;
};

}  // namespace velora
