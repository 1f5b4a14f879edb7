/*
 * Runs one regular expression per element kind over the whole text, turns each match into a tag
 * through that kind's builder, and merges the three result lists by position. The builders pull
 * their values out of the attribute string with a second set of patterns. A builder that returns
 * nothing drops the element, which is how a missing required attribute is handled.
 */
#include "velora/tts/ssml/SSMLTagParser.h"

#include <algorithm>
#include <functional>

namespace velora {

namespace {

using platform::text::RegexMatch;
using platform::text::RegularExpression;

const RegularExpression::Options ssmlCaseInsensitive{true, false};

// Group 1 is the attribute run and group 2 the content. Content cannot hold a "<", so an element
// wrapped around another one does not match and two recognised elements cannot overlap.
struct SSMLElementPatterns {
    RegularExpression phoneme{"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", ssmlCaseInsensitive};
    RegularExpression sub{"<sub\\s+([^>]+)>([^<]*)</sub>", ssmlCaseInsensitive};
    RegularExpression sayAs{"<say-as\\s+([^>]+)>([^<]*)</say-as>", ssmlCaseInsensitive};
};

// The word boundary keeps a name from matching as the tail of a longer word. A value may be empty:
// alias="" still counts as present.
struct SSMLAttributePatterns {
    RegularExpression ph{"\\bph\\s*=\\s*[\"']([^\"']*)[\"']", ssmlCaseInsensitive};
    RegularExpression alphabet{"\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", ssmlCaseInsensitive};
    RegularExpression alias{"\\balias\\s*=\\s*[\"']([^\"']*)[\"']", ssmlCaseInsensitive};
    RegularExpression interpretAs{"\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']", ssmlCaseInsensitive};
    RegularExpression format{"\\bformat\\s*=\\s*[\"']([^\"']*)[\"']", ssmlCaseInsensitive};
};

// Compiled on the first call; C++ makes that initialisation thread-safe, which concurrent parse
// calls rely on.
const SSMLElementPatterns& ssmlElementPatterns() {
    static const SSMLElementPatterns patterns;
    return patterns;
}

const SSMLAttributePatterns& ssmlAttributePatterns() {
    static const SSMLAttributePatterns patterns;
    return patterns;
}

// Nothing means the attribute is absent, an empty string that it is present but empty. The first
// occurrence wins.
std::optional<std::string> ssmlAttribute(const RegularExpression& pattern, const std::string& attributes) {
    const auto match = pattern.firstMatch(attributes);
    if (!match || !match->participated(1)) return std::nullopt;
    return match->group(1);
}

using SSMLTagBuilder = std::function<std::optional<SSMLParsedTag::TagType>(const std::string& attributes,
                                                                             std::string content)>;

// Only ph is required. A missing alphabet becomes "ipa", while alphabet="" stays empty.
std::optional<SSMLParsedTag::TagType> ssmlPhoneme(const std::string& attributes, std::string content) {
    const auto& patterns = ssmlAttributePatterns();
    auto ph = ssmlAttribute(patterns.ph, attributes);
    if (!ph) return std::nullopt;
    auto alphabet = ssmlAttribute(patterns.alphabet, attributes).value_or("ipa");
    return SSMLParsedTag::Phoneme{std::move(alphabet), std::move(*ph), std::move(content)};
}

std::optional<SSMLParsedTag::TagType> ssmlSub(const std::string& attributes, std::string content) {
    auto alias = ssmlAttribute(ssmlAttributePatterns().alias, attributes);
    if (!alias) return std::nullopt;
    return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
}

std::optional<SSMLParsedTag::TagType> ssmlSayAs(const std::string& attributes, std::string content) {
    const auto& patterns = ssmlAttributePatterns();
    auto interpretAs = ssmlAttribute(patterns.interpretAs, attributes);
    if (!interpretAs) return std::nullopt;
    return SSMLParsedTag::SayAs{std::move(*interpretAs), ssmlAttribute(patterns.format, attributes), std::move(content)};
}

// Appends to tags, so one list collects all three kinds. The range is that of group 0, the whole
// element, not of its content.
void ssmlEnumerateMatches(const RegularExpression& pattern, std::string_view text, const SSMLTagBuilder& build,
                          std::vector<SSMLParsedTag>& tags) {
    for (const RegexMatch& match : pattern.allMatches(text)) {
        const auto range = match.utf8Range(0);
        if (!range || !match.participated(1) || !match.participated(2)) continue;
        if (auto type = build(match.group(1), match.group(2))) tags.push_back({std::move(*type), *range});
    }
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    const auto& patterns = ssmlElementPatterns();
    std::vector<SSMLParsedTag> tags;
    ssmlEnumerateMatches(patterns.phoneme, text, ssmlPhoneme, tags);
    ssmlEnumerateMatches(patterns.sub, text, ssmlSub, tags);
    ssmlEnumerateMatches(patterns.sayAs, text, ssmlSayAs, tags);
    // Latest start first lets a caller replace elements in this order without shifting the offsets
    // of those still to come.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.range.start > b.range.start; });
    return tags;
}

}  // namespace velora
