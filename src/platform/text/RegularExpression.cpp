#include "platform/text/RegularExpression.h"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace platform::text {

// The searched text as ICU reads it, and the byte offset in the caller's
// UTF-8 of every UTF-16 unit (and of the end), so ranges convert both ways
// without splitting a sequence.
struct RegexMatch::Subject {
    icu::UnicodeString utf16;
    bool wellFormed = true;
    // The UTF-16 start and end of every group of every match handed out (-1
    // for a group that took no part), kept here so a match costs no
    // allocation of its own.
    std::vector<std::int32_t> bounds;

    // Well-formed text gets its offsets from the UTF-16 on first use; for
    // text with invalid bytes they are taken while reading.
    mutable std::once_flag offsetsMade;
    mutable std::vector<std::int32_t> utf8Offsets;

    const std::vector<std::int32_t>& offsets() const;
};

struct RegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::int32_t groupCount = 0;
};

namespace {

using Subject = RegexMatch::Subject;

// Backtracking memory of one search; ICU keeps it on the heap, so reaching it
// is an error, not a crash.
constexpr std::int32_t stackLimitBytes = 8 * 1024 * 1024;
// ICU counts its time limit in units of about ten thousand match steps. A
// search gets a fixed allowance (about a tenth of a second) plus a share per
// UTF-16 unit still ahead, so long texts are searched whole while a pattern
// that backtracks exponentially stops soon. ICU adds up the steps of
// successive searches, so one that runs out after others is tried again
// afresh before it counts as a failure.
constexpr std::int32_t baseTimeLimit = 1000;
constexpr std::int32_t unitsPerTimeStep = 16;

std::int32_t timeLimitFor(std::int32_t remainingUnits) {
    return baseTimeLimit + remainingUnits / unitsPerTimeStep;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Byte offsets of every UTF-16 unit of the text as read from `bytes` (and of
// the end), each invalid sequence standing for one U+FFFD.
std::vector<std::int32_t> offsetsOfBytes(const std::uint8_t* bytes, std::int32_t length, std::int32_t units) {
    std::vector<std::int32_t> offsets;
    offsets.reserve(static_cast<std::size_t>(units) + 1);
    for (std::int32_t index = 0; index < length;) {
        const std::int32_t start = index;
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        offsets.insert(offsets.end(), static_cast<std::size_t>(U16_LENGTH(scalar)), start);
    }
    offsets.push_back(length);
    return offsets;
}

// Reads text with invalid bytes one scalar at a time, so the U+FFFD units
// and the byte offsets agree by construction.
void readIllFormed(Subject& subject, const std::uint8_t* bytes, std::int32_t length) {
    subject.wellFormed = false;
    subject.utf8Offsets = offsetsOfBytes(bytes, length, length);
    char16_t* units = subject.utf16.getBuffer(std::max(length, 1));
    if (units == nullptr) throw std::bad_alloc();
    std::int32_t count = 0;
    for (std::int32_t index = 0; index < length;) {
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        U16_APPEND_UNSAFE(units, count, scalar);
    }
    subject.utf16.releaseBuffer(count);
}

std::shared_ptr<Subject> readSubject(std::string_view text) {
    if (text.size() >= static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("Text of " + std::to_string(text.size()) + " bytes is too long for a regular expression");
    }
    auto subject = std::make_shared<Subject>();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // Never more UTF-16 units than bytes: a four-byte sequence gives two units.
    char16_t* units = subject->utf16.getBuffer(std::max(length, 1));
    if (units == nullptr) throw std::bad_alloc();
    std::int32_t count = 0;
    std::int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units, std::max(length, 1), &count, text.data(), length, 0xFFFD, &substitutions, &status);
    subject->utf16.releaseBuffer(U_SUCCESS(status) ? count : 0);
    if (U_FAILURE(status) || substitutions > 0) {
        subject->utf16.remove();
        readIllFormed(*subject, bytes, length);
    }
    return subject;
}

// Number of UTF-8 bytes that a UTF-16 unit of well-formed text stands for; a
// surrogate pair's four are counted at its second unit, so both units start
// where the pair starts.
std::int32_t utf8LengthOfUnit(char16_t unit) {
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : U16_IS_LEAD(unit) ? 0 : U16_IS_TRAIL(unit) ? 4 : 3;
}

// The UTF-8 offset of UTF-16 positions of well-formed text, for positions
// that only move forward.
class ByteCursor {
public:
    explicit ByteCursor(const icu::UnicodeString& utf16) : units_(utf16.getBuffer()) {}

    std::size_t at(std::int32_t unit) {
        for (; unit_ < unit; ++unit_) byte_ += static_cast<std::size_t>(utf8LengthOfUnit(units_[unit_]));
        return byte_;
    }

private:
    const char16_t* units_;
    std::int32_t unit_ = 0;
    std::size_t byte_ = 0;
};

// Appends UTF-16 units [from, to) of the subject as UTF-8: the caller's
// bytes when they are well formed, else the units converted.
void appendSlice(std::string& out, std::string_view text, const Subject& subject, ByteCursor& cursor,
                 std::int32_t from, std::int32_t to) {
    if (from >= to) return;
    if (subject.wellFormed) {
        const std::size_t begin = cursor.at(from);
        out.append(text.substr(begin, cursor.at(to) - begin));
    } else {
        subject.utf16.tempSubString(from, to - from).toUTF8String(out);
    }
}

std::int32_t nextScalarStart(const icu::UnicodeString& text, std::int32_t index) {
    const std::int32_t length = text.length();
    if (index < length && U16_IS_LEAD(text.charAt(index)) && index + 1 < length && U16_IS_TRAIL(text.charAt(index + 1))) {
        return index + 2;
    }
    return index + 1;
}

class Search {
public:
    Search(const RegularExpression::Compiled& compiled, const std::string& pattern, const Subject& subject)
        : pattern_(pattern), length_(subject.utf16.length()) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(compiled.pattern->matcher(subject.utf16, status));
        if (U_SUCCESS(status)) matcher_->setStackLimit(stackLimitBytes, status);
        check(status, 0);
    }

    // The first match at or after `from`, the text before it still visible.
    bool findFrom(std::int32_t from) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_->setTimeLimit(timeLimitFor(length_ - from), status);
        const bool found = U_SUCCESS(status) && matcher_->find(from, status);
        check(status, from);
        searched_ = true;
        return found;
    }

    // The next match after the previous one (ICU's rule for empty matches);
    // `from` is where this search starts, for the error and a second try.
    bool findNext(std::int32_t from) {
        if (!searched_) return findFrom(from);
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(status);
        if (status == U_REGEX_TIME_OUT) return findFrom(from);
        check(status, from);
        return found;
    }

    bool matchesWhole() {
        UErrorCode status = U_ZERO_ERROR;
        matcher_->setTimeLimit(timeLimitFor(length_), status);
        const bool found = U_SUCCESS(status) && matcher_->matches(status);
        check(status, 0);
        return found;
    }

    std::int32_t start() const {
        UErrorCode status = U_ZERO_ERROR;
        return matcher_->start(status);
    }
    std::int32_t end() const {
        UErrorCode status = U_ZERO_ERROR;
        return matcher_->end(status);
    }

    // Appends the bounds of every group of the current match; returns where they start.
    std::size_t appendBounds(std::vector<std::int32_t>& bounds) const {
        const std::size_t first = bounds.size();
        UErrorCode status = U_ZERO_ERROR;
        for (std::int32_t group = 0, groups = matcher_->groupCount(); group <= groups; ++group) {
            bounds.push_back(matcher_->start(group, status));
            bounds.push_back(matcher_->end(group, status));
        }
        check(status, 0);
        return first;
    }

private:
    void check(UErrorCode status, std::int32_t offset) const {
        if (U_SUCCESS(status)) return;
        throw RegularExpressionError("Regular expression '" + pattern_ + "' stopped: " + u_errorName(status) +
                                         " at offset " + std::to_string(offset) + " of the text",
                                     pattern_, u_errorName(status), offset);
    }

    const std::string& pattern_;
    std::int32_t length_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    bool searched_ = false;
};

// Calls onMatch(first bound in subject.bounds, start, end) for every match,
// left to right, with ICU's rule for empty matches.
template <typename OnMatch>
void forEachMatch(const RegularExpression::Compiled& compiled, const std::string& pattern, Subject& subject,
                  OnMatch&& onMatch) {
    Search search(compiled, pattern, subject);
    const std::int32_t length = subject.utf16.length();
    std::int32_t from = 0;
    while (search.findNext(from)) {
        const std::int32_t start = search.start();
        const std::int32_t end = search.end();
        onMatch(search.appendBounds(subject.bounds), start, end);
        if (end > start) {
            from = end;
        } else if (end >= length) {
            break;
        } else {
            from = nextScalarStart(subject.utf16, end);
        }
    }
}

// One part of a replacement template: literal text, or a group's text.
struct TemplatePart {
    std::string literal;
    std::int32_t group = -1;
};

[[noreturn]] void templateError(std::string_view replacementTemplate, const std::string& pattern, UErrorCode status,
                                std::int32_t offset) {
    throw RegularExpressionError("Invalid replacement template '" + std::string(replacementTemplate) +
                                     "' for regular expression '" + pattern + "': " + u_errorName(status) +
                                     " at offset " + std::to_string(offset),
                                 pattern, u_errorName(status), offset);
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::vector<TemplatePart> parseTemplate(std::string_view replacementTemplate, const RegularExpression::Compiled& compiled,
                                        const std::string& pattern) {
    const icu::UnicodeString source = readSubject(replacementTemplate)->utf16;
    const std::int32_t length = source.length();
    std::vector<TemplatePart> parts;
    icu::UnicodeString literal;
    auto flush = [&] {
        if (!literal.isEmpty()) parts.push_back({utf8(literal), -1});
        literal.remove();
    };
    for (std::int32_t index = 0; index < length;) {
        const char16_t c = source.charAt(index);
        if (c == u'\\') {
            if (++index >= length) break;  // a trailing backslash stands for nothing
            const char16_t escaped = source.charAt(index);
            if (escaped == u'u' || escaped == u'U') {
                std::int32_t after = index;
                const UChar32 scalar = source.unescapeAt(after);
                if (scalar != U_SENTINEL) {
                    literal.append(scalar);
                    index = after;
                    continue;
                }
            }
            literal.append(escaped);
            ++index;
            continue;
        }
        if (c != u'$') {
            literal.append(c);
            ++index;
            continue;
        }
        const std::int32_t dollar = index++;
        std::int32_t group = 0;
        if (index < length && source.charAt(index) == u'{') {
            const std::int32_t nameStart = ++index;
            while (index < length && (isAsciiLetter(source.charAt(index)) || (index > nameStart && isAsciiDigit(source.charAt(index))))) ++index;
            if (index == nameStart || index >= length || source.charAt(index) != u'}') {
                templateError(replacementTemplate, pattern, U_REGEX_INVALID_CAPTURE_GROUP_NAME, dollar);
            }
            UErrorCode status = U_ZERO_ERROR;
            group = compiled.pattern->groupNumberFromName(source.tempSubString(nameStart, index - nameStart), status);
            if (U_FAILURE(status)) templateError(replacementTemplate, pattern, status, dollar);
            ++index;
        } else {
            std::int32_t digits = 0;
            while (index < length && u_isdigit(source.charAt(index))) {
                const std::int32_t value = group * 10 + u_charDigitValue(source.charAt(index));
                if (value > compiled.groupCount) {
                    if (digits == 0) templateError(replacementTemplate, pattern, U_INDEX_OUTOFBOUNDS_ERROR, dollar);
                    break;
                }
                group = value;
                ++digits;
                ++index;
            }
            if (digits == 0) templateError(replacementTemplate, pattern, U_REGEX_INVALID_CAPTURE_GROUP_NAME, dollar);
        }
        flush();
        parts.push_back({{}, group});
    }
    flush();
    return parts;
}

}  // namespace

RegularExpressionError::RegularExpressionError(const std::string& message, std::string pattern, std::string errorName,
                                               std::int64_t offset)
    : std::runtime_error(message), pattern_(std::move(pattern)), errorName_(std::move(errorName)), offset_(offset) {}

const std::vector<std::int32_t>& RegexMatch::Subject::offsets() const {
    std::call_once(offsetsMade, [this] {
        if (!wellFormed) return;
        const std::int32_t length = utf16.length();
        utf8Offsets.resize(static_cast<std::size_t>(length) + 1);
        std::int32_t offset = 0;
        for (std::int32_t index = 0; index < length; ++index) {
            utf8Offsets[static_cast<std::size_t>(index)] = offset;
            offset += utf8LengthOfUnit(utf16.charAt(index));
        }
        utf8Offsets[static_cast<std::size_t>(length)] = offset;
    });
    return utf8Offsets;
}

RegexMatch::RegexMatch(std::shared_ptr<const Subject> subject, std::size_t firstBound, std::size_t groupCount)
    : subject_(std::move(subject)), firstBound_(firstBound), groupCount_(groupCount) {}

std::size_t RegexMatch::bound(std::size_t k) const {
    if (k > groupCount_) {
        throw std::out_of_range("Regular expression group " + std::to_string(k) + " does not exist (the pattern has " +
                                std::to_string(groupCount_) + " groups)");
    }
    return firstBound_ + 2 * k;
}

std::int32_t RegexMatch::start(std::size_t k) const { return subject_->bounds[bound(k)]; }
std::int32_t RegexMatch::end(std::size_t k) const { return subject_->bounds[bound(k) + 1]; }

bool RegexMatch::participated(std::size_t k) const { return start(k) >= 0; }

std::string RegexMatch::group(std::size_t k) const {
    const std::int32_t from = start(k);
    if (from < 0) return {};
    return utf8(subject_->utf16.tempSubString(from, end(k) - from));
}

std::optional<TextRange> RegexMatch::utf16Range(std::size_t k) const {
    const std::int32_t from = start(k);
    if (from < 0) return std::nullopt;
    return TextRange{from, end(k)};
}

std::optional<TextRange> RegexMatch::utf8Range(std::size_t k) const {
    const std::int32_t from = start(k);
    if (from < 0) return std::nullopt;
    const auto& offsets = subject_->offsets();
    return TextRange{offsets[static_cast<std::size_t>(from)], offsets[static_cast<std::size_t>(end(k))]};
}

RegularExpression::RegularExpression(std::string_view pattern) : RegularExpression(pattern, Options{}) {}

RegularExpression::RegularExpression(std::string_view pattern, Options options) {
    const icu::UnicodeString source = readSubject(pattern)->utf16;
    pattern_ = utf8(source);
    std::uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(source, flags, where, status));
    if (U_FAILURE(status)) {
        throw RegularExpressionError("Invalid regular expression '" + pattern_ + "': " + u_errorName(status) +
                                         " at offset " + std::to_string(where.offset),
                                     pattern_, u_errorName(status), where.offset);
    }
    UErrorCode countStatus = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> probe(compiled->pattern->matcher(countStatus));
    compiled->groupCount = U_SUCCESS(countStatus) ? probe->groupCount() : 0;
    compiled_ = std::move(compiled);
}

std::size_t RegularExpression::groupCount() const noexcept { return static_cast<std::size_t>(compiled_->groupCount); }

std::optional<RegexMatch> RegularExpression::firstMatch(std::string_view text, std::int64_t fromUtf16) const {
    auto subject = readSubject(text);
    const std::int32_t length = subject->utf16.length();
    if (fromUtf16 < 0 || fromUtf16 > length) {
        throw std::out_of_range("Search start " + std::to_string(fromUtf16) + " is outside the text of " +
                                std::to_string(length) + " UTF-16 units");
    }
    auto from = static_cast<std::int32_t>(fromUtf16);
    if (from > 0 && from < length && U16_IS_TRAIL(subject->utf16.charAt(from)) && U16_IS_LEAD(subject->utf16.charAt(from - 1))) {
        ++from;
    }
    Search search(*compiled_, pattern_, *subject);
    if (!search.findFrom(from)) return std::nullopt;
    const std::size_t first = search.appendBounds(subject->bounds);
    return RegexMatch(std::move(subject), first, groupCount());
}

std::vector<RegexMatch> RegularExpression::allMatches(std::string_view text) const {
    const std::shared_ptr<Subject> subject = readSubject(text);
    std::vector<RegexMatch> matches;
    forEachMatch(*compiled_, pattern_, *subject, [&](std::size_t first, std::int32_t, std::int32_t) {
        matches.emplace_back(subject, first, groupCount());
    });
    return matches;
}

std::optional<RegexMatch> RegularExpression::wholeMatch(std::string_view text) const {
    auto subject = readSubject(text);
    Search search(*compiled_, pattern_, *subject);
    if (!search.matchesWhole()) return std::nullopt;
    const std::size_t first = search.appendBounds(subject->bounds);
    return RegexMatch(std::move(subject), first, groupCount());
}

std::string RegularExpression::replacingMatches(std::string_view text, const Transform& transform) const {
    const std::shared_ptr<Subject> subject = readSubject(text);
    std::string out;
    ByteCursor cursor(subject->utf16);
    std::int32_t copied = 0;
    forEachMatch(*compiled_, pattern_, *subject, [&](std::size_t first, std::int32_t start, std::int32_t end) {
        appendSlice(out, text, *subject, cursor, copied, start);
        out += transform(RegexMatch(subject, first, groupCount()));
        copied = end;
    });
    // Text that nothing matched is handed back as it came, when it was valid.
    if (subject->bounds.empty() && subject->wellFormed) return std::string(text);
    appendSlice(out, text, *subject, cursor, copied, subject->utf16.length());
    return out;
}

std::string RegularExpression::replacingMatches(std::string_view text, std::string_view replacementTemplate) const {
    const std::vector<TemplatePart> parts = parseTemplate(replacementTemplate, *compiled_, pattern_);
    return replacingMatches(text, [&parts](const RegexMatch& match) {
        std::string replacement;
        for (const TemplatePart& part : parts) {
            replacement += part.group < 0 ? part.literal : match.group(static_cast<std::size_t>(part.group));
        }
        return replacement;
    });
}

}  // namespace platform::text
