// Custom vocabulary in the multilingual recogniser: the bias built against
// the loaded tokenizer, a logits-giving decoder loaded when only the arg-max
// one is there, and the biased choice of each token.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/dsp/ArgMax.h"
#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/ASRError.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace velora {

namespace fs = std::filesystem;

namespace {

constexpr const char* decoderJointBundle = "decoder_joint.mlmodelc";
constexpr const char* decoderJointPackage = "decoder_joint.mlpackage";

// The error_code overload keeps the check from throwing: a path that cannot be examined counts as
// absent, so the caller returns quietly without loading.
bool fileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The shortest decimal text that reads back as the same float.
std::string shortestText(float value) {
    // std::to_chars writes no terminating zero, so the string is built from the range up to the
    // returned end. 32 characters leave ample room for the shortest form of a float; if the
    // conversion still failed, the text would be "?".
    char text[32];
    auto [end, error] = std::to_chars(std::begin(text), std::end(text), value);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    std::lock_guard lock(mutex_);
    // The terms are stored before the rebuild and stay stored when it leaves biasing off, so a
    // later rebuild, for instance after a model folder loads, can still use them.
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBias();
}

bool StreamingNemotronMultilingualAsrManager::hasVocabularyBias() const {
    std::lock_guard lock(mutex_);
    return vocabularyBias_.has_value();
}

std::vector<NemotronVocabularyBias::Candidate> StreamingNemotronMultilingualAsrManager::vocabularyCandidates() {
    std::lock_guard lock(mutex_);
    if (!vocabularyBias_) return {};
    return vocabularyBias_->candidates();
}

// Expects mutex_ to be held. It first settles whether some loaded model can give logits, then
// filters the tokenizer's pieces and builds the bias from them. Each way of failing ends with an
// empty vocabularyBias_, which makes chooseToken fall back to the plain arg-max.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    if (vocabularyTerms_.empty() || !tokenizer_) {
        vocabularyBias_.reset();
        return;
    }
    // True only when the arg-max model is the sole way to decode. With the projected-frame model,
    // decoder_joint, or both the bare decoder and joint present, logits are already available and
    // nothing more is loaded; a bare decoder without its joint does not count.
    if (!decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !(decoder_ && joint_)) {
        loadLogitsStepDecoderForVocabulary();
        // The loader returns nothing and swallows its errors, so the field itself tells whether it
        // succeeded.
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    std::size_t overweight = 0;
    for (const auto& term : vocabularyTerms_) {
        // This loop only counts for the warning; the terms go on to make() unchanged. A term
        // without a weight, or with exactly maxWeight, is not counted.
        if (term.weight() && *term.weight() > NemotronVocabularyBias::maxWeight) ++overweight;
    }
    if (overweight > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(overweight) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    }
    // The ids 0 ..< vocabSize the vocabulary knows. Walking the vocabulary rather
    // than the id range keeps a huge vocab_size from stalling the rebuild.
    std::unordered_map<std::int64_t, std::string> pieces;
    for (const auto& [id, piece] : tokenizer_->base().vocabulary()) {
        if (id >= 0 && id < config_.vocabSize()) pieces.emplace(id, piece);
    }
    // The assignment replaces the old bias even when make() returns none, so candidates from an
    // earlier term list cannot linger.
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, defaultVocabularyBoost);
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj_ && decoderJointArgmax_) {
        logger_.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
            "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    // An already loaded model is kept. Without a remembered folder there is nowhere to look, and
    // the caller then sees the field still empty.
    if (decoderJoint_ || !modelDirectory_) return;
    const fs::path& folder = *modelDirectory_;
    if (!fileExists(folder / decoderJointBundle) && !fileExists(folder / decoderJointPackage)) return;
    try {
        const fs::path bundle = locateModelBundle(folder, decoderJointBundle, decoderJointPackage);
        // The field is assigned only after the load returns, so an exception here leaves it null
        // and the caller switches biasing off.
        decoderJoint_ = coreml::MLModel::load(bundle, mlConfiguration_);
        logger_.info(
            "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so "
            "biased decoding uses B1");
    } catch (const std::exception& error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " + error.what());
    }
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const coreml::MLMultiArray& logits) {
    std::lock_guard lock(mutex_);
    return chooseToken(logits);
}

// The returned span owns nothing: it points into the given logits or into logitsScratch_. Use it
// only while the logits live and before the next call, which may overwrite or replace the scratch
// array.
std::span<const float> StreamingNemotronMultilingualAsrManager::logitsAsFloats(const coreml::MLMultiArray& logits) {
    const auto count = static_cast<std::size_t>(logits.count());
    if (logits.dataType() == coreml::MLMultiArrayDataType::float32 && logits.isDense()) {
        return {logits.data<float>(), count};
    }
    // Half precision, padded strides and the like: converted element by element
    // into a dense float copy that is kept for the next step.
    if (!logitsScratch_ || logitsScratch_->shape() != logits.shape()) {
        logitsScratch_ = coreml::MLMultiArray::make(logits.shape(), coreml::MLMultiArrayDataType::float32);
    }
    coreml::copyElements(logits, *logitsScratch_);
    return {logitsScratch_->data<float>(), count};
}

// Starts from the plain arg-max and lets a candidate win on logit plus boost. With token 7 at 5.0,
// a candidate at 2.0 with boost 4.5 reaches 6.5 and is picked; one at 0.5 reaches 5.0, a tie, and
// token 7 stays.
std::int64_t StreamingNemotronMultilingualAsrManager::chooseToken(const coreml::MLMultiArray& logits) {
    const std::span<const float> values = logitsAsFloats(logits);
    const auto plainIndex = platform::dsp::argMax(values);
    if (!plainIndex) throw ASRError::processingFailed("The step decoder gave no logits");
    const auto plain = static_cast<std::int64_t>(*plainIndex);
    if (!vocabularyBias_) return plain;
    const auto& candidates = vocabularyBias_->candidates();
    std::int64_t best = plain;
    // The plain winner enters without a boost. If it is a candidate itself, its turn in the loop
    // adds the boost, so a plain 5.0 with boost 4.5 sets the bar at 9.5 and can win back the place
    // from an earlier candidate.
    float score = values[*plainIndex];
    for (const auto& candidate : candidates) {
        // The ids come from the vocabulary, not from this array, so they are checked against its
        // real length before they are used as an index.
        if (candidate.tokenId < 0 || candidate.tokenId >= static_cast<std::int64_t>(values.size())) continue;
        const float boosted = values[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (boosted > score) {
            best = candidate.tokenId;
            score = boosted;
        }
    }
    if (best != plain) {
        // Both values passed are raw logits without the boost, so the traced winner normally shows
        // the lower number.
        traceBiasFlip(plain, best, values[*plainIndex], values[static_cast<std::size_t>(best)]);
    }
    return best;
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
    // Checked first, so that no text is built for a flip when tracing is off.
    if (!nemotronBiasLogEnabled()) return;
    auto pieceText = [&](std::int64_t id) -> std::string {
        if (!tokenizer_) return "?";
        return tokenizer_->rawToken(id).value_or("?");
    };
    const std::string plainText = plain == config_.blankIdx() ? "<blank>" : pieceText(plain);
    // One write, so that lines from several recognisers never interleave.
    const std::string line = "bias-flip: '" + plainText + "'(" + shortestText(plainLogit) + ") -> '" +
                             pieceText(picked) + "'(" + shortestText(pickedLogit) + ")\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool StreamingNemotronMultilingualAsrManager::biasLogValueEnables(const char* value) {
    // A string_view must not be built from a null pointer, so the unset variable is handled before
    // the conversion.
    if (value == nullptr) return false;
    const std::string_view text(value);
    // Only these exact texts switch it off: "FALSE" does, while "no", "off" and "00" all enable
    // the trace.
    return !text.empty() && text != "0" && platform::text::lowercased(text) != "false";
}

bool StreamingNemotronMultilingualAsrManager::nemotronBiasLogEnabled() {
    // A function-local static is initialised once, even when several threads arrive together;
    // changing the variable later has no effect.
    static const bool enabled = biasLogValueEnables(std::getenv("VELORA_BIAS_LOG"));
    return enabled;
}

}  // namespace velora
