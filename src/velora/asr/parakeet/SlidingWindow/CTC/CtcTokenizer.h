// Turns a vocabulary term or a transcript word into the CTC model's token ids:
// the BPE tokenizer of the CTC model folder, with the choice between the
// word-initial and the word-internal spelling.
//
//   auto tokenizer = velora::CtcTokenizer::load(velora::CtcModels::defaultCacheDirectory(variant));
//   tokenizer->encodeVariants("kube");  // {word-initial ids, word-internal ids}
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CTC/BpeTokenizer.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class CtcTokenizer {
public:
    class Error : public std::exception {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

        // "tokenizer.json not found at <folder>"
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        // "Missing required file '<name>' in <folder>"
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        // "Failed to initialize HuggingFace tokenizer: <the underlying error's description>"
        static Error initializationFailed(std::exception_ptr underlying);
        // "Application Support directory not found"
        static Error applicationSupportNotFound();

        Kind kind() const noexcept { return kind_; }
        std::exception_ptr underlyingError() const noexcept { return underlying_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Error(Kind kind, std::string description, std::exception_ptr underlying = nullptr);

        Kind kind_;
        std::string description_;
        std::exception_ptr underlying_;
    };

    // Reads `folder`/tokenizer.json. Throws tokenizerNotFound when it is
    // missing and initializationFailed around any error of the BPE reader.
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
    // Loads from getCtcModelDirectory().
    static std::shared_ptr<const CtcTokenizer> load();
    // The 110M variant's folder in the models directory, whatever model is used.
    static std::filesystem::path getCtcModelDirectory();

    // The text as the start of a word.
    std::vector<int> encode(std::string_view text) const;
    // The text as a continuation inside a word.
    std::vector<int> encodeWithoutBoundary(std::string_view text) const;
    // [encode] when both spellings give the same ids, else [encode, encodeWithoutBoundary].
    std::vector<std::vector<int>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const noexcept { return *bpeTokenizer_; }

private:
    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace velora
