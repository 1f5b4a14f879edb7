// One recognised SSML element: what it asks for and where it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/text/RegularExpression.h"

namespace velora {

struct SSMLParsedTag {
    // <phoneme alphabet="ipa" ph="...">content</phoneme>; alphabet defaults to "ipa".
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    // <sub alias="...">content</sub>
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    // <say-as interpret-as="..." format="...">content</say-as>
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    // The whole element, from its "<" to the end of its closing tag, as UTF-8
    // byte offsets of the parsed text.
    platform::text::TextRange range;

    bool operator==(const SSMLParsedTag&) const = default;
};

}  // namespace velora
