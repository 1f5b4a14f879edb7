/*
 * Loads the BPE tokenizer of a CTC model folder and encodes text with or without a word start.
 * load() reports a missing file and a failing reader as separate kinds of Error, and hands out a
 * shared, constant object. The encoding methods only read the BPE tokenizer, and encodeVariants()
 * combines the results of the other two.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"

#include "velora/models/Repo.h"
#include "velora/shared/MLModelConfigurationUtils.h"

namespace velora {

namespace {

// An exception_ptr can be read only by rethrowing it. `error` must not be null; an exception not
// derived from std::exception gets a fixed text.
std::string descriptionOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

CtcTokenizer::Error::Error(Kind kind, std::string description, std::exception_ptr underlying)
    : kind_(kind), description_(std::move(description)), underlying_(std::move(underlying)) {}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& folder) {
    return Error(Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const std::filesystem::path& folder) {
    return Error(Kind::missingFile, "Missing required file '" + name + "' in " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    // The text is taken now, for what(), and the pointer is kept as well, so callers can still
    // rethrow the cause.
    return Error(Kind::initializationFailed,
                 "Failed to initialize HuggingFace tokenizer: " + descriptionOf(underlying), underlying);
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Kind::applicationSupportNotFound, "Application Support directory not found");
}

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer)
    : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Tested before the reader runs, so that a missing file is not reported as
    // initializationFailed.
    if (!std::filesystem::exists(folder / "tokenizer.json", ignored)) throw Error::tokenizerNotFound(folder);
    std::shared_ptr<const BpeTokenizer> bpe;
    try {
        bpe = BpeTokenizer::load(folder);
    } catch (...) {
        // Captures an exception of any type, with the original kept inside the new error.
        throw Error::initializationFailed(std::current_exception());
    }
    // The constructor is private, which rules out make_shared; hence the plain new.
    return std::shared_ptr<const CtcTokenizer>(new CtcTokenizer(std::move(bpe)));
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

// The data folder always resolves here (XDG_DATA_HOME, else the home folder
// from HOME or the password database), so applicationSupportNotFound is kept
// for callers but not thrown.
std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
}

std::vector<int> CtcTokenizer::encode(std::string_view text) const {
    // Only the last flag differs from encodeWithoutBoundary(): true asks for the word-initial
    // spelling.
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<int> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(std::string_view text) const {
    auto initial = encode(text);
    auto internal = encodeWithoutBoundary(text);
    // Spares callers a duplicate. Text that gives no ids either way yields one empty list, not an
    // empty result.
    if (initial == internal) return {std::move(initial)};
    return {std::move(initial), std::move(internal)};
}

}  // namespace velora
