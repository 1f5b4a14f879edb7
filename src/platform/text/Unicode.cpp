/*
 * Segments, normalises, case-maps, compares and converts UTF-8 text with ICU. Normalisation and
 * case mapping go through a UTF-16 icu::UnicodeString and back, while grapheme work runs a break
 * iterator straight over the UTF-8 bytes and the scalar loops decode with ICU's macros. The
 * iterator is the one piece of state kept between calls, so its users must set their own text
 * before reading boundaries. The two comparisons are built on the normalising functions.
 */
#include "platform/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace platform::text {

namespace {

// U_FAILURE holds for error codes alone, so ICU's warning codes pass.
void check(UErrorCode status, const char* what) {
    // Only a broken ICU installation (missing data) fails here.
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// Making a break iterator loads rules; each thread keeps its own because an
// iterator is not thread-safe.
icu::BreakIterator& characterBreaks() {
    // The lambda runs on a thread's first call. If check throws, the variable stays uninitialised
    // and the next call on that thread tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        check(status, "character break iterator");
        return made;
    }();
    return *iterator;
}

// Ill-formed bytes become U+FFFD here, so whatever passes through this conversion comes out of
// toUtf8 well-formed.
icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// The four forms differ only in the getter passed as `instance`. ICU owns the normalizer it
// returns, so it is not deleted here.
std::string normalize(std::string_view utf8, const icu::Normalizer2* (*instance)(UErrorCode&), const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    check(status, name);
    const icu::UnicodeString source = toUnicode(utf8);
    // Text already in the form skips the normalising pass, but is still returned from `source` so
    // that replaced bytes show as U+FFFD.
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return toUtf8(source);
    // ICU functions do nothing when handed a failing status, so an error left by the quick test
    // must be cleared before normalising.
    status = U_ZERO_ERROR;
    icu::UnicodeString normalized = normalizer->normalize(source, status);
    check(status, name);
    return toUtf8(normalized);
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view utf8) {
    std::vector<std::string> clusters;
    if (utf8.empty()) return clusters;
    UErrorCode status = U_ZERO_ERROR;
    // Breaking the UTF-8 directly gives byte offsets into the input.
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    check(status, "open text");
    // Closes the UText on return and also when a later check throws.
    std::unique_ptr<UText, decltype(&utext_close)> owner(text, &utext_close);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(text, status);
    check(status, "set text");
    // Counting first costs one more pass of the iterator but spares growing a
    // vector of strings, which costs far more on long texts.
    std::size_t count = 0;
    for (breaks.first(); breaks.next() != icu::BreakIterator::DONE;) ++count;
    clusters.reserve(count);
    // Counting left the iterator at the end; first() rewinds it and returns offset 0.
    int32_t start = breaks.first();
    // Each boundary ends one cluster and starts the next. For "e" + U+0301 + "x" the boundaries
    // are 0, 3 and 4, giving a three-byte and a one-byte cluster.
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next()) {
        clusters.emplace_back(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    // The iterator keeps pointing at this input until the next call replaces
    // it; it is never read in between.
    return clusters;
}

std::string normalizeNFC(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFCInstance, "NFC"); }
std::string normalizeNFD(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFDInstance, "NFD"); }
std::string normalizeNFKC(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFKCInstance, "NFKC"); }
std::string normalizeNFKD(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFKDInstance, "NFKD"); }

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString text = toUnicode(utf8);
    text.toLower(icu::Locale::getRoot());
    return toUtf8(text);
}

std::string uppercased(std::string_view utf8) {
    icu::UnicodeString text = toUnicode(utf8);
    text.toUpper(icu::Locale::getRoot());
    return toUtf8(text);
}

std::size_t characterCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    check(status, "open text");
    std::unique_ptr<UText, decltype(&utext_close)> owner(text, &utext_close);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(text, status);
    check(status, "set text");
    std::size_t count = 0;
    // The boundary at 0 is not counted, so the steps that follow number the clusters.
    breaks.first();
    while (breaks.next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::size_t utf16Length(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    std::size_t units = 0;
    for (int32_t index = 0; index < length;) {
        UChar32 scalar;
        // The macro moves `index` past the bytes it read, which is why the loop has no increment.
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        // U+00E9 takes two bytes but adds 1 unit; U+1F600 takes four bytes and adds 2, a surrogate
        // pair.
        units += static_cast<std::size_t>(U16_LENGTH(scalar));
    }
    return units;
}

std::strong_ordering compareScalarsAfterNFC(std::string_view a, std::string_view b) {
    // Both forms are well-formed UTF-8, whose byte order is scalar order.
    const int order = normalizeNFC(a).compare(normalizeNFC(b));
    // std::string compares its chars as unsigned, so "z" (7A) sorts before "é" (C3 A9).
    return order < 0 ? std::strong_ordering::less : order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // C3 A9 and 65 CC 81 both decompose to 65 CC 81. Ill-formed bytes compare as the U+FFFD they
    // turn into.
    return normalizeNFD(a) == normalizeNFD(b);
}

std::u32string unicodeScalars(std::string_view utf8) {
    std::u32string scalars;
    // Each scalar uses up at least one byte, so the byte count is an upper bound and the string
    // never regrows.
    scalars.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t index = 0; index < length;) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

std::string utf8FromScalars(std::u32string_view scalars) {
    std::string utf8;
    utf8.reserve(scalars.size());
    for (char32_t scalar : scalars) {
        // U8_APPEND_UNSAFE does not check its code point, so surrogates and values above U+10FFFF
        // must be replaced first: 0xD800 is written as EF BF BD.
        const bool valid = scalar <= 0x10FFFF && !(scalar >= 0xD800 && scalar <= 0xDFFF);
        const UChar32 code = valid ? static_cast<UChar32>(scalar) : 0xFFFD;
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t size = 0;
        U8_APPEND_UNSAFE(buffer, size, code);
        utf8.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    }
    return utf8;
}

}  // namespace platform::text
