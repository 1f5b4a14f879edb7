// Finds the phoneme, sub and say-as elements of a light SSML text with
// regular expressions (not an XML parser): an element is recognised only with
// at least one attribute, an explicit closing tag and no markup inside.
//
//     auto tags = SSMLTagParser::parse("Hi <sub alias=\"Doctor\">Dr.</sub>");
//     // one Sub{"Doctor", "Dr."} spanning bytes 3 to 32
//
// Safe from any number of threads at once.
#pragma once

#include <string_view>
#include <vector>

#include "velora/tts/ssml/SSMLParsedTag.h"

namespace velora {

class SSMLTagParser {
public:
    SSMLTagParser() = delete;

    // The recognised elements, the one that starts last first. An element
    // missing its required attribute (ph, alias, interpret-as) is left out and
    // stays raw markup for the caller.
    static std::vector<SSMLParsedTag> parse(std::string_view text);
};

}  // namespace velora
