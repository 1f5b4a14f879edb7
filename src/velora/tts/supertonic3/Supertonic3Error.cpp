/*
 * Builds the engine's exceptions. Each factory creates an error of one kind, moves its arguments
 * into the fields that kind uses, and then has the description composed from them. The text is
 * stored in the object, so reading it later needs no formatting and the pointer handed out by
 * what() stays valid as long as the error is unchanged and alive.
 */
#include "velora/tts/supertonic3/Supertonic3Error.h"

#include "velora/tts/supertonic3/Supertonic3Constants.h"

#include <utility>

namespace velora {

namespace {

// Joins the codes in array order, so reordering the constant changes the error text.
std::string supertonic3LanguageList() {
    std::string list;
    for (const auto code : Supertonic3Constants::availableLanguages) {
        if (!list.empty()) list += ", ";
        list += code;
    }
    return list;
}

}  // namespace

// The separator goes before every entry but the first, so {1, 50, 256} gives "[1, 50, 256]" and an
// empty list gives "[]".
std::string Supertonic3Error::formatList(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// Leaves the description empty; an error is ready to throw only after describe() has run.
Supertonic3Error::Supertonic3Error(Kind kind) : kind_(kind) {}

// Composes the text from the fields as they are now, so it must run after the factory has filled
// them; later changes to a field would not show. The switch has no default, so a new kind needs
// its own case here or its description stays empty. It returns a reference to the same object so
// that factories can end with it.
Supertonic3Error& Supertonic3Error::describe() {
    switch (kind_) {
        case Kind::modelFileNotFound: description_ = "Supertonic3 model file not found: " + subject_; break;
        case Kind::corruptedModel:
            description_ = "Supertonic3 model appears corrupted: " + subject_ + " (" + detail_ + ")";
            break;
        case Kind::downloadFailed: description_ = "Supertonic3 download failed: " + subject_; break;
        case Kind::unsupportedLanguage:
            description_ = "Supertonic3 unsupported language '" + subject_ + "'. Available: " + supertonic3LanguageList();
            break;
        case Kind::voiceStyleLoadFailed:
            description_ = "Supertonic3 voice style load failed at " + subject_ + ": " + detail_;
            break;
        case Kind::voiceStyleShapeMismatch:
            // The lists are kept as numbers for the accessors and are only turned into text here.
            description_ = "Supertonic3 voice style " + subject_ + " shape mismatch: expected " +
                           formatList(expectedDims_) + ", got " + formatList(gotDims_);
            break;
        case Kind::unicodeIndexerLoadFailed:
            description_ = "Supertonic3 unicode_indexer.json load failed: " + subject_;
            break;
        case Kind::configLoadFailed: description_ = "Supertonic3 tts.json load failed: " + subject_; break;
        case Kind::textTooLong:
            description_ = "Supertonic3 input chunk has " + std::to_string(charCount_) +
                           " chars; max chunk length is " + std::to_string(maxLength_) + ".";
            break;
        case Kind::inferenceFailed:
            description_ = "Supertonic3 " + subject_ + " inference failed: " + detail_;
            break;
        case Kind::invalidTensorShape:
            // This kind carries three texts: the stage in subject_, the expected shape in detail_
            // and the found shape in got_.
            description_ = "Supertonic3 " + subject_ + " tensor shape mismatch: expected " + detail_ + ", got " + got_;
            break;
        case Kind::notInitialized:
            description_ = "Supertonic3 manager has not been initialized. Call initialize() first.";
            break;
        case Kind::emptyText: description_ = "Supertonic3 received empty text after normalization."; break;
    }
    return *this;
}

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string name) {
    Supertonic3Error error(Kind::modelFileNotFound);
    error.subject_ = std::move(name);
    // describe() yields a reference to the local, so the return copies the finished error out
    // before the local is destroyed. The other factories rely on the same copy.
    return error.describe();
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string name, std::string underlying) {
    Supertonic3Error error(Kind::corruptedModel);
    error.subject_ = std::move(name);
    error.detail_ = std::move(underlying);
    return error.describe();
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string text) {
    Supertonic3Error error(Kind::downloadFailed);
    error.subject_ = std::move(text);
    return error.describe();
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string code) {
    Supertonic3Error error(Kind::unsupportedLanguage);
    error.subject_ = std::move(code);
    return error.describe();
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
    Supertonic3Error error(Kind::voiceStyleLoadFailed);
    error.subject_ = std::move(path);
    error.detail_ = std::move(underlying);
    return error.describe();
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
    Supertonic3Error error(Kind::voiceStyleShapeMismatch);
    error.subject_ = std::move(component);
    error.expectedDims_ = std::move(expected);
    error.gotDims_ = std::move(got);
    return error.describe();
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string text) {
    Supertonic3Error error(Kind::unicodeIndexerLoadFailed);
    error.subject_ = std::move(text);
    return error.describe();
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string text) {
    Supertonic3Error error(Kind::configLoadFailed);
    error.subject_ = std::move(text);
    return error.describe();
}

Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    Supertonic3Error error(Kind::textTooLong);
    // The counts stay as integers, so a handler can read them without parsing the message; for 80
    // and 70 the text reads "input chunk has 80 chars; max chunk length is 70."
    error.charCount_ = charCount;
    error.maxLength_ = maxLength;
    return error.describe();
}

Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
    Supertonic3Error error(Kind::inferenceFailed);
    error.subject_ = std::move(stage);
    error.detail_ = std::move(underlying);
    return error.describe();
}

Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    Supertonic3Error error(Kind::invalidTensorShape);
    error.subject_ = std::move(stage);
    // The expected shape goes in the field that other kinds use for the underlying cause, matching
    // how describe() reads it.
    error.detail_ = std::move(expected);
    error.got_ = std::move(got);
    return error.describe();
}

// No values to carry, so the text is composed on a temporary; the copy into the return value is
// made before that temporary ends.
Supertonic3Error Supertonic3Error::notInitialized() { return Supertonic3Error(Kind::notInitialized).describe(); }

Supertonic3Error Supertonic3Error::emptyText() { return Supertonic3Error(Kind::emptyText).describe(); }

}  // namespace velora
