// Regular expressions in ICU syntax over UTF-8 text, for the text front ends
// that must agree with ICU's matching rules.
//
//     const RegularExpression money("[¥￥](\\d+(?:\\.\\d+)?)");
//     money.replacingMatches("¥12.50和￥3", [](const RegexMatch& m) { return "<" + m.group(1) + ">"; });
//     // "<12.50>和<3>"
//
// A pattern is compiled once and never changes, so one object may be matched
// from any number of threads at once (every call makes its own matcher).
// Text is read as UTF-8 with every invalid byte sequence taken as U+FFFD;
// every text handed back is valid UTF-8. Positions are given both in UTF-16
// units (the unit ICU and the text rules count in) and as byte ranges of the
// UTF-8 text passed in. Every search is bounded in steps and backtracking
// memory, so a hostile pattern from a file ends with RegularExpressionError
// instead of hanging or crashing the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// A failed compile, a bad replacement template or a search that hit its limits
// (U_REGEX_TIME_OUT, U_REGEX_STACK_OVERFLOW). `offset` is the UTF-16 offset in
// the pattern (compile), in the template, or in the text where the failed
// search began.
class RegularExpressionError : public std::runtime_error {
public:
    RegularExpressionError(const std::string& message, std::string pattern, std::string errorName, std::int64_t offset);

    const std::string& pattern() const noexcept { return pattern_; }
    // ICU's name of the error, e.g. "U_REGEX_MISMATCHED_PAREN".
    const std::string& errorName() const noexcept { return errorName_; }
    std::int64_t offset() const noexcept { return offset_; }

private:
    std::string pattern_;
    std::string errorName_;
    std::int64_t offset_;
};

// A half-open range [start, end) of UTF-16 units or UTF-8 bytes.
struct TextRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t length() const noexcept { return end - start; }
    bool operator==(const TextRange&) const = default;
};

// One match: group 0 is the whole match, groups 1...groupCount() the capture
// groups. A match keeps what it needs of the searched text, so it stays valid
// after that text is gone.
class RegexMatch {
public:
    struct Subject;

    // Group bounds are read from the subject, starting at `firstBound`.
    RegexMatch(std::shared_ptr<const Subject> subject, std::size_t firstBound, std::size_t groupCount);

    // The whole match as UTF-8.
    std::string text() const { return group(0); }
    // Capture groups of the pattern, group 0 not counted.
    std::size_t groupCount() const noexcept { return groupCount_; }
    // Group k as UTF-8; the empty string for a group that took no part.
    // Throws std::out_of_range for k > groupCount().
    std::string group(std::size_t k) const;
    bool participated(std::size_t k) const;
    // Group k in UTF-16 units of the text; none when it took no part.
    std::optional<TextRange> utf16Range(std::size_t k = 0) const;
    // Group k as byte offsets of the UTF-8 text searched; none when it took no part.
    std::optional<TextRange> utf8Range(std::size_t k = 0) const;

private:
    // Where group k's UTF-16 start and end (-1 when absent) are kept.
    std::size_t bound(std::size_t k) const;
    std::int32_t start(std::size_t k) const;
    std::int32_t end(std::size_t k) const;

    std::shared_ptr<const Subject> subject_;
    std::size_t firstBound_;
    std::size_t groupCount_;
};

class RegularExpression {
public:
    struct Options {
        bool caseInsensitive = false;
        // ^ and $ also match at the start and end of every line.
        bool anchorsMatchLines = false;
    };

    using Transform = std::function<std::string(const RegexMatch&)>;

    // Throws RegularExpressionError "Invalid regular expression '<pattern>':
    // <ICU error> at offset <n>" when the pattern does not compile.
    explicit RegularExpression(std::string_view pattern);
    RegularExpression(std::string_view pattern, Options options);

    const std::string& pattern() const noexcept { return pattern_; }
    std::size_t groupCount() const noexcept;

    // The first match starting at or after UTF-16 offset `fromUtf16` (an offset
    // inside a surrogate pair moves to the next scalar); none when there is no
    // match. Text before `fromUtf16` is still seen by look-behind and \b.
    // Throws std::out_of_range when `fromUtf16` is outside the text.
    std::optional<RegexMatch> firstMatch(std::string_view text, std::int64_t fromUtf16 = 0) const;
    // Every non-overlapping match, left to right; after an empty match the
    // search goes on one scalar further (ICU's rule), so "a*" on "baa" gives
    // "" at 0, "aa" at 1 and "" at 3.
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // The match of the whole text, or none.
    std::optional<RegexMatch> wholeMatch(std::string_view text) const;

    // The text with every match (as allMatches finds them) replaced by
    // transform(match); the text between matches is copied and replacements
    // are never searched again.
    std::string replacingMatches(std::string_view text, const Transform& transform) const;
    // The same with an ICU replacement template: $n is group n (digits are
    // taken while the number stays a group of the pattern), ${name} a named
    // group, a backslash takes the next character literally. A bad template
    // throws RegularExpressionError.
    std::string replacingMatches(std::string_view text, std::string_view replacementTemplate) const;

    struct Compiled;

private:
    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform::text
